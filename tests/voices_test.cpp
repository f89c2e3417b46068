// The voice pool: slot search, Multi mode, the per-tick envelope step and the ending rule.
#include "tests/engine/midi.h"
#include "tests/fake_host.h"
#include "tests/velnor_test_access.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

// A note record covers both directions: velocity 0 makes it a note off, so tests pass 0 as the
// third argument to release a key and leave the default 100 to start one.
QueuedEvent note(int32_t channel, int32_t key, int32_t velocity = 100)
{
    // Value initialization gives the fields not assigned below a defined value, so a record does
    // not carry stack garbage into applyEvent.
    QueuedEvent e{};
    e.kind = QueuedEvent::kNote;
    e.channel = channel;
    e.key = key;
    e.velocity = velocity;
    return e;
}

QueuedEvent programChange(int32_t channel, int32_t program)
{
    QueuedEvent e{};
    e.kind = QueuedEvent::kProgramChange;
    e.channel = channel;
    e.program = program;
    return e;
}

// All notes off travels as an ordinary note record with key -1 and velocity 0. The channel is
// filled in although the effect frees the voices of every channel.
QueuedEvent allNotesOff(int32_t channel)
{
    return note(channel, -1, 0);
}

// One effect whose ticks come one per sample, so tick(n) runs exactly n ticks.
struct Pool : EffectFixture {
    Pool() { tickEverySample(fx()); }
    void tick(int n = 1) { render(fx(), n); }
    // Returns a reference into the effect's own array, so tests can also place voices by hand. A
    // voice written this way must be entered in voiceIndex too, or the index and the slots
    // disagree.
    Voice& slot(int i) { return fx().voices[i]; }
    // Tests compare this address with the pointer a voice holds. Equality shows which program the
    // voice was started with, even when two programs have the same text.
    const PublishedEnvelope* volumeOf(int program)
    {
        return &fx().bank.envelopes[program][kVolume];
    }
};

} // namespace

TEST(VoicePool, HeldNotesFillAllSlotsAndTheNextIsDropped)
{
    Pool p;
    // Channels 0 to 7 get 16 keys each, and as free slots are taken from the lowest up, slot i
    // holds key i. Slot 40, for example, is channel 40 / 16 = 2.
    for (int i = 0; i < 128; ++i) p.fx().applyEvent(note(i / 16, i));
    ASSERT_EQ(usedVoices(p.fx()), 128);
    for (int i = 0; i < 128; ++i) EXPECT_EQ(p.slot(i).key, i);

    p.fx().applyEvent(note(15, 0)); // key 0 only sounds on channel 0: no match, no free slot
    EXPECT_EQ(usedVoices(p.fx()), 128);
    for (int i = 0; i < 128; ++i) EXPECT_EQ(p.slot(i).key, i) << "no voice was stolen";

    p.fx().applyEvent(note(2, 40, 0)); // slot 40 (channel 2, key 40) is freed
    // The slot stays empty after the release: the note dropped above was not queued, and has to be
    // sent again to sound.
    EXPECT_EQ(p.slot(40).note, -1);
    p.fx().applyEvent(note(15, 0));
    EXPECT_EQ(p.slot(40).channel, 15);
    EXPECT_EQ(p.slot(40).key, 0);
    EXPECT_EQ(usedVoices(p.fx()), 128);
}

// A note on that finds its own note on the channel reuses that slot and starts over: program,
// positions and current values are all reset, while the neighbouring voice is left alone.
TEST(VoicePool, ARepeatedKeyRestartsItsOwnSlot)
{
    Pool p;
    setProgramTexts(p.fx(), 0, "1 2 3", "0", "| -100", "15");
    p.fx().applyEvent(note(0, 50));
    p.fx().applyEvent(note(0, 60));
    p.tick(3);
    ASSERT_EQ(p.slot(1).volume, 3);
    // Pitch steps add up. The loop over the single step -100 runs once per tick, so three ticks
    // give -300.
    ASSERT_EQ(p.slot(1).pitchOffset, -300.0f);

    p.fx().applyEvent(programChange(0, 1)); // the restart reads the program again
    p.fx().applyEvent(note(0, 60));
    // Key 50 took slot 0, so key 60 is in slot 1. No tick runs between the restart and these
    // checks, so the zeros come from the note on itself and not from a first envelope step.
    const Voice& v = p.slot(1);
    EXPECT_EQ(usedVoices(p.fx()), 2);
    EXPECT_EQ(v.volumeEnvelope(), p.volumeOf(1));
    EXPECT_EQ(v.volumePos, 0);
    EXPECT_EQ(v.arpPos, 0);
    EXPECT_EQ(v.pitchPos, 0);
    EXPECT_EQ(v.wavePos, 0);
    EXPECT_EQ(v.volume, 0);
    EXPECT_EQ(v.wave, 0);
    EXPECT_EQ(v.pitchOffset, 0.0f);
    EXPECT_EQ(p.slot(0).volumeEnvelope(), p.volumeOf(0)) << "the other voice keeps its program";
}

