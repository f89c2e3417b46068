// Once warm, neither processReplacing nor intake of a block no larger than the ones before
// allocates: every operator new in this program is counted while armed.
#include "tests/engine/midi.h"
#include "tests/fake_host.h"
#include "tests/velnor_test_access.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <new>
#include <string>

namespace {

// Replaces the program's global operator new and delete so that a test can count the allocations
// made during one call, or make all of them fail. allocationsIn arms the count around a callable,
// and the tests set failing themselves. All three variables are shared by the whole process, not
// kept per thread, so an operator new on another thread, such as the log's writer, is counted too
// while armed. Direct malloc calls, as inside the C library, are not seen.
std::atomic<bool> armed{false};
std::atomic<long> allocations{0};
std::atomic<bool> failing{false}; // every allocation fails while set

// The engine has no over-aligned types, so the plain and nothrow forms see every allocation.
void* countedAllocNoThrow(std::size_t size) noexcept
{
    // Counted before the failure check, so a refused attempt counts as well.
    if (armed.load(std::memory_order_relaxed)) allocations.fetch_add(1);
    if (failing.load(std::memory_order_relaxed)) return nullptr;
    // malloc(0) may return null, which countedAlloc would turn into bad_alloc, so an empty request
    // asks for one byte.
    return std::malloc(size ? size : 1);
}

void* countedAlloc(std::size_t size)
{
    // Null, whether forced by failing or real exhaustion, becomes the exception that the plain
    // forms of new must throw.
    if (void* p = countedAllocNoThrow(size)) return p;
    throw std::bad_alloc();
}

// Counts what one call does.
template <class F> long allocationsIn(F&& f)
{
    // Zeroed before arming and read after disarming, so whatever the test allocates between two
    // measurements stays out of the result.
    allocations.store(0);
    armed.store(true);
    f();
    armed.store(false);
    return allocations.load();
}

// A busy block: notes on all channels, bends, range changes, program changes, log
// controllers, all notes off, and records that fall outside the block.
MidiList busyBlock(int round)
{
    MidiList list;
    for (int i = 0; i < 200; ++i) {
        const int ch = i % 16;
        // Frames run from -40 to 559 against the 512-sample block: in round 0, i = 0 gives -40 and
        // i = 15 gives 555 - 40 = 515, past the end.
        const int frame = (i * 37 + round * 11) % 600 - 40; // some negative, some too late
        // As 8 divides 16, case k always meets channels k and k + 8; note-offs, for example, go to
        // channels 1 and 9.
        switch (i % 8) {
        case 0:
            list.noteOn(frame, ch, 30 + (i + round) % 60);
            break;
        case 1:
            list.noteOff(frame, ch, 30 + (i + round + 7) % 60);
            break;
        case 2:
            // Pitch bend carries its low seven bits first: i = 2 sends 2 and 6, the value 6 * 128
            // + 2 = 770.
            list.add(frame, 0xE0 | ch, i % 128, (i * 3) % 128);
            break;
        case 3:
            list.controller(frame, ch, 6, i % 48);
            break;
        case 4:
            list.program(frame, ch, (i + round) % 128);
            break;
        case 5:
            list.controller(frame, ch, 22, 0);
            break;
        case 6:
            list.noteOn(frame, ch, 60);
            break;
        default:
            // Controllers 123 to 127 are MIDI's channel mode messages that silence notes; i = 7,
            // 15, 23, 31 and 39 give 125, 123, 126, 124 and 127.
            list.controller(frame, ch, 123 + i % 5, 0);
            break;
        }
    }
    return list;
}

} // namespace

