// Test helpers for the register log: scripted sessions driven straight into the log's entries,
// unique temporary folders, and whole-file reads.
#pragma once

#include "plugin/velnor.h"

#include <array>
#include <atomic>
#include <cstdio>
#include <filesystem>
#include <initializer_list>
#include <random>
#include <string>
#include <vector>

namespace reglog_test {

// One step of a session, applied to an effect in order.
struct Step {
    enum Kind { kTick, kController, kStart, kStop, kExpanded, kAcMode } kind;
    int32_t a = 0; // ticks: count; controller: number; range/AC: the new flag
    int32_t period = 0;
    int32_t pattern = 0;
};

inline Step ticks(int32_t count, int32_t period, int32_t pattern)
{
    return {Step::kTick, count, period, pattern};
}
inline Step controller(int32_t number)
{
    return {Step::kController, number};
}
inline Step start()
{
    return {Step::kStart};
}
inline Step stop()
{
    return {Step::kStop};
}
inline Step expanded(bool on)
{
    return {Step::kExpanded, on ? 1 : 0};
}
inline Step acMode(bool on)
{
    return {Step::kAcMode, on ? 1 : 0};
}

// Plays the steps as the render loop and the editor would: a tick is fed only under the render
// loop's condition (logging, and AC mode off or capture on); the writer catches up after each
// step. Answers false if a start failed.
inline bool play(VELNOR& fx, const std::vector<Step>& steps)
{
    bool ok = true;
    for (const Step& s : steps) {
        switch (s.kind) {
        case Step::kTick:
            for (int32_t i = 0; i < s.a; ++i)
                if (fx.logging.load() && (!fx.acMode.load() || fx.captureOn.load()))
                    fx.logTick(s.period, s.pattern);
            break;
        case Step::kController:
            fx.logController(s.a);
            break;
        case Step::kStart:
            ok = fx.startLog() && ok;
            break;
        case Step::kStop:
            fx.stopLog();
            break;
        case Step::kExpanded:
            fx.expandedRange.store(static_cast<uint8_t>(s.a));
            break;
        case Step::kAcMode:
            fx.acMode.store(static_cast<uint8_t>(s.a));
            break;
        }
        fx.drainLog(); // as the renderer after each block; with a writer thread, waits for it
    }
    return ok;
}

inline void setLogFile(VELNOR& fx, const std::string& path, int32_t logType)
{
    std::snprintf(fx.logPath, sizeof fx.logPath, "%s", path.c_str());
    fx.logType = logType;
}

inline std::string bytes(std::initializer_list<int> values)
{
    std::string out;
    for (int v : values) out.push_back(static_cast<char>(v));
    return out;
}

inline std::string readFile(const std::filesystem::path& path)
{
    std::string out;
    std::FILE* f = std::fopen(path.string().c_str(), "rb");
    if (!f) return "<missing>";
    char buffer[4096];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0) out.append(buffer, n);
    std::fclose(f);
    return out;
}

// A fresh folder per test, removed with its files afterwards.
class TempDir {
public:
    explicit TempDir(const std::string& tag)
    {
        static std::atomic<int> counter{0};
        std::random_device random;
        // Fixed-width suffix: tests that probe path lengths rely on it.
        char suffix[32];
        std::snprintf(suffix, sizeof suffix, "_%010u_%06d", static_cast<unsigned>(random()),
                      counter++ % 1000000);
        path_ = std::filesystem::temp_directory_path() / ("velnor_reglog_" + tag + suffix);
        std::filesystem::create_directories(path_);
    }
    ~TempDir()
    {
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::filesystem::path& path() const { return path_; }
    std::string file(const std::string& name) const { return (path_ / name).string(); }
    size_t fileCount() const
    {
        size_t n = 0;
        for (const auto& entry : std::filesystem::directory_iterator(path_)) {
            (void)entry;
            ++n;
        }
        return n;
    }

private:
    std::filesystem::path path_;
};

} // namespace reglog_test

namespace reglog_test {

// One render block of `frames` samples after the given MIDI messages, all at `frame`.
inline void renderBlock(VELNOR& fx, std::initializer_list<std::array<int, 3>> messages,
                        int32_t frames = 64, int32_t frame = 0)
{
    VstMidiEvent events[2]{};
    VstEvents list{};
    int n = 0;
    for (const auto& m : messages) {
        if (n == 2) break;
        VstMidiEvent& e = events[n];
        e.type = kVstMidiType;
        e.byteSize = sizeof e;
        e.deltaFrames = frame;
        for (int i = 0; i < 3; ++i) e.midiData[i] = static_cast<char>(m[i]);
        list.events[n++] = reinterpret_cast<VstEvent*>(&e);
    }
    list.numEvents = n;
    if (n > 0) fx.processEvents(&list);
    float left[256], right[256];
    float* outputs[2] = {left, right};
    fx.processReplacing(nullptr, outputs, frames);
}

} // namespace reglog_test
