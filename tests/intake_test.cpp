// MIDI intake: which messages become which queued records, and the bend-range controllers.
#include "tests/engine/midi.h"
#include "tests/fake_host.h"

#include <gtest/gtest.h>

#include <array>
#include <vector>

namespace {

// One row of expected values, filled by position, with room for the fields of several record
// kinds. The tables put 0 in fields a kind has no use for, and expectQueue does not compare those.
struct Expected {
    int32_t kind, frame, channel, key, velocity, program, controller;
};

// Compares the queue with the wanted rows in order. The size check comes first and is fatal,
// because the loop indexes the queue by the length of the wanted list. A fatal failure here leaves
// only this helper, not the calling test.
void expectQueue(const VELNOR& fx, const std::vector<Expected>& want)
{
    ASSERT_EQ(fx.eventQueue.size(), want.size());
    for (size_t i = 0; i < want.size(); ++i) {
        SCOPED_TRACE(i);
        const QueuedEvent& q = fx.eventQueue[i];
        const Expected& w = want[i];
        EXPECT_EQ(q.kind, w.kind);
        EXPECT_EQ(q.frame, w.frame);
        EXPECT_EQ(q.channel, w.channel);
        // The expected kind picks the fields to compare. A wrong kind is a non-fatal failure, so
        // these checks still run after it.
        switch (w.kind) {
        case QueuedEvent::kNote:
            EXPECT_EQ(q.key, w.key);
            EXPECT_EQ(q.velocity, w.velocity);
            break;
        case QueuedEvent::kProgramChange:
            EXPECT_EQ(q.program, w.program);
            break;
        case QueuedEvent::kLogController:
            EXPECT_EQ(q.controller, w.controller);
            break;
        // Other kinds, such as a pitch bend, get only kind, frame and channel compared; bend
        // values are checked in their own tests.
        default:
            break;
        }
    }
}

// Short aliases keep each table row on one line.
constexpr int32_t N = QueuedEvent::kNote;
constexpr int32_t P = QueuedEvent::kProgramChange;
constexpr int32_t L = QueuedEvent::kLogController;

// One message and the records it must leave in the queue; an empty list means the message is
// dropped.
struct IntakeCase {
    const char* name;
    int status, d1, d2;
    std::vector<Expected> queued; // with frame 7
};

// The upper four bits of the status give the message and the lower four the channel: 0x93 is a
// note on for channel 3. Note and program data lose their top bit, so 0xBC becomes 60 and 0x8A
// becomes 10. Controller numbers do not: 0x80 | 123 is 251 and must not act as 123. All notes off
// is a note record with key -1 and velocity 0.
const IntakeCase kIntakeCases[] = {
    {"note on", 0x93, 60, 100, {{N, 7, 3, 60, 100, 0, 0}}},
    {"note on with velocity 0 is a note off", 0x90, 60, 0, {{N, 7, 0, 60, 0, 0, 0}}},
    {"note off ignores its release velocity", 0x8F, 61, 90, {{N, 7, 15, 61, 0, 0, 0}}},
    {"data bytes are masked to seven bits", 0x91, 0xBC, 0xFF, {{N, 7, 1, 60, 127, 0, 0}}},
    {"program change", 0xC5, 0x8A, 0, {{P, 7, 5, 0, 0, 10, 0}}},
    {"log controller 15 with value 0", 0xB2, 15, 0, {{L, 7, 2, 0, 0, 0, 15}}},
    {"log controller 20", 0xB0, 20, 0, {{L, 7, 0, 0, 0, 0, 20}}},
    {"log controller 21", 0xB0, 21, 127, {{L, 7, 0, 0, 0, 0, 21}}},
    {"log controller 22", 0xB0, 22, 0, {{L, 7, 0, 0, 0, 0, 22}}},
    {"controller 123 is all notes off", 0xB4, 123, 0, {{N, 7, 4, -1, 0, 0, 0}}},
    {"controller 127 is all notes off", 0xB4, 127, 0, {{N, 7, 4, -1, 0, 0, 0}}},
    {"controller 120 does nothing", 0xB0, 120, 0, {}},
    {"controller 121 does nothing", 0xB0, 121, 0, {}},
    {"data entry LSB does nothing", 0xB0, 38, 5, {}},
    {"a malformed controller number matches nothing", 0xB0, 0x80 | 123, 0, {}},
    {"polyphonic aftertouch is dropped", 0xA0, 60, 10, {}},
    {"channel pressure is dropped", 0xD0, 60, 0, {}},
    {"system messages are dropped", 0xF8, 0, 0, {}},
};

} // namespace

