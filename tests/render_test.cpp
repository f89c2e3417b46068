// The render loop: record timing, the tick clock, the voice choice, the period formula and the
// range clamp, the pattern reload, the log feed, and the bounds for unchecked settings.
#include "dsp/shift_register_output.h"
#include "tests/engine/midi.h"
#include "tests/fake_host.h"
#include "tests/velnor_test_access.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>
#include <vector>

namespace {

// Renders n one-sample blocks; answers the samples.
std::vector<float> renderSingly(VELNOR& fx, int n)
{
    std::vector<float> out;
    out.reserve(size_t(n));
    for (int i = 0; i < n; ++i) out.push_back(render(fx, 1)[0]);
    return out;
}

// Only queues the note: it takes a voice when a later render call reaches that frame of its block.
void play(VELNOR& fx, int channel, int key, int frame = 0)
{
    MidiList list;
    list.noteOn(frame, channel, key);
    send(fx, list);
}

constexpr float kInf = std::numeric_limits<float>::infinity();
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

} // namespace

// The period is 62500 divided by the key's frequency, with the fraction dropped: key 69 gives
// 62500 / 440 = 142.05, so 142, and key 60 gives 238.9, so 238. Standard has room for periods up
// to 255; above that both period and pattern become 0.
TEST(RenderPeriod, KeysGiveTheirPeriodsAndTheStandardRangeSilences)
{
    struct PeriodCase {
        int key;
        bool expanded;
        int32_t period, pattern;
    };
    const PeriodCase cases[] = {
        {69, true, 142, 15}, {60, true, 238, 15},  {59, true, 253, 15},  {57, true, 284, 15},
        {58, true, 268, 15}, {69, false, 142, 15}, {59, false, 253, 15}, {58, false, 0, 0},
        {57, false, 0, 0},   {0, true, 7644, 15},  {127, false, 4, 15},  {10, false, 0, 0},
    };
    for (const PeriodCase& c : cases) {
        SCOPED_TRACE(testing::Message() << "key " << c.key << " expanded " << c.expanded);
        EffectFixture f;
        // With a tick in every sample, the single sample rendered below is enough to step the
        // voice and set the output.
        tickEverySample(f.fx());
        f.fx().expandedRange.store(c.expanded ? 1 : 0);
        play(f.fx(), 0, c.key);
        render(f.fx(), 1);
        EXPECT_EQ(f.fx().output.period, c.period);
        EXPECT_EQ(f.fx().output.pattern, c.pattern);
    }
}

// All offsets are summed as pitch before one division. In the last case 81 - 12 - 6 - 6 = 57,
// because -600 cents are 6 semitones. Dividing and rounding in between could miss 284.
TEST(RenderPeriod, BendArpAndPitchOffsetsAddUpBeforeTheDivision)
{
    struct OffsetCase {
        const char* name;
        int key;
        bool bendDownAnOctave;
        const char* arp;
        const char* pitch;
    };
    // Each of these lands exactly on key 57: period 284.
    const OffsetCase cases[] = {
        {"plain key 57", 57, false, "0", "0"},
        {"bend of -12 semitones", 69, true, "0", "0"},
        {"arp offset -12", 69, false, "-12", "0"},
        {"pitch offset -1200", 69, false, "0", "| -1200"},
        {"arp -3 from key 60", 60, false, "-3", "0"},
        {"bend, arp and pitch together", 81, true, "-6", "| -600"},
    };
    for (const OffsetCase& c : cases) {
        SCOPED_TRACE(c.name);
        EffectFixture f;
        tickEverySample(f.fx());
        setProgramTexts(f.fx(), 0, "4", c.arp, c.pitch, "15");
        MidiList list;
        // The range and the bend are queued ahead of the note at the same frame, so they already
        // apply when it gets its first tick.
        if (c.bendDownAnOctave) list.controller(0, 0, 6, 24).add(0, 0xE0, 0, 0); // range 12, -8192
        list.noteOn(0, 0, c.key);
        send(f.fx(), list);
        // One sample is one tick, which matters here: a looped pitch value is added again at every
        // tick, so a second one would take the pitch offset further down.
        render(f.fx(), 1);
        EXPECT_EQ(f.fx().output.period, 284);
    }
}

