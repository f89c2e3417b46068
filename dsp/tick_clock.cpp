// Inside one binade [2^e, 2^(e+1)) every float is a whole multiple of one spacing u, so adding a
// fixed increment adds the same whole number of spacings k = round(increment / u) to the
// significand at every step, as long as the sum stays in the binade. Only where increment / u
// lies exactly half-way does round-to-even look at the phase's last bit; once that bit is 0 it
// stays 0, since k is then the even neighbour. A run of samples inside a binade is therefore one
// multiply-add on the significand. Real float adds remain for the step that leaves a binade
// (the tick itself always does: 1.0 starts a binade), for the binades at and just above the
// increment's (a handful of steps each), for a phase of 0 or a subnormal one, and for a tie on
// an odd significand.
//
// The walk to the tick (TickWalk) takes the same steps once per tick, binade after binade, and
// keeps them for the blocks up to the tick; the add that leaves a binade is rounded there in
// integers, exactly as the float add rounds it, so that the chain from binade to binade has
// neither a division nor a trip through the float unit.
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

// A walk's first real adds (a lookup among them takes them again) and its length stay below
// these; past them the binade-by-binade form takes over: only increments that hardly ever tick
// get there.
constexpr int32_t kMaxReplayedAdds = 64;
constexpr int32_t kMaxWalkLength = 1 << 30;

// increment = significand * 2^(exponent - 150), subnormals included.
struct Increment {
    int32_t exponent;
    uint32_t significand;
};

Increment incrementOf(uint32_t ib)
{
    const int32_t field = static_cast<int32_t>(ib >> 23);
    return Increment{std::max(field, 1), (ib & kFractionMask) | (field != 0 ? kHiddenBit : 0u)};
}

