// The tick clock's phase advance: the fast form against the add-per-sample reference (a thinned
// sweep here; bench/engine_bench runs the full one), and the cases its binade steps turn on.
#include "tests/engine/tick_clock_sweep.h"

#include <gtest/gtest.h>

TEST(TickClock, FastAdvanceMatchesTheReferenceOnAThinnedSweep)
{
    tickclock::SweepResult r;
    tickclock::sweepRates(r, 500000, 997);
    tickclock::sweepRandom(r, 40000, 15);
    EXPECT_EQ(r.mismatches, 0) << "first: increment " << r.increment << " (" << bitsOf(r.increment)
                               << ") from phase " << r.startPhase << " (" << bitsOf(r.startPhase)
                               << ")";
    EXPECT_GT(r.cases, 50000);
}

TEST(TickClock, EdgeCasesOfTheBinadeSteps)
{
    struct EdgeCase {
        const char* name;
        float increment, phase;
    };
    const EdgeCase cases[] = {
        {"phase 0", 1.0f / 735.0f, 0.0f},
        {"subnormal phase", 1e-3f, 1e-42f},
        {"subnormal increment", 1e-44f, 0.0f},
        {"a tie on an odd significand", 0x1.8p-24f, 0.5f + 0x1p-24f},
        {"a tie on an even significand", 0x1.8p-24f, 0.5f},
        {"half a spacing, odd", 0x1p-25f, 0.5f + 0x1p-24f},
        {"half a spacing, even: stalls", 0x1p-25f, 0.5f},
        {"below half a spacing: stalls", 0x1p-26f, 0.75f},
        {"increment 1", 1.0f, 0.0f},
        {"increment 1, the sum rounding to 2", 1.0f, 1.0f - 0x1p-24f},
        {"larger than the binade", 0.25f, 0x1p-20f},
        {"exactly one spacing", 0x1p-24f, 0.5f},
        {"just below the tick", 0x1p-24f, 1.0f - 0x1p-24f},
    };
    for (const EdgeCase& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_TRUE(tickclock::sameAdvance(c.increment, c.phase));
    }

    // The whole of a long stretch in one call: the answer counts the samples to the tick.
    float fast = 0.0f, slow = 0.0f;
    const float increment = 1.0f / (44100.0f / 60.0f);
    EXPECT_EQ(advanceTickPhase(fast, increment, 100000), 736);
    EXPECT_EQ(advanceTickPhaseReference(slow, increment, 100000), 736);
    EXPECT_EQ(bitsOf(fast), bitsOf(slow));
}
