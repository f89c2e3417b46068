// The tick clock's phase advance: the fast form against the add-per-sample reference (a thinned
// sweep here; bench/engine_bench runs the full one), and the cases its binade steps turn on.
#include "tests/engine/midi.h"
#include "tests/engine/tick_clock_sweep.h"
#include "tests/fake_host.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <thread>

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

TEST(TickClock, ATickRateChangedByAnotherThreadMidBlockKeepsThePhaseInRange)
{
    // The render loop catches the phase up at a stretch whose tick rate changed; another thread
    // is the only way to change it there. The phase must stay in [0, 1) and the samples finite.
    EffectFixture f;
    VELNOR& fx = f.fx();
    MidiList list;
    list.noteOn(0, 0, 69).noteOn(5, 1, 60);
    send(fx, list);
    std::atomic<bool> done{false};
    std::thread writer([&] {
        const float rates[] = {60.0f, 0.0f, 44100.0f, 1000.0f, 1e9f, NAN, 7.5f};
        for (unsigned i = 0; !done.load(); ++i) fx.tickRate.store(rates[i % 7]);
    });
    bool inRange = true;
    for (int block = 0; block < 3000 && inRange; ++block) {
        MidiList more;
        more.noteOn(block % 64, block % 3, 40 + block % 40)
            .noteOff(100, block % 3, 41 + block % 40);
        send(fx, more);
        for (float s : render(fx, 64 + block % 300)) inRange = inRange && std::isfinite(s);
        const float p = fx.output.tickPhase;
        inRange = inRange && p >= 0.0f && p < 1.0f;
    }
    done.store(true);
    writer.join();
    EXPECT_TRUE(inRange);
}