TEST(RenderPeriod, TheRangeLimitsThemselvesStillSound)
{
    struct EdgeCase {
        const char* name;
        bool expanded;
        int key;
        const char* pitch;
        // The first byte holds the low seven bits and the second the high seven. 98, 63 is 63 ×
        // 128 + 98 = 8162, or 30 below the centre of 8192; 97, 63 is one step lower and tips the
        // period over 65535.
        int bendD1, bendD2; // 0, 64 is no bend
        int32_t period;
    };
    // Key 59 lowered by 19 cents gives 255.9, cut to 255; lowered by 20 it gives 256.04, which is
    // out of range in Standard but not in Expanded.
    const EdgeCase cases[] = {
        {"255 in Standard", false, 59, "| -19", 0, 64, 255},
        {"256 in Standard", false, 59, "| -20", 0, 64, 0},
        {"256 in Expanded", true, 59, "| -20", 0, 64, 256},
        {"65535 in Expanded", true, 0, "| -3719", 98, 63, 65535},
        {"65536 in Expanded", true, 0, "| -3719", 97, 63, 0},
    };
    for (const EdgeCase& c : cases) {
        SCOPED_TRACE(c.name);
        EffectFixture f;
        tickEverySample(f.fx());
        f.fx().expandedRange.store(c.expanded ? 1 : 0);
        setProgramTexts(f.fx(), 0, "4", "0", c.pitch, "15");
        MidiList list;
        list.add(0, 0xE0, c.bendD1, c.bendD2).noteOn(0, 0, c.key);
        send(f.fx(), list);
        render(f.fx(), 1);
        EXPECT_EQ(f.fx().output.period, c.period);
        EXPECT_EQ(f.fx().output.pattern, c.period != 0 ? 15 : 0);
    }
}

// The voice itself is not touched by the range: period 268 falls silent in Standard and comes back
// in Expanded without a new note.
TEST(RenderPeriod, ARangeModeChangeTakesEffectAtTheNextTick)
{
    EffectFixture f;
    tickEverySample(f.fx());
    play(f.fx(), 0, 58);
    render(f.fx(), 1);
    EXPECT_EQ(f.fx().output.period, 268);
    f.fx().expandedRange.store(0);
    render(f.fx(), 1);
    EXPECT_EQ(f.fx().output.period, 0);
    EXPECT_EQ(f.fx().output.pattern, 0);
    f.fx().expandedRange.store(1);
    render(f.fx(), 1);
    EXPECT_EQ(f.fx().output.period, 268);
}

// A voice competes only if its volume and its wave are both non-zero and its volume is not -2.
// Among those the larger volume wins, and on a tie the higher slot. Each voice gets its own wave
// so that the output pattern names the winner.
TEST(RenderVoiceChoice, TheLoudestNonSilentVoiceInTheHighestSlotSounds)
{
    struct ChoiceCase {
        const char* name;
        const char* volume3;
        const char* wave3;
        const char* volume10;
        int32_t pattern; // the winner's wave: 1 for slot 3, 2 for slot 10, 0 for none
    };
    // The wave text 16 stands in for a wave of 0 in the sixth case, so even volume 9 loses there
    // to volume 1.
    const ChoiceCase cases[] = {
        {"equal volumes: the higher slot", "5", "1", "5", 2},
        {"louder lower slot", "6", "1", "5", 1},
        {"-1 beats -2", "-1", "1", "-2", 1},
        {"-2 alone never sounds", "-2", "1", "0", 0},
        {"0 never qualifies, -1 does", "0", "1", "-1", 2},
        {"a wave of 0 never qualifies", "9", "16", "1", 2},
        {"both -1: the higher slot", "-1", "1", "-1", 2},
    };
    for (const ChoiceCase& c : cases) {
        SCOPED_TRACE(c.name);
        EffectFixture f;
        tickEverySample(f.fx());
        setProgramTexts(f.fx(), 1, c.volume3, "0", "0", c.wave3);
        setProgramTexts(f.fx(), 2, c.volume10, "0", "0", "2");
        // Fill slots 0..10 from channel 2, free 3 and 10, place the two voices there (channel
        // 0 in slot 3, channel 1 in slot 10), then free the fillers.
        f.fx().bank.channelProgram[0].store(1);
        f.fx().bank.channelProgram[1].store(2);
        // Events are applied directly and not through the queue, so no sample is rendered and no
        // tick runs while the slots are being arranged. A note takes the lowest free slot, which
        // puts filler key k in slot k.
        for (int k = 0; k <= 10; ++k) f.fx().applyEvent({0, 0, 2, k, 100, 0, 0, 0.0f});
        f.fx().releaseNote(2, 3);
        f.fx().releaseNote(2, 10);
        f.fx().applyEvent({0, 0, 0, 69, 100, 0, 0, 0.0f});
        f.fx().applyEvent({0, 0, 1, 69, 100, 0, 0, 0.0f});
        // The case means nothing unless the two voices sit exactly here, so a different slot
        // choice stops the test.
        ASSERT_EQ(f.fx().voices[3].channel, 0);
        ASSERT_EQ(f.fx().voices[10].channel, 1);
        // Runs over keys 3 and 10 as well, although those fillers are already gone; the two test
        // voices are on other channels and stay.
        for (int k = 0; k <= 10; ++k) f.fx().releaseNote(2, k);
        ASSERT_EQ(usedVoices(f.fx()), 2);
        render(f.fx(), 1);
        EXPECT_EQ(f.fx().output.pattern, c.pattern);
        EXPECT_EQ(f.fx().output.period, c.pattern != 0 ? 142 : 0);
    }
}