TEST(Intake, QueuesEachMessageKindAsItsRecord)
{
    for (const IntakeCase& c : kIntakeCases) {
        SCOPED_TRACE(c.name);
        // A new fixture for each row, so that records and controller state from one row cannot
        // reach the next.
        EffectFixture f;
        MidiList list;
        list.add(7, c.status, c.d1, c.d2);
        send(f.fx(), list);
        expectQueue(f.fx(), c.queued);
    }
}

// Five controllers in one list must give five records, with no merging of equal neighbours.
TEST(Intake, EveryAllNotesOffControllerQueuesOneRecord)
{
    EffectFixture f;
    MidiList list;
    for (int cc = 123; cc <= 127; ++cc) list.controller(0, 9, cc, 0);
    send(f.fx(), list);
    ASSERT_EQ(f.fx().eventQueue.size(), 5u);
    for (const QueuedEvent& q : f.fx().eventQueue) {
        EXPECT_EQ(q.kind, QueuedEvent::kNote);
        EXPECT_EQ(q.key, -1);
        EXPECT_EQ(q.velocity, 0);
    }
}

// The queue grows from call to call. Frames 5, -3 and 2 stay in arrival order, neither sorted nor
// clamped, and the event of another type between the notes leaves no gap.
TEST(Intake, KeepsListOrderAcrossCallsAndSkipsOtherEventTypes)
{
    EffectFixture f;
    MidiList first;
    first.noteOn(5, 0, 60).other(kVstSysExType).noteOn(-3, 0, 61);
    send(f.fx(), first);
    MidiList second;
    second.noteOff(2, 0, 60);
    send(f.fx(), second);
    MidiList empty;
    send(f.fx(), empty); // a count of 0 queues nothing and still answers 1
    expectQueue(f.fx(),
                {{N, 5, 0, 60, 100, 0, 0}, {N, -3, 0, 61, 100, 0, 0}, {N, 2, 0, 60, 0, 0, 0}});
}

// The two data bytes form a 14-bit value, d2 * 128 + d1, with its centre at 8192. The bend is
// (value - 8192) / 8192 times the range of 2: bytes 0x01, 0x40 give 8193, one step up, so 2 /
// 8192.
TEST(Intake, PitchBendIsScaledBySingleStepsOfTheRange)
{
    struct BendCase {
        int d1, d2;
        float expected;
    };
    const BendCase cases[] = {
        {0x00, 0x40, 0.0f},                     // centre: exactly zero
        {0x00, 0x00, -2.0f},                    // full down: minus the range
        {0x7F, 0x7F, 2.0f * 8191.0f / 8192.0f}, // full up falls short by one step
        {0x01, 0x40, 2.0f / 8192.0f},
    };
    for (const BendCase& c : cases) {
        SCOPED_TRACE(testing::Message() << c.d1 << "," << c.d2);
        EffectFixture f;
        MidiList list;
        list.add(0, 0xE6, c.d1, c.d2);
        send(f.fx(), list);
        ASSERT_EQ(f.fx().eventQueue.size(), 1u);
        const QueuedEvent& q = f.fx().eventQueue[0];
        EXPECT_EQ(q.kind, QueuedEvent::kPitchBend);
        EXPECT_EQ(q.channel, 6);
        // Exact comparison works because dividing by 8192, a power of two, loses nothing in a
        // float here.
        EXPECT_EQ(q.bend, c.expected);
    }
}

