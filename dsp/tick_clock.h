// The tick clock's phase: `phase = phase + increment` in float32 once per sample, until the
// phase reaches 1.0 (a tick is due) or the stretch ends.
#pragma once

#include <cstdint>

// Both functions advance phase by up to `limit` samples (limit >= 1), one float32 add per
// sample, and stop right after the add that brings it to 1.0 or more. They answer the number of
// samples taken: at most limit; the tick falls in the last of them when phase >= 1.0 on return.
// increment must be positive and finite; phase lies in [0, 1) on entry.

// The reference: the add, sample by sample.
int32_t advanceTickPhaseReference(float& phase, float increment, int32_t limit);

// The same phase bits and the same answer as the reference, without an add per sample.
int32_t advanceTickPhase(float& phase, float increment, int32_t limit);

// The binade a call stopped in, kept for the next call: a block often ends inside the binade
// the one before it ended in, and the next call then takes its stretch as one add to the
// phase's bits without decoding the binade again. The phase and increment bits alone fix the
// spacings an add moves, so a run left by any earlier call is right for the bits it names.
struct TickPhaseRun {
    uint32_t phase = 0xFFFFFFFFu; // a NaN: matches no phase in [0, 1)
    uint32_t increment = 0;
    uint32_t stride = 0; // spacings per add while the phase stays in the binade
};
int32_t advanceTickPhase(float& phase, float increment, int32_t limit, TickPhaseRun& run);

// The whole way from one phase to its next tick, walked once and kept: a block that goes on
// from where the last one stopped (the same phase and increment bits) then finds whether and
// where its tick falls, and its end phase, without decoding a binade. The walk's first adds (the
// binades near the increment's) are taken again by a lookup that ends among them; after them
// each binade is one segment: the phase after m adds has the bits bits + (m - first) * stride
// up to the next segment's first add. Most increments (those without a tie in the binades the
// walk decodes) walk through their binade chain instead, lazily: a block steps only into the
// binades it reaches, and the block of the tick into the rest. A phase outside [0, 1), an
// increment that never ticks or one whose walk does not fit (subnormal ones) take the
// binade-by-binade form with its run.
struct TickWalk {
    // An increment that ticks (at least 2^-25) leaves at most 23 binades, one of them with a tie.
    static constexpr int32_t kSegments = 32;
    struct Segment {
        int32_t first; // adds since the walk's start
        uint32_t bits;
        uint32_t stride;
    };
    uint32_t increment = 0;
    uint32_t phase = 0xFFFFFFFFu; // the phase bits after `at` adds; a NaN matches nothing
    int32_t at = 0;
    int32_t segment = 0;  // the one holding `at`
    uint32_t start = 0;   // the walk's first phase
    int32_t replayed = 0; // the adds before the first segment
    int32_t count = 0;
    int32_t tickAt = 0; // the add that brings the phase to 1.0 or more
    uint32_t tickBits = 0;
    uint32_t unwalkable = 0; // the increment bits whose last walk did not fit
    Segment segments[kSegments]{};
    TickPhaseRun run; // for the binade-by-binade form

    // The binade chain: what the walk needs of each binade from `chainFirst` up to the tick,
    // fixed by the increment's bits alone and kept for them (tick_clock.cpp derives it). With it
    // the walk goes from one binade's entry to the next in a compare, a select and a shift.
    // Only increments none of whose binades there holds a tie have one (chainCount < 0
    // otherwise).
    struct Binade {
        int32_t k;     // spacings per add
        int32_t q, c;  // (2^23 - 1) = q * k + c: the binade's room in whole adds and what is left
        int32_t ce;    // c, plus 1 where the leaving add's rounding drops an odd half
        int32_t t, l1; // the chain's step from the binade below: see tick_clock.cpp
        uint32_t entry;
    };
    uint32_t chainIncrement = 0; // no increment: 0 never walks
    int32_t chainFirst = 0;      // the lowest binade's exponent field
    int32_t chainCount = -1;     // the tick's binade follows the last
    Binade chain[kSegments + 1]{};
    // A walk through the chain holds only the binade `at` lies in, and steps into the next
    // binades as blocks reach them; the segments above stay unused then.
    bool chained = false;
    int32_t link = 0;      // the binade's place in the chain
    int32_t linkFirst = 0; // the add that entered it
    int32_t linkNext = 0;  // the add that leaves it
    uint32_t linkBits = 0; // the phase bits it entered with
    int32_t z = 0;         // see tick_clock.cpp
};
int32_t advanceTickPhase(float& phase, float increment, int32_t limit, TickWalk& walk);
