#include "dsp/shift_register_output.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define VELNOR_WIDE_STORES 1
#endif

namespace {

// A rate outside 1..kOutputClockHz would leave samples with no sub-step (0/0) or never end
// one; both paths clamp the same way so they stay equal even for a careless caller.
int32_t clampRate(int32_t ri)
{
    return std::clamp<int32_t>(ri, 1, kOutputClockHz);
}

constexpr int64_t kNever = INT64_MAX;
constexpr int64_t kWalkLimit = 8; // sub-steps up to which walking beats the closed form
// Tones whose level changes within a sample's sub-steps (or within kDenseChange of them, which
// at the highest rates costs less than jumping from change to change: measured) take each
// sample in closed form, at rates whose samples hold at most kDenseSamples sub-steps (from
// 7.7 kHz on; the closed form's quotients by a multiply are exact up to there).
constexpr int64_t kDenseSamples = 64;
constexpr int64_t kDenseChange = 3;

// The bits that successive shifts emit are the register's bits 0, 1, 2, ... taken cyclically,
// so any number of shifts reduces to an 8-bit rotation and a popcount.
int32_t bitAt(int32_t reg, int64_t index)
{
    return (reg >> (index & 7)) & 1;
}

int32_t rotateRight(int32_t reg, int64_t places)
{
    const int32_t k = static_cast<int32_t>(places & 7);
    return ((reg >> k) | (reg << (8 - k))) & 0xFF;
}

// Ones in each 8-bit value; a table, since a baseline x86-64 build has no popcount opcode.
struct OnesTable {
    uint8_t ones[256]{};
    constexpr OnesTable()
    {
        for (int v = 0; v < 256; ++v) ones[v] = static_cast<uint8_t>((v & 1) + ones[v >> 1]);
    }
};
constexpr OnesTable kOnes;

// The shortest run of equal bits in each 8-bit value taken cyclically (8 when all are equal).
struct RunTable {
    uint8_t shortest[256]{};
    constexpr RunTable()
    {
        for (int v = 0; v < 256; ++v) {
            int best = 8;
            for (int start = 0; start < 8; ++start) {
                const int bit = (v >> start) & 1;
                if (((v >> ((start + 7) & 7)) & 1) == bit) continue; // not the start of a run
                int len = 1;
                while (len < 8 && ((v >> ((start + len) & 7)) & 1) == bit) ++len;
                if (len < best) best = len;
            }
            shortest[v] = static_cast<uint8_t>(best);
        }
    }
};
constexpr RunTable kRuns;

// For each 8-bit value taken cyclically, the bits that differ from the bit before them: their
// mask, how many there are and their positions in ascending order.
struct EdgeTable {
    uint8_t mask[256]{};
    uint8_t count[256]{};
    uint8_t at[256][8]{};
    constexpr EdgeTable()
    {
        for (int v = 0; v < 256; ++v) {
            mask[v] = static_cast<uint8_t>((v ^ ((v << 1) | (v >> 7))) & 0xFF);
            for (int i = 0; i < 8; ++i)
                if ((mask[v] >> i) & 1) at[v][count[v]++] = static_cast<uint8_t>(i);
        }
    }
};
constexpr EdgeTable kEdges;

// Ones among the first `len` bits of that cyclic sequence.
int64_t onesInFirst(int32_t reg, int64_t len)
{
    return (len >> 3) * kOnes.ones[reg] + kOnes.ones[reg & ((1 << (len & 7)) - 1)];
}

// Exact floor division by a divisor that is fixed for the whole call (the period, the rate):
// a double reciprocal and one correction step, since a hardware division costs several times
// more and quotients are needed at every level change. Dividends lie in 0..2^52, where the
// reciprocal's error stays far below one.
struct Divider {
    int64_t divisor;
    double inverse;

    explicit Divider(int64_t d) : divisor(d), inverse(1.0 / static_cast<double>(d)) {}
    Divider(int64_t d, double inv) : divisor(d), inverse(inv) {}