// Both the slot search and the release compare the channel as well as the key, so the note off on
// channel 1 must leave channel 0's voice sounding.
TEST(VoicePool, TheSameKeyOnTwoChannelsTakesTwoSlots)
{
    Pool p;
    p.fx().applyEvent(note(0, 60));
    p.fx().applyEvent(note(1, 60));
    EXPECT_EQ(usedVoices(p.fx()), 2);
    p.fx().applyEvent(note(1, 60, 0));
    EXPECT_EQ(p.slot(0).note, 60);
    EXPECT_EQ(p.slot(1).note, -1);
    p.fx().applyEvent(note(3, 60, 0)); // matches nothing
    EXPECT_EQ(p.slot(0).note, 60);
}

TEST(VoicePool, AllNotesOffOnOneChannelFreesEveryChannel)
{
    Pool p;
    for (int ch = 0; ch < 16; ++ch) p.fx().applyEvent(note(ch, 40 + ch));
    // Values set by hand, so that a reset of the channel's bend state along with its voices would
    // show. Channel 3 is neither the one addressed nor a special one.
    p.fx().bendRange[3] = 7.0f;
    p.fx().channelBend[3] = 1.5f;
    p.fx().applyEvent(allNotesOff(5));
    EXPECT_EQ(usedVoices(p.fx()), 0);
    EXPECT_EQ(p.fx().bendRange[3], 7.0f);
    EXPECT_EQ(p.fx().channelBend[3], 1.5f);
}

TEST(VoicePool, AllNotesOffThroughTheIndexMatchesTheLiteralScan)
{
    // The shipped loop walks the in-use bits and clears the index word by word, however many
    // slots are in use; the straightforward one scans all slots. Both words, every channel, and
    // counts on both sides of 16 (past which a walk over the voices scans all slots).
    struct OffCase {
        const char* name;
        std::vector<int32_t> slots; // in use, on channel slot % 16
    };
    // Builds count slots from first, step apart. range(3, 17, 7) gives 3, 10, ... 115, which
    // crosses from the first 64-bit word into the second.
    const auto range = [](int32_t first, int32_t count, int32_t step) {
        std::vector<int32_t> slots(static_cast<size_t>(count));
        for (int32_t i = 0; i < count; ++i) slots[static_cast<size_t>(i)] = first + i * step;
        return slots;
    };
    const OffCase cases[] = {
        {"none in use", {}},
        {"slot 0", {0}},
        {"slot 127", {127}},
        {"16 over both words", range(0, 16, 8)},
        {"17 over both words", range(3, 17, 7)},
        {"the high word only", range(64, 64, 1)},
        {"all 128", range(0, 128, 1)},
    };
    // Flattens slots and index bits into one vector, so that a single comparison covers them.
    // Freed slots are included with the channel and key left in them, so both loops must also
    // leave the same leftovers.
    const auto stateOf = [](const VELNOR& fx) {
        std::vector<int64_t> fields;
        for (const Voice& v : fx.voices) fields.insert(fields.end(), {v.note, v.channel, v.key});
        for (const uint64_t word : fx.voiceIndex.inUse) fields.push_back(int64_t(word));
        for (const uint64_t(&channel)[2] : fx.voiceIndex.ofChannel)
            for (const uint64_t word : channel) fields.push_back(int64_t(word));
        return fields;
    };
    for (const OffCase& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<int64_t> results[2];
        // The reference loop runs first and fills results[0], the shipped one results[1]. Each
        // gets a fresh pool, so nothing carries over between them.
        for (const bool reference : {true, false}) {
            Pool p;
            VelnorTestAccess::setReferenceRenderLoop(p.fx(), reference);
            for (const int32_t slot : c.slots) {
                // Voices are placed directly because note ons would fill slots from 0 up and could
                // not produce a set such as the high word alone. The fields and the take call must
                // agree. The envelopes stay unset, which is fine here as no tick runs.
                Voice& v = p.slot(slot);
                v.channel = slot % 16;
                v.note = v.key = 30 + slot % 50;
                p.fx().voiceIndex.take(slot, v.channel, v.note, v.key);
            }
            p.fx().applyEvent(allNotesOff(2));
            EXPECT_EQ(usedVoices(p.fx()), 0);
            // Every bit cleared: the next note takes slot 0, and the index holds it alone.
            p.fx().applyEvent(note(15, 64));
            const VoiceIndex& index = p.fx().voiceIndex;
            EXPECT_EQ(index.inUse[0], 1u);
            EXPECT_EQ(index.inUse[1], 0u);
            for (int ch = 0; ch < 16; ++ch) {
                EXPECT_EQ(index.ofChannel[ch][0], ch == 15 ? 1u : 0u) << "channel " << ch;
                EXPECT_EQ(index.ofChannel[ch][1], 0u) << "channel " << ch;
            }
            results[reference ? 0 : 1] = stateOf(p.fx());
        }
        EXPECT_EQ(results[1], results[0]);
    }
}