// 44100 / 60 is 735 samples to a tick, but the phase is a float sum of rounded steps and is still
// just short of 1 after 735 of them. The tick therefore falls on the next sample.
TEST(RenderClock, TheFirstTickComesAtThe736thSampleAt44100HzAnd60Ticks)
{
    EffectFixture f;
    play(f.fx(), 0, 69);
    const std::vector<float> before = renderSingly(f.fx(), 735);
    // 2711 is the period the output starts with, so it shows that no tick has written one yet.
    EXPECT_EQ(f.fx().output.period, 2711) << "no tick yet";
    EXPECT_EQ(f.fx().voices[0].volume, 0);
    for (float s : before) ASSERT_EQ(s, 0.0f) << "the empty register sounds nothing";
    render(f.fx(), 1);
    EXPECT_EQ(f.fx().output.period, 142);
    EXPECT_EQ(f.fx().voices[0].volume, 4);
}

TEST(RenderClock, ANoteDueAtTheTickSampleIsSteppedInThatTick)
{
    EffectFixture f;
    // Frames count from 0, so frame 735 is the 736th sample, the one with the first tick. The
    // record must be applied before the tick is run, or the voice would wait a whole tick period
    // for its first step.
    play(f.fx(), 0, 69, 735);
    const std::vector<float> s = render(f.fx(), 736);
    EXPECT_EQ(f.fx().voices[0].volume, 4);
    EXPECT_EQ(f.fx().output.period, 142);
    EXPECT_EQ(f.fx().output.shiftRegister, 15) << "loaded in that tick";
    // The counter still runs down what is left of the start period, so no shift yet.
    EXPECT_EQ(s[735], 0.0f);
}

TEST(RenderClock, TickTimesDoNotDependOnBlockSizes)
{
    // The phase lives in the effect, not in the block: the same notes rendered in blocks of
    // different sizes give the same samples.
    auto renderAll = [](const std::vector<int32_t>& blocks) {
        EffectFixture f;
        setProgramTexts(f.fx(), 0, "4 3 2 1 0", "0 7", "| -13", "15 3 9");
        play(f.fx(), 0, 62);
        std::vector<float> all;
        for (int32_t b : blocks) {
            const std::vector<float> part = render(f.fx(), b);
            all.insert(all.end(), part.begin(), part.end());
        }
        return all;
    };
    // Every list adds up to 4000 samples. The second cuts right before and after tick samples; in
    // the third the blocks of 0 and -5 must add no samples and leave the phase alone.
    const std::vector<float> whole = renderAll({4000});
    EXPECT_EQ(renderAll({1000, 1000, 1000, 1000}), whole);
    EXPECT_EQ(renderAll({735, 1, 734, 2, 2528}), whole);
    EXPECT_EQ(renderAll({1, 0, 3998, -5, 1}), whole);
}

// A note at frame 5 of 16 is stepped in samples 5 to 15, which makes 11 ticks. Frames below 0 or
// from 16 on belong to no sample of the block, and their records are dropped.
TEST(RenderRecords, ARecordFiresAtTheSampleOfItsDeltaFrames)
{
    struct FrameCase {
        int32_t frame;
        int32_t ticksStepped; // with one tick per sample in a block of 16
    };
    const FrameCase cases[] = {{0, 16}, {5, 11}, {15, 1}, {16, -1}, {100, -1}, {-1, -1}};
    for (const FrameCase& c : cases) {
        SCOPED_TRACE(c.frame);
        EffectFixture f;
        tickEverySample(f.fx());
        // Seventeen volumes, one more than the block has ticks, so the position can count all 16
        // without reaching the end of the text.
        setProgramTexts(f.fx(), 0, "1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 16 17", "0", "0", "15");
        play(f.fx(), 0, 60, c.frame);
        render(f.fx(), 16);
        EXPECT_TRUE(f.fx().eventQueue.empty());
        if (c.ticksStepped < 0) {
            EXPECT_EQ(usedVoices(f.fx()), 0) << "a record outside the block never fires";
            // A record wrongly carried over from frame 16 would fire in this block.
            render(f.fx(), 16);
            EXPECT_EQ(usedVoices(f.fx()), 0) << "and is not kept for the next block";
        } else {
            EXPECT_EQ(f.fx().voices[0].volumePos, c.ticksStepped);
        }
    }
}

