// The render loop (audio thread): due records, the tick clock, the voice choice and period
// formula, the pattern reload, the register-log feed and the one-bit output stage.
//
// The shipped loop goes from tick to tick in one step (dsp/tick_clock.h finds the next tick
// without an add per sample), applies the records due before each tick in one go, and hands the
// samples between two ticks or gain changes to the output stage as one span. renderReference is
// the straightforward form, sample by sample, that it must match bit for bit.
//
// Bounds for settings that arrive unchecked (tickRate and outputGain come from state chunks,
// the sample rate from the host):
// - The tick phase advances only by a positive, finite increment, and by at most 1.0: a tick
//   rate above the sample rate ticks once per sample, as if it were the sample rate. The phase
//   stays in [0, 1) between samples, so with an increment of at most 1.0 a sample needs at most
//   two ticks (two only where the sum rounds up to exactly 2.0), and every rate up to the
//   sample rate runs exactly as written. A sample therefore costs at most one tick's work on
//   average whatever a chunk holds (the worst case, 128 voices ticking at every sample, is
//   measured in bench/engine_bench). An infinite, NaN, zero or negative rate stops the ticks.
// - A non-finite gain renders as 0, so the host never receives NaN or infinity.
// - The output stage runs with the integer sample rate clamped into 1..500000: below 1 a sample
//   would never end, above 500000 some samples would have no sub-step.
#include "dsp/float_bits.h"
#include "dsp/pow2.h"
#include "dsp/tick_clock.h"
#include "plugin/velnor.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <exception>