    int64_t floor(int64_t a) const
    {
        int64_t k = static_cast<int64_t>(static_cast<double>(a) * inverse);
        if (k * divisor > a)
            --k;
        else if ((k + 1) * divisor <= a)
            ++k;
        return k;
    }
    int64_t ceil(int64_t a) const { return floor(a + divisor - 1); }
};

struct Timer {
    int32_t bit; // the stored outputBit; only a shift overwrites it
    int64_t counter;
    int32_t reg;
    int32_t period;
    Divider byPeriod; // only used while period > 0
};

// Runs n sub-steps at once and returns how many of them counted the level high.
int64_t advance(Timer& t, int64_t n)
{
    int64_t high = 0;
    if (n <= 0) return 0;
    const int64_t level = t.bit != 0 ? 1 : 0;
    if (t.period <= 0) return level * n;
    const int64_t p = t.period;
    if (t.counter < 0) {
        // A negative counter shifts at every sub-step until period - 1 per step lifts it to
        // zero; with period 1 it never does.
        int64_t k = n;
        if (p > 1) k = std::min(n, (-t.counter + p - 2) / (p - 1));
        high = level + onesInFirst(t.reg, k - 1);
        t.bit = bitAt(t.reg, k - 1);
        t.reg = rotateRight(t.reg, k);
        t.counter += k * (p - 1);
        n -= k;
        if (n == 0) return high;
    }
    const int64_t levelNow = t.bit != 0 ? 1 : 0;
    if (n <= t.counter) {
        t.counter -= n;
        return high + levelNow * n;
    }
    // The first shift falls in sub-step `counter` (the level counted there is still the old
    // one); every later one p sub-steps after the previous.
    high += levelNow * (t.counter + 1);
    const int64_t r = n - t.counter - 1;
    int64_t m = 0;
    int64_t rem = r;
    if (r >= p) {
        m = t.byPeriod.floor(r);
        rem = r - m * p;
    }
    high += p * onesInFirst(t.reg, m) + rem * bitAt(t.reg, m);
    t.bit = bitAt(t.reg, m);
    t.reg = rotateRight(t.reg, m + 1);
    t.counter = p - 1 - rem;
    return high;
}

// advance() on a regular timer (counter >= 0, period > 0) where the count of high sub-steps
// is not wanted: the state alone.
[[gnu::always_inline]] inline void advanceRegular(Timer& t, int64_t n)
{
    if (n <= t.counter) {
        t.counter -= n;
        return;
    }
    const int64_t p = t.period;
    const int64_t r = n - t.counter - 1;
    const int64_t m = t.byPeriod.floor(r);
    t.bit = bitAt(t.reg, m);
    t.reg = rotateRight(t.reg, m + 1);
    t.counter = p - 1 - (r - m * p);
}

// The literal sub-step loop on the same state: cheaper than the closed form for the few
// sub-steps of a sample at high rates.
int64_t walk(Timer& t, int64_t n)
{
    int64_t high = 0;
    for (int64_t i = 0; i < n; ++i) {
        high += t.bit != 0 ? 1 : 0;
        if (t.period > 0 && --t.counter < 0) {
            const int32_t b = t.reg & 1;
            t.counter += t.period;
            t.reg = (t.reg | b << 8) >> 1;
            t.bit = b;
        }
    }
    return high;
}

int64_t run(Timer& t, int64_t n)
{
    return n <= kWalkLimit ? walk(t, n) : advance(t, n);
}

// Sub-steps from now until the first one that counts a level other than the present one.
int64_t nextLevelChange(const Timer& t, int32_t& shifts)
{
    if (t.period <= 0) return kNever;
    if (t.counter < 0) return 0; // irregular start: let advance() walk it sample by sample
    const int32_t differing = (t.bit != 0) ? (~t.reg & 0xFF) : t.reg;
    if (differing == 0) return kNever;
    const int32_t z = __builtin_ctz(static_cast<unsigned>(differing));
    shifts = z + 1;
    return t.counter + int64_t{z} * t.period + 1;
}

// The state at that change: `shifts` shifts done, the last one just now, and no division.
void jumpToChange(Timer& t, int32_t shifts)
{
    t.bit = bitAt(t.reg, shifts - 1);
    t.reg = rotateRight(t.reg, shifts);
    t.counter = t.period - 1;
}

// floor(d / ri) for 0 <= d < 2^21 by one multiplication: with M = 2^40 / ri + 1 the excess
// M * ri - 2^40 is at most ri < 2^19, too small to reach the next integer. M itself comes from
// the rate's Divider: a span is often short, and its set-up should cost no integer division.
struct SmallQuotient {
    uint64_t multiplier;
    explicit SmallQuotient(const Divider& byRate)
        : multiplier(static_cast<uint64_t>(byRate.floor(int64_t{1} << 40)) + 1)
    {
    }
    explicit SmallQuotient(uint64_t m) : multiplier(m) {}
    int64_t operator()(int64_t d) const
    {
        return static_cast<int64_t>((static_cast<uint64_t>(d) * multiplier) >> 40);
    }
};

// floor(d / ri) by the high half of one 64x64-bit product, without the double's conversions and
// corrections. With M = floor((2^64 - 1) / ri) + 1 (in 64 bits for ri >= 2) the excess
// e = M * ri - 2^64 lies in 0..ri. Writing d = a * ri + b (0 <= b < ri), d * M / 2^64 =
// a + (b + d * e / 2^64) / ri, whose floor is a while d * e < 2^64: so for d < 2^64 / ri,
// at least 2^45 for any rate in range. Past that (and where the target has no 128-bit
// product) the rate's Divider.
struct RateQuotient {
    uint64_t multiplier;
    int64_t limit;