TEST(RenderRecords, RecordsFireInFrameOrderThenQueueOrder)
{
    struct Msg {
        int32_t frame;
        int status, d1;
    };
    // In queue order, deliberately unsorted and with frames beyond one radix digit.
    const std::vector<Msg> unsorted = {
        {300, 0xC0, 3},  {300, 0x90, 60}, {2, 0x91, 61},  {256, 0xC1, 7}, {257, 0x91, 62},
        {511, 0x92, 63}, {512, 0x92, 64}, {-4, 0x92, 65}, {300, 0xC0, 4}, {1, 0xC2, 9},
    };
    std::vector<Msg> sortedCopy = unsorted;
    const std::vector<Msg>& sorted = sortedCopy;
    // The sort has to be stable: three records share frame 300 and their queue order decides which
    // program the note hears.
    std::stable_sort(sortedCopy.begin(), sortedCopy.end(),
                     [](const Msg& a, const Msg& b) { return a.frame < b.frame; });
    for (const std::vector<Msg>* order : {&unsorted, &sorted}) {
        SCOPED_TRACE(order == &unsorted ? "unsorted" : "sorted");
        EffectFixture f;
        MidiList list;
        for (const Msg& m : *order) list.add(m.frame, m.status, m.d1, 100);
        send(f.fx(), list);
        render(f.fx(), 512);
        struct Slot {
            int channel, key, program;
        };
        // Slots fill in firing order. Channel 1's first note comes at frame 2, before its program
        // change at 256, so it has program 0; the note at 257 has 7. At frame 300 the note falls
        // between changes to 3 and 4 and takes 3. Frames 512 and -4 lie outside the block.
        const Slot want[] = {{1, 61, 0}, {1, 62, 7}, {0, 60, 3}, {2, 63, 9}};
        ASSERT_EQ(usedVoices(f.fx()), 4);
        for (int i = 0; i < 4; ++i) {
            SCOPED_TRACE(i);
            const Voice& v = f.fx().voices[i];
            EXPECT_EQ(v.channel, want[i].channel);
            EXPECT_EQ(v.key, want[i].key);
            // Comparing the address of the envelope tells which program the voice took when it
            // started.
            EXPECT_EQ(v.volumeEnvelope(), &f.fx().bank.envelopes[want[i].program][kVolume]);
        }
        // The second change at frame 300 comes after the note, yet it still reaches the channel.
        EXPECT_EQ(f.fx().bank.channelProgram[0].load(), 4);
    }
}

TEST(RenderRecords, QueuesOfEveryShortLengthFireInFrameThenQueueOrder)
{
    // Lengths on both sides of the short queue's sort (up to 32 records, four or eight at a
    // time) and frames with many ties, unsorted or sorted, and with records outside the block
    // among them (the short queue's first pass keeps the due ones without a branch). Each note
    // takes the lowest free slot, so the slots show the order.
    enum class Frames { kTies, kSorted, kFallingAcrossOutside };
    struct Layout {
        const char* name;
        Frames frames;
        bool outside; // every third record outside the block
    };
    const Layout layouts[] = {
        {"unsorted", Frames::kTies, false},
        {"unsorted, some outside", Frames::kTies, true},
        {"sorted, some outside", Frames::kSorted, true},
        {"falling only across records outside", Frames::kFallingAcrossOutside, true},
    };
    const int outsideFrames[] = {512, -1, 513, 100000};
    // Gives record i of n its frame. With n = 3 the ties layout yields 301, 0 and 200; the sorted
    // one yields pairs such as 0, 0, 10, 10.
    const auto frameOf = [&outsideFrames](const Layout& layout, int n, int i) {
        if (layout.outside && i % 3 == 1) return outsideFrames[i % 4];
        switch (layout.frames) {
        case Frames::kSorted:
            return i / 2 * 10;
        case Frames::kFallingAcrossOutside:
            // Records 0 and 2 get 100 and 95 with an outside record between them, and 3 and 5 get
            // 130 and 125. The frames fall only from one due record to the next due one, so a
            // check of direct neighbours that skips the outside ones would miss it.
            return 100 + (i % 3 == 2 ? (i - 2) * 10 - 5 : i * 10);
        default:
            return (i * 7 + n) % 5 * 100 + (i % 3 == 0 ? 1 : 0);
        }
    };
    for (const Layout& layout : layouts) {
        for (int n = 1; n <= 40; ++n) {
            SCOPED_TRACE(testing::Message() << layout.name << ", " << n << " records");
            EffectFixture f;
            // A block before leaves eight low keys where the next one's short queue pads its
            // lanes: they must not count (program changes on another channel, unsorted).
            MidiList before;
            // Frames 7 down to 0, so this queue has to be sorted as well.
            for (int i = 0; i < 8; ++i) before.add(7 - i, 0xC1, i, 0);
            send(f.fx(), before);
            render(f.fx(), 512);
            MidiList list;
            std::vector<std::pair<int, int>> records; // frame, key
            for (int i = 0; i < n; ++i) {
                const int frame = frameOf(layout, n, i);
                // Each record has its own key, so the key found in a slot identifies the record
                // that fired.
                list.noteOn(frame, 0, 20 + i);
                // The expected list keeps just the frames inside the block of 512, in queue order;
                // the stable sort below then breaks ties the way the renderer must.
                if (frame >= 0 && frame < 512) records.emplace_back(frame, 20 + i);
            }
            send(f.fx(), list);
            render(f.fx(), 512);
            std::stable_sort(records.begin(), records.end(),
                             [](const auto& a, const auto& b) { return a.first < b.first; });
            ASSERT_EQ(usedVoices(f.fx()), int(records.size()));
            for (size_t i = 0; i < records.size(); ++i)
                EXPECT_EQ(f.fx().voices[i].key, records[i].second) << i;
        }
    }
}