// The program is the channel's program plus the key's distance from 60, wrapped into 0..127, and
// the voice sounds at note 60 whatever the key.
TEST(VoicePool, MultiModeChoosesTheProgramByKeyAndPlaysNote60)
{
    struct MultiCase {
        int32_t channelProgram, key, expectedProgram;
    };
    // Traced: 10 + 62 - 60 = 12; 0 + 59 - 60 = -1 wraps to 127; 127 + 61 - 60 = 128 wraps to 0; 0
    // + 0 - 60 = -60 wraps to 68; 127 + 127 - 60 = 194 wraps to 66.
    const MultiCase cases[] = {{10, 62, 12}, {10, 60, 10}, {0, 59, 127},
                               {127, 61, 0}, {0, 0, 68},   {127, 127, 66}};
    for (const MultiCase& c : cases) {
        SCOPED_TRACE(testing::Message() << "program " << c.channelProgram << " key " << c.key);
        Pool p;
        p.fx().bank.channelProgram[4].store(c.channelProgram);
        p.fx().multiMode[4].store(1);
        p.fx().applyEvent(note(4, c.key));
        const Voice& v = p.slot(0);
        EXPECT_EQ(v.note, 60);
        // The original key has to be kept beside note 60, since the note off is matched against
        // it.
        EXPECT_EQ(v.key, c.key);
        EXPECT_EQ(v.volumeEnvelope(), p.volumeOf(c.expectedProgram));
        EXPECT_EQ(v.arpEnvelope(), &p.fx().bank.envelopes[c.expectedProgram][kArp]);
        EXPECT_EQ(v.pitchEnvelope(), &p.fx().bank.envelopes[c.expectedProgram][kPitch]);
        EXPECT_EQ(v.waveEnvelope(), &p.fx().bank.envelopes[c.expectedProgram][kWave]);
    }
}