    static RateQuotient forRate(int32_t ri)
    {
#if defined(__SIZEOF_INT128__)
        if (ri >= 2) return {UINT64_MAX / static_cast<uint64_t>(ri) + 1, int64_t{1} << 45};
#endif
        (void)ri;
        return {0, 0};
    }
    int64_t floor(int64_t d, const Divider& byRate) const
    {
#if defined(__SIZEOF_INT128__)
        __extension__ using Wide = unsigned __int128;
        if (d >= 0 && d < limit)
            return static_cast<int64_t>((Wide{static_cast<uint64_t>(d)} * multiplier) >> 64);
#endif
        return byRate.floor(d);
    }
    int64_t ceil(int64_t d, const Divider& byRate) const
    {
        return floor(d + byRate.divisor - 1, byRate);
    }
};

#ifdef VELNOR_WIDE_STORES
// Long constant stretches take 32-byte stores where the processor has them (the same values
// either way); the baseline build has only 16-byte ones, and the stores bound a held note.
const bool kWideStores = [] {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx") != 0;
}();

// A stretch starts at any sample: past 64 samples, after one store at its start the loop goes
// on from the first 32-byte boundary of the first buffer, so that none of its stores straddles a
// cache line (the second buffer's too where both start alike, as hosts' buffers usually do). At
// a cache line's start, as renderSpan.
template <bool kStereo>
__attribute__((target("avx"), aligned(64))) void fillWide(float* a, float* b, int64_t count,
                                                          float value)
{
    const __m256 v = _mm256_set1_ps(value);
    if (count <= 64) {
        // The first 32 and the last 32, overlapping: a stretch this short pays no loop exit
        // whose trip count changes from stretch to stretch.
        for (int64_t i = 0; i < 32; i += 8) {
            _mm256_storeu_ps(a + i, v);
            _mm256_storeu_ps(a + count - 32 + i, v);
            if constexpr (kStereo) {
                _mm256_storeu_ps(b + i, v);
                _mm256_storeu_ps(b + count - 32 + i, v);
            }
        }
        return;
    }
    _mm256_storeu_ps(a, v);
    if constexpr (kStereo) _mm256_storeu_ps(b, v);
    const auto misaligned =
        static_cast<int64_t>(reinterpret_cast<uintptr_t>(a) % 32 / sizeof(float));
    int64_t i = (8 - misaligned) & 7;
    // Two stores per buffer a pass: the loop's own adds and branches stay off the store port's
    // way.
    for (; i + 16 <= count; i += 16) {
        _mm256_storeu_ps(a + i, v);
        _mm256_storeu_ps(a + i + 8, v);
        if constexpr (kStereo) {
            _mm256_storeu_ps(b + i, v);
            _mm256_storeu_ps(b + i + 8, v);
        }
    }
    // Fewer than 16 left: the last 16, without a branch on how many.
    _mm256_storeu_ps(a + count - 16, v);
    _mm256_storeu_ps(a + count - 8, v);
    if constexpr (kStereo) {
        _mm256_storeu_ps(b + count - 16, v);
        _mm256_storeu_ps(b + count - 8, v);
    }
}
#endif

// Four lanes: SSE2 on x86, plain code elsewhere.
using FloatLanes = float __attribute__((vector_size(16)));
using IntLanes = int32_t __attribute__((vector_size(16)));

// The output buffer and, for a stereo pair, the second one, written in the same pass.
template <bool kStereo> struct Outputs {
    float* first;
    float* second;

    void put(int64_t j, float value) const
    {
        first[j] = value;
        if constexpr (kStereo) second[j] = value;
    }

    // Long stretches straight to the wide fill, without the call of the general one.
    static bool takesWideFill(int64_t count)
    {
#ifdef VELNOR_WIDE_STORES
        return count >= 32 && kWideStores;
#else
        (void)count;
        return false;
#endif
    }
    void fillLong(int64_t at, int64_t count, float value) const
    {
#ifdef VELNOR_WIDE_STORES
        fillWide<kStereo>(first + at, second + at, count, value);
#else
        fill(at, count, value);
#endif
    }

    // The constant stretches are most of the output; a plain loop here is not vectorised at
    // -O2, so the stores go eight at a time, the last eight overlapping the ones before. A call
    // of its own: inlined at each level change, it made the dense scene 1 % slower.
    [[gnu::noinline]] void fill(int64_t at, int64_t count, float value) const
    {
        float* a = first + at;
        float* b = second + at;
#ifdef VELNOR_WIDE_STORES
        if (count >= 32 && kWideStores) {
            fillWide<kStereo>(a, b, count, value);
            return;
        }
#endif
        // The value in a register's lanes: an array of eight went through the stack first.
        const FloatLanes lanes = {value, value, value, value};
        const auto put8 = [&lanes](float* to) {
            std::memcpy(to, &lanes, sizeof lanes);
            std::memcpy(to + 4, &lanes, sizeof lanes);
        };
        if (count >= 8 && count < 32) {
            // Four stores of eight at clamped offsets, some overlapping: no loop whose exit
            // mispredicts as the stretches between level changes vary.
            const int64_t last = count - 8;
            const int64_t second8 = std::min<int64_t>(8, last);
            const int64_t third8 = std::min<int64_t>(16, last);
            put8(a);
            put8(a + second8);
            put8(a + third8);
            put8(a + last);
            if constexpr (kStereo) {
                put8(b);
                put8(b + second8);
                put8(b + third8);
                put8(b + last);
            }
            return;
        }
        if (count >= 8) {
            for (int64_t i = 0; i + 8 <= count; i += 8) {
                put8(a + i);
                if constexpr (kStereo) put8(b + i);
            }
            put8(a + count - 8);
            if constexpr (kStereo) put8(b + count - 8);
            return;
        }
        if (count >= 4) {
            std::memcpy(a, &lanes, sizeof lanes);
            std::memcpy(a + count - 4, &lanes, sizeof lanes);
            if constexpr (kStereo) {
                std::memcpy(b, &lanes, sizeof lanes);
                std::memcpy(b + count - 4, &lanes, sizeof lanes);
            }
            return;
        }
        for (int64_t i = 0; i < count; ++i) {
            a[i] = value;
            if constexpr (kStereo) b[i] = value;
        }
    }

    // The most frequent stretches before a level change, up to three samples, take one 4-sample
    // store per buffer with the change's sample, its lanes chosen without a branch, instead of
    // a loop whose trip count mispredicts. The lanes past the change's sample must lie inside
    // the span (`end` samples): the samples after it are written again later.
    static bool takesShortStretch(int64_t at, int64_t count, int64_t end)
    {
        return count < 4 && at + 4 <= end;
    }
    // `count` samples at `value`, then the change's sample at `share`.
    void putAfterShortStretch(int64_t at, int64_t count, float value, float share) const
    {
        const IntLanes inStretch = IntLanes{0, 1, 2, 3} < static_cast<int32_t>(count);
        const FloatLanes values = {value, value, value, value};
        const FloatLanes shares = {share, share, share, share};
        IntLanes valueBits;
        IntLanes shareBits;
        std::memcpy(&valueBits, &values, sizeof valueBits);
        std::memcpy(&shareBits, &shares, sizeof shareBits);
        const IntLanes lanes = (valueBits & inStretch) | (shareBits & ~inStretch);
        std::memcpy(first + at, &lanes, sizeof lanes);
        if constexpr (kStereo) std::memcpy(second + at, &lanes, sizeof lanes);
    }
};

// Level changes at least one sample's worth of sub-steps apart (the usual tone): every sample
// holds at most one, so each change's sample and share follow from its absolute sub-step alone,
// and consecutive changes do not wait on each other. The timer must be regular (counter >= 0)
// with some bit to change to, and the accumulator below the rate (as every sample leaves it;
// a span after a rate change may start further into its first sample); answers false, having
// written nothing, where the spacing does not hold. With `resume` the span starts from the state
// the walk in `walk` left, whose spacing and first change are known: it goes on from the walk's
// next change. Either way `walk` ends as this span leaves it (its state filled in by the caller),
// or invalid.
template <bool kStereo>
bool renderSpreadChanges(Timer& t, int64_t& acc, const Divider& byRate, const OutputStageRate& rate,
                         bool resume, const SmallQuotient& smallQuotient, int64_t q, float whenHigh,
                         float whenLow, float gain, const Outputs<kStereo>& out, int64_t count)
{
    OutputStageRate::ChangeWalk& walk = rate.walk;
    const int64_t clock = kOutputClockHz;
    const int64_t ri = byRate.divisor;
    const int64_t acc0 = acc;
    int64_t level = 0;
    int64_t filledTo = 0;
    // Renders up to and including the change's sample; false once it lies past the span.
    // Inlined: where the compiler made it a call, the dense scene was 5 % slower and the held
    // note 12 %.
    const auto change = [&](int64_t x) __attribute__((always_inline))
    {
        const int64_t j = static_cast<int64_t>(static_cast<uint64_t>(x) / uint64_t{kOutputClockHz});
        if (j >= count) return false;
        const int64_t offset = x - j * clock;
        // Every sample starts less than ri into its clock (the first one too: acc0 < ri), and
        // sub-steps lie ri apart, so those before the change are its offset's quotient.
        const int64_t before = smallQuotient(offset);
        const int64_t after = smallQuotient(clock - 1 - offset) + 1;
        const int64_t high = level != 0 ? before : after;
        const float value = level != 0 ? whenHigh : whenLow;
        const int64_t stretch = j - filledTo;
        // The share after a long stretch's fill, so that it need not be kept across the call.
        const auto share = [&] {
            return (static_cast<float>(high) / static_cast<float>(before + after)) * gain;
        };
        if (out.takesShortStretch(filledTo, stretch, count)) {
            out.putAfterShortStretch(filledTo, stretch, value, share());
        } else if (out.takesWideFill(stretch)) {
            out.fillLong(filledTo, stretch, value);
            out.put(j, share());
        } else {
            out.fill(filledTo, stretch, value);
            out.put(j, share());
        }
        level ^= 1;
        filledTo = j + 1;
        return true;
    };

    int32_t changes = walk.changes;
    int32_t k = walk.next;
    int64_t x = walk.nextX;
    bool walking = true;
    if (resume) {
        level = walk.level;
    } else {
        const int64_t p = t.period;
        const int32_t differing = (t.bit != 0) ? (~t.reg & 0xFF) : t.reg;
        const int32_t z = __builtin_ctz(static_cast<unsigned>(differing));
        // Shift i emits register bit i mod 8; after the first change the level changes at each
        // shift whose bit differs from the one before it, cyclically.
        const int32_t edges = t.reg;
        changes = kEdges.count[edges];
        if (changes != 0) {
            const int32_t afterFirst = rotateRight(kEdges.mask[edges], z + 1);
            const int64_t firstGap = __builtin_ctz(static_cast<unsigned>(afterFirst)) + 1;
            if (std::min<int64_t>(firstGap, kRuns.shortest[edges]) * p <= q) return false;
        }
        // Sub-step k lies in sample (acc + k * ri) / clock; the change after shift i is the
        // sub-step counter + i * p + 1.
        const int64_t cycleX = acc0 + (t.counter + 1) * ri;
        const int64_t shiftX = p * ri;
        level = t.bit != 0 ? 1 : 0;
        walking = change(cycleX + z * shiftX) && changes != 0;
        if (walking) {
            // The cycle's changes as the gaps between them, kept for the spans that go on from
            // this one: each change then costs an add, not a multiply.
            const uint8_t* at = kEdges.at[edges];
            for (int32_t i = 0; i + 1 < changes; ++i) walk.gapX[i] = (at[i + 1] - at[i]) * shiftX;
            walk.gapX[changes - 1] = (at[0] + 8 - at[changes - 1]) * shiftX;
            // The first change past shift z.
            k = kOnes.ones[kEdges.mask[edges] & ((2 << z) - 1)];
            x = cycleX + (k < changes ? at[k] : at[0] + 8) * shiftX;
            if (k == changes) k = 0;
        }
    }
    walk.valid = walking;
    if (walking) {
        const int64_t* gapX = walk.gapX;
        while (change(x)) {
            x += gapX[k];
            k = k + 1 == changes ? 0 : k + 1;
        }
        // The change that ended the walk, from the next span's start.
        walk.changes = changes;
        walk.next = k;
        walk.nextX = x - count * clock;
        walk.level = level;
    }
    out.fill(filledTo, count - filledTo, level != 0 ? whenHigh : whenLow);
    // The timer is regular here (the spacing check needs a level change to come).
    const RateQuotient byRateExactly{rate.rateMultiplier, rate.rateQuotientLimit};
    const int64_t subSteps = byRateExactly.ceil(count * clock - acc0, byRate);
    advanceRegular(t, subSteps);
    acc = acc0 + subSteps * ri - count * clock;
    return true;
}

// The closed form from sample j on, the state regular and within bounds. With fewer than eight
// sub-steps a sample (kFewShifts) a sample holds at most eight shifts: the ones before the last
// in one look-up.
template <bool kStereo, bool kFewShifts>
void renderDenseRun(ShiftRegisterOutput& s, const OutputStageRate& rate, float gain,
                    const Outputs<kStereo>& out, int32_t j, int32_t count)
{
    const int32_t ri = rate.ri;
    const int32_t p = s.period;
    const auto q = static_cast<int32_t>(rate.subSteps);
    const auto qRem = static_cast<int32_t>(rate.subStepsRemainder);
    const int32_t byPeriod = (1 << 16) / p + 1;
    int32_t bit = s.outputBit != 0 ? 1 : 0;
    int32_t counter = s.counter;
    int32_t reg = s.shiftRegister;
    int32_t acc = s.clockAccumulator;
    for (; j < count; ++j) {
        const int32_t n = q + (acc < qRem ? 1 : 0);
        const int32_t x = n - 1 - counter;
        const int32_t shifts = x >= 0 ? -1 : 0; // all bits set where the sample shifts at all
        // Where it does not, x and the counter may be far from 0: both masked to 0 here, so
        // that the unused sums cannot overflow.
        const int32_t shifted = x & shifts;
        const int32_t m = (shifted * byPeriod) >> 16; // the last shift's index
        const int32_t rest = shifted - m * p;         // sub-steps after it
        const int32_t last = bitAt(reg, m);
        // The ones among bits 0..m-1, taken cyclically.
        const int32_t ones =
            kFewShifts ? kOnes.ones[reg & ((1 << m) - 1)]
                       : (m >> 3) * kOnes.ones[reg] + kOnes.ones[reg & ((1 << (m & 7)) - 1)];
        const int32_t withShifts = bit * ((counter & shifts) + 1) + p * ones + last * rest;
        const int32_t high = (withShifts & shifts) | (bit * n & ~shifts);
        out.put(j, (static_cast<float>(high) / static_cast<float>(n)) * gain);
        bit = (last & shifts) | (bit & ~shifts);
        reg = rotateRight(reg, (m + 1) & shifts);
        counter = ((p - 1 - rest) & shifts) | ((counter - n) & ~shifts);
        acc += n * ri - kOutputClockHz;
    }
    s.outputBit = bit;
    s.counter = counter;
    s.shiftRegister = reg;
    s.clockAccumulator = acc;
}

// Tones that shift within a sample's sub-steps (q <= kDenseSamples, period <= q or
// kDenseChange): each sample in closed form from its sub-step count n, without a branch on the
// timer (the walk from change to change took a call and several mispredicts a sample). The
// first shift falls in sub-step `counter`, the next ones every period after it, so with
// x = n - 1 - counter the sample holds x / period + 1 shifts, none for x < 0; it counts the old
// level up to the first, each shift's bit for a period and the last one's for the rest (the
// bits taken cyclically). x / period by a multiply, exact while x * period < 2^16. That needs a
// regular timer (counter >= 0) and the accumulator below the rate, so that each sample has q or
// q + 1 sub-steps: other states take the literal walk until they are regular (one sample
// brings the accumulator below the rate), and registers outside 8 bits, or rates and periods
// past the bounds, throughout. Out of line: the span code stays as small as it was.
template <bool kStereo>
[[gnu::noinline]] void renderDenseSamples(ShiftRegisterOutput& s, const OutputStageRate& rate,
                                          float gain, const Outputs<kStereo>& out, int32_t count)
{
    const int32_t ri = rate.ri;
    const int32_t p = s.period;
    const bool inBounds = rate.subSteps <= kDenseSamples && p >= 1 && p <= kDenseSamples;
    int32_t j = 0;
    for (; j < count; ++j) {
        const bool regular = s.shiftRegister >= 0 && s.shiftRegister <= 255 && s.counter >= 0 &&
                             s.clockAccumulator >= 0 && s.clockAccumulator < ri;
        if (regular && inBounds) break;
        out.put(j, renderSampleReference(s, ri, gain));
    }
    if (j == count) return;
    if (rate.subSteps < 8)
        renderDenseRun<kStereo, true>(s, rate, gain, out, j, count);
    else
        renderDenseRun<kStereo, false>(s, rate, gain, out, j, count);
}

} // namespace

