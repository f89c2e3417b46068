// The render loop (audio thread): due records, the tick clock, the voice choice and period
// formula, the pattern reload, the register-log feed and the one-bit output stage.
//
// Bounds for settings that arrive unchecked (tickRate and outputGain come from state chunks,
// the sample rate from the host):
// - The tick phase advances only by a positive, finite increment, and one sample runs at most
//   kMaxTicksPerSample ticks; phase left over after that many is dropped to 0. An infinite,
//   NaN, zero or negative rate thus stops the ticks instead of spinning forever (or leaving the
//   phase NaN for good); a huge rate is capped. Every rate up to kMaxTicksPerSample ticks per
//   sample runs exactly as written.
// - A non-finite gain renders as 0, so the host never receives NaN or infinity.
// - The output stage runs with the integer sample rate clamped into 1..500000: below 1 a sample
//   would never end, above 500000 some samples would have no sub-step.
#include "engine/pow2.h"
#include "plugin/velnor.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <exception>

namespace {

constexpr int kMaxTicksPerSample = 64;

// R truncated toward zero, saturating where int32 ends (and 0 for NaN) instead of undefined.
int32_t truncateRate(float r)
{
    if (!(r == r)) return 0;
    if (r >= 2147483648.0f) return INT32_MAX;
    if (r <= -2147483648.0f) return INT32_MIN;
    return static_cast<int32_t>(r);
}

bool sameBits(float a, float b)
{
    return std::memcmp(&a, &b, sizeof a) == 0;
}

float safeGain(float gain)
{
    return std::isfinite(gain) ? gain : 0.0f;
}

// The timer period for one voice, every step in float32 in this order; -1 when the quotient is
// not finite or does not fit in int32 (the range clamp then silences it).
int32_t periodOf(const Voice& v, float bend)
{
    float x = static_cast<float>(v.note - 69);
    x = x + bend;
    x = x + static_cast<float>(v.arpOffset);
    x = x + (v.pitchOffset / 100.0f);
    x = x / 12.0f;
    const float frequency = pow2f(x) * 440.0f;
    const float q = 62500.0f / frequency;
    if (!(q >= -2147483648.0f && q < 2147483648.0f)) return -1;
    return static_cast<int32_t>(q);
}

void runTick(VELNOR& fx)
{
    fx.stepVoices();

    ShiftRegisterOutput& out = fx.output;
    int32_t period = 0;
    int32_t pattern = 0;
    int32_t best = -1;
    const Voice* winner = nullptr;
    for (const Voice& v : fx.voices) {
        if (v.note >= 0 && v.volume != 0 && v.wave != 0 && v.volume >= best) {
            best = v.volume;
            winner = &v;
        }
    }
    if (winner != nullptr) {
        period = periodOf(*winner, fx.channelBend[winner->channel]);
        pattern = winner->wave;
    }

    const int32_t limit = fx.expandedRange.load(std::memory_order_relaxed) != 0 ? 65535 : 255;
    if (period < 0 || period > limit) {
        period = 0;
        pattern = 0;
    }
    out.period = period;
    out.pattern = pattern;

    if (pattern != out.lastPattern) {
        out.lastPattern = pattern;
        out.shiftRegister = pattern;
    }

    if (fx.logging.load() && (fx.acMode.load() == 0 || fx.captureOn.load() != 0))
        fx.logTick(period, pattern);
}

// Indices of the records that fire in a block of `frames` samples (frame within 0..frames-1),
// ordered by frame and, within a frame, by queue order: a stable LSD radix sort, linear in the
// queue's length. Uses the order buffer that intake reserved and answers the start of the
// result; nullptr with count -1 when a queue filled some other way needs more buffer than memory
// gives (the caller then walks the queue at every sample instead).
const int32_t* dueOrder(VELNOR& fx, int32_t frames, int32_t& count)
{
    const std::vector<QueuedEvent>& queue = fx.eventQueue;
    const size_t n = queue.size();
    count = 0;
    if (n == 0 || frames <= 0) return nullptr;
    try {
        fx.eventOrder.resize(2 * n); // within the capacity intake reserved
    } catch (const std::exception&) {
        count = -1;
        return nullptr;
    }
    int32_t* a = fx.eventOrder.data();
    int32_t* b = a + n;

    int32_t maxFrame = 0;
    bool sorted = true;
    for (size_t i = 0; i < n; ++i) {
        const int32_t f = queue[i].frame;
        if (f < 0 || f >= frames) continue;
        if (count > 0 && f < queue[a[count - 1]].frame) sorted = false;
        maxFrame = std::max(maxFrame, f);
        a[count++] = static_cast<int32_t>(i);
    }
    if (sorted) return a;

    for (int shift = 0; shift < 32 && (maxFrame >> shift) != 0; shift += 8) {
        int32_t start[257] = {};
        for (int32_t i = 0; i < count; ++i) ++start[((queue[a[i]].frame >> shift) & 0xFF) + 1];
        for (int d = 0; d < 256; ++d) start[d + 1] += start[d];
        for (int32_t i = 0; i < count; ++i) b[start[(queue[a[i]].frame >> shift) & 0xFF]++] = a[i];
        std::swap(a, b);
    }
    return a;
}

} // namespace