// The slot search compares the incoming key with a voice's note, while the release compares it
// with the voice's key. In Multi mode the two differ, as each voice has note 60, which gives the
// asymmetry traced here.
TEST(VoicePool, MultiModeSlotsMatchNote60ButReleaseByKey)
{
    Pool p;
    p.fx().multiMode[0].store(1);
    p.fx().applyEvent(note(0, 62));
    p.fx().applyEvent(note(0, 64));
    ASSERT_EQ(usedVoices(p.fx()), 2);
    EXPECT_EQ(p.slot(0).note, 60);
    EXPECT_EQ(p.slot(1).note, 60);

    p.fx().applyEvent(note(0, 62, 0));
    EXPECT_EQ(p.slot(0).note, -1);
    EXPECT_EQ(p.slot(1).note, 60);

    p.fx().applyEvent(note(0, 62)); // slot 0 is free again; 62 finds no voice at note 62
    EXPECT_EQ(p.slot(0).key, 62);
    p.fx().applyEvent(note(0, 60)); // restarts the lowest slot at note 60
    EXPECT_EQ(p.slot(0).key, 60);
    // Key 60 maps to the channel's own program 0, where key 62 had chosen program 2, so the
    // restart has picked the program again.
    EXPECT_EQ(p.slot(0).volumeEnvelope(), p.volumeOf(0));
    EXPECT_EQ(usedVoices(p.fx()), 2);
    p.fx().applyEvent(note(0, 64)); // a second 64 without note off: no voice is at note 64
    EXPECT_EQ(p.slot(2).key, 64);
    EXPECT_EQ(usedVoices(p.fx()), 3);

    // A fresh pool, so that the two voices counted are both from key 62. Neither note on matches a
    // voice, as they sit at note 60, but the release finds key 62 in both slots.
    Pool q;
    q.fx().multiMode[0].store(1);
    q.fx().applyEvent(note(0, 62));
    q.fx().applyEvent(note(0, 62));
    EXPECT_EQ(usedVoices(q.fx()), 2) << "a repeated key other than 60 takes a new slot";
    q.fx().applyEvent(note(0, 62, 0));
    EXPECT_EQ(usedVoices(q.fx()), 0) << "its note off frees both";
}

// An absolute step (#64) overwrites the voice's note but not its key. A later note on is therefore
// matched against the moved note, and a note off against the key first pressed.
TEST(VoicePool, AnAbsoluteArpStepMovesTheNoteForSlotSearchButNotForRelease)
{
    enum Then { kNoteOn64, kNoteOn60, kNoteOff60 };
    struct ArpCase {
        const char* name;
        Then then;
        int used;
        // Checked only when a voice remains; in the note off case it has no effect.
        int slot0Key;
    };
    const ArpCase cases[] = {
        {"note on of the new note restarts it", kNoteOn64, 1, 64},
        {"note on of the old key takes a new slot", kNoteOn60, 2, 60},
        {"note off of the old key still frees it", kNoteOff60, 0, 60},
    };
    for (const ArpCase& c : cases) {
        SCOPED_TRACE(c.name);
        Pool p;
        setProgramTexts(p.fx(), 0, "4", "#64 7", "0", "15");
        p.fx().applyEvent(note(0, 60));
        // One tick plays the first Arp step, #64. The relative step 7 is not reached, so the
        // offset is still 0.
        p.tick();
        ASSERT_EQ(p.slot(0).note, 64);
        ASSERT_EQ(p.slot(0).arpOffset, 0);
        if (c.then == kNoteOn64) p.fx().applyEvent(note(0, 64));
        if (c.then == kNoteOn60) p.fx().applyEvent(note(0, 60));
        if (c.then == kNoteOff60) p.fx().applyEvent(note(0, 60, 0));
        EXPECT_EQ(usedVoices(p.fx()), c.used);
        if (c.used > 0) {
            EXPECT_EQ(p.slot(0).key, c.slot0Key);
        }
    }
}

TEST(VoicePool, ArpStepsSetTheNoteOrOffsetIt)
{
    Pool p;
    setProgramTexts(p.fx(), 0, "4", "#64 -12 #70 3 |", "0", "15");
    p.fx().applyEvent(note(0, 60));
    // An absolute step sets the note and clears the offset; a relative one sets the offset and
    // keeps the note. Offsets replace each other and do not add up. With nothing after the loop
    // mark, the fifth tick stays on the last step, 3.
    const int32_t notes[] = {64, 64, 70, 70, 70};
    const int32_t offsets[] = {0, -12, 0, 3, 3};
    for (int t = 0; t < 5; ++t) {
        SCOPED_TRACE(t);
        p.tick();
        EXPECT_EQ(p.slot(0).note, notes[t]);
        EXPECT_EQ(p.slot(0).arpOffset, offsets[t]);
    }
}