float renderSampleReference(ShiftRegisterOutput& s, int32_t ri, float gain)
{
    ri = clampRate(ri);
    float high = 0.0f;
    float steps = 0.0f;
    int32_t acc = s.clockAccumulator;
    while (acc < kOutputClockHz) {
        if (s.outputBit != 0) high = high + 1.0f;
        if (s.period > 0) {
            s.counter = s.counter - 1;
            if (s.counter < 0) {
                const int32_t b = s.shiftRegister & 1;
                s.counter = s.counter + s.period;
                s.shiftRegister = (s.shiftRegister | b * 256) >> 1;
                s.outputBit = b;
            }
        }
        acc = acc + ri;
        steps = steps + 1.0f;
    }
    s.clockAccumulator = acc - kOutputClockHz;
    return (high / steps) * gain;
}

OutputStageRate outputStageRate(int32_t ri)
{
    ri = clampRate(ri);
    const Divider byRate(ri);
    const int64_t q = kOutputClockHz / ri;
    const float qf = static_cast<float>(q);
    const RateQuotient exactly = RateQuotient::forRate(ri);
    return OutputStageRate{ri,
                           q,
                           kOutputClockHz % ri,
                           byRate.inverse,
                           SmallQuotient(byRate).multiplier,
                           exactly.multiplier,
                           exactly.limit,
                           qf / qf,
                           0.0f / qf,
                           {}};
}