// At an equal frame the queue order decides: channel 0 changes its program before its note and
// gets 6, while channel 1 changes after its note, which keeps program 0.
TEST(RenderRecords, AProgramChangeBeforeANoteAtTheSameFrameIsHeardByIt)
{
    EffectFixture f;
    MidiList list;
    list.program(20, 0, 6).noteOn(20, 0, 60).noteOn(20, 1, 60).program(20, 1, 5);
    send(f.fx(), list);
    render(f.fx(), 64);
    EXPECT_EQ(f.fx().voices[0].volumeEnvelope(), &f.fx().bank.envelopes[6][kVolume]);
    EXPECT_EQ(f.fx().voices[1].volumeEnvelope(), &f.fx().bank.envelopes[0][kVolume]);
}

TEST(RenderRecords, AnEmptyBlockStillEmptiesTheQueueAndSyncs)
{
    for (int32_t frames : {0, -3}) {
        SCOPED_TRACE(frames);
        EffectFixture f;
        render(f.fx(), 64); // the constructor's pending refresh
        // Counted after the first render, so the refresh still due from construction is not taken
        // for one caused by the records.
        const int calls = f.host.updateDisplayCalls.load();
        MidiList list;
        list.noteOn(0, 0, 60).program(0, 3, 5);
        send(f.fx(), list);
        // The block has no sample at all, so even the records due at frame 0 are discarded and not
        // applied.
        render(f.fx(), frames);
        EXPECT_TRUE(f.fx().eventQueue.empty());
        EXPECT_EQ(usedVoices(f.fx()), 0);
        EXPECT_EQ(f.host.updateDisplayCalls.load(), calls) << "nothing applied, nothing shown";
    }
}

TEST(RenderRecords, AMidiProgramChangeIsShownAfterTheBlockOnce)
{
    EffectFixture f;
    render(f.fx(), 16);
    const int calls = f.host.updateDisplayCalls.load();
    MidiList list;
    list.program(3, 7, 9);
    send(f.fx(), list);
    render(f.fx(), 16);
    EXPECT_EQ(f.host.updateDisplayCalls.load(), calls + 1);
    // A further block without records must not refresh the display again, so the request has to be
    // cleared once it is served.
    render(f.fx(), 16);
    EXPECT_EQ(f.host.updateDisplayCalls.load(), calls + 1);
}

