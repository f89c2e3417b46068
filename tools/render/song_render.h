// The renderer's host: one effect driven through its AEffect record exactly as a VST2 host
// drives it (dispatcher, processEvents, processReplacing, chunks), plus the register-log start
// and stop that the editor's log button would make. Single-threaded: the calling thread is the
// host's audio and user-interface thread at once.
#pragma once

#include "tools/render/midi_file.h"
#include "vst/aeffect.h"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

class VELNOR;

namespace preset {
struct EffectIdentity; // tools/render/preset_files.h
}

namespace render {

// One channel message at its sample frame, in delivery order.
struct TimedMidi {
    int64_t frame = 0;
    uint8_t bytes[3] = {0, 0, 0};
};

std::vector<TimedMidi> scheduleSong(const midi::Song& song, const midi::FrameClock& clock);

// Records in a finished register-log file of the given kind (a kLogType* value); expandedRange
// is the range the binary file was written in. -1 if unreadable.
int64_t countLogRecords(const std::string& path, int32_t logType, bool expandedRange);

class PluginHost {
public:
    // Creates the effect as a host would: entry-style construction, effOpen, effSetSampleRate,
    // effSetBlockSize, effMainsChanged on. Throws std::runtime_error if it cannot be created.
    PluginHost(int sampleRate, int blockSize);
    ~PluginHost(); // mains off, effClose
    PluginHost(const PluginHost&) = delete;
    PluginHost& operator=(const PluginHost&) = delete;

    AEffect* effect() { return effect_; }
    VELNOR& plugin() { return *plugin_; }
    int sampleRate() const { return sampleRate_; }

    // effSetChunk / effGetChunk with index 0 (bank) or 1 (program).
    void setChunk(const std::vector<uint8_t>& chunk, bool bank);
    std::vector<uint8_t> getChunk(bool bank);
    std::string programName();
    // What a preset file's header says of the effect: as the effect answers, with the current
    // program's name.
    preset::EffectIdentity identity();

    // Renders frames 0 .. totalFrames - 1 in blocks of the host's block size, each block's
    // events first through effProcessEvents with deltaFrames = frame − block start. `sink`
    // receives each block's two outputs; `keepGoing` is asked after every block with the frames
    // done so far and stops the render when it answers false (render then answers false).
    using Sink = std::function<void(const float* left, const float* right, int frames)>;
    bool render(const std::vector<TimedMidi>& events, int64_t totalFrames, const Sink& sink,
                const std::function<bool(int64_t)>& keepGoing = {});

private:
    static intptr_t VSTCALLBACK hostCallback(AEffect* effect, int32_t opcode, int32_t index,
                                             intptr_t value, void* ptr, float opt);
    intptr_t dispatch(int32_t opcode, int32_t index = 0, intptr_t value = 0, void* ptr = nullptr,
                      float opt = 0.0f);

    int sampleRate_;
    int blockSize_;
    AEffect* effect_ = nullptr;
    VELNOR* plugin_ = nullptr;
};

} // namespace render
