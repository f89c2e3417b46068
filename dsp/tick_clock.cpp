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
// neither a division nor a trip through the float unit. For an increment with no tie in the
// binades the walk decodes (most of them), the walk takes the binade chain instead: what each
// binade's step needs, derived once from the increment's bits alone, so that the dependent
// chain from binade to binade shrinks to a compare, a select and a shift. That walk is taken
// lazily, each block stepping only into the binades it reaches: nothing is stored per binade
// and read back, and no block looks its binade up among stored ones.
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

// The walk's end, as every form leaves it.
void keepWalk(TickWalk& walk, float phase, float increment, int32_t count, int32_t at,
              uint32_t tickBits)
{
    walk.count = count;
    walk.tickAt = at;
    walk.tickBits = tickBits;
    walk.start = bitsOf(phase);
    walk.at = 0;
    walk.segment = 0;
    walk.phase = bitsOf(phase);
    walk.increment = bitsOf(increment);
}

// The walk's first real adds, up to the binade whose bits start at runsFrom (or the tick): a
// lookup there takes them again from the start, since they are few and a block seldom ends among
// them. Answers the adds taken, or kMaxReplayedAdds + 1 where they do not fit.
int32_t replay(float& p, float increment, uint32_t runsFrom)
{
    int32_t at = 0;
    while (bitsOf(p) < runsFrom) {
        p = p + increment;
        ++at;
        if (p >= 1.0f || at > kMaxReplayedAdds) break;
    }
    return at;
}

// Walks from phase (in [0, 1)) to its tick into walk's segments, binade by binade, each one
// decoded on the way; false where it does not fit or the phase never ticks.
bool walkBinadeByBinade(TickWalk& walk, float phase, float increment)
{
    const Increment inc = incrementOf(bitsOf(increment));
    float p = phase;
    // Real adds in the binades near the increment's (and from a phase of 0 or a subnormal one).
    int32_t at =
        replay(p, increment, static_cast<uint32_t>(inc.exponent + kAddedBinades + 1) << 23);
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
    keepWalk(walk, phase, increment, count, at, pb);
    return true;
}

// The binade chain (TickWalk::Binade). Count in units of the increment's spacing, so that the
// increment is its significand g. The binade `shift` binades above the increment's has the
// spacing 2^shift and the significands 2^23 + d, d in [0, 2^23). Where g's low `shift` bits are
// neither 0 nor exactly 2^(shift-1), no add inside the binade or out of it ties, so each add
// inside adds k = round(g / 2^shift) to the significand, and from d the phase takes
// floor((2^23 - 1 - d) / k) = q - m adds inside, with 2^23 - 1 = q k + c and, for d <= c + 2k,
// m = [d > c] + [d > c + k]; it stops r = c - d + m k (in [0, k)) spacings below the top. The add
// that leaves, (2^24 - 1 - r) 2^shift + g, rounds in the next binade's spacing 2^(shift+1) to
// 2^23 + d' with d' = b - ((r + h) >> 1), for b = g >> (shift + 1) and h = 1 where g's bit
// `shift` is 0 (an odd r's half then rounds down), 0 where it is 1; ce holds c + h. Since
// d' <= b <= k' (the next binade's k), m' is 0 or 1 there. With z = r + h and y = z >> 1 each step
// from binade to binade is then
//     m' = [y < l1], z' = t + y + m' k', entry bits = entry - y,
// with l1 = b - c', t = c' + h' - b and entry = (the next binade's exponent << 23) + b: a compare,
// a select and a shift. The phase after the tick's add has the bits chainTick - (z >> 1).
bool tieFree(uint32_t significand, int32_t shift)
{
    // The binade just above the increment's always ties (its spacing is two of the increment's
    // and the increment's last bit is 0 or half of it); beyond 24 the add no longer moves it.
    if (shift < 2 || shift > 24) return false;
    const uint32_t low = significand & ((1u << shift) - 1);
    return low != 0 && low != (1u << (shift - 1));
}

