// The tick clock's phase advance: the fast form against the add-per-sample reference (a thinned
// sweep here; bench/engine_bench runs the full one), the cases its binade steps turn on, and the
// walk to the tick kept from block to block.
#include "tests/engine/midi.h"
#include "tests/engine/tick_clock_sweep.h"
#include "tests/fake_host.h"
#include "tests/velnor_test_access.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <thread>
#include <vector>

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

TEST(TickClock, TheBinadeChainMatchesTheReferenceWhereverItStarts)
{
    // The walk's binade chain starts where the increment's low bits stop making ties: two binades
    // above the increment's for an odd significand, three for one ending in binary 010 (60 Hz at
    // the usual rates), four for 100, and not at all for three trailing zeros (the walk then
    // decodes binade by binade). Each from 0, from phases a tick leaves (below the increment),
    // from phases in the binades just above it, and from phases high in their binades, where
    // the chain's first step takes a division; increments from 23 binades below the tick to 2.
    const uint32_t lowBits[] = {0x1, 0x3, 0xA, 0x4, 0xC, 0x8, 0x0};
    const int exponents[] = {-24, -20, -12, -7, -4, -2};
    for (uint32_t low : lowBits) {
        for (int exponent : exponents) {
            const float increment =
                std::ldexp(static_cast<float>(0x96A5A0u | low), exponent - 23); // 24 bits
            const float phases[] = {0.0f,
                                    increment * 0.375f,
                                    increment * 0.96875f,
                                    increment * 5.0f,
                                    increment * 21.0f,
                                    std::nextafter(increment * 64.0f, 0.0f),
                                    0.3f,
                                    0.7f,
                                    1.0f - 0x1p-24f};
            for (float phase : phases) {
                SCOPED_TRACE(testing::Message() << "increment " << increment << " from " << phase);
                EXPECT_TRUE(tickclock::sameAdvance(increment, phase));
            }
        }
    }
}

TEST(TickClock, AKeptWalkMatchesTheReferenceAcrossBlocksIncrementChangesAndOutsidePhases)
{
    // One walk kept over a run of blocks, as the render loop keeps it, against the add per
    // sample through many ticks, each tick taken off as the loop does. What must drop the walk:
    // an increment changed mid-block (the block's stretch split there), a phase set from outside
    // (one the walk passes later among them), an increment whose walk does not fit, and back.
    constexpr float kNone = -99.0f;
    constexpr float kAhead = -98.0f; // the phase the reference reaches 100 samples on
    struct WalkCase {
        const char* name;
        std::vector<int32_t> blocks; // lengths, repeated
        float increments[2];         // taking turns every changeEvery samples
        int32_t changeEvery;         // 0: the first only
        std::vector<float> outside;  // set before every third block, in turn
    };
    const float at44 = 1.0f / (44100.0f / 60.0f), at192 = 1.0f / (192000.0f / 60.0f);
    const WalkCase cases[] = {
        {"512-frame blocks at 44.1 kHz", {512}, {at44, 0}, 0, {}},
        {"blocks of many lengths at 192 kHz",
         {1, 7, 64, 333, 512, 4096, 2, 1000},
         {at192, 0},
         0,
         {}},
        {"blocks ending among the first adds after a tick", {1, 2, 3, 1, 5}, {at192, 0}, 0, {}},
        {"1000 Hz at 48 kHz, 7.5 Hz at 8 kHz",
         {97, 512},
         {1.0f / 48.0f, 1.0f / (8000.0f / 7.5f)},
         0,
         {}},
        {"the increment changed mid-block",
         {512, 100},
         {at44, 1.0f / (48000.0f / 1000.0f)},
         300,
         {}},
        {"to and from an increment that never ticks", {512}, {at44, 1e-30f}, 700, {}},
        {"to and from a subnormal increment", {64, 512}, {at192, 1e-44f}, 900, {}},
        {"ticks at every sample and every other", {3, 512}, {1.0f, 0.75f}, 50, {}},
        {"a small increment: many binades", {4096, 512}, {0x1.8p-15f, 0}, 0, {}},
        {"phases set from outside",
         {512, 77},
         {at44, 0},
         0,
         {0.0f, 0.999f, 1.0f - 0x1p-24f, 1e-40f, 1.5f, -0.0f, -0.25f, 0.5f}},
        {"a phase the walk passes later", {512, 300}, {at192, 0}, 0, {kAhead}},
        {"the same phase set again", {200}, {at44, 0}, 0, {kNone}},
    };
    for (const WalkCase& c : cases) {
        SCOPED_TRACE(c.name);
        TickWalk walk;
        float walked = 0.0f, slow = 0.0f;
        int64_t sample = 0;
        int ticks = 0;
        size_t outside = 0;
        bool same = true;
        for (size_t b = 0; same && sample < 200000; ++b) {
            if (b % 3 == 2 && !c.outside.empty()) {
                const float o = c.outside[outside++ % c.outside.size()];
                if (o == kAhead) {
                    slow = walked;
                    advanceTickPhaseReference(slow, at192, 100);
                } else if (o != kNone) {
                    slow = o;
                }
                walked = slow;
            }
            int32_t left = c.blocks[b % c.blocks.size()];
            while (same && left > 0) {
                const int64_t turn = c.changeEvery == 0 ? 0 : sample / c.changeEvery;
                const float increment = c.increments[turn % 2 == 0 || c.changeEvery == 0 ? 0 : 1];
                const int64_t toChange =
                    c.changeEvery == 0 ? left : c.changeEvery - sample % c.changeEvery;
                const auto limit = static_cast<int32_t>(std::min<int64_t>(left, toChange));
                const int32_t w = advanceTickPhase(walked, increment, limit, walk);
                const int32_t r = advanceTickPhaseReference(slow, increment, limit);
                same = w == r && bitsOf(walked) == bitsOf(slow);
                EXPECT_TRUE(same) << "block " << b << " sample " << sample << ": " << w << " vs "
                                  << r << " samples, phase " << walked << " vs " << slow;
                left -= r;
                sample += r;
                while (slow >= 1.0f) {
                    slow = slow - 1.0f;
                    ++ticks;
                }
                walked = slow;
            }
        }
        EXPECT_GT(ticks, 3);
    }
}

