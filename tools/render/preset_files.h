// State files: the VST2 bank ('FBCh') and program ('FPCh') files that hosts read and write
// around the effect's opaque chunk, and the bare chunk. Plain bytes in, plain bytes out; the
// caller moves the chunk in and out of the effect.
#pragma once

#include "plugin/chunk_format.h"

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

namespace preset {

enum class StateFileKind { Bank, Program, Chunk };

// .fxb a bank, .fxp a program (either letter case), anything else the bare chunk.
StateFileKind stateFileKindOf(const std::string& path);

class StateFileError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// What goes into a file's header besides the chunk.
struct EffectIdentity {
    int32_t uniqueId = 0;
    int32_t version = 0;
    int32_t numPrograms = 0;
    int32_t numParams = 0;
    std::string programName; // the current program's name, for program files
};

std::vector<uint8_t> makeStateFile(StateFileKind kind, const std::vector<uint8_t>& chunk,
                                   const EffectIdentity& identity);

// The chunk out of a file's bytes. A preset file must be an opaque-chunk bank or program of
// the effect `uniqueId`; every kind must then hold a well-formed chunk of ours
// (checkStateChunk). `name` prefixes the messages.
std::vector<uint8_t> chunkFromStateFile(const std::vector<uint8_t>& file, int32_t uniqueId,
                                        const std::string& name);

// Walks a chunk as the effect's reader does, but refuses what the effect's own writer never
// produces: a missing start tag, a float that is no tag where a tag belongs, a program or
// channel number outside 0..127, a text without its terminator or over its limit, a payload or
// end tag cut off by the end of the data, bytes after the end tag.
void checkStateChunk(const uint8_t* chunk, size_t size, const std::string& name);

// A chunk that carries only the given settings (tick rate and/or gain) and the end tag: loaded
// with setChunk it changes those and nothing else, as a full chunk would.
std::vector<uint8_t> settingsChunk(const float* tickRate, const float* gain);

// A bank file's header before its chunk.
constexpr size_t kBankHeaderBytes = 160;
// The largest state file: a bank's header and the largest chunk.
constexpr size_t kMaxStateFileBytes = kBankHeaderBytes + size_t(chunk::kMaxBytes);

// Whole-file helpers; errors name the path. Refuses a file over kMaxStateFileBytes unread.
std::vector<uint8_t> readWholeFile(const std::string& path);

} // namespace preset
