// A block's cost grows linearly with its messages, sorted or not (the due order is a radix
// sort, not a walk of the whole queue at every sample); pow2f is paid once per tick.
#include "dsp/pow2.h"
#include "plugin/velnor.h"
#include "tests/fake_host.h"

#include <benchmark/benchmark.h>

#include <cstddef>
#include <memory>
#include <vector>

namespace {

// Messages are spread over this many frames and the same number is rendered per iteration, so
// every message falls due inside its block.
constexpr int32_t kBlock = 512;

// `list` points into `storage`, and its entries point into `events`. A copy would still refer to
// the source object's buffers, and resizing either vector would leave the pointers dangling.
struct Messages {
    std::vector<VstMidiEvent> events;
    std::vector<unsigned char> storage;
    VstEvents* list = nullptr;

    Messages(int n, bool sorted)
    {
        events.resize(size_t(n));
        for (int i = 0; i < n; ++i) {
            VstMidiEvent& e = events[size_t(i)];
            e = VstMidiEvent{};
            e.type = kVstMidiType;
            e.byteSize = sizeof(VstMidiEvent);
            // Both forms stay within 0..511. Sorted frames never decrease: with n = 1024, two
            // messages share each frame. Unsorted ones jump 0, 239, 478, 205; as 7919 is odd, 512
            // messages in a row hit every frame once.
            e.deltaFrames = sorted ? int32_t(int64_t(i) * kBlock / n) : (i * 7919) % kBlock;
            const bool on = (i & 1) == 0;
            e.midiData[0] = static_cast<char>((on ? 0x90 : 0x80) | (i % 16));
            e.midiData[1] = static_cast<char>(36 + i % 48);
            e.midiData[2] = 100;
        }
        // The event struct ends in a short pointer array, so the bytes are counted from that
        // array's offset to hold n pointers and two spare zeroed ones.
        storage.assign(offsetof(VstEvents, events) +
                           sizeof(VstEvent*) * size_t(n + 2), // NOLINT(bugprone-sizeof-expression)
                       0);
        list = reinterpret_cast<VstEvents*>(storage.data());
        list->numEvents = n;
        for (int i = 0; i < n; ++i)
            list->events[i] = reinterpret_cast<VstEvent*>(&events[size_t(i)]);
    }
};

void BlockWithMessages(benchmark::State& state, bool sorted)
{
    EffectFixture fixture; // its host answers the sample rate (44100)
    VELNOR* fx = fixture.effect.get();
    Messages m(int(state.range(0)), sorted);
    std::vector<float> left(kBlock), right(kBlock);
    float* outs[2] = {left.data(), right.data()};
    for (auto _ : state) {
        // The fixture outlives the iterations, so each block starts from the state the previous
        // one left.
        fx->processEvents(m.list);
        fx->processReplacing(nullptr, outs, kBlock);
        benchmark::DoNotOptimize(left.data());
    }
    // The message count is the N against which Complexity() fits the times.
    state.SetComplexityN(state.range(0));
}

void BM_BlockSortedMessages(benchmark::State& state)
{
    BlockWithMessages(state, true);
}
void BM_BlockUnsortedMessages(benchmark::State& state)
{
    BlockWithMessages(state, false);
}

void BM_Pow2f(benchmark::State& state)
{
    // The argument sweeps -3 to 3 in about 48,800 steps, then wraps, so the timing doesn't rest on
    // one input.
    float x = -3.0f;
    for (auto _ : state) {
        benchmark::DoNotOptimize(pow2f(x));
        x = x + 0.000123f;
        if (x > 3.0f) x = -3.0f;
    }
}

} // namespace

BENCHMARK(BM_BlockSortedMessages)->RangeMultiplier(4)->Range(16, 16384)->Complexity();
BENCHMARK(BM_BlockUnsortedMessages)->RangeMultiplier(4)->Range(16, 16384)->Complexity();
BENCHMARK(BM_Pow2f);
BENCHMARK_MAIN();