TEST(VoicePool, TheVolumeEnvelopeEndsAVoiceOnlyWhenItRunsOutOnZeroWithoutLoop)
{
    // Marks a freed slot in the table; it must differ from any volume the texts below produce.
    constexpr int kFree = 999;
    struct EndCase {
        const char* volume;
        std::vector<int> perTick; // volume after each tick, kFree once the slot is free
    };
    // A final 0 is still played for one tick, and the slot is freed on the next: "4 4 0" ends on
    // tick 4. A text ending on another value holds it, a loop keeps the voice in use even on a
    // steady 0, and a 0 in the middle is passed over. A negative volume does not end the voice
    // either.
    const EndCase cases[] = {
        {"4 4 0", {4, 4, 0, kFree, kFree}},
        {"4 4", {4, 4, 4, 4, 4, 4}},
        {"| 4 0", {4, 0, 4, 0, 4, 0}},
        {"4 | 0", {4, 0, 0, 0, 0}},
        {"0", {0, kFree}},
        {"4 0 4", {4, 0, 4, 4, 4}},
        {"-1 0", {-1, 0, kFree}},
    };
    for (const EndCase& c : cases) {
        SCOPED_TRACE(c.volume);
        Pool p;
        setProgramTexts(p.fx(), 0, c.volume, "0", "0", "15");
        p.fx().applyEvent(note(0, 60));
        for (size_t t = 0; t < c.perTick.size(); ++t) {
            SCOPED_TRACE(t);
            p.tick();
            const Voice& v = p.slot(0);
            if (c.perTick[t] == kFree) {
                EXPECT_EQ(v.note, -1);
            } else {
                EXPECT_EQ(v.note, 60);
                EXPECT_EQ(v.volume, c.perTick[t]);
            }
        }
    }
}

TEST(VoicePool, WaveStepsKeepTheirLowFourBits)
{
    struct WaveCase {
        const char* wave;
        std::vector<int> perTick;
    };
    // The kept value is step & 15: 17 gives 1, -1 gives 15 in two's complement, and 16, -16, 32768
    // and -32768 give 0. The last text plays 15 3, then loops over 5 7.
    const WaveCase cases[] = {
        {"16", {0, 0}},
        {"17", {1, 1}},
        {"-1", {15, 15}},
        {"-16 32768 -32768", {0, 0, 0}},
        {"15 3 | 5 7", {15, 3, 5, 7, 5}},
    };
    for (const WaveCase& c : cases) {
        SCOPED_TRACE(c.wave);
        Pool p;
        setProgramTexts(p.fx(), 0, "4", "0", "0", c.wave);
        p.fx().applyEvent(note(0, 69));
        for (size_t t = 0; t < c.perTick.size(); ++t) {
            p.tick();
            EXPECT_EQ(p.slot(0).wave, c.perTick[t]) << "tick " << t;
            // A wave of 0 is never chosen: the tick is silent.
            EXPECT_EQ(p.fx().output.pattern, c.perTick[t]) << "tick " << t;
        }
    }
}

// One voice slides on through the loop while a new plain voice is built for each tick as the
// yardstick. After 4 ticks the offset is -3200 cents, so key 100 must sound with the period of key
// 68.
TEST(VoicePool, APitchLoopOnMinus800LowersEightSemitonesPerTick)
{
    Pool slide;
    setProgramTexts(slide.fx(), 0, "4", "0", "| -800", "15");
    slide.fx().applyEvent(note(0, 100));
    for (int t = 1; t <= 4; ++t) {
        SCOPED_TRACE(t);
        slide.tick();
        EXPECT_EQ(slide.slot(0).pitchOffset, -800.0f * float(t));
        // The same period as the plain key eight semitones lower per tick.
        Pool plain;
        plain.fx().applyEvent(note(0, 100 - 8 * t));
        plain.tick();
        EXPECT_EQ(slide.fx().output.period, plain.fx().output.period);
    }
}

// Pitch differs from the other envelopes in that its steps accumulate, so holding the last step
// must not mean adding it again: the third tick stays at -100 and does not reach -150.
TEST(VoicePool, APitchTextWithoutLoopComesToRest)
{
    Pool p;
    setProgramTexts(p.fx(), 0, "4", "0", "-50 -50", "15");
    p.fx().applyEvent(note(0, 60));
    const float expected[] = {-50.0f, -100.0f, -100.0f, -100.0f};
    for (float e : expected) {
        p.tick();
        EXPECT_EQ(p.slot(0).pitchOffset, e);
    }
}

