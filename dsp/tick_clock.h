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