// The range is half the data entry value, so 24 gives 12 and 5 gives 2.5. The selection starts at
// 0/0, which is bend sensitivity, so the first row needs no selecting controllers.
TEST(Intake, DataEntrySetsTheBendRangeOnlyWhileBendSensitivityIsSelected)
{
    struct RangeCase {
        const char* name;
        std::vector<std::array<int, 3>> controllers; // channel, number, value
        float range0, range1;
    };
    // In the row reselected from another channel, MSB 1 makes the entry on channel 0 a no-op.
    // Channel 5 then sets the MSB back to 0 while the LSB is still 0, and the entry of 8 gives
    // channel 1 a range of 4.
    const RangeCase cases[] = {
        {"data entry before any parameter number", {{0, 6, 24}}, 12.0f, 2.0f},
        {"odd values give half semitones", {{1, 6, 5}}, 2.0f, 2.5f},
        {"another parameter selected", {{0, 101, 127}, {0, 100, 127}, {0, 6, 24}}, 2.0f, 2.0f},
        {"only the LSB differs", {{0, 101, 0}, {0, 100, 1}, {0, 6, 24}}, 2.0f, 2.0f},
        {"the pair is shared by all channels", {{0, 101, 0}, {0, 100, 0}, {1, 6, 24}}, 2.0f, 12.0f},
        {"reselected from another channel",
         {{0, 101, 1}, {0, 6, 8}, {5, 101, 0}, {1, 6, 8}},
         2.0f,
         4.0f},
        {"data entry 0", {{0, 6, 0}}, 0.0f, 2.0f},
    };
    for (const RangeCase& c : cases) {
        SCOPED_TRACE(c.name);
        EffectFixture f;
        MidiList list;
        for (const auto& cc : c.controllers) list.controller(0, cc[0], cc[1], cc[2]);
        send(f.fx(), list);
        EXPECT_TRUE(f.fx().eventQueue.empty()) << "range controllers are not queued";
        EXPECT_EQ(f.fx().bendRange[0], c.range0);
        EXPECT_EQ(f.fx().bendRange[1], c.range1);
        // Channels 2 to 15 never get a data entry in these rows, so they must keep the default of
        // 2.
        for (int ch = 2; ch < 16; ++ch) EXPECT_EQ(f.fx().bendRange[ch], 2.0f);
    }
}

// The range is multiplied in at intake. If it were applied when the queue is read, both records
// would come out as -12.
TEST(Intake, ABendKeepsTheRangeInForceWhenItArrived)
{
    EffectFixture f;
    MidiList list;
    list.add(0, 0xE0, 0x00, 0x00)  // -8192 at range 2
        .controller(0, 0, 6, 24)   // range 12, at once
        .add(0, 0xE0, 0x00, 0x00); // -8192 at range 12
    send(f.fx(), list);
    ASSERT_EQ(f.fx().eventQueue.size(), 2u);
    EXPECT_EQ(f.fx().eventQueue[0].bend, -2.0f);
    EXPECT_EQ(f.fx().eventQueue[1].bend, -12.0f);
    EXPECT_EQ(f.fx().bendRange[0], 12.0f);
}

// If 0x80 | 100 were masked to 100, its value 5 would select another parameter and the later entry
// of 24 would be ignored, leaving 2 instead of 12.
TEST(Intake, AMalformedControllerNumberNeitherSelectsNorEnters)
{
    struct MalformedCase {
        const char* name;
        int number, value; // sent with the top bit set; then a well-formed data entry of 24
        float range;
    };
    const MalformedCase cases[] = {
        {"would be parameter LSB 100", 100, 5, 12.0f},
        {"would be parameter MSB 101", 101, 5, 12.0f},
        {"would be data entry 6", 6, 8, 12.0f},
    };
    for (const MalformedCase& c : cases) {
        SCOPED_TRACE(c.name);
        EffectFixture f;
        MidiList list;
        list.controller(0, 0, 0x80 | c.number, c.value);
        send(f.fx(), list);
        // Checked before the second list is sent: a malformed 6 taken as data entry would set 4
        // here, and the later entry would hide that by setting 12.
        EXPECT_EQ(f.fx().bendRange[0], 2.0f);
        MidiList entry;
        entry.controller(0, 0, 6, 24);
        send(f.fx(), entry);
        EXPECT_EQ(f.fx().rpnLsb, 0);
        EXPECT_EQ(f.fx().rpnMsb, 0);
        EXPECT_EQ(f.fx().bendRange[0], c.range);
    }
}

TEST(Intake, ANullListIsAnsweredWithoutReadingIt)
{
    EffectFixture f;
    // Calls processEvents directly, since the null pointer itself is the input under test; the
    // answer is 1, and nothing is queued.
    EXPECT_EQ(f.fx().processEvents(nullptr), 1);
    EXPECT_TRUE(f.fx().eventQueue.empty());
}