TEST(VoicePool, ProgramChangeAffectsOnlyLaterNotesAndFlagsOnlyRealChanges)
{
    Pool p;
    // The flag must start at 0, or the check after the unchanged program below could not tell a
    // new request from the old one.
    p.fx().syncProgramChanges(); // clears the constructor's pending refresh
    ASSERT_EQ(p.fx().refreshPending.load(), 0);

    p.fx().applyEvent(note(2, 60));
    p.fx().applyEvent(programChange(2, 0)); // already program 0
    EXPECT_EQ(p.fx().refreshPending.load(), 0);

    p.fx().applyEvent(programChange(2, 9));
    EXPECT_EQ(p.fx().bank.channelProgram[2].load(), 9);
    EXPECT_EQ(p.fx().refreshPending.load(), 1);
    // A voice takes its envelopes at note on, so a change of the channel's program does not reach
    // it until it is restarted.
    EXPECT_EQ(p.slot(0).volumeEnvelope(), p.volumeOf(0)) << "the sounding note keeps its program";

    p.fx().applyEvent(note(2, 61));
    EXPECT_EQ(p.slot(1).volumeEnvelope(), p.volumeOf(9));
    EXPECT_EQ(p.fx().bank.channelProgram[0].load(), 0) << "other channels unchanged";
}

// The voice keeps its position, not a copy of the steps, so new text is heard from the next tick
// without a new note.
TEST(VoicePool, ARecompiledEnvelopeContinuesFromTheVoicesPosition)
{
    Pool p;
    setProgramTexts(p.fx(), 0, "1 2 3 4 5 6", "0", "0", "15");
    p.fx().applyEvent(note(0, 60));
    p.tick(2);
    ASSERT_EQ(p.slot(0).volume, 2);

    setProgramTexts(p.fx(), 0, "9 8 7 6 5 4", "0", "0", "15");
    p.tick();
    // Two ticks left the position at 2, and step 2 of the new text, counted from 0, is 7. The
    // position is now 3.
    EXPECT_EQ(p.slot(0).volume, 7);

    // Shorter than the position: compared with the new length, it continues at the loop point.
    setProgramTexts(p.fx(), 0, "5 | 9", "0", "0", "15");
    p.tick();
    // Position 3 is past the new length 2, so play goes on at the loop point, step 1, which is 9,
    // and leaves the position at 2.
    EXPECT_EQ(p.slot(0).volume, 9);
    EXPECT_EQ(p.slot(0).volumePos, 2);
}

// A text that does not compile is dropped as a whole: the valid leading 4 is not played, and the
// voice gets volume 0 for one tick before it ends.
TEST(VoicePool, AFailedEnvelopePlaysItsSingleZeroStep)
{
    Pool p;
    std::strcpy(p.fx().bank.volumeText[0], "4 a");
    p.fx().compileAllPrograms();
    ASSERT_TRUE(p.fx().bank.envelopeError(0, kVolume));
    p.fx().applyEvent(note(0, 60));
    p.tick();
    EXPECT_EQ(p.slot(0).volume, 0);
    p.tick();
    EXPECT_EQ(p.slot(0).note, -1) << "one step 0 without a loop ends the voice";
}

// Channels run from 0 to 15. The two values just outside are tried, as a channel is used to index
// per-channel arrays.
TEST(VoicePool, RecordsOutsideTheirRangesAreIgnored)
{
    Pool p;
    QueuedEvent bad = note(16, 60);
    p.fx().applyEvent(bad);
    bad.channel = -1;
    p.fx().applyEvent(bad);
    EXPECT_EQ(usedVoices(p.fx()), 0);
}