// The forms of new and delete are replaced together: memory here comes from malloc, so each delete
// has to end in free.
void* operator new(std::size_t size)
{
    return countedAlloc(size);
}
void* operator new[](std::size_t size)
{
    return countedAlloc(size);
}
void* operator new(std::size_t size, const std::nothrow_t&) noexcept
{
    return countedAllocNoThrow(size);
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept
{
    return countedAllocNoThrow(size);
}
// The language calls the nothrow deletes itself, when a constructor throws inside a nothrow new
// expression.
void operator delete(void* p, const std::nothrow_t&) noexcept
{
    std::free(p);
}
void operator delete[](void* p, const std::nothrow_t&) noexcept
{
    std::free(p);
}
void operator delete(void* p) noexcept
{
    std::free(p);
}
void operator delete[](void* p) noexcept
{
    std::free(p);
}
// Compilers may pick the sized forms where the type is known; free needs no size, so it is
// ignored.
void operator delete(void* p, std::size_t) noexcept
{
    std::free(p);
}
void operator delete[](void* p, std::size_t) noexcept
{
    std::free(p);
}

TEST(RenderAlloc, NothingIsAllocatedOnceWarm)
{
    EffectFixture f;
    VELNOR& fx = f.fx();
    setProgramTexts(fx, 3, "4 3 | 2 1", "#60 12 0", "| -7", "15 3");
    fx.multiMode[5].store(1);
    std::vector<float> left(512), right(512);
    float* outs[2] = {left.data(), right.data()};

    MidiList warm = busyBlock(0);
    fx.processEvents(warm.get()); // the queue grows here, once
    fx.processReplacing(nullptr, outs, 512);

    // Each round sends 200 messages, as many as the warm-up did, so the queue has no reason to
    // grow.
    for (int round = 1; round < 40; ++round) {
        SCOPED_TRACE(round);
        MidiList list = busyBlock(round);
        // The list is built and converted outside the measured call, because its own allocations
        // would be counted.
        VstEvents* events = list.get();
        // Rounds 10, 20 and 30 run at 352800 ticks per second, the others at 60, so both extremes
        // of ticks per block are covered.
        fx.tickRate.store(round % 10 == 0 ? 44100.0f * 8.0f : 60.0f);
        VelnorTestAccess::setReferenceOutputStage(fx, round % 7 == 0);
        EXPECT_EQ(allocationsIn([&] { fx.processEvents(events); }), 0);
        EXPECT_EQ(allocationsIn([&] { fx.processReplacing(nullptr, outs, 512); }), 0);
    }
}

TEST(RenderAlloc, ARunningLogAllocatesNothingOnTheAudioThread)
{
    // Records, markers, next files and the audio thread's own stop all go into the ring that the
    // effect holds; the writer's files are opened on its own thread.
    EffectFixture f;
    VELNOR& fx = f.fx();
    const std::string path =
        (std::filesystem::temp_directory_path() / "velnor_alloc_log.h").string();
    std::snprintf(fx.logPath, sizeof fx.logPath, "%s", path.c_str());
    fx.logType = kLogTypeCHeader;
    fx.acMode.store(1);
    std::vector<float> left(512), right(512);
    float* outs[2] = {left.data(), right.data()};
    fx.tickRate.store(44100.0f); // a tick per sample: many records per block
    MidiList warm;
    for (int i = 0; i < 200; ++i) warm.noteOn(i, 0, 40 + i % 40);
    fx.processEvents(warm.get());
    fx.processReplacing(nullptr, outs, 512);
    // Starting the log is not measured; only the intake and rendering that follow must be free of
    // allocations.
    ASSERT_TRUE(fx.startLog());

    for (int round = 0; round < 20; ++round) {
        SCOPED_TRACE(round);
        MidiList list;
        for (int i = 0; i < 200; ++i) list.noteOn(i * 2, i % 16, 40 + (i + round) % 40);
        list.controller(0, 0, 20, 127);
        list.controller(100, 0, 22, 0);
        // Sent in rounds 3, 7, 11, 15 and 19, which matches the five numbered files removed at the
        // end beside the unnumbered one.
        if (round % 4 == 3) list.controller(300, 0, 15, 0);
        // Frame 500 comes after this round's other messages, so the last next-file request at 300
        // is still made while the log runs.
        if (round == 19) list.controller(500, 0, 21, 0);
        VstEvents* events = list.get();
        EXPECT_EQ(allocationsIn([&] { fx.processEvents(events); }), 0);
        EXPECT_EQ(allocationsIn([&] { fx.processReplacing(nullptr, outs, 512); }), 0);
    }
    // Read before stopLog, so that call cannot be what cleared it.
    EXPECT_EQ(fx.logging.load(), 0); // controller 21 stopped it
    fx.stopLog();
    char message[kLogErrorSize];
    EXPECT_FALSE(fx.takeLogError(message, sizeof message)) << message;
    for (const char* name :
         {"velnor_alloc_log.h", "velnor_alloc_log_1.h", "velnor_alloc_log_2.h",
          "velnor_alloc_log_3.h", "velnor_alloc_log_4.h", "velnor_alloc_log_5.h"})
        std::filesystem::remove(std::filesystem::temp_directory_path() / name);
}

TEST(RenderAlloc, AGrowingQueueAllocatesInIntakeOnly)
{
    EffectFixture f;
    VELNOR& fx = f.fx();
    std::vector<float> left(256), right(256);
    float* outs[2] = {left.data(), right.data()};
    MidiList big;
    // The key also fixes the channel, since 16 divides 128: the 5000 notes hold just 128 different
    // channel and key pairs.
    for (int i = 0; i < 5000; ++i) big.noteOn(i % 256, i % 16, i % 128);
    VstEvents* events = big.get();
    EXPECT_GT(allocationsIn([&] { fx.processEvents(events); }), 0);
    EXPECT_EQ(fx.eventQueue.size(), 5000u);
    // Rendering the enlarged queue must find all its storage ready, so intake has to grow whatever
    // the render loop needs as well.
    EXPECT_EQ(allocationsIn([&] { fx.processReplacing(nullptr, outs, 256); }), 0);
    EXPECT_EQ(usedVoices(fx), 128);
}

TEST(RenderAlloc, WhenTheQueueCannotGrowMessagesAreDroppedNotThrown)
{
    EffectFixture f;
    VELNOR& fx = f.fx();
    std::vector<float> left(256), right(256);
    float* outs[2] = {left.data(), right.data()};
    MidiList list;
    for (int i = 0; i < 3000; ++i) list.noteOn(i % 256, i % 16, i % 128);
    VstEvents* events = list.get();

    failing.store(true);
    int32_t answer = 0;
    EXPECT_NO_THROW(answer = fx.processEvents(events));
    // Cleared before the next checks, since a failing one allocates to build its message.
    failing.store(false);
    EXPECT_EQ(answer, 1);
    EXPECT_TRUE(fx.eventQueue.empty()) << "the very first growth failed: nothing queued";
    EXPECT_EQ(allocationsIn([&] { fx.processReplacing(nullptr, outs, 256); }), 0);

    // The same events again, now with memory available: the earlier failure must leave the effect
    // able to queue all 3000.
    fx.processEvents(events);
    EXPECT_EQ(fx.eventQueue.size(), 3000u);
    fx.processReplacing(nullptr, outs, 256);
    EXPECT_EQ(usedVoices(fx), 128);
}

TEST(RenderAlloc, AQueueFilledWithoutIntakeStillFiresInOrderWhenNoBufferCanBeHad)
{
    // Records pushed straight into the queue (as a tool might) leave the order buffer short;
    // if it cannot grow, the render loop counts the records down at every sample instead.
    MidiList list;
    for (int i = 0; i < 300; ++i) {
        // Scatters the records so that queue order differs from time order: i = 1, 2, 3, 4 give
        // frames 169, 388, 607 and 126. The range is -50 to 649, so some are early and some lie
        // beyond the 600 samples.
        const int frame = (i * 7919) % 700 - 50;
        if (i % 5 == 0)
            list.program(frame, i % 4, i % 128);
        else
            list.noteOn(frame, i % 4, 20 + i % 90);
    }
    EffectFixture viaIntake;
    viaIntake.fx().processEvents(list.get());
    // Copied before rendering, which works on the queue, so both effects start from identical
    // records.
    const std::vector<QueuedEvent> records = viaIntake.fx().eventQueue;
    render(viaIntake.fx(), 600);

    EffectFixture direct;
    for (const QueuedEvent& e : records) direct.fx().eventQueue.push_back(e);
    // Precondition of the test: with room for two entries per record already there, rendering
    // would not need to grow the buffer and the fallback would go untested.
    ASSERT_LT(direct.fx().eventOrder.capacity(), 2 * records.size());
    std::vector<float> left(600), right(600);
    float* outs[2] = {left.data(), right.data()};
    failing.store(true);
    EXPECT_NO_THROW(direct.fx().processReplacing(nullptr, outs, 600));
    failing.store(false);

    for (int i = 0; i < kNumVoices; ++i) {
        SCOPED_TRACE(i);
        const Voice& a = viaIntake.fx().voices[i];
        const Voice& b = direct.fx().voices[i];
        ASSERT_EQ(a.note, b.note);
        // A negative note marks a voice without one; its other fields are not compared.
        if (a.note < 0) continue;
        EXPECT_EQ(a.channel, b.channel);
        EXPECT_EQ(a.key, b.key);
        // Each effect has its own bank, so the pointers are compared as offsets from that bank's
        // first envelope. A note fired on the wrong side of a program change would show up here.
        EXPECT_EQ(a.volumeEnvelope() - &viaIntake.fx().bank.envelopes[0][0],
                  b.volumeEnvelope() - &direct.fx().bank.envelopes[0][0]);
        EXPECT_EQ(a.volumePos, b.volumePos);
    }
    for (int ch = 0; ch < 4; ++ch)
        EXPECT_EQ(viaIntake.fx().bank.channelProgram[ch].load(),
                  direct.fx().bank.channelProgram[ch].load());
    // Guards against a pass in which both effects agree only because hardly anything sounded.
    EXPECT_GT(usedVoices(direct.fx()), 10);
}
