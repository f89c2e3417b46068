// Per-instance cost through a host: VELNOR and three Debian instruments (amsynth, DISTRHO Kars
// and Nekobi) loaded by the same host code (host/plugin_host.h) and driven with the same
// 60 s of MIDI at 44.1 kHz in 512-frame blocks: one held note, and the demo song played twice
// (examples/demo_song.mid). Only processEvents and processReplacing are timed, into buffers
// allocated once; the counter ms_per_60s is the time for the whole minute.
// VELNOR_BENCH_PLUGIN names another VELNOR build to load (to compare with an older one).
#include "host/plugin_host.h"
#include "tools/render/midi_file.h"

#include <benchmark/benchmark.h>

#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <string>
#include <vector>

using namespace vsthost;

namespace {

constexpr int32_t kRate = 44100;
constexpr int32_t kBlock = 512;
constexpr int64_t kFrames = int64_t{60} * kRate;

struct Plugin {
    const char* name;
    const char* path; // nullptr: this build's VELNOR
};

const Plugin kPlugins[] = {
    {"VELNOR", nullptr},
    {"amsynth", "/usr/lib/vst/amsynth_vst.so"},
    {"Kars", "/usr/lib/vst/Kars-vst.so"},
    {"Nekobi", "/usr/lib/vst/Nekobi-vst.so"},
};

struct Message {
    int64_t frame;
    uint8_t bytes[3];
};

// The minute of MIDI: a held A4, or the demo song from its start, again after its end.
std::vector<Message> minuteOf(int scene)
{
    std::vector<Message> out;
    if (scene == 0) {
        out.push_back({0, {0x90, 69, 100}});
        return out;
    }
    const midi::Song song = midi::readMidiFile(VELNOR_BENCH_DEMO_SONG);
    const midi::FrameClock clock(song, kRate, "demo song");
    const int64_t length = std::max<int64_t>(1, clock.frameAt(song.endTick));
    for (int64_t start = 0; start < kFrames; start += length)
        for (const midi::ChannelEvent& e : song.events) {
            const int64_t frame = start + clock.frameAt(e.tick);
            if (frame < kFrames) out.push_back({frame, {e.status, e.data1, e.data2}});
        }
    std::stable_sort(out.begin(), out.end(),
                     [](const Message& a, const Message& b) { return a.frame < b.frame; });
    return out;
}

// VstEvents with room for any number of pointers, built once per block without allocation.
struct EventList {
    std::vector<VstMidiEvent> events;
    std::vector<unsigned char> storage;
    explicit EventList(size_t most)
        : events(most),
          storage(offsetof(VstEvents, events) +
                  (most + 2) * sizeof(VstEvent*)) // NOLINT(bugprone-sizeof-expression)
    {
    }
    VstEvents* fill(const Message* first, size_t count, int64_t blockStart)
    {
        auto* list = reinterpret_cast<VstEvents*>(storage.data());
        list->numEvents = static_cast<int32_t>(count);
        for (size_t i = 0; i < count; ++i) {
            VstMidiEvent& e = events[i];
            std::memset(&e, 0, sizeof e);
            e.type = kVstMidiType;
            e.byteSize = static_cast<int32_t>(sizeof e);
            e.deltaFrames = static_cast<int32_t>(first[i].frame - blockStart);
            for (int b = 0; b < 3; ++b) e.midiData[b] = static_cast<char>(first[i].bytes[b]);
            list->events[i] = reinterpret_cast<VstEvent*>(&e);
        }
        return list;
    }
};

std::string pathOf(const Plugin& p)
{
    if (p.path) return p.path;
    const char* other = std::getenv("VELNOR_BENCH_PLUGIN");
    return other ? other : VELNOR_BENCH_PLUGIN_PATH;
}

// Args: plugin (0 VELNOR, 1 amsynth, 2 Kars, 3 Nekobi), scene (0 held note, 1 song).
void PerInstance(benchmark::State& state)
{
    const Plugin& plugin = kPlugins[state.range(0)];
    const std::string path = pathOf(plugin);
    struct stat st;
    if (stat(path.c_str(), &st) != 0) {
        state.SkipWithError((path + " missing").c_str());
        return;
    }
    const std::vector<Message> minute = minuteOf(static_cast<int>(state.range(1)));
    PluginLibrary library(path);
    if (!library.ok()) {
        state.SkipWithError(library.error().c_str());
        return;
    }
    Host host;
    host.sampleRate = kRate;
    host.blockSize = kBlock;
    EventList list(minute.size() + 1);
    double total = 0;
    int runs = 0;
    for (auto _ : state) {
        Instance fx(library.entry()(&Host::callback));
        if (!fx) {
            state.SkipWithError("no effect");
            return;
        }
        fx.start(static_cast<float>(kRate), kBlock);
        const int32_t outs = std::max<int32_t>(fx.effect()->numOutputs, 1);
        const int32_t ins = std::max<int32_t>(fx.effect()->numInputs, 1);
        std::vector<std::vector<float>> buffers(size_t(outs + ins), std::vector<float>(kBlock));
        std::vector<float*> outPtr, inPtr;
        for (int32_t c = 0; c < outs; ++c) outPtr.push_back(buffers[size_t(c)].data());
        for (int32_t c = 0; c < ins; ++c) inPtr.push_back(buffers[size_t(outs) + size_t(c)].data());
        size_t next = 0;
        const auto t0 = std::chrono::steady_clock::now();
        for (int64_t start = 0; start < kFrames; start += kBlock) {
            size_t end = next;
            while (end < minute.size() && minute[end].frame < start + kBlock) ++end;
            if (end > next)
                fx.dispatch(effProcessEvents, 0, 0, list.fill(&minute[next], end - next, start));
            next = end;
            fx.effect()->processReplacing(fx.effect(), inPtr.data(), outPtr.data(), kBlock);
        }
        const double s =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        benchmark::DoNotOptimize(outPtr[0][0]);
        state.SetIterationTime(s);
        total += s;
        ++runs;
        fx.stop();
    }
    state.counters["ms_per_60s"] = total / runs * 1e3;
    state.SetLabel(plugin.name);
}

BENCHMARK(PerInstance)
    ->ArgNames({"plugin", "scene"})
    ->ArgsProduct({{0, 1, 2, 3}, {0, 1}})
    ->UseManualTime()
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