TEST(VoicePool, SlotSearchAndReleaseThroughTheIndexMatchTheLiteralScans)
{
    // The search through the channel's bits against the scans of all slots: matches at each of
    // a channel's first five slots, twice, in both words, or only in another channel's slot
    // (here 63, the last of the first word).
    struct Occupied {
        // Note and key are given separately, so that a case can tell a match by note (note on)
        // from a match by key (note off).
        int32_t slot, channel, note, key;
    };
    struct SearchCase {
        const char* name;
        std::vector<Occupied> slots;
        int32_t key;
    };
    const std::vector<Occupied> otherAt63 = {{63, 1, 70, 70}};
    // In the case with two matches of each sort, the note on for 70 restarts slot 3, the lowest
    // with note 70, while the note off frees slots 6 and 9, whose key is 70.
    const SearchCase cases[] = {
        {"empty channel", {{0, 1, 70, 70}, {2, 2, 70, 70}}, 70},
        {"empty channel, slot 63 another's", otherAt63, 70},
        {"one slot, no match, slot 63 another's", {{5, 0, 50, 50}, {63, 1, 70, 70}}, 70},
        {"match first of two", {{1, 0, 70, 70}, {4, 0, 50, 50}}, 70},
        {"match second of two", {{1, 0, 50, 50}, {4, 0, 70, 70}}, 70},
        {"match third of three",
         {{0, 0, 50, 50}, {1, 2, 70, 70}, {2, 0, 51, 51}, {3, 0, 70, 70}},
         70},
        {"match fourth of four",
         {{0, 0, 50, 50}, {1, 0, 51, 51}, {2, 0, 52, 52}, {62, 0, 70, 70}, {63, 1, 70, 70}},
         70},
        {"own slot 63 matches", {{0, 0, 50, 50}, {63, 0, 70, 70}}, 70},
        {"two matches by note, two by key",
         {{3, 0, 70, 64}, {6, 0, 64, 70}, {8, 0, 70, 64}, {9, 0, 64, 70}},
         70},
        {"no match in four, slot 63 another's",
         {{0, 0, 50, 50}, {1, 0, 51, 51}, {2, 0, 52, 52}, {3, 0, 53, 53}, {63, 1, 70, 70}},
         70},
        {"match fifth of five",
         {{0, 0, 50, 50}, {1, 0, 51, 51}, {2, 0, 52, 52}, {3, 0, 53, 53}, {4, 0, 70, 70}},
         70},
        {"no match in five",
         {{0, 0, 50, 50}, {1, 0, 51, 51}, {2, 0, 52, 52}, {3, 0, 53, 53}, {4, 0, 54, 54}},
         70},
        {"match past 63", {{1, 0, 50, 50}, {64, 0, 70, 70}, {100, 0, 70, 70}}, 70},
        {"low word empty, match past 63", {{64, 0, 50, 50}, {127, 0, 70, 70}}, 70},
    };
    // The envelope is recorded as an offset into the pool's own bank, since the two pools have
    // different addresses. Voices placed by hand have no envelopes and give -1, so a restarted
    // voice stands out by its program.
    const auto slotsOf = [](const VELNOR& fx) {
        std::vector<int64_t> fields;
        for (const Voice& v : fx.voices) {
            fields.insert(fields.end(), {v.note, v.channel, v.key});
            fields.push_back(
                v.envelopes == nullptr ? -1 : v.volumeEnvelope() - &fx.bank.envelopes[0][0]);
        }
        for (const uint64_t word : fx.voiceIndex.inUse) fields.push_back(int64_t(word));
        for (const uint64_t(&channel)[2] : fx.voiceIndex.ofChannel)
            for (const uint64_t word : channel) fields.push_back(int64_t(word));
        return fields;
    };
    for (const SearchCase& c : cases) {
        // Velocity 100 goes through the slot search and 0 through the release, both on channel 0
        // with the same occupied slots.
        for (const int32_t velocity : {100, 0}) {
            SCOPED_TRACE(testing::Message() << c.name << (velocity != 0 ? ", note on" : ", off"));
            std::vector<int64_t> results[2];
            for (const bool reference : {true, false}) {
                Pool p;
                VelnorTestAccess::setReferenceRenderLoop(p.fx(), reference);
                for (const Occupied& o : c.slots) {
                    Voice& v = p.slot(o.slot);
                    v.channel = o.channel;
                    v.note = o.note;
                    v.key = o.key;
                    p.fx().voiceIndex.take(o.slot, o.channel, o.note, o.key);
                }
                p.fx().applyEvent(note(0, c.key, velocity));
                results[reference ? 0 : 1] = slotsOf(p.fx());
            }
            EXPECT_EQ(results[1], results[0]);
        }
    }
}