// increment / u for the spacing u of the binade `shift` (> 0) above the increment's: k whole
// spacings, and tie where it lies half-way (k is then the even neighbour).
[[gnu::always_inline]] inline uint32_t spacingsPerAdd(int32_t shift, Increment inc, bool& tie)
{
    tie = false;
    if (shift > 24) return 0; // below half a spacing
    uint32_t k = inc.significand >> shift;
    const uint32_t rest = inc.significand & ((1u << shift) - 1);
    const uint32_t half = 1u << (shift - 1);
    if (rest > half) {
        ++k;
    } else if (rest == half) {
        tie = true;
        k += k & 1;
    }
    return k;
}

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
    const uint32_t ib = bitsOf(increment);
    const Increment inc = incrementOf(ib);

    float p = phase;
    int32_t taken = 0;
    while (taken < limit) {
        const uint32_t pb = bitsOf(p);
        const int32_t e = static_cast<int32_t>(pb >> 23); // a set sign bit puts it above 255
        if (e >= 1 && e <= 126 && e > inc.exponent + kAddedBinades) {
            bool tie = false;
            const uint32_t k = spacingsPerAdd(e - inc.exponent, inc, tie);
            if (!(tie && (pb & 1) != 0)) {
                if (k == 0) { // the add never changes the phase: no tick in this stretch
                    phase = p;
                    return limit;
                }
                // The rest of the stretch inside this binade, or as many steps as it holds.
                const uint32_t s = (pb & kFractionMask) | kHiddenBit;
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

namespace {

// Walks from phase (in [0, 1)) to its tick into walk's segments; false where it does not fit or
// the phase never ticks.
bool walkToTick(TickWalk& walk, float phase, float increment)
{
    const Increment inc = incrementOf(bitsOf(increment));
    float p = phase;
    int32_t at = 0; // adds taken
    // Real adds in the binades near the increment's (and from a phase of 0 or a subnormal one).
    // A lookup there takes them again from the start: they are few, and a block seldom ends
    // among them.
    const auto runsFrom = static_cast<uint32_t>(inc.exponent + kAddedBinades + 1) << 23;
    while (bitsOf(p) < runsFrom) {
        p = p + increment;
        ++at;
        if (p >= 1.0f || at > kMaxReplayedAdds) break;
    }
    if (at > kMaxReplayedAdds) return false;
    walk.replayed = at;

    // Then one segment per binade, from the add that enters it. That add lands in the next
    // binade, so the binade, its spacings per add and their reciprocal are known before the
    // phase is, off the chain from binade to binade, which integer steps alone make up: the
    // run's last phase, and the add that leaves the binade rounded as the float add rounds it.
    int32_t count = 0;
    uint32_t pb = bitsOf(p);
    for (auto e = static_cast<int32_t>(pb >> 23); e <= 126; ++e) {
        const int32_t shift = e - inc.exponent; // > kAddedBinades
        bool tie = false;
        const uint32_t k = spacingsPerAdd(shift, inc, tie);
        if (k == 0 || count == TickWalk::kSegments) return false; // k 0: it never ticks
        // floor(n / k) = n * magic >> 43 for n < 2^23 and 4 <= k <= 2^20 (shift >= 4): the
        // error stays below 1 / k, the product below 2^64.
        const uint64_t magic = ((uint64_t{1} << 43) + k - 1) / k;
        walk.segments[count++] = TickWalk::Segment{at, pb, k};
        const uint32_t s = (pb & kFractionMask) | kHiddenBit;
        if (tie && (s & 1) != 0) { // round-to-even moves this one add by k +- 1
            pb = bitsOf(floatOf(pb) + increment);
            ++at;
            e = static_cast<int32_t>(pb >> 23) - 1;
            continue;
        }
        const uint32_t n = kLargestSignificand - s;
        const uint32_t steps = k >= 4 ? static_cast<uint32_t>(n * magic >> 43) : n / k;
        // The leaving add in units of the increment's spacing, rounded to the next binade's
        // spacing (2^(shift + 1) of them), ties to even.
        const uint64_t sum = (uint64_t{s + steps * k} << shift) + inc.significand;
        const auto next = static_cast<uint32_t>(
            (sum + ((uint64_t{1} << shift) - 1) + ((sum >> (shift + 1)) & 1)) >> (shift + 1));
        if (next < kHiddenBit || next > kLargestSignificand) return false; // not the next binade
        pb = (static_cast<uint32_t>(e) << 23) + next;
        at += static_cast<int32_t>(steps) + 1;
        if (at > kMaxWalkLength) return false;
    }
    walk.count = count;
    walk.tickAt = at;
    walk.tickBits = pb;
    walk.start = bitsOf(phase);
    walk.at = 0;
    walk.segment = 0;
    walk.phase = bitsOf(phase);
    walk.increment = bitsOf(increment);
    return true;
}

} // namespace

int32_t advanceTickPhase(float& phase, float increment, int32_t limit, TickWalk& walk)
{
    const uint32_t ib = bitsOf(increment);
    if (bitsOf(phase) != walk.phase || ib != walk.increment) {
        walk.phase = 0xFFFFFFFFu;
        // Only a phase in [0, 1) walks; -0.0 and NaNs lie above 1.0's bits.
        if (ib == walk.unwalkable || bitsOf(phase) >= bitsOf(1.0f) ||
            !walkToTick(walk, phase, increment)) {
            if (bitsOf(phase) < bitsOf(1.0f)) walk.unwalkable = ib;
            return advanceTickPhase(phase, increment, limit, walk.run);
        }
    }
    if (static_cast<int64_t>(walk.at) + limit >= walk.tickAt) {
        const int32_t taken = walk.tickAt - walk.at;
        phase = floatOf(walk.tickBits);
        walk.phase = 0xFFFFFFFFu;
        return taken;
    }
    const int32_t at = walk.at + limit;
    walk.at = at;
    if (at < walk.replayed) {
        float p = floatOf(walk.start);
        for (int32_t i = 0; i < at; ++i) p = p + increment;
        walk.phase = bitsOf(p);
    } else {
        int32_t i = walk.segment;
        while (i + 1 < walk.count && walk.segments[i + 1].first <= at) ++i;
        const TickWalk::Segment& segment = walk.segments[i];
        walk.segment = i;
        walk.phase = segment.bits + static_cast<uint32_t>(at - segment.first) * segment.stride;
    }
    phase = floatOf(walk.phase);
    return limit;
}