TEST(RenderOutput, Key69IsA440HzSquareWaveBetweenZeroAndTheGain)
{
    EffectFixture f;
    play(f.fx(), 0, 69);
    render(f.fx(), 736); // up to and including the first tick
    // One second of sound, so the rises counted below are close to the frequency in hertz.
    const std::vector<float> s = render(f.fx(), 44100);
    int high = 0, low = 0, between = 0, rises = 0;
    size_t firstRise = 0, lastRise = 0;
    double sum = 0.0;
    for (size_t i = 0; i < s.size(); ++i) {
        ASSERT_GE(s[i], 0.0f);
        ASSERT_LE(s[i], 0.5f);
        high += s[i] == 0.5f;
        low += s[i] == 0.0f;
        between += s[i] > 0.0f && s[i] < 0.5f;
        // Counts upward crossings of 0.25, half the gain, so an in-between sample on an edge does
        // not count as a second rise.
        if (i > 0 && s[i - 1] < 0.25f && s[i] >= 0.25f) {
            if (rises == 0) firstRise = i;
            lastRise = i;
            ++rises;
        }
        sum += s[i];
    }
    EXPECT_GT(high, 10000);
    EXPECT_GT(low, 10000);
    EXPECT_GT(between, 400) << "level changes inside a sample give in-between values";
    // The counter still runs down what is left of the start period 2711 before the first shift.
    ASSERT_GT(rises, 400);
    // Between the first and the last rise lie rises - 1 whole waves. Measuring from rise to rise
    // leaves out the silent start and the unfinished wave at the end.
    const double hz = double(rises - 1) * 44100.0 / double(lastRise - firstRise);
    EXPECT_NEAR(hz, 62500.0 / 142.0, 0.2);
    EXPECT_NEAR(sum / double(s.size()), 0.25, 0.002) << "pattern 15: half of each rotation high";
}

TEST(RenderOutput, TheOutputFreezesAtItsLastLevelWhenTheLastVoiceEnds)
{
    // Different keys stop their waves at different points, so the frozen level need not be the
    // same for each.
    for (int key : {69, 71, 66, 80}) {
        SCOPED_TRACE(key);
        EffectFixture f;
        setProgramTexts(f.fx(), 0, "4*10 0", "0", "0", "15");
        play(f.fx(), 0, key);
        // Ten ticks at volume 4 and an eleventh at 0 end the voice. Twelve tick periods and ten
        // spare samples cover that, even with ticks that come a sample late.
        render(f.fx(), 735 * 12 + 10);
        EXPECT_EQ(usedVoices(f.fx()), 0);
        EXPECT_EQ(f.fx().output.period, 0);
        const std::vector<float> s = render(f.fx(), 2000);
        // The last output bit alone sets the held level: the gain of 0.5 or nothing. Silence here
        // means a constant value, which is not necessarily 0.
        const float level = f.fx().output.outputBit != 0 ? 0.5f : 0.0f;
        for (float v : s) ASSERT_EQ(v, level);
    }
}

TEST(RenderOutput, OnlyAChangedPatternReloadsTheRegisterAndTheCounterIsKept)
{
    EffectFixture f;
    tickEverySample(f.fx());
    setProgramTexts(f.fx(), 0, "4", "0", "0", "15 15 3 3");
    play(f.fx(), 0, 127); // period 4: a few shifts in every sample
    // The pattern to be loaded at each tick, or -1 for no reload. The second 15 and the later 3s
    // repeat the last pattern, so the register must go on rotating undisturbed.
    const int32_t reloadAt[] = {15, -1, 3, -1, -1};
    for (int t = 0; t < 5; ++t) {
        SCOPED_TRACE(t);
        // Copies the output stage before the sample, makes the changes this tick should cause and
        // lets the reference function advance the copy. The counter is not reset in the copy, so a
        // reload that restarted it would show up in the comparison.
        ShiftRegisterOutput expected = f.fx().output;
        if (reloadAt[t] >= 0) {
            expected.shiftRegister = reloadAt[t];
            expected.lastPattern = reloadAt[t];
        }
        expected.period = 4;
        const float sample = renderSampleReference(expected, 44100, 0.5f);
        EXPECT_EQ(render(f.fx(), 1)[0], sample);
        EXPECT_EQ(f.fx().output.shiftRegister, expected.shiftRegister);
        EXPECT_EQ(f.fx().output.counter, expected.counter);
        EXPECT_EQ(f.fx().output.outputBit, expected.outputBit);
    }
}

// Both stages must agree bit for bit, through overlapping notes, a release, changing waves and a
// gain changed between two blocks.
TEST(RenderOutput, TheReferenceStageGivesTheSameSamples)
{
    auto run = [](bool reference) {
        EffectFixture f;
        VelnorTestAccess::setReferenceOutputStage(f.fx(), reference);
        setProgramTexts(f.fx(), 0, "4 4 3 | 2 0", "0 12 7", "| 5", "15 7 1 9");
        MidiList list;
        list.noteOn(100, 0, 50).noteOn(3000, 1, 70).noteOff(9000, 0, 50);
        send(f.fx(), list);
        std::vector<float> all = render(f.fx(), 10000);
        f.fx().outputGain.store(0.3f);
        const std::vector<float> more = render(f.fx(), 5000);
        all.insert(all.end(), more.begin(), more.end());
        return all;
    };
    EXPECT_EQ(run(false), run(true));
}

