// Whole-file reads with a size limit, for inputs that are small by nature (MIDI files, state
// files). Devices and pipes report no size, so the limit is enforced while reading as well.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace render {

// Largest MIDI file the renderer reads: far above any song (a dense hour is a few MiB).
constexpr size_t kMaxMidiFileBytes = size_t(32) << 20;

// "32 MiB", "4 MiB 160 bytes": a limit as the messages and the help show it.
std::string sizeText(size_t bytes);

// Reads all of `path` into `bytes`, stopping as soon as it holds more than `limit` bytes (a
// regular file over the limit is not read at all). On failure answers
// false with `problem` saying why, without the path: "cannot open: No such file or directory",
// "cannot read: Is a directory", "larger than 32 MiB, the limit for a MIDI file" (`kind` being
// "a MIDI file").
bool readFileUpTo(const std::string& path, size_t limit, const char* kind,
                  std::vector<uint8_t>& bytes, std::string& problem);

} // namespace render
