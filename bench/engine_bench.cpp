// Shipped output stage against the sub-step reference: the stage alone on fixed tones, and
// whole scenes through processEvents/processReplacing. Each benchmark times both forms itself
// and reports milliseconds per second of audio and their ratio as counters.
#include "engine/shift_register_output.h"
#include "tests/crossplatform/scenes.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <type_traits>
#include <utility>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

double secondsSince(Clock::time_point start)
{
    return std::chrono::duration<double>(Clock::now() - start).count();
}

template <class T, class = void> struct HasReferenceSwitch : std::false_type {
};
template <class T>
struct HasReferenceSwitch<T, std::void_t<decltype(std::declval<T&>().useReferenceOutputStage)>>
    : std::true_type {
};

template <class T> void selectStage(T& fx, bool reference)
{
    if constexpr (HasReferenceSwitch<T>::value)
        fx.useReferenceOutputStage = reference;
    else
        (void)fx, (void)reference;
}

void report(benchmark::State& state, double shipped, double reference, double audioSeconds)
{
    const double perShipped = shipped / audioSeconds * 1e3;
    const double perReference = reference / audioSeconds * 1e3;
    state.counters["shipped_ms_per_s"] = perShipped;
    state.counters["reference_ms_per_s"] = perReference;
    state.counters["speedup"] = shipped > 0 ? reference / shipped : 0.0;
}

// One tone for one second of audio in spans of one tick, the way the render loop calls it.
// Args: sample rate, period, pattern.
void OutputStageTone(benchmark::State& state)
{
    const int32_t ri = static_cast<int32_t>(state.range(0));
    const int32_t period = static_cast<int32_t>(state.range(1));
    const int32_t pattern = static_cast<int32_t>(state.range(2));
    const int32_t span = ri / 60;
    std::vector<float> out(static_cast<size_t>(ri));
    double shipped = 0, reference = 0, audio = 0;
    for (auto _ : state) {
        ShiftRegisterOutput a{};
        a.period = period;
        a.shiftRegister = a.pattern = a.lastPattern = pattern;
        ShiftRegisterOutput b = a;
        auto t0 = Clock::now();
        for (int32_t done = 0; done < ri; done += span)
            renderSamples(a, ri, 0.5f, out.data() + done, std::min(span, ri - done));
        const double s = secondsSince(t0);
        benchmark::DoNotOptimize(out.data());
        t0 = Clock::now();
        for (int32_t n = 0; n < ri; ++n)
            out[static_cast<size_t>(n)] = renderSampleReference(b, ri, 0.5f);
        const double r = secondsSince(t0);
        benchmark::DoNotOptimize(out.data());
        state.SetIterationTime(s);
        shipped += s;
        reference += r;
        audio += 1.0;
    }
    report(state, shipped, reference, audio);
}

// 440 Hz square, a high note near the clock's limit, the shortest period with an alternating
// pattern (the worst case: a level change at every sub-step), silence.
BENCHMARK(OutputStageTone)
    ->ArgNames({"rate", "period", "pattern"})
    ->Args({44100, 142, 15})
    ->Args({96000, 142, 15})
    ->Args({192000, 142, 15})
    ->Args({44100, 4, 5})
    ->Args({192000, 4, 5})
    ->Args({44100, 1, 85})
    ->Args({192000, 1, 85})
    ->Args({500000, 1, 85})
    ->Args({44100, 0, 0})
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

struct SceneTimes {
    double shipped = 0, reference = 0;
};

double timeScene(const scenes::SceneOptions& o, bool reference)
{
    EffectFixture f;
    selectStage(f.fx(), reference);
    double total = 0;
    scenes::renderScene(
        f, o, [](const float*, const float*, int32_t) {},
        [&](VELNOR& fx, float** outputs, int32_t frames) {
            const auto t0 = Clock::now();
            fx.processReplacing(nullptr, outputs, frames);
            total += secondsSince(t0);
            benchmark::DoNotOptimize(outputs[0][0]);
        });
    return total;
}

// Args: sample rate, scene (0 dense, 1 sparse random, 2 silence). Sixty seconds each.
void Scene(benchmark::State& state)
{
    scenes::SceneOptions o;
    o.seed = 42;
    o.sampleRate = static_cast<int32_t>(state.range(0));
    o.frames = int64_t{60} * o.sampleRate;
    o.randomBlocks = false;
    o.fixedBlock = 512;
    switch (state.range(1)) {
    case 0:
        o.dense = true;
        o.eventsPerBlock = 6;
        break;
    case 1:
        o.eventsPerBlock = 1;
        break;
    default:
        o.eventsPerBlock = 0;
        break;
    }
    double shipped = 0, reference = 0, audio = 0;
    for (auto _ : state) {
        const double s = timeScene(o, false);
        const double r = HasReferenceSwitch<VELNOR>::value ? timeScene(o, true) : 0.0;
        state.SetIterationTime(s);
        shipped += s;
        reference += r;
        audio += 60.0;
    }
    report(state, shipped, reference, audio);
}

BENCHMARK(Scene)
    ->ArgNames({"rate", "scene"})
    ->Args({44100, 0})
    ->Args({96000, 0})
    ->Args({192000, 0})
    ->Args({44100, 1})
    ->Args({192000, 1})
    ->Args({44100, 2})
    ->UseManualTime()
    ->Iterations(2)
    ->Unit(benchmark::kMillisecond);

// One 4096-frame block carrying thousands of events (processEvents and processReplacing).
void CrowdedBlock(benchmark::State& state)
{
    const int32_t count = static_cast<int32_t>(state.range(0));
    const bool reference = state.range(1) != 0;
    EffectFixture f;
    selectStage(f.fx(), reference);
    static scenes::MidiList midi;
    scenes::Rng rng(7);
    std::vector<float> left(4096), right(4096);
    float* outputs[2] = {left.data(), right.data()};
    for (auto _ : state) {
        state.PauseTiming();
        midi.clear();
        for (int32_t e = 0; e < count; ++e) {
            const int32_t frame = rng.between(0, 4095);
            switch (rng.between(0, 2)) {
            case 0:
                midi.add(frame, 0x90 | rng.between(0, 3), rng.between(30, 100), 100);
                break;
            case 1:
                midi.add(frame, 0x80 | rng.between(0, 3), rng.between(30, 100), 0);
                break;
            default:
                midi.add(frame, 0xE0 | rng.between(0, 3), rng.between(0, 127), rng.between(0, 127));
            }
        }
        state.ResumeTiming();
        f.fx().processEvents(midi.events());
        f.fx().processReplacing(nullptr, outputs, 4096);
        benchmark::DoNotOptimize(left.data());
    }
    state.counters["events"] = count;
}

BENCHMARK(CrowdedBlock)
    ->ArgNames({"events", "reference"})
    ->Args({1000, 0})
    ->Args({4000, 0})
    ->Args({8000, 0})
    ->Args({4000, 1})
    ->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();