TEST(TickClock, BlocksOfTheReferenceLoopAndPhasesSetBetweenBlocksKeepTheBits)
{
    // The fast loop's kept walk must notice a phase it did not leave: one another block's
    // reference loop left, one set from outside, one after a tick rate or sample rate change.
    EffectFixture shipped, reference;
    VelnorTestAccess::setReferenceRenderLoop(reference.fx(), true);
    for (EffectFixture* f : {&shipped, &reference}) {
        MidiList list;
        list.noteOn(0, 0, 69).noteOn(3, 1, 50);
        send(f->fx(), list);
    }
    const int32_t blocks[] = {512, 1, 333, 64, 4096, 7, 512, 1000};
    const float phases[] = {0.25f, 0.0f, 0.9999f, 1e-40f};
    const float tickRates[] = {60.0f, 1000.0f, 7.5f};
    const intptr_t sampleRates[] = {44100, 192000, 48000};
    for (int b = 0; b < 400; ++b) {
        SCOPED_TRACE(testing::Message() << "block " << b);
        VelnorTestAccess::setReferenceRenderLoop(shipped.fx(), b % 5 == 3);
        for (EffectFixture* f : {&shipped, &reference}) {
            if (b % 7 == 6) f->fx().output.tickPhase = phases[(b / 7) % 4];
            if (b % 11 == 10) f->fx().tickRate.store(tickRates[(b / 11) % 3]);
            if (b % 13 == 12) f->host.sampleRate.store(sampleRates[(b / 13) % 3]);
        }
        const int32_t frames = blocks[b % 8];
        const std::vector<float> got = render(shipped.fx(), frames);
        const std::vector<float> want = render(reference.fx(), frames);
        ASSERT_EQ(0, std::memcmp(got.data(), want.data(), sizeof(float) * got.size()));
        ASSERT_EQ(bitsOf(shipped.fx().output.tickPhase), bitsOf(reference.fx().output.tickPhase));
    }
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
