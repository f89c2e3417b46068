// The audio thread plays notes while another thread rewrites and recompiles their envelopes
// and flips the shared settings. Meaningful under ThreadSanitizer (the tsan preset runs it):
// any unsynchronised access to an envelope copy is reported there. Every build checks that
// each step the voices read comes from one complete version of its envelope.
#include "tests/engine/midi.h"
#include "tests/fake_host.h"
#include "tests/velnor_test_access.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <thread>
#include <vector>

namespace {

// Every version the writer compiles has all its steps equal to its length and loops on step 0,
// so a step, length or loop point from a different version than the rest shows at once.
constexpr int kVersionLengths[] = {2, 3, 7, 12, 50, 200}; // "| n*n" has n steps for n >= 2

std::atomic<long> stepsRead{0};
std::atomic<long> mixedReads{0};

void checkStep(const CompiledEnvelope& copy, int32_t index)
{
    stepsRead.fetch_add(1, std::memory_order_relaxed);
    const bool whole = index >= 0 && index < copy.length && copy.steps[index] == copy.length &&
                       copy.loopIndex == 0 && copy.explicitLoop == 1 && copy.error == 0;
    if (!whole) mixedReads.fetch_add(1, std::memory_order_relaxed);
}

void writeVersion(VELNOR& fx, int program, int length)
{
    for (int k = 0; k < kNumEnvelopeKinds; ++k) {
        char* text = fx.bank.text(program, k);
        std::snprintf(text, kEnvelopeTextSize, "| %d*%d", length, length);
    }
}

} // namespace

TEST(EngineThreads, VoicesReadWholeEnvelopesWhileTheBankIsRecompiled)
{
    EffectFixture f;
    VELNOR& fx = f.fx();
    for (int p = 0; p < kNumPrograms; ++p) writeVersion(fx, p, kVersionLengths[p % 6]);
    fx.compileAllPrograms();
    fx.tickRate.store(44100.0f / 4.0f); // a tick every 4 samples: many reads per block
    stepsRead.store(0);
    mixedReads.store(0);
    VelnorTestAccess::setEnvelopeStepHook(fx, checkStep);
    for (int ch = 0; ch < 4; ++ch) fx.bank.channelProgram[ch].store(ch);

    std::atomic<bool> done{false};
    std::atomic<long> compiles{0};
    std::thread editor([&] {
        unsigned n = 0;
        while (!done.load()) {
            ++n;
            for (int p = 0; p < kNumPrograms; ++p) {
                const size_t count = sizeof kVersionLengths / sizeof kVersionLengths[0];
                writeVersion(fx, p, kVersionLengths[(n + unsigned(p)) % count]);
            }
            fx.compileAllPrograms();
            compiles.fetch_add(1);
            // The settings the render loop reads as whole values.
            fx.expandedRange.store(uint8_t(n & 1));
            fx.multiMode[1].store(uint8_t((n >> 1) & 1));
            fx.outputGain.store((n & 4) ? 0.25f : 0.5f);
            fx.bank.channelProgram[2].store(int32_t(2 + (n & 1)));
        }
    });

    long mixedVoices = 0;
    std::vector<float> left(256), right(256);
    float* outs[2] = {left.data(), right.data()};
    for (int block = 0; block < 3000 || compiles.load() < 20; ++block) {
        MidiList list;
        const int key = 48 + block % 24;
        for (int ch = 0; ch < 4; ++ch) {
            list.noteOn(block % 200, ch, key);
            if (block % 3 == 0) list.noteOff(255, ch, 48 + (block + 12) % 24);
        }
        if (block % 50 == 0) list.controller(10, 0, 123, 0);
        fx.processEvents(list.get());
        fx.processReplacing(nullptr, outs, 256);
        // A step taken from one version and a position checked against another would break
        // this: each version's steps equal its length, and the position never passes it.
        for (const Voice& v : fx.voices) {
            if (v.note < 0) continue;
            if (v.volumePos > v.volume || v.arpPos > v.arpOffset) ++mixedVoices;
        }
        if (block > 100000) break; // the editor thread is starved; what ran is still checked
    }
    done.store(true);
    editor.join();
    VelnorTestAccess::setEnvelopeStepHook(fx, nullptr);

    EXPECT_GT(compiles.load(), 0);
    EXPECT_GT(stepsRead.load(), 100000);
    EXPECT_EQ(mixedReads.load(), 0) << "of " << stepsRead.load() << " steps read";
    EXPECT_EQ(mixedVoices, 0);
}

// MIDI program changes on the audio thread and the host's setProgram both store channel
// programs while both threads run the program sync (after every block and in getProgram).
// However the two syncs interleave, once all is still one more sync must have taken every
// channel's latest program: a stale one left behind would hide a later change back to it.
TEST(EngineThreads, ProgramSyncsOnBothThreadsEndAtTheLatestPrograms)
{
    EffectFixture f;
    VELNOR& fx = f.fx();
    std::vector<float> left(64), right(64);
    float* outs[2] = {left.data(), right.data()};
    std::atomic<bool> done{false};
    std::atomic<int> hostSyncs{0};

    std::thread host([&] {
        for (int i = 0; !done.load(); ++i, ++hostSyncs) {
            fx.bank.selectedChannel.store(i % 4);
            fx.setProgram(i % 7);
            (void)fx.getProgram(); // syncs on this thread
        }
    });
    for (int block = 0; block < 20000 || hostSyncs.load() < 20000; ++block) {
        if (block > 2000000) break; // the host thread is starved; what ran is still checked
        MidiList list;
        list.program(block % 64, block % 4, block % 5);
        fx.processEvents(list.get());
        fx.processReplacing(nullptr, outs, 64);
    }
    done.store(true);
    host.join();

    fx.syncProgramChanges();
    for (int c = 0; c < kNumChannels; ++c) {
        SCOPED_TRACE(c);
        EXPECT_EQ(fx.bank.lastSeenProgram[c].load(), fx.bank.channelProgram[c].load());
    }
    // A change back to a program seen before still reaches the editor.
    const uint32_t version = fx.refreshVersion.load();
    const int32_t before = fx.bank.channelProgram[2].load();
    fx.bank.channelProgram[2].store(before == 9 ? 10 : 9);
    fx.syncProgramChanges();
    fx.bank.channelProgram[2].store(before);
    fx.syncProgramChanges();
    EXPECT_EQ(fx.refreshVersion.load(), version + 2);
}