TEST(VoicePool, NoteAndKeyCountsFollowEveryChangeOfASlot)
{
    // The index's counts against the slots after each record or tick, through both loops: a
    // note on into a free slot and into its own (its key changed in Multi mode), note offs that
    // match and that miss, keys 0, 127 and one outside 0..127, absolute Arp steps in and out of
    // 0..127, all notes off.
    enum Kind { kOn, kOff, kAllOff, kTick, kMultiOn, kMultiOff };
    struct Step {
        Kind kind;
        int32_t channel = 0;
        int32_t key = 0;
    };
    // On channel 1, key 60 moves to note 64 at the tick, so the next note on for 64 restarts it
    // and its key count moves from 60 to 64. On channel 2, keys 62 and 64 both sit at note 60;
    // once Multi mode is off, a note on for 60 restarts the first, so the note off for 62 then
    // misses. The order of the steps matters, as each builds on the slots left before.
    const Step steps[] = {
        {kOn, 0, 60},   {kOn, 0, 60},  {kOn, 0, 0},   {kOn, 0, 127},  {kOn, 0, 200}, {kOff, 0, 59},
        {kOff, 0, 200}, {kOn, 0, 200}, {kOff, 0, 0},  {kOn, 1, 60},   {kTick},       {kOn, 1, 64},
        {kTick},        {kOn, 1, 64},  {kOn, 1, 300}, {kTick},        {kOn, 1, 127}, {kOff, 1, 60},
        {kMultiOn, 2},  {kOn, 2, 62},  {kOn, 2, 64},  {kMultiOff, 2}, {kOn, 2, 60},  {kOff, 2, 62},
        {kOff, 2, 60},  {kOff, 2, 64}, {kOn, 3, 70},  {kAllOff, 5},   {kOn, 0, 60},  {kOff, 0, 60},
        {kOn, 1, 60},   {kTick},       {kTick},       {kTick},        {kOff, 1, 60},
    };
    // Program 1's Arp moves a voice to 64, 300, then 127 and 0 in a loop.
    const auto setUp = [](Pool& p, bool reference) {
        VelnorTestAccess::setReferenceRenderLoop(p.fx(), reference);
        setProgramTexts(p.fx(), 1, "4", "#64 #300 | #127 #0", "0", "15");
        p.fx().bank.channelProgram[1].store(1);
    };
    // Both pools live through the whole list, so a count that goes wrong once stays visible in
    // later steps.
    Pool pools[2];
    setUp(pools[0], true);
    setUp(pools[1], false);
    for (size_t s = 0; s < std::size(steps); ++s) {
        SCOPED_TRACE(testing::Message() << "step " << s);
        const Step& step = steps[s];
        std::vector<int32_t> slots[2];
        for (int k = 0; k < 2; ++k) {
            Pool& p = pools[k];
            switch (step.kind) {
            case kOn:
                p.fx().applyEvent(note(step.channel, step.key));
                break;
            case kOff:
                p.fx().applyEvent(note(step.channel, step.key, 0));
                break;
            case kAllOff:
                p.fx().applyEvent(allNotesOff(step.channel));
                break;
            case kTick:
                p.tick();
                break;
            case kMultiOn:
            case kMultiOff:
                p.fx().multiMode[step.channel].store(step.kind == kMultiOn ? 1 : 0);
                break;
            }
            // The expected counts are rebuilt from the slots after each step, independent of the
            // index's own bookkeeping. At most 128 voices can share a note, so uint8_t is wide
            // enough.
            uint8_t notes[16][128] = {};
            uint8_t keys[16][128] = {};
            for (const Voice& v : p.fx().voices) {
                slots[k].insert(slots[k].end(), {v.note, v.channel, v.key});
                // A free slot has note -1; it must not be counted, and would index before the
                // array.
                if (v.note < 0) continue;
                // Notes and keys above 127, such as the Arp's 300, have no counter in the index,
                // so they are left out here as well.
                if (v.note <= 127) ++notes[v.channel][v.note];
                if (v.key <= 127) ++keys[v.channel][v.key];
            }
            const VoiceIndex& index = p.fx().voiceIndex;
            for (int ch = 0; ch < 16; ++ch) {
                for (int n = 0; n < 128; ++n) {
                    EXPECT_EQ(index.noteCount[ch][n], notes[ch][n]) << "note " << ch << "/" << n;
                    EXPECT_EQ(index.keyCount[ch][n], keys[ch][n]) << "key " << ch << "/" << n;
                }
            }
        }
        // Counts that agree with their own slots are not enough: the two loops must also have put
        // the voices in the same slots.
        EXPECT_EQ(slots[1], slots[0]);
    }
}