void buildChain(TickWalk& walk, uint32_t ib)
{
    const Increment inc = incrementOf(ib);
    walk.chainIncrement = ib;
    walk.chainCount = -1;
    // From the lowest binade above which every one up to the tick is tie-free; the binades
    // below it take real adds, so it must not lie above the ones the walk decodes otherwise.
    int32_t first = 127;
    while (tieFree(inc.significand, first - 1 - inc.exponent)) --first;
    if (first > inc.exponent + kAddedBinades + 1) return;
    const uint32_t g = inc.significand;
    int32_t below = 0; // b of the binade below
    for (int32_t e = first; e <= 126; ++e) {
        const int32_t shift = e - inc.exponent;
        const auto k = static_cast<int32_t>(
            (g >> shift) + ((g & ((1u << shift) - 1)) > (1u << (shift - 1)) ? 1 : 0));
        TickWalk::Binade& binade = walk.chain[e - first];
        binade.k = k;
        binade.q = static_cast<int32_t>(kFractionMask) / k;
        binade.c = static_cast<int32_t>(kFractionMask) % k;
        binade.ce = binade.c + static_cast<int32_t>(((g >> shift) & 1) ^ 1);
        binade.t = binade.ce - below;
        binade.l1 = below - binade.c;
        binade.entry = (static_cast<uint32_t>(e) << 23) + static_cast<uint32_t>(below);
        below = static_cast<int32_t>(g >> (shift + 1));
    }
    // The tick's binade: entered after the last (m 0 for every y in [0, 2^23)), its phase fixed (k
    // 0), left no sooner than kMaxWalkLength adds on, which no lookup reaches and which a walk's
    // length (below 2^28) does not make overflow.
    walk.chain[127 - first] = TickWalk::Binade{
        0, kMaxWalkLength, 0, 0, 0, -kMaxWalkLength, (127u << 23) + static_cast<uint32_t>(below)};
    walk.chainFirst = first;
    walk.chainCount = 127 - first;
}

// The walk through the chain: real adds up to its first binade, then the binade the phase
// enters there. The binades after it are stepped into as blocks reach them (stepChain).
bool startChain(TickWalk& walk, float phase, float increment)
{
    // No bound on the real adds: the chain's first binade lies at most four above the
    // increment's, so that some sixteen adds reach it (or the tick, whose bits lie above every
    // phase in [0, 1)) from any phase below it.
    float p = phase;
    int32_t at = 0;
    const auto runsFrom = static_cast<uint32_t>(walk.chainFirst) << 23;
    while (bitsOf(p) < runsFrom) {
        p = p + increment;
        ++at;
    }
    walk.replayed = at;
    const uint32_t pb = bitsOf(p);
    const auto j = static_cast<int32_t>(pb >> 23) - walk.chainFirst;
    if (j >= walk.chainCount) { // the real adds reached the tick: a walk without segments
        keepWalk(walk, phase, increment, 0, at, pb);
        return true;
    }
    walk.start = bitsOf(phase);
    walk.at = 0;
    walk.phase = bitsOf(phase);
    walk.increment = bitsOf(increment);
    walk.chained = true;
    walk.linkFirst = at;
    walk.linkBits = pb;
    // The first binade from wherever the phase lies in it (at once above the real adds, d is
    // small and m at most 2).
    const TickWalk::Binade& first = walk.chain[j];
    const auto d = static_cast<int32_t>(pb & kFractionMask);
    int32_t steps;
    if (d <= first.c + 2 * first.k)
        steps = first.q - (d > first.c ? 1 : 0) - (d > first.c + first.k ? 1 : 0);
    else
        steps = (static_cast<int32_t>(kFractionMask) - d) / first.k;
    walk.link = j;
    walk.linkNext = at + steps + 1;
    walk.z = first.ce - d + (first.q - steps) * first.k;
    return true;
}

