// Shipped output stage against the sub-step reference: the stage alone on fixed tones, and
// whole scenes through processEvents/processReplacing. Each benchmark times both forms itself
// and reports milliseconds per second of audio and their ratio as counters.
#include "engine/shift_register_output.h"
#include "tests/crossplatform/scenes.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstring>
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
    ->Iterations(200) // the reference runs in every iteration too, untimed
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
        o.tickRate = 60.0f;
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

// The output stage's share of a dense scene: the scene is rendered once sample by sample to
// record, at every sample where a tick changed it, the period and any register reload; then
// only the stage replays that tick sequence, shipped and reference. The replay must give the
// engine's samples exactly, which checks the recording.
struct TickChange {
    int64_t sample;
    int32_t period;
    int32_t pattern;
    bool reload;
};

struct StageRecording {
    std::vector<TickChange> changes;
    std::vector<float> engineOut;
    float gain = 0.5f;
    int32_t rate = 44100;
};

StageRecording recordStage(const scenes::SceneOptions& o)
{
    StageRecording rec;
    rec.rate = o.sampleRate;
    EffectFixture f;
    std::vector<QueuedEvent> block;
    int64_t sample = 0;
    scenes::renderScene(
        f, o, [](const float*, const float*, int32_t) {},
        [&](VELNOR& fx, float** outputs, int32_t frames) {
            // Same records at the same samples: each one re-queued for its own one-sample call.
            block = fx.eventQueue;
            fx.eventQueue.clear();
            for (int32_t i = 0; i < frames; ++i) {
                for (const QueuedEvent& e : block) {
                    if (e.frame != i) continue;
                    fx.eventQueue.push_back(e);
                    fx.eventQueue.back().frame = 0;
                }
                const ShiftRegisterOutput before = fx.output;
                float* one[2] = {outputs[0] + i, outputs[1] + i};
                fx.processReplacing(nullptr, one, 1);
                const ShiftRegisterOutput& after = fx.output;
                if (after.period != before.period || after.lastPattern != before.lastPattern)
                    rec.changes.push_back({sample, after.period, after.pattern,
                                           after.lastPattern != before.lastPattern});
                rec.engineOut.push_back(outputs[0][i]);
                ++sample;
            }
            rec.gain = fx.outputGain.load();
        });
    return rec;
}

// Spans are cut at the host's blocks too. With keepAll the samples go to out in full (for the
// check); otherwise into one block-sized buffer, as a host's would be, so that the timing is
// not that of writing a minute of audio to memory.
template <class Render>
void replayStage(const StageRecording& rec, std::vector<float>& out, bool keepAll, Render&& render)
{
    constexpr int64_t kBlock = 512;
    ShiftRegisterOutput s{};
    s.period = 2711;
    const auto total = static_cast<int64_t>(rec.engineOut.size());
    out.resize(keepAll ? rec.engineOut.size() : kBlock);
    int64_t done = 0;
    size_t c = 0;
    while (done < total) {
        while (c < rec.changes.size() && rec.changes[c].sample == done) {
            s.period = rec.changes[c].period;
            s.pattern = rec.changes[c].pattern;
            if (rec.changes[c].reload) s.lastPattern = s.shiftRegister = rec.changes[c].pattern;
            ++c;
        }
        int64_t end = std::min(total, (done / kBlock + 1) * kBlock);
        if (c < rec.changes.size()) end = std::min(end, rec.changes[c].sample);
        float* at = keepAll ? out.data() + done : out.data() + done % kBlock;
        render(s, at, static_cast<int32_t>(end - done));
        done = end;
    }
}

void DenseSceneStage(benchmark::State& state)
{
    scenes::SceneOptions o;
    o.seed = 42;
    o.sampleRate = static_cast<int32_t>(state.range(0));
    o.frames = int64_t{60} * o.sampleRate;
    o.randomBlocks = false;
    o.fixedBlock = 512;
    o.dense = true;
    o.eventsPerBlock = 6;
    o.tickRate = 60.0f;
    const StageRecording rec = recordStage(o);
    const int32_t ri = rec.rate;
    const float gain = rec.gain;
    std::vector<float> shippedOut, referenceOut;
    const auto shippedSpan = [&](ShiftRegisterOutput& s, float* out, int32_t n) {
        renderSamples(s, ri, gain, out, n);
    };
    const auto referenceSpan = [&](ShiftRegisterOutput& s, float* out, int32_t n) {
        for (int32_t i = 0; i < n; ++i) out[i] = renderSampleReference(s, ri, gain);
    };
    replayStage(rec, shippedOut, true, shippedSpan);
    replayStage(rec, referenceOut, true, referenceSpan);
    const size_t bytes = rec.engineOut.size() * sizeof(float);
    if (std::memcmp(shippedOut.data(), rec.engineOut.data(), bytes) != 0 ||
        std::memcmp(referenceOut.data(), rec.engineOut.data(), bytes) != 0) {
        state.SkipWithError("the replayed stage does not give the engine's samples");
        return;
    }
    double shipped = 0, reference = 0, audio = 0;
    for (auto _ : state) {
        auto t0 = Clock::now();
        replayStage(rec, shippedOut, false, shippedSpan);
        const double sTime = secondsSince(t0);
        t0 = Clock::now();
        replayStage(rec, referenceOut, false, referenceSpan);
        const double rTime = secondsSince(t0);
        state.SetIterationTime(sTime);
        shipped += sTime;
        reference += rTime;
        audio += 60.0;
    }
    report(state, shipped, reference, audio);
    state.counters["ticks_changing"] = static_cast<double>(rec.changes.size());
}

BENCHMARK(DenseSceneStage)
    ->ArgName("rate")
    ->Arg(44100)
    ->Arg(96000)
    ->Arg(192000)
    ->UseManualTime()
    ->Iterations(3)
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
