// The tick clock's fast phase advance against the sample-by-sample reference over a sweep of
// increments and start phases. Shared by the unit test (a thinned sweep) and the benchmark that
// runs the full one.
#pragma once

#include "dsp/float_bits.h"
#include "dsp/tick_clock.h"

#include <cstdint>
#include <cstring>

namespace tickclock {

struct SweepResult {
    int64_t cases = 0;
    int64_t mismatches = 0;
    // The first mismatch, for the message.
    float increment = 0.0f;
    float startPhase = 0.0f;
};

// One case: the fast form, with and without the binade kept from call to call, and with the walk
// to the tick kept (as the render loop keeps it from block to block), and the reference from the
// same phase for up to kSamples samples in stretches of varied lengths, through up to three ticks
// (each taken off as the render loop does); every answer and every phase compared bit for bit.
inline bool sameAdvance(float increment, float startPhase)
{
    constexpr int32_t kSamples = 1024;
    constexpr int32_t kStretches[] = {1, 3, 64, 511, 4096, 2, 100};
    float fast = startPhase, kept = startPhase, walked = startPhase, slow = startPhase;
    TickPhaseRun run;
    TickWalk walk;
    int32_t done = 0;
    for (int32_t i = 0, ticks = 0; done < kSamples && ticks < 3; ++i) {
        const int32_t limit = kStretches[i % 7];
        const int32_t a = advanceTickPhase(fast, increment, limit);
        const int32_t k = advanceTickPhase(kept, increment, limit, run);
        const int32_t w = advanceTickPhase(walked, increment, limit, walk);
        const int32_t b = advanceTickPhaseReference(slow, increment, limit);
        if (a != b || k != b || w != b || bitsOf(fast) != bitsOf(slow) ||
            bitsOf(kept) != bitsOf(slow) || bitsOf(walked) != bitsOf(slow))
            return false;
        done += a;
        while (slow >= 1.0f) {
            slow = slow - 1.0f;
            fast = kept = walked = slow;
            ++ticks;
        }
    }
    return true;
}

inline void check(SweepResult& r, float increment, float startPhase)
{
    ++r.cases;
    if (sameAdvance(increment, startPhase)) return;
    if (r.mismatches++ == 0) {
        r.increment = increment;
        r.startPhase = startPhase;
    }
}

// Increments 1 / (R / tickRate) as the render loop forms them, for R = 1, 1 + rStride, ... up to
// rLast at the given tick rates, each from several start phases: 0, a subnormal, a small one,
// two in the middle, the largest below 1.0, and one some 700 samples before a tick.
inline void sweepRates(SweepResult& r, int32_t rLast, int32_t rStride)
{
    const float tickRates[] = {1.0f, 50.0f, 60.0f, 1000.0f};
    for (float tickRate : tickRates) {
        for (int32_t rate = 1; rate <= rLast; rate += rStride) {
            const float increment = 1.0f / (static_cast<float>(rate) / tickRate);
            const float nearTick = 1.0f - increment * 700.0f;
            const float phases[] = {0.0f,
                                    1e-40f,
                                    0x1p-12f,
                                    0.3f,
                                    0.5f,
                                    1.0f - 0x1p-24f,
                                    nearTick > 0.0f ? nearTick : 0.0f};
            for (float p : phases) check(r, increment, p);
        }
    }
}

// count random increments between 2^-30 and 1 from random start phases; every fourth is half-way
// between two multiples of the start phase's spacing (a tie), on a phase of either parity.
inline void sweepRandom(SweepResult& r, int64_t count, uint64_t seed)
{
    uint64_t state = seed;
    auto next = [&state]() {
        uint64_t z = (state += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return static_cast<uint32_t>((z ^ (z >> 31)) >> 32);
    };
    for (int64_t i = 0; i < count; ++i) {
        const uint32_t phaseExponent = 97 + next() % 30; // binades 2^-30 .. 2^-1
        const float phase = floatOf((phaseExponent << 23) | (next() & 0x7FFFFF));
        float increment;
        if (i % 4 == 0) {
            // An odd number of half-spacings of the phase's binade, of 1 to 24 bits.
            const uint32_t bits = 1 + next() % 24;
            const uint32_t odd = (next() & ((1u << (bits - 1)) - 1)) << 1 | 1;
            increment = static_cast<float>(odd) * floatOf((phaseExponent - 24) << 23);
        } else {
            increment = floatOf(((97 + next() % 31) << 23) | (next() & 0x7FFFFF));
        }
        if (!(increment > 0.0f) || increment > 1.0f) increment = 1.0f;
        check(r, increment, phase);
    }
}

} // namespace tickclock
