// Inside one binade [2^e, 2^(e+1)) every float is a whole multiple of one spacing u, so adding a
// fixed increment adds the same whole number of spacings k = round(increment / u) to the
// significand at every step, as long as the sum stays in the binade. Only where increment / u
// lies exactly half-way does round-to-even look at the phase's last bit; once that bit is 0 it
// stays 0, since k is then the even neighbour. A run of samples inside a binade is therefore one
// multiply-add on the significand. Real float adds remain for the step that leaves a binade
// (the tick itself always does: 1.0 starts a binade), for the binades at and just above the
// increment's (a handful of steps each), for a phase of 0 or a subnormal one, and for a tie on
// an odd significand.
#include "dsp/tick_clock.h"

#include "dsp/float_bits.h"

#include <algorithm>
#include <cstring>

namespace {

constexpr uint32_t kHiddenBit = 1u << 23;
constexpr uint32_t kFractionMask = kHiddenBit - 1;
constexpr uint32_t kLargestSignificand = (1u << 24) - 1;
// Binades up to this many above the increment's hold at most 2^(kAddedBinades + 1) steps each:
// there the plain adds (a few cycles each) beat decoding the binade (some twenty). The phase
// passes through them once per tick. Measured, not derived.
constexpr int32_t kAddedBinades = 3;

} // namespace

int32_t advanceTickPhaseReference(float& phase, float increment, int32_t limit)
{
    float p = phase;
    int32_t taken = 0;
    while (taken < limit) {
        p = p + increment;
        ++taken;
        if (p >= 1.0f) break;
    }
    phase = p;
    return taken;
}

int32_t advanceTickPhase(float& phase, float increment, int32_t limit)
{
    TickPhaseRun run;
    return advanceTickPhase(phase, increment, limit, run);
}

int32_t advanceTickPhase(float& phase, float increment, int32_t limit, TickPhaseRun& run)
{
    if (bitsOf(phase) == run.phase && bitsOf(increment) == run.increment) {
        const uint32_t s = (run.phase & kFractionMask) | kHiddenBit;
        if (s + static_cast<uint64_t>(limit) * run.stride <= kLargestSignificand) {
            run.phase += static_cast<uint32_t>(limit) * run.stride;
            phase = floatOf(run.phase);
            return limit;
        }
    }
    // increment = incSignificand * 2^(incExponent - 150), subnormals included.
    const uint32_t ib = bitsOf(increment);
    const int32_t incField = static_cast<int32_t>(ib >> 23);
    const int32_t incExponent = std::max(incField, 1);
    const uint32_t incSignificand = (ib & kFractionMask) | (incField != 0 ? kHiddenBit : 0u);

    float p = phase;
    int32_t taken = 0;
    while (taken < limit) {
        const uint32_t pb = bitsOf(p);
        const int32_t e = static_cast<int32_t>(pb >> 23); // a set sign bit puts it above 255
        if (e >= 1 && e <= 126 && e > incExponent + kAddedBinades) {
            const uint32_t s = (pb & kFractionMask) | kHiddenBit;
            // increment / u: k whole spacings, maybe and a half (d < -kAddedBinades here).
            uint32_t k = 0;
            bool tie = false;
            const int32_t d = incExponent - e;
            if (d >= -24) {
                const int32_t shift = -d;
                k = incSignificand >> shift;
                const uint32_t rest = incSignificand & ((1u << shift) - 1);
                const uint32_t half = 1u << (shift - 1);
                if (rest > half)
                    ++k;
                else if (rest == half)
                    tie = true;
            } // else: below half a spacing, k = 0 and no tie

            if (!(tie && (s & 1) != 0)) {
                if (tie) k += k & 1;
                if (k == 0) { // the add never changes the phase: no tick in this stretch
                    phase = p;
                    return limit;
                }
                // The rest of the stretch inside this binade, or as many steps as it holds.
                const uint64_t left = static_cast<uint64_t>(limit - taken);
                uint32_t steps = static_cast<uint32_t>(left);
                if (s + left * k > kLargestSignificand) steps = (kLargestSignificand - s) / k;
                if (steps > 0) {
                    p = floatOf((pb & ~kFractionMask) | ((s + steps * k) & kFractionMask));
                    taken += static_cast<int32_t>(steps);
                    if (taken == limit) {
                        run = TickPhaseRun{bitsOf(p), ib, k};
                        break;
                    }
                    // The next add leaves the binade: taken at once, without decoding again.
                }
            }
        }
        p = p + increment;
        ++taken;
        if (p >= 1.0f) break;
    }
    phase = p;
    return taken;
}