namespace {

// With the increment at most kMaxIncrement no sample needs more; the guard only matters for a
// phase that code outside the loop left out of [0, 1).
constexpr int kMaxTicksPerSample = 2;
constexpr float kMaxIncrement = 1.0f;

// Four int32 lanes: SSE2 on x86, plain code elsewhere.
using Lanes = int32_t __attribute__((vector_size(16)));

// R truncated toward zero, saturating where int32 ends (and 0 for NaN) instead of undefined.
int32_t truncateRate(float r)
{
    if (!(r == r)) return 0;
    if (r >= 2147483648.0f) return INT32_MAX;
    if (r <= -2147483648.0f) return INT32_MIN;
    return static_cast<int32_t>(r);
}

float safeGain(float gain)
{
    return std::isfinite(gain) ? gain : 0.0f;
}

// The phase increment per sample for one tick rate, 1 / (R / tickRate) with the quotient rounded
// first; 0 when the rate gives no usable increment (no ticks).
float tickIncrement(float rate, float tickRate)
{
    const float increment = 1.0f / (rate / tickRate);
    if (!(increment > 0.0f && std::isfinite(increment))) return 0.0f;
    return std::min(increment, kMaxIncrement);
}

// tickIncrement for the rates' bits, kept from block to block: its two divisions would start
// every block's search for the next tick.
float cachedTickIncrement(VELNOR& fx, float rate, float tickRate)
{
    VELNOR::TickIncrement& c = fx.tickIncrement;
    if (!c.valid || c.rate != bitsOf(rate) || c.tickRate != bitsOf(tickRate))
        c = VELNOR::TickIncrement{true, bitsOf(rate), bitsOf(tickRate),
                                  tickIncrement(rate, tickRate)};
    return c.increment;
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
    // The shipped loop takes the voice chosen during the steps; the straightforward one
    // searches the voices in use once all are stepped.
    const Voice* winner = fx.stepVoices();
    if (fx.useReferenceRenderLoop) {
        int32_t best = -1;
        winner = nullptr;
        forEachVoiceInUse(fx.voices, fx.voiceIndex, true, [&](int32_t i) {
            const Voice& v = fx.voices[i];
            if (v.volume != 0 && v.wave != 0 && v.volume >= best) {
                best = v.volume;
                winner = &v;
            }
        });
    }

    ShiftRegisterOutput& out = fx.output;
    int32_t period = 0;
    int32_t pattern = 0;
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

// The records that fire in a block, ordered by frame and, within a frame, by queue order:
// `entries[0..count)`, each entry the record's queue position in the bits of indexMask. count is
// -1 when a long queue filled some other way needs more order buffer than memory gives (the
// caller then renders the block through the reference loop instead).
struct DueOrder {
    const int32_t* entries = nullptr;
    int32_t count = 0;
    int32_t indexMask = -1;
};

// A short queue's order, from 32-bit keys (frame above queue position) that are the entries
// themselves: distinct, and ascending in the stable order. Room for the keys (and eight lanes of
// padding) and for their order (and the padding lanes' one place past the last). The frame
// limit keeps every key below the padding, INT32_MAX.
constexpr int32_t kShortQueue = 32;                 // keys hold the queue position in 5 bits
constexpr int32_t kShortFrameLimit = (1 << 26) - 1; // and the frame above them, in 31
constexpr int32_t kShortIndexMask = kShortQueue - 1;
struct ShortOrderBuffer {
    alignas(16) int32_t keys[kShortQueue + 8];
    int32_t ordered[kShortQueue + 4];
};

// Adds to each lane of place the number of the four keys below the lane of own (written out:
// GCC keeps a loop over the lanes, through memory).
inline Lanes countBelow(Lanes keys, Lanes own, Lanes place)
{
    place -= own > __builtin_shufflevector(keys, keys, 0, 0, 0, 0); // true is -1
    place -= own > __builtin_shufflevector(keys, keys, 1, 1, 1, 1);
    place -= own > __builtin_shufflevector(keys, keys, 2, 2, 2, 2);
    place -= own > __builtin_shufflevector(keys, keys, 3, 3, 3, 3);
    return place;
}

// Up to kShortQueue records in a block of at most kShortFrameLimit frames. The first pass is
// free of branches on the records: every record's key is stored at the next place and the place
// advances only for a due one (the frames, a third outside the block in busy scenes, would
// mispredict), and the order is checked against the last due key. An unsorted handful takes
// each key's place from a branch-free count of the keys below it, four keys' counts at a time
// in one vector register each, and stores the key there.
DueOrder shortDueOrder(const QueuedEvent* queue, int32_t n, int32_t frames, ShortOrderBuffer& buf)
{
    int32_t* keys = buf.keys;
    int32_t count = 0;
    int32_t lastKey = -1;
    int32_t unsorted = 0;
    for (int32_t i = 0; i < n; ++i) {
        const uint32_t f = static_cast<uint32_t>(queue[i].frame); // negative ones wrap high
        const int32_t key = static_cast<int32_t>(f << 5 | static_cast<uint32_t>(i));
        const int32_t due = f < static_cast<uint32_t>(frames) ? 1 : 0;
        keys[count] = key;
        unsorted |= due & (key < lastKey ? 1 : 0);
        lastKey = due != 0 ? key : lastKey;
        count += due;
    }
    if (unsorted == 0) return DueOrder{keys, count, kShortIndexMask};

    // Padding lanes are never below a key, so they add nothing to a count, and their own place
    // is count: one store past the last, which the buffer has room for. Eight of them, so that
    // up to eight keys fill two whole vectors.
    const Lanes padding = {INT32_MAX, INT32_MAX, INT32_MAX, INT32_MAX};
    std::memcpy(keys + count, &padding, sizeof padding);
    std::memcpy(keys + count + 4, &padding, sizeof padding);
    int32_t* ordered = buf.ordered;
    if (count <= 8) {
        // The usual handful: both vectors against all eight keys, without a loop to exit.
        Lanes lo;
        Lanes hi;
        std::memcpy(&lo, keys, sizeof lo);
        std::memcpy(&hi, keys + 4, sizeof hi);
        const Lanes placeLo = countBelow(hi, lo, countBelow(lo, lo, Lanes{}));
        const Lanes placeHi = countBelow(hi, hi, countBelow(lo, hi, Lanes{}));
        for (int l = 0; l < 4; ++l) {
            ordered[placeLo[l]] = lo[l];
            ordered[placeHi[l]] = hi[l];
        }
        return DueOrder{ordered, count, kShortIndexMask};
    }
    const int32_t padded = (count + 3) & ~3;
    for (int32_t c = 0; c < padded; c += 4) {
        Lanes own;
        std::memcpy(&own, keys + c, sizeof own);
        Lanes place = {};
        for (int32_t j = 0; j < padded; j += 4) {
            Lanes k;
            std::memcpy(&k, keys + j, sizeof k);
            place = countBelow(k, own, place);
        }
        for (int l = 0; l < 4; ++l) ordered[place[l]] = own[l];
    }
    return DueOrder{ordered, count, kShortIndexMask};
}

// Any queue: the due records' positions in queue order, then (unless already sorted) a stable
// LSD radix sort by frame, linear in their number. Uses the order buffer that intake reserved.
DueOrder longDueOrder(VELNOR& fx, int32_t frames)
{
    const std::vector<QueuedEvent>& queue = fx.eventQueue;
    const size_t n = queue.size();
    try {
        // Within the capacity intake reserved; only ever grown.
        if (fx.eventOrder.size() < 2 * n) fx.eventOrder.resize(2 * n);
    } catch (const std::exception&) {
        return DueOrder{nullptr, -1, -1};
    }
    int32_t* a = fx.eventOrder.data();
    int32_t* b = a + n;

    // maxFrame is the last kept record's frame for as long as the order holds: comparing with
    // it, not with the record just stored, keeps the loop free of a store-to-load chain. The
    // count stays local for the same reason: the order's stores could alias the caller's.
    int32_t count = 0;
    int32_t maxFrame = 0;
    bool sorted = true;
    for (size_t i = 0; i < n; ++i) {
        const int32_t f = queue[i].frame;
        if (f < 0 || f >= frames) continue;
        if (f < maxFrame) sorted = false;
        maxFrame = std::max(maxFrame, f);
        a[count++] = static_cast<int32_t>(i);
    }
    if (sorted) return DueOrder{a, count, -1};

    for (int shift = 0; shift < 32 && (maxFrame >> shift) != 0; shift += 8) {
        int32_t start[257] = {};
        for (int32_t i = 0; i < count; ++i) ++start[((queue[a[i]].frame >> shift) & 0xFF) + 1];
        for (int d = 0; d < 256; ++d) start[d + 1] += start[d];
        for (int32_t i = 0; i < count; ++i) b[start[(queue[a[i]].frame >> shift) & 0xFF]++] = a[i];
        std::swap(a, b);
    }
    return DueOrder{a, count, -1};
}

// The block's due order: a short queue's through `buf`, a longer one's through the buffer
// intake reserved.
DueOrder dueOrder(VELNOR& fx, int32_t frames, ShortOrderBuffer& buf)
{
    const size_t n = fx.eventQueue.size();
    if (n == 0 || frames <= 0) return DueOrder{};
    if (n <= static_cast<size_t>(kShortQueue) && frames <= kShortFrameLimit)
        return shortDueOrder(fx.eventQueue.data(), static_cast<int32_t>(n), frames, buf);
    return longDueOrder(fx, frames);
}

// Runs the ticks due at sample n once the phase has reached 1.0.
template <class Flush> void runDueTicks(VELNOR& fx, float& phase, int32_t n, Flush&& flush)
{
    for (int ticks = 0; phase >= 1.0f; ++ticks) {
        if (ticks == kMaxTicksPerSample) {
            phase = 0.0f;
            break;
        }
        phase = phase - 1.0f;
        fx.output.tickPhase = phase;
        flush(n);
        runTick(fx);
    }
}

// The straightforward loop, sample by sample: step A walks the whole queue, step B adds the
// increment, step C clocks every sub-step.
void renderReference(VELNOR& fx, float rate, int32_t stageRate, float* left, float* right,
                     int32_t frames)
{
    float phase = fx.output.tickPhase;
    for (int32_t n = 0; n < frames; ++n) {
        for (QueuedEvent& e : fx.eventQueue) {
            if (e.frame < 0) continue;
            e.frame = e.frame - 1;
            if (e.frame == -1) fx.applyEvent(e);
        }
        const float increment = tickIncrement(rate, fx.tickRate.load(std::memory_order_relaxed));
        if (increment > 0.0f) {
            phase = phase + increment;
            runDueTicks(fx, phase, n, [](int32_t) {});
        }
        const float gain = safeGain(fx.outputGain.load(std::memory_order_relaxed));
        left[n] = renderSampleReference(fx.output, stageRate, gain);
        right[n] = left[n];
    }
    fx.output.tickPhase = phase;
}

// The fast loop's stages, each one's state in a small struct of its own.

// The block's due records in their order (dueOrder's answer).
struct DueRecords {
    const QueuedEvent* queue;
    DueOrder order;
    int32_t next = 0;

    // Applies, in order, the records not applied yet whose frame is at most `last`.
    void applyThrough(VELNOR& fx, int32_t last)
    {
        for (; next < order.count; ++next) {
            const QueuedEvent& e = queue[order.entries[next] & order.indexMask];
            if (e.frame > last) break;
            fx.applyEvent(e);
        }
    }
};

// The output span: samples from `start` on share one output state and gain, and are rendered
// in one go when a tick or a gain change ends the span.
struct OutputSpan {
    VELNOR& fx;
    int32_t stageRate;
    float* left;
    float* right;
    int32_t start = 0;
    float gain = safeGain(fx.outputGain.load(std::memory_order_relaxed));

    void flush(int32_t end)
    {
        const int32_t count = end - start;
        if (count <= 0) return;
        if (fx.useReferenceOutputStage) {
            for (int32_t i = start; i < end; ++i)
                left[i] = right[i] = renderSampleReference(fx.output, stageRate, gain);
        } else {
            renderSamples(fx.output, fx.stageSetup, gain, left + start, right + start, count);
        }
        start = end;
    }

    // A new gain ends the span before sample n.
    void takeGain(int32_t n)
    {
        const float now = safeGain(fx.outputGain.load(std::memory_order_relaxed));
        if (bitsOf(now) == bitsOf(gain)) return;
        flush(n);
        gain = now;
    }
};

// The tick clock across the block. Records do not move the phase, so the next tick is looked
// for once after each tick, up to the block's end: `phase` holds the phase before sample
// phaseAt's add, and once looked for, `ahead` the phase after the adds of samples phaseAt ..
// aheadEnd - 1 (the last of them ticks when ahead >= 1). The member is current whenever other
// code runs. The increment depends only on R and the tick rate's bits: recomputed when they
// change; 0 means no ticks.
struct BlockTickClock {
    VELNOR& fx;
    float rate;
    float tickRate = fx.tickRate.load(std::memory_order_relaxed);
    float increment = cachedTickIncrement(fx, rate, tickRate);
    float phase = fx.output.tickPhase;
    int32_t phaseAt = 0;
    float ahead = phase;
    int32_t aheadEnd = -1; // not looked for yet

    // A tick rate another thread changed takes effect at sample n. The samples before n ran at
    // the old rate (no tick among them, or it would have been taken): the phase at n from it,
    // and from there on the new one.
    void followRate(int32_t n)
    {
        const float now = fx.tickRate.load(std::memory_order_relaxed);
        if (bitsOf(now) == bitsOf(tickRate)) return;
        if (increment > 0.0f && n > phaseAt)
            advanceTickPhase(phase, increment, n - phaseAt, fx.tickWalk);
        phaseAt = n;
        aheadEnd = -1;
        tickRate = now;
        increment = cachedTickIncrement(fx, rate, now);
    }

    // The sample of the next tick, or frames if none falls in the rest of the block.
    int32_t nextTick(int32_t frames)
    {
        if (increment == 0.0f || phaseAt >= frames) return frames;
        if (aheadEnd < 0) {
            ahead = phase;
            aheadEnd = phaseAt + advanceTickPhase(ahead, increment, frames - phaseAt, fx.tickWalk);
        }
        return ahead >= 1.0f ? aheadEnd - 1 : frames;
    }

    // Runs the ticks of sample `at` (nextTick's answer); the span ends before them.
    void runTicks(int32_t at, OutputSpan& span)
    {
        phase = ahead;
        runDueTicks(fx, phase, at, [&span](int32_t end) { span.flush(end); });
        phaseAt = at + 1;
        aheadEnd = -1;
    }

    // The phase at the block's end, into the member.
    void finish(int32_t frames)
    {
        if (increment > 0.0f && phaseAt < frames) {
            if (aheadEnd == frames)
                phase = ahead;
            else
                advanceTickPhase(phase, increment, frames - phaseAt, fx.tickWalk);
        }
        fx.output.tickPhase = phase;
    }
};

// From tick to tick. Records change only voice and channel state and the register log's, which
// only a tick reads (or which, like a program change, has no sample of its own for other
// threads), and they do not end the output span: so the records due up to and including the next
// tick's sample are applied in their order in one go, then the tick runs (as in the
// sample-by-sample loop, a sample's records come before its ticks), and after the block's last
// tick the rest. The shared settings tickRate and outputGain are read at the block's start and
// after each tick, not at every sample: a change from another thread has no defined sample
// anyway. Single-threaded only a tick (a step hook) can change them, and every interval sees the
// values every one of its samples would have seen.
void renderTickToTick(VELNOR& fx, float rate, int32_t stageRate, float* left, float* right,
                      int32_t frames, const DueOrder& due)
{
    // The stage's per-rate set-up (divisions) is kept from block to block.
    if (fx.stageSetup.ri != stageRate) resetOutputStageRate(fx.stageSetup, stageRate);
    DueRecords records{fx.eventQueue.data(), due};
    OutputSpan span{fx, stageRate, left, right};
    BlockTickClock clock{fx, rate};

    for (;;) {
        const int32_t tickAt = clock.nextTick(frames);
        records.applyThrough(fx, tickAt);
        if (tickAt >= frames) break;
        clock.runTicks(tickAt, span);
        span.takeGain(tickAt); // as the sample-by-sample loop reads it: after the sample's ticks
        clock.followRate(tickAt + 1);
    }
    clock.finish(frames);
    span.flush(frames);
}

} // namespace

// At a cache line's start, as the output stage: a short block's straight path otherwise moved
// with the size of the code before it (the held note 3 to 4 % slower when dueOrder grew).
[[gnu::aligned(64)]] void VELNOR::processReplacing(float** /*inputs*/, float** outputs,
                                                   int32_t sampleFrames)
{
    const float rate = static_cast<float>(updateSampleRate());
    const int32_t stageRate = std::clamp<int32_t>(truncateRate(rate), 1, kOutputClockHz);
    float* left = outputs[0];
    float* right = outputs[1];

    // Most blocks bring no record: they skip the due order's set-up at once.
    ShortOrderBuffer shortOrder;
    const DueOrder due = useReferenceRenderLoop || eventQueue.empty()
                             ? DueOrder{}
                             : dueOrder(*this, sampleFrames, shortOrder);
    if (useReferenceRenderLoop || due.count < 0)
        renderReference(*this, rate, stageRate, left, right, sampleFrames);
    else
        renderTickToTick(*this, rate, stageRate, left, right, sampleFrames, due);

    eventQueue.clear();
    syncProgramChanges();
}