void VELNOR::processReplacing(float** /*inputs*/, float** outputs, int32_t sampleFrames)
{
    const float rate = static_cast<float>(updateSampleRate());
    const int32_t stageRate = std::clamp<int32_t>(truncateRate(rate), 1, kOutputClockHz);
    float* left = outputs[0];
    float* right = outputs[1];

    int32_t dueCount = 0;
    const int32_t* due = dueOrder(*this, sampleFrames, dueCount);
    int32_t nextDue = 0;

    // Samples from spanStart on share one output state and gain; they are rendered in one go
    // when a tick or a gain change ends the span.
    int32_t spanStart = 0;
    float spanGain = safeGain(outputGain.load(std::memory_order_relaxed));
    auto flush = [&](int32_t end) {
        const int32_t count = end - spanStart;
        if (count <= 0) return;
        if (useReferenceOutputStage) {
            for (int32_t i = spanStart; i < end; ++i)
                left[i] = renderSampleReference(output, stageRate, spanGain);
        } else {
            renderSamples(output, stageRate, spanGain, left + spanStart, count);
        }
        if (right != left)
            std::memcpy(right + spanStart, left + spanStart, sizeof(float) * size_t(count));
        spanStart = end;
    };

    float incrementTickRate = tickRate.load(std::memory_order_relaxed);
    float increment = 1.0f / (rate / incrementTickRate);
    bool ticking = increment > 0.0f && std::isfinite(increment);
    // Kept in a register between ticks; the member is current whenever other code runs.
    float phase = output.tickPhase;

    for (int32_t n = 0; n < sampleFrames; ++n) {
        if (dueCount >= 0) {
            while (nextDue < dueCount && eventQueue[due[nextDue]].frame == n)
                applyEvent(eventQueue[due[nextDue++]]);
        } else {
            // No order buffer: count every record down, firing it when it reaches -1.
            for (QueuedEvent& e : eventQueue) {
                if (e.frame < 0) continue;
                e.frame = e.frame - 1;
                if (e.frame == -1) applyEvent(e);
            }
        }

        // The increment depends only on R and the tick rate's bits: recomputed when they change.
        const float currentTickRate = tickRate.load(std::memory_order_relaxed);
        if (!sameBits(currentTickRate, incrementTickRate)) {
            incrementTickRate = currentTickRate;
            increment = 1.0f / (rate / currentTickRate);
            ticking = increment > 0.0f && std::isfinite(increment);
        }
        if (ticking) {
            phase = phase + increment;
            for (int ticks = 0; phase >= 1.0f; ++ticks) {
                if (ticks == kMaxTicksPerSample) {
                    phase = 0.0f;
                    break;
                }
                phase = phase - 1.0f;
                output.tickPhase = phase;
                flush(n);
                runTick(*this);
            }
        }

        const float gain = safeGain(outputGain.load(std::memory_order_relaxed));
        if (!sameBits(gain, spanGain)) {
            flush(n);
            spanGain = gain;
        }

        // Quiet stretch: up to the next due record, samples whose tick rate and gain are
        // unchanged and that bring no tick only advance the phase. The sample that ends the
        // stretch is taken again by the full step above, which then finds the same values.
        if (dueCount >= 0 && ticking) {
            const int32_t stop = nextDue < dueCount ? eventQueue[due[nextDue]].frame : sampleFrames;
            float quietPhase = phase;
            int32_t m = n + 1;
            for (; m < stop; ++m) {
                const float next = quietPhase + increment;
                if (next >= 1.0f) break;
                if (!sameBits(tickRate.load(std::memory_order_relaxed), incrementTickRate)) break;
                if (!sameBits(safeGain(outputGain.load(std::memory_order_relaxed)), spanGain))
                    break;
                quietPhase = next;
            }
            phase = quietPhase;
            n = m - 1;
        }
    }
    output.tickPhase = phase;
    flush(sampleFrames);

    eventQueue.clear();
    syncProgramChanges();
}