void resetOutputStageRate(OutputStageRate& rate, int32_t ri)
{
    rate = outputStageRate(ri);
}

void renderSamples(ShiftRegisterOutput& s, int32_t ri, float gain, float* out, int32_t count)
{
    if (count <= 0) return;
    renderSamples(s, outputStageRate(ri), gain, out, out, count);
}

void renderSamples(ShiftRegisterOutput& s, const OutputStageRate& rate, float gain, float* out,
                   int32_t count)
{
    renderSamples(s, rate, gain, out, out, count);
}

namespace {

// Out of line and at a cache line's start, as fillWide: the span's loops and the fill's
// otherwise moved with the size of the code linked before them (the held note at 192 kHz 5 %
// slower when the render loop shrank by 400 bytes).
template <bool kStereo>
[[gnu::noinline, gnu::aligned(64)]] void renderSpan(ShiftRegisterOutput& s,
                                                    const OutputStageRate& rate, float gain,
                                                    const Outputs<kStereo> out, int32_t count)
{
    const int32_t ri = rate.ri;
    // A span that starts where the last tone's span ended goes on with its walk.
    const OutputStageRate::ChangeWalk& walk = rate.walk;
    const bool resume = walk.valid && walk.bit == s.outputBit && walk.counter == s.counter &&
                        walk.period == s.period && walk.reg == s.shiftRegister &&
                        walk.acc == s.clockAccumulator;
    const bool eightBits = s.shiftRegister >= 0 && s.shiftRegister <= 255;
    // Outside 8 bits the register no longer rotates and only the literal walk is exact. And
    // where the level changes within a sample, each sample in closed form is the cheapest form.
    const int64_t clock = kOutputClockHz;
    const int64_t q = rate.subSteps;
    const int64_t qRem = rate.subStepsRemainder;
    if (!resume &&
        (!eightBits ||
         (s.period > 0 && q <= kDenseSamples && kEdges.count[s.shiftRegister] != 0 &&
          kRuns.shortest[s.shiftRegister] * int64_t{s.period} <= std::max(kDenseChange, q)))) {
        renderDenseSamples(s, rate, gain, out, count);
        return;
    }

    // The walk counts high and steps in float32 one by one; a sample here has at most 500000
    // sub-steps, below 2^24, so those counts are exact and equal the integers converted once.
    // Every sample has at least one sub-step, and n / n is exactly 1 and 0 / n exactly 0 for
    // any n, so a sample without a level change is exactly one of these two values. They are
    // computed the way the walk computes them so that even odd gains (negative, NaN) agree.
    const float whenHigh = rate.unit * gain;
    const float whenLow = rate.zero * gain;

    const Divider byRate(ri, rate.inverse);
    const SmallQuotient smallQuotient(rate.smallMultiplier);
    // A resumed span takes the period's reciprocal from the walk instead of dividing again.
    const Divider byPeriod =
        resume ? Divider(s.period, walk.periodInverse) : Divider(s.period > 0 ? s.period : 1);
    int64_t acc = s.clockAccumulator;
    // A regular timer with a level change to come (as nextLevelChange sees it), from the start of
    // a sample's clock (a span after a rate change may start further into it: the walk below).
    const int32_t differing = s.outputBit != 0 ? (~s.shiftRegister & 0xFF) : s.shiftRegister;
    if (resume || (s.counter >= 0 && acc >= 0 && acc < ri && s.period > 0 && differing != 0)) {
        // A timer of its own that no out-of-line call sees, so that it can stay in registers.
        Timer spread{s.outputBit, s.counter, s.shiftRegister, s.period, byPeriod};
        int64_t spreadAcc = acc;
        if (renderSpreadChanges(spread, spreadAcc, byRate, rate, resume, smallQuotient, q, whenHigh,
                                whenLow, gain, out, count)) {
            if (walk.valid) {
                rate.walk.bit = spread.bit;
                rate.walk.counter = static_cast<int32_t>(spread.counter);
                rate.walk.period = spread.period;
                rate.walk.periodInverse = byPeriod.inverse;
                rate.walk.reg = spread.reg;
                rate.walk.acc = static_cast<int32_t>(spreadAcc);
            }
            s.outputBit = spread.bit;
            s.counter = static_cast<int32_t>(spread.counter);
            s.shiftRegister = spread.reg;
            s.clockAccumulator = static_cast<int32_t>(spreadAcc);
            return;
        }
    }
    Timer t{s.outputBit, s.counter, s.shiftRegister, s.period, byPeriod};
    int32_t j = 0;
    while (j < count) {
        if (acc < 0 || acc >= clock) {
            // Only reachable from a state no rate in range produces; take it literally.
            s.outputBit = t.bit;
            s.counter = static_cast<int32_t>(t.counter);
            s.shiftRegister = t.reg;
            s.clockAccumulator = static_cast<int32_t>(acc);
            out.put(j++, renderSampleReference(s, ri, gain));
            t = Timer{s.outputBit, s.counter, s.shiftRegister, s.period, byPeriod};
            acc = s.clockAccumulator;
            continue;
        }
        // Sub-steps in this sample: q or q + 1 once the accumulator is below ri.
        int64_t n = q + (acc < qRem ? 1 : 0);
        if (acc >= ri) n = byRate.ceil(clock - acc);
        int32_t shifts = 0;
        const int64_t change = nextLevelChange(t, shifts);
        if (change < n) {
            // The change falls inside this sample: count it in one go.
            const int64_t high = run(t, n);
            out.put(j++, (static_cast<float>(high) / static_cast<float>(n)) * gain);
            acc += n * ri - clock;
            continue;
        }
        // This sample and those after it that end at or before the change hold one level
        // throughout. Sub-step k lies at acc + k * ri, where a sample is `clock` long, so the
        // change falls in sample (acc + change * ri) / clock.
        const int64_t left = count - j;
        const int64_t changeAt = change != kNever ? acc + change * ri : 0;
        const int64_t levelBit = t.bit != 0 ? 1 : 0;
        const float level = levelBit != 0 ? whenHigh : whenLow;
        if (change == kNever || changeAt / clock >= left) {
            // No change before the span ends: m samples are complete after
            // ceil((m * clock - acc) / ri) sub-steps.
            out.fill(j, left, level);
            const int64_t subSteps = RateQuotient{rate.rateMultiplier, rate.rateQuotientLimit}.ceil(
                left * clock - acc, byRate);
            advance(t, subSteps);
            acc += subSteps * ri - left * clock;
            break;
        }
        const int64_t whole = changeAt / clock;
        out.fill(j, whole, level);
        j += static_cast<int32_t>(whole);
        // The sub-steps of the filled samples, counted back from the change (which lies less
        // than a sample into the next one), and the accumulator where that sample starts.
        const int64_t filled = change - smallQuotient(changeAt - whole * clock);
        const int64_t accNext = acc + filled * ri - whole * clock;
        const int64_t nNext = q + (accNext < qRem ? 1 : 0);
        // Up to the change the old level; then the rest of the sample from the change's state.
        jumpToChange(t, shifts);
        const int64_t rest = filled + nNext - change;
        int64_t high = levelBit * (change - filled);
        if (rest < t.period) {
            // The usual case: the next shift is more than a sample away.
            high += (t.bit != 0 ? rest : 0);
            t.counter -= rest;
        } else {
            high += run(t, rest);
        }
        out.put(j++, (static_cast<float>(high) / static_cast<float>(nNext)) * gain);
        acc = accNext + nNext * ri - clock;
    }
    s.outputBit = t.bit;
    s.counter = static_cast<int32_t>(t.counter);
    s.shiftRegister = t.reg;
    s.clockAccumulator = static_cast<int32_t>(acc);
}

} // namespace

// The entry for both forms; their span code is out of line, at cache lines (renderSpan).
[[gnu::aligned(64)]] void renderSamples(ShiftRegisterOutput& s, const OutputStageRate& rate,
                                        float gain, float* out, float* second, int32_t count)
{
    if (count <= 0) return;
    if (second == out)
        renderSpan(s, rate, gain, Outputs<false>{out, out}, count);
    else
        renderSpan(s, rate, gain, Outputs<true>{out, second}, count);
}