TEST(RenderLogFeed, TicksReachTheLogOnlyWhileLoggingAndCapturing)
{
    struct FeedCase {
        const char* name;
        uint8_t logging, acMode, captureOn;
        bool fed;
    };
    // Logging is needed in every case, and with AC mode on, capture as well. Capture without
    // logging feeds nothing.
    const FeedCase cases[] = {
        {"not logging", 0, 0, 0, false},
        {"logging", 1, 0, 0, true},
        {"AC without capture", 1, 1, 0, false},
        {"AC capturing", 1, 1, 1, true},
        {"capture without logging", 0, 1, 1, false},
    };
    for (const FeedCase& c : cases) {
        SCOPED_TRACE(c.name);
        EffectFixture f;
        tickEverySample(f.fx());
        f.fx().logging.store(c.logging);
        f.fx().acMode.store(c.acMode);
        f.fx().captureOn.store(c.captureOn);
        play(f.fx(), 0, 58);
        // Key 58 has period 268, which Standard clamps to 0. Zeros in the log fields therefore
        // show that the values are taken after the clamp.
        f.fx().expandedRange.store(0); // the clamped values are fed
        render(f.fx(), 3);
        if (c.fed) {
            EXPECT_EQ(f.fx().logLastPeriod, 0);
            EXPECT_EQ(f.fx().logLastPattern, 0);
            // One tick per sample makes three ticks of the same values, and the count covers them
            // all.
            EXPECT_EQ(f.fx().logCount, 3);
        } else {
            // -1 can be no real period, so it shows that no tick has reached the log.
            EXPECT_EQ(f.fx().logLastPeriod, -1);
            EXPECT_EQ(f.fx().logCount, 0);
        }
        f.fx().logging.store(0); // no file was opened
    }
}

TEST(RenderBounds, UnboundedTickRatesNeitherHangNorPoisonTheClock)
{
    struct RateCase {
        const char* name;
        float tickRate;
        bool ticks; // whether the first block ticks at all
    };
    const RateCase cases[] = {
        {"infinite", kInf, false},     {"NaN", kNaN, false},
        {"negative", -60.0f, false},   {"zero", 0.0f, false},
        {"-infinite", -kInf, false},   {"huge", 1e30f, true},
        {"above the cap", 1e8f, true}, {"largest float", 3.4e38f, true},
    };
    for (const RateCase& c : cases) {
        SCOPED_TRACE(c.name);
        EffectFixture f;
        // The looped -1 lowers the pitch offset by one at each tick, which turns the offset into a
        // tick counter.
        setProgramTexts(f.fx(), 0, "4", "0", "| -1", "15");
        play(f.fx(), 0, 69);
        f.fx().tickRate.store(c.tickRate);
        for (float s : render(f.fx(), 256)) ASSERT_TRUE(std::isfinite(s));
        const float offset = f.fx().voices[0].pitchOffset;
        EXPECT_EQ(offset != 0.0f, c.ticks);
        // The phase has to stay finite and in [0, 1). It outlives the block, so a NaN stored here
        // would stop every later tick, even at a sane rate.
        EXPECT_TRUE(std::isfinite(f.fx().output.tickPhase));
        EXPECT_GE(f.fx().output.tickPhase, 0.0f);
        EXPECT_LT(f.fx().output.tickPhase, 1.0f);

        // A sane rate afterwards ticks on schedule again: one tick per sample.
        f.fx().tickRate.store(44100.0f);
        render(f.fx(), 3);
        // Three samples at one tick each take the offset down by exactly 3, whatever phase was
        // left over.
        EXPECT_EQ(f.fx().voices[0].pitchOffset, offset - 3.0f);
    }
}

