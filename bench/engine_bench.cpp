// Shipped forms against their references: the output stage alone on fixed tones, the tick
// clock's phase advance, and whole scenes through processEvents/processReplacing against the
// straightforward loop (records checked, phase added and sub-steps clocked at every sample).
// Each benchmark times both forms itself and reports milliseconds per second of audio and their
// ratio as counters. TickClockSweep is the full equivalence sweep of the phase advance, and
// WorstCaseTicks the dearest block a state chunk can ask for.
#include "dsp/shift_register_output.h"
#include "dsp/tick_clock.h"
#include "tests/crossplatform/scenes.h"
#include "tests/engine/tick_clock_sweep.h"
#include "tests/velnor_test_access.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

double secondsSince(Clock::time_point start)
{
    return std::chrono::duration<double>(Clock::now() - start).count();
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
    const OutputStageRate stage = outputStageRate(ri);
    std::vector<float> out(static_cast<size_t>(ri));
    double shipped = 0, reference = 0, audio = 0;
    for (auto _ : state) {
        ShiftRegisterOutput a{};
        a.period = period;
        a.shiftRegister = a.pattern = a.lastPattern = pattern;
        ShiftRegisterOutput b = a;
        auto t0 = Clock::now();
        for (int32_t done = 0; done < ri; done += span)
            renderSamples(a, stage, 0.5f, out.data() + done, std::min(span, ri - done));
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

// FNV-1a over the left channel, to show that both forms rendered the same bytes.
struct Digest {
    uint64_t h = 1469598103934665603ull;
    void add(const float* x, int32_t n)
    {
        const auto* b = reinterpret_cast<const unsigned char*>(x);
        for (size_t i = 0; i < sizeof(float) * size_t(n); ++i) h = (h ^ b[i]) * 1099511628211ull;
    }
};

// A scene's blocks as the render loop receives them: each block's frames, queued records and the
// host settings it changes between blocks. Replaying the queue instead of calling processEvents
// keeps intake (the same code for both loops) and the scene generator out of the timing.
struct SceneBlock {
    int32_t frames;
    int64_t sampleRate; // what the host answers
    int32_t expandedRange;
    std::vector<QueuedEvent> queue;
};

struct SceneTape {
    std::vector<SceneBlock> blocks;
    uint64_t digest = 0; // of the left channel, rendered while recording
};

// Sixty seconds of audio: a seeded scene, or (held) one note held from the first sample on
// program 0 with the factory settings. Sets `f` up as the scene starts (no block rendered yet).
void startScene(EffectFixture& f, const scenes::SceneOptions& o, bool held)
{
    if (held) {
        f.host.sampleRate.store(o.sampleRate);
        return;
    }
    scenes::SceneOptions none = o;
    none.frames = 0;
    scenes::renderScene(f, none, [](const float*, const float*, int32_t) {});
}

SceneTape recordScene(const scenes::SceneOptions& o, bool held)
{
    SceneTape tape;
    EffectFixture f;
    Digest d;
    auto process = [&](VELNOR& fx, float** outputs, int32_t frames) {
        tape.blocks.push_back(
            SceneBlock{frames, f.host.sampleRate.load(), fx.expandedRange.load(), fx.eventQueue});
        fx.processReplacing(nullptr, outputs, frames);
        d.add(outputs[0], frames);
    };
    if (held) {
        startScene(f, o, true);
        static scenes::MidiList midi;
        midi.clear();
        midi.add(0, 0x90, 69, 100);
        f.fx().processEvents(midi.events());
        std::vector<float> left(size_t(o.fixedBlock)), right(size_t(o.fixedBlock));
        float* outputs[2] = {left.data(), right.data()};
        for (int64_t done = 0; done < o.frames; done += o.fixedBlock)
            process(f.fx(), outputs, o.fixedBlock);
    } else {
        scenes::renderScene(
            f, o, [](const float*, const float*, int32_t) {}, process);
    }
    tape.digest = d.h;
    return tape;
}

// Output buffers for a scene: with `align` 0 as std::vector gives them (16 bytes here), else
// both starting at a multiple of `align` bytes, as many hosts hand them.
struct SceneBuffers {
    std::vector<float> storage;
    float* outputs[2];

    explicit SceneBuffers(size_t align)
    {
        const size_t pad = align / sizeof(float);
        storage.resize(2 * (scenes::kMaxBlock + pad));
        float* at = storage.data();
        for (float*& out : outputs) {
            const auto address = reinterpret_cast<uintptr_t>(at);
            out = align == 0 ? at : at + (align - address % align) % align / sizeof(float);
            at += scenes::kMaxBlock + pad;
        }
    }
};

// Plays the tape through one loop. The whole block loop is timed at once, the same way for
// both loops: a clock read around every call would cost the short calls of the fast loop a
// good share of their time. With `digest` set nothing is timed and the left channel is hashed.
double playScene(const scenes::SceneOptions& o, bool held, bool reference, const SceneTape& tape,
                 uint64_t* digest, size_t align = 0)
{
    EffectFixture f;
    startScene(f, o, held);
    VELNOR& fx = f.fx();
    VelnorTestAccess::setReferenceRenderLoop(fx, reference);
    size_t most = 1;
    for (const SceneBlock& b : tape.blocks) most = std::max(most, b.queue.size());
    fx.eventQueue.reserve(most);
    fx.eventOrder.reserve(2 * most);
    SceneBuffers buffers(align);
    float** outputs = buffers.outputs;
    Digest d;
    const auto t0 = Clock::now();
    for (const SceneBlock& b : tape.blocks) {
        f.host.sampleRate.store(b.sampleRate);
        fx.expandedRange.store(b.expandedRange);
        fx.eventQueue.assign(b.queue.begin(), b.queue.end());
        fx.processReplacing(nullptr, outputs, b.frames);
        if (digest != nullptr) d.add(outputs[0], b.frames);
    }
    const double seconds = secondsSince(t0);
    benchmark::DoNotOptimize(outputs[0]);
    if (digest != nullptr) *digest = d.h;
    return seconds;
}

// Args: sample rate, scene (0 dense, 1 sparse random, 2 silence, 3 one held note). Sixty
// seconds each, 512-frame blocks. "speedup" is the straightforward loop's time over the
// shipped one's, both rendered in the same run, the best of five each; both must give the bytes
// the scene recorded. `align`: the output buffers' alignment in bytes, 0 for std::vector's.
void playScenes(benchmark::State& state, size_t align)
{
    scenes::SceneOptions o;
    o.seed = 42;
    o.sampleRate = static_cast<int32_t>(state.range(0));
    o.frames = int64_t{60} * o.sampleRate;
    o.randomBlocks = false;
    o.fixedBlock = 512;
    const bool held = state.range(1) == 3;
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
    const SceneTape tape = recordScene(o, held);
    for (bool reference : {false, true}) {
        uint64_t digest = 0;
        playScene(o, held, reference, tape, &digest, align);
        if (digest != tape.digest) {
            state.SkipWithError("a loop's samples differ from those the scene recorded");
            return;
        }
    }
    // The best of the runs for each form: on a shared machine the least disturbed one. The two
    // alternate, so that a disturbance hits both alike.
    double shipped = 1e30, reference = 1e30;
    for (auto _ : state) {
        const double s = playScene(o, held, false, tape, nullptr, align);
        const double r = playScene(o, held, true, tape, nullptr, align);
        state.SetIterationTime(s);
        shipped = std::min(shipped, s);
        reference = std::min(reference, r);
    }
    report(state, shipped, reference, 60.0);
}

void Scene(benchmark::State& state)
{
    playScenes(state, 0);
}

// The same scenes with both output buffers 64-byte aligned (arg: the scene's rate and number).
void SceneAlignedBuffers(benchmark::State& state)
{
    playScenes(state, 64);
}

// The dense scene and the held note at the three rates the speed-ups are measured at.
void denseAndHeldAtEachRate(benchmark::internal::Benchmark* b)
{
    b->ArgNames({"rate", "scene"});
    for (int64_t scene : {0, 3})
        for (int64_t rate : {44100, 96000, 192000}) b->Args({rate, scene});
}

BENCHMARK(SceneAlignedBuffers)
    ->Apply(denseAndHeldAtEachRate)
    ->UseManualTime()
    ->Iterations(5)
    ->Unit(benchmark::kMillisecond);

BENCHMARK(Scene)
    ->Apply(denseAndHeldAtEachRate)
    ->Args({44100, 1})
    ->Args({192000, 1})
    ->Args({44100, 2})
    ->UseManualTime()
    ->Iterations(5)
    ->Unit(benchmark::kMillisecond);

// The tick clock alone: 60 s of 512-frame blocks at 60 ticks per second, the phase advanced
// block by block through its ticks, shipped against the add-per-sample chain. Arg: sample rate.
void TickClock(benchmark::State& state)
{
    const float rate = static_cast<float>(state.range(0));
    const float increment = 1.0f / (rate / 60.0f);
    const int64_t frames = int64_t{60} * state.range(0);
    auto run = [&](auto advance) {
        float phase = 0.0f;
        int64_t ticks = 0;
        const auto t0 = Clock::now();
        for (int64_t block = 0; block < frames; block += 512) {
            for (int32_t n = 0; n < 512;) {
                n += advance(phase, increment, 512 - n);
                if (phase >= 1.0f) {
                    phase = phase - 1.0f;
                    ++ticks;
                }
            }
        }
        benchmark::DoNotOptimize(ticks);
        benchmark::DoNotOptimize(phase);
        return std::make_pair(secondsSince(t0), phase);
    };
    double shipped = 0, reference = 0, audio = 0;
    for (auto _ : state) {
        TickWalk tickWalk;
        const auto s = run([&](float& p, float inc, int32_t limit) {
            return advanceTickPhase(p, inc, limit, tickWalk);
        });
        const auto r = run(advanceTickPhaseReference);
        if (bitsOf(s.second) != bitsOf(r.second)) {
            state.SkipWithError("the phases differ");
            return;
        }
        state.SetIterationTime(s.first);
        shipped += s.first;
        reference += r.first;
        audio += 60.0;
    }
    report(state, shipped, reference, audio);
}

BENCHMARK(TickClock)
    ->ArgName("rate")
    ->Arg(44100)
    ->Arg(96000)
    ->Arg(192000)
    ->UseManualTime()
    ->Iterations(5)
    ->Unit(benchmark::kMillisecond);

// The full equivalence sweep of the phase advance (the unit test runs a thinned one): every
// increment 1 / (R / tickRate) for R = 1..500000 at tick rates 1, 50, 60 and 1000 from seven
// start phases, and 2 million random increments, a quarter of them on ties. Fails on any
// mismatch; takes a minute or so.
void TickClockSweep(benchmark::State& state)
{
    tickclock::SweepResult r;
    for (auto _ : state) {
        r = tickclock::SweepResult{};
        tickclock::sweepRates(r, 500000, 1);
        tickclock::sweepRandom(r, 2000000, 15);
    }
    state.counters["cases"] = static_cast<double>(r.cases);
    state.counters["mismatches"] = static_cast<double>(r.mismatches);
    if (r.mismatches != 0) {
        char text[160];
        std::snprintf(text, sizeof text, "%lld mismatches, first: increment %a from phase %a",
                      static_cast<long long>(r.mismatches), double(r.increment),
                      double(r.startPhase));
        state.SkipWithError(text);
    }
}

BENCHMARK(TickClockSweep)->Iterations(1)->Unit(benchmark::kSecond);

// The dearest block a state chunk can ask for: 128 voices sounding (8 keys on each of the 16
// channels, looping Arp and Pitch envelopes) and a tick at every sample, in 512-frame blocks at
// 44.1 kHz. Args: tick rate (44100 is the highest one honoured exactly; 1e9 is bounded to it).
// Counters: the share of real time one block takes, and ticks per block.
void WorstCaseTicks(benchmark::State& state)
{
    EffectFixture f;
    VELNOR& fx = f.fx();
    const char* texts[] = {"15", "| 0 4 7", "| 3 -3", "| 15 5"};
    for (int k = 0; k < kNumEnvelopeKinds; ++k) {
        std::memset(fx.bank.text(0, k), 0, kEnvelopeTextSize);
        std::strcpy(fx.bank.text(0, k), texts[k]);
    }
    fx.compileAllPrograms();
    for (auto& p : fx.bank.channelProgram) p.store(0);
    static scenes::MidiList midi;
    midi.clear();
    for (int channel = 0; channel < 16; ++channel)
        for (int key = 0; key < 8; ++key) midi.add(0, 0x90 | channel, 40 + 4 * key, 100);
    fx.processEvents(midi.events());
    fx.tickRate.store(static_cast<float>(state.range(0)));
    std::vector<float> left(512), right(512);
    float* outputs[2] = {left.data(), right.data()};
    fx.processReplacing(nullptr, outputs, 512);
    int32_t voices = 0;
    for (const Voice& v : fx.voices) voices += v.note >= 0 ? 1 : 0;
    if (voices != 128) {
        state.SkipWithError("not all 128 voices sound");
        return;
    }
    // Ticks per block, counted once through the step hook (every voice steps four envelopes).
    static int64_t steps;
    steps = 0;
    VelnorTestAccess::setEnvelopeStepHook(fx, [](const CompiledEnvelope&, int32_t) { ++steps; });
    fx.processReplacing(nullptr, outputs, 512);
    VelnorTestAccess::setEnvelopeStepHook(fx, nullptr);
    state.counters["ticks_per_block"] = double(steps) / (4.0 * 128.0);
    double seconds = 0;
    int64_t blocks = 0;
    for (auto _ : state) {
        const auto t0 = Clock::now();
        fx.processReplacing(nullptr, outputs, 512);
        const double s = secondsSince(t0);
        state.SetIterationTime(s);
        seconds += s;
        ++blocks;
    }
    state.counters["share_of_real_time"] = seconds / (double(blocks) * 512.0 / 44100.0);
}

BENCHMARK(WorstCaseTicks)
    ->ArgName("tick_rate")
    ->Arg(44100)
    ->Arg(1000000000)
    ->UseManualTime()
    ->Iterations(2000)
    ->Unit(benchmark::kMicrosecond);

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
    const OutputStageRate stage = outputStageRate(ri);
    const float gain = rec.gain;
    std::vector<float> shippedOut, referenceOut;
    const auto shippedSpan = [&](ShiftRegisterOutput& s, float* out, int32_t n) {
        renderSamples(s, stage, gain, out, n);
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
    VelnorTestAccess::setReferenceRenderLoop(f.fx(), reference);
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