// Into the binade after the walk's; after the last, the tick's (chain[chainCount]).
[[gnu::always_inline]] inline void stepChain(TickWalk& walk)
{
    const TickWalk::Binade& binade = walk.chain[++walk.link];
    const int32_t y = walk.z >> 1;
    // Selects rather than a branch on m, which follows the phase, drifting from tick to tick.
    const bool m = y < binade.l1;
    const int32_t zOff = y + binade.t, zOn = zOff + binade.k;
    walk.z = m ? zOn : zOff;
    walk.linkBits = binade.entry - static_cast<uint32_t>(y);
    walk.linkFirst = walk.linkNext;
    walk.linkNext += binade.q + (m ? 0 : 1);
}

// Walks from phase (in [0, 1)) to its tick, or (through the chain) starts to; false where the
// walk does not fit or the phase never ticks.
bool walkToTick(TickWalk& walk, float phase, float increment)
{
    const uint32_t ib = bitsOf(increment);
    if (ib != walk.chainIncrement) buildChain(walk, ib);
    walk.chained = false;
    return walk.chainCount >= 0 ? startChain(walk, phase, increment)
                                : walkBinadeByBinade(walk, phase, increment);
}

// The phase bits `at` adds into the walk's first real adds, taken again from its start.
[[gnu::always_inline]] inline uint32_t replayedPhase(const TickWalk& walk, float increment,
                                                     int32_t at)
{
    float p = floatOf(walk.start);
    for (int32_t i = 0; i < at; ++i) p = p + increment;
    return bitsOf(p);
}

// The phase `limit` adds on along the walk, or the tick if it comes first.
[[gnu::always_inline]] inline int32_t lookUp(float& phase, float increment, int32_t limit,
                                             TickWalk& walk)
{
    if (walk.chained) {
        // A walk reaches its tick within kMaxWalkLength adds: a longer stretch ends there.
        const int32_t at = walk.at + std::min(limit, kMaxWalkLength);
        if (at >= walk.linkNext) {
            do stepChain(walk);
            while (at >= walk.linkNext);
            if (walk.link == walk.chainCount) {
                phase = floatOf(walk.linkBits);
                walk.phase = 0xFFFFFFFFu;
                return walk.linkFirst - walk.at;
            }
        }
        walk.at = at;
        if (at < walk.replayed) {
            walk.phase = replayedPhase(walk, increment, at);
        } else {
            walk.phase = walk.linkBits + static_cast<uint32_t>(at - walk.linkFirst) *
                                             static_cast<uint32_t>(walk.chain[walk.link].k);
        }
        phase = floatOf(walk.phase);
        return limit;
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
        walk.phase = replayedPhase(walk, increment, at);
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

// A phase or increment the walk did not leave: a new walk, or the binade-by-binade form. Out of
// line, so that the lookups of every block stay short.
[[gnu::noinline]] int32_t advanceNewWalk(float& phase, float increment, int32_t limit,
                                         TickWalk& walk)
{
    const uint32_t ib = bitsOf(increment);
    walk.phase = 0xFFFFFFFFu;
    // Only a phase in [0, 1) walks; -0.0 and NaNs lie above 1.0's bits.
    if (ib == walk.unwalkable || bitsOf(phase) >= bitsOf(1.0f) ||
        !walkToTick(walk, phase, increment)) {
        if (bitsOf(phase) < bitsOf(1.0f)) walk.unwalkable = ib;
        return advanceTickPhase(phase, increment, limit, walk.run);
    }
    return lookUp(phase, increment, limit, walk);
}

} // namespace

int32_t advanceTickPhase(float& phase, float increment, int32_t limit, TickWalk& walk)
{
    if (bitsOf(phase) != walk.phase || bitsOf(increment) != walk.increment)
        return advanceNewWalk(phase, increment, limit, walk);
    return lookUp(phase, increment, limit, walk);
}