TEST(RenderBounds, TickRatesAboveTheSampleRateTickOncePerSampleAndSlowerOnesRunAsWritten)
{
    // Ticks counted by the plain float loop, with no bound: what every rate up to the sample
    // rate must keep giving.
    auto unboundedTicks = [](float rate, float tickRate, float phase, int frames) {
        // The order of the divisions matters: another form could round differently and move a tick
        // to a neighbouring sample.
        const float increment = 1.0f / (rate / tickRate);
        int ticks = 0;
        for (int n = 0; n < frames; ++n) {
            phase = phase + increment;
            // A loop and not a single test, since one sample can be due two ticks. From phase 1 -
            // 2^-24 an increment of 1 rounds to 2.0, which gives two ticks in the first sample and
            // 301 in all.
            while (phase >= 1.0f) {
                phase = phase - 1.0f;
                ++ticks;
            }
        }
        return ticks;
    };
    struct BoundCase {
        const char* name;
        // The rate the fake host reports, which the effect uses for the block.
        intptr_t rate;
        float tickRate;
        float startPhase;
        int expectedTicks; // -1: as the unbounded loop gives
    };
    // Also the tick count expected above the sample rate, where the bound allows one tick per
    // sample.
    const int kFrames = 300;
    const BoundCase cases[] = {
        {"at the sample rate", 44100, 44100.0f, 0.0f, -1},
        {"at the sample rate, the sum rounding to 2.0", 44100, 44100.0f, 1.0f - 0x1p-24f, -1},
        {"just below the sample rate", 44100, 44099.996f, 0.5f, -1},
        {"at a low sample rate", 8000, 8000.0f, 0.25f, -1},
        {"the factory rate", 44100, 60.0f, 0.0f, -1},
        {"a fast musical rate", 1000, 999.0f, 0.0f, -1},
        {"just above the sample rate", 44100, 44100.004f, 0.0f, kFrames},
        {"32 ticks per sample asked", 44100, 44100.0f * 32.0f, 0.0f, kFrames},
        {"1e9", 44100, 1e9f, 0.0f, kFrames},
        {"above a low sample rate", 1000, 44100.0f, 0.0f, kFrames},
    };
    for (const BoundCase& c : cases) {
        SCOPED_TRACE(c.name);
        EffectFixture f;
        f.host.sampleRate.store(c.rate);
        // A thousand volume steps are far more than the ticks of 300 samples, so the position
        // counts them without looping back.
        setProgramTexts(f.fx(), 0, "| 1*1000 0", "0", "0", "15");
        play(f.fx(), 0, 69);
        // Set before the render call, so that its first increment is added to exactly this phase.
        f.fx().output.tickPhase = c.startPhase;
        f.fx().tickRate.store(c.tickRate);
        render(f.fx(), kFrames);
        const int expected = c.expectedTicks >= 0
                                 ? c.expectedTicks
                                 : unboundedTicks(float(c.rate), c.tickRate, c.startPhase, kFrames);
        EXPECT_EQ(f.fx().voices[0].volumePos, expected);
    }
}

TEST(RenderBounds, ANonFiniteGainIsSilenceAndAFiniteOneIsUsedAtOnce)
{
    const float gains[] = {kNaN, kInf, -kInf};
    for (float gain : gains) {
        SCOPED_TRACE(gain);
        EffectFixture f;
        play(f.fx(), 0, 69);
        // Goes past the first tick at sample 736, so the voice is already playing when the gain
        // turns bad.
        render(f.fx(), 800);
        f.fx().outputGain.store(gain);
        for (float s : render(f.fx(), 2000)) ASSERT_EQ(s, 0.0f);
        // A negative gain is finite and therefore used as it is: the wave now runs between 0 and
        // -1. The flag makes sure that some sample really left 0, because plain silence would pass
        // the range check as well.
        f.fx().outputGain.store(-1.0f);
        bool sawNegative = false;
        for (float s : render(f.fx(), 2000)) {
            ASSERT_TRUE(s <= 0.0f && s >= -1.0f);
            sawNegative = sawNegative || s < 0.0f;
        }
        EXPECT_TRUE(sawNegative);
    }
}

TEST(RenderBounds, OddSampleRatesKeepEverySampleDefined)
{
    struct SampleRateCase {
        const char* name;
        // An answer of 0 counts as no answer, and the rate given to setSampleRate applies. Any
        // other value here takes its place.
        intptr_t hostAnswer;
        float setRate; // used when the host does not answer
    };
    const SampleRateCase cases[] = {
        {"host answers 0: the last rate stays", 0, 44100.0f},
        {"below one sample per second", 0, 0.25f},
        {"NaN set by the host", 0, kNaN},
        {"infinite set by the host", 0, kInf},
        {"above the 500 kHz clock", 2000000, 44100.0f},
        {"exactly the clock", 500000, 44100.0f},
        {"one Hz", 1, 44100.0f},
    };
    for (const SampleRateCase& c : cases) {
        SCOPED_TRACE(c.name);
        EffectFixture f;
        f.host.sampleRate.store(c.hostAnswer);
        f.fx().setSampleRate(c.setRate);
        play(f.fx(), 0, 69);
        for (float s : render(f.fx(), 64)) {
            ASSERT_TRUE(std::isfinite(s));
            // The default gain is 0.5, so no rate, however odd, may push a sample outside 0 to
            // 0.5.
            ASSERT_TRUE(s >= 0.0f && s <= 0.5f);
        }
    }
}
