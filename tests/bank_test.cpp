#include "plugin/factory_presets.h"
#include "plugin/velnor.h"
#include "tests/fake_host.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

// Known values: the first program, as the guides show it, and the last, a default one. The rest
// of the bank is checked against the factory table.
TEST(ProgramBank, NewEffectHasFactoryPrograms)
{
    auto effect = std::make_unique<VELNOR>(&FakeHost::callback);
    EXPECT_STREQ(effect->bank.programName[0], "001 Default");
    EXPECT_STREQ(effect->bank.volumeText[0], "4");
    EXPECT_STREQ(effect->bank.programName[127], "128 default");
    EXPECT_STREQ(effect->bank.volumeText[127], "2");
}

namespace {

struct BankTest : EffectFixture, ::testing::Test {
    // The editor refreshes when the version the effect publishes moves on.
    uint32_t refreshVersion() { return fx().refreshVersion.load(); }
};

TEST_F(BankTest, FactoryProgramsAndTheirBuffers)
{
    for (int p = 0; p < kNumPrograms; ++p) {
        SCOPED_TRACE(p);
        const FactoryPreset& preset = factoryPreset(p);
        EXPECT_EQ(fx().bank.programName[p], factoryProgramName(p));
        for (int k = 0; k < kNumEnvelopeKinds; ++k) {
            const char* text = fx().bank.text(p, k);
            EXPECT_STREQ(text, preset.texts[k]);
            // The rest of every text buffer is zero, over all 1024 bytes.
            const size_t n = std::strlen(text);
            for (size_t i = n; i < kEnvelopeTextSize; ++i) ASSERT_EQ(text[i], 0) << k << " " << i;
        }
    }
    for (const auto& program : fx().bank.channelProgram) EXPECT_EQ(program.load(), 0);
    EXPECT_EQ(fx().bank.selectedChannel.load(), 0);
    for (int p = 0; p < kNumPrograms; ++p)
        for (int k = 0; k < kNumEnvelopeKinds; ++k) ASSERT_FALSE(fx().bank.envelopeError(p, k));
}

TEST_F(BankTest, PitchEnvelopesComeToRestOthersHoldTheirLastStep)
{
    // Program 0 has "0" for both Arp and Pitch: only the Pitch one gets the closing 0 step.
    EXPECT_EQ(fx().bank.envelopes[0][kArp].read().length, 1);
    EXPECT_EQ(fx().bank.envelopes[0][kPitch].read().length, 2);
    EXPECT_EQ(fx().bank.envelopes[0][kPitch].read().loopIndex, 1);
    EXPECT_EQ(fx().bank.envelopes[0][kWave].read().length, 1);
    EXPECT_EQ(fx().bank.envelopes[0][kVolume].read().steps[0], 4);
    // Snare's Arp starts with an absolute step.
    const CompiledEnvelope& snareArp = fx().bank.envelopes[4][kArp].read();
    EXPECT_EQ(snareArp.length, 3);
    EXPECT_EQ(snareArp.absoluteFlags[0], 1);
    EXPECT_EQ(snareArp.steps[1], -12);
}

TEST_F(BankTest, SetProgramStoresForTheSelectedChannelOnly)
{
    fx().bank.selectedChannel.store(3);
    fx().setProgram(5);
    for (int c = 0; c < kNumChannels; ++c)
        EXPECT_EQ(fx().bank.channelProgram[c].load(), c == 3 ? 5 : 0) << c;
    EXPECT_EQ(host.updateDisplayCalls.load(), 0); // nothing happens at once

    EXPECT_EQ(fx().getProgram(), 5);
    EXPECT_EQ(host.updateDisplayCalls.load(), 1);
    EXPECT_EQ(fx().getProgram(), 5);
    EXPECT_EQ(host.updateDisplayCalls.load(), 1);
}

TEST_F(BankTest, SetProgramNumbersOutsideTheBank)
{
    struct Case {
        int32_t number;
        int32_t stored;
    };
    // Negative numbers are ignored: the channel keeps program 9.
    const Case cases[] = {{300, 127},       {128, 127}, {127, 127}, {0, 0},
                          {INT32_MAX, 127}, {-1, 9},    {-128, 9},  {INT32_MIN, 9}};
    for (const Case& c : cases) {
        fx().bank.channelProgram[0].store(9);
        fx().setProgram(c.number);
        EXPECT_EQ(fx().bank.channelProgram[0].load(), c.stored) << c.number;
    }
}

TEST_F(BankTest, SyncShowsAChangeOnAnyChannelOnce)
{
    fx().syncProgramChanges(); // the change pending since construction
    EXPECT_EQ(host.updateDisplayCalls.load(), 1);
    fx().syncProgramChanges();
    EXPECT_EQ(host.updateDisplayCalls.load(), 1); // nothing changed: nothing called

    // A program change on a channel that is not selected, as MIDI makes it.
    const uint32_t version = refreshVersion();
    fx().bank.channelProgram[11].store(42);
    EXPECT_EQ(fx().getProgram(), 0);
    EXPECT_EQ(host.updateDisplayCalls.load(), 2);
    EXPECT_EQ(refreshVersion(), version + 1);
    EXPECT_EQ(fx().bank.lastSeenProgram[11].load(), 42);

    fx().syncProgramChanges();
    EXPECT_EQ(host.updateDisplayCalls.load(), 2);
    EXPECT_EQ(refreshVersion(), version + 1);

    // A change and back again before the next sync shows nothing.
    fx().bank.channelProgram[11].store(43);
    fx().bank.channelProgram[11].store(42);
    fx().syncProgramChanges();
    EXPECT_EQ(host.updateDisplayCalls.load(), 2);
}

int32_t answerInsideUpdateDisplay = -1;

TEST_F(BankTest, HostAskingForTheProgramInsideUpdateDisplay)
{
    host.onUpdateDisplay = [](AEffect* e) {
        auto* self = static_cast<VELNOR*>(static_cast<AudioEffect*>(e->object));
        answerInsideUpdateDisplay = self->getProgram();
    };
    fx().setProgram(17);
    EXPECT_EQ(fx().getProgram(), 17);
    EXPECT_EQ(answerInsideUpdateDisplay, 17);
    EXPECT_EQ(host.updateDisplayCalls.load(), 1);
    host.onUpdateDisplay = nullptr;
}

TEST_F(BankTest, ProgramNames)
{
    fx().bank.selectedChannel.store(2);
    fx().setProgram(12);
    fx().setProgramName(const_cast<char*>("0123456789012345678901234567890123456789"));
    EXPECT_STREQ(fx().bank.programName[12], "0123456789012345678901234567890");
    char answer[64];
    std::memset(answer, 'x', sizeof answer);
    // The host's buffer holds 24 bytes: 23 characters and the terminator, nothing beyond.
    fx().getProgramName(answer);
    EXPECT_STREQ(answer, "01234567890123456789012");
    EXPECT_EQ(answer[24], 'x');
    EXPECT_EQ(fx().bank.programName[0], factoryProgramName(0));

    // A shorter name is zero-padded over the whole buffer.
    fx().setProgramName(const_cast<char*>("Lead"));
    for (int i = 4; i < kProgramNameSize; ++i) EXPECT_EQ(fx().bank.programName[12][i], 0) << i;

    // Exactly 32 bytes without a terminator: nothing beyond them is read (checked under ASan).
    std::unique_ptr<char[]> exact(new char[kProgramNameSize]);
    std::memset(exact.get(), 'q', kProgramNameSize);
    fx().setProgramName(exact.get());
    EXPECT_EQ(std::string(fx().bank.programName[12]), std::string(31, 'q'));

    // After a channel switch the name is the newly selected channel's program's.
    fx().bank.channelProgram[7].store(6);
    fx().bank.selectedChannel.store(7);
    fx().getProgramName(answer);
    EXPECT_EQ(answer, factoryProgramName(6));
}

TEST_F(BankTest, EditRecompilesAllAndMarksOnlyTheBrokenEnvelope)
{
    std::snprintf(fx().bank.arpText[20], kEnvelopeTextSize, "%s", "12 0a");
    // Another text changed behind the bank's back is picked up by the same recompile.
    std::snprintf(fx().bank.volumeText[90], kEnvelopeTextSize, "%s", "9 7");
    fx().compileAllPrograms();
    for (int p = 0; p < kNumPrograms; ++p)
        for (int k = 0; k < kNumEnvelopeKinds; ++k)
            ASSERT_EQ(fx().bank.envelopeError(p, k), p == 20 && k == kArp) << p << " " << k;
    const CompiledEnvelope& failed = fx().bank.envelopes[20][kArp].read();
    EXPECT_EQ(failed.length, 1);
    EXPECT_EQ(failed.steps[0], 0);
    EXPECT_EQ(fx().bank.envelopes[90][kVolume].read().steps[1], 7);

    // Consecutive recompiles alternate the two copies; the published one is always the newest.
    for (int round = 0; round < 3; ++round) {
        std::snprintf(fx().bank.arpText[20], kEnvelopeTextSize, "%d", 30 + round);
        fx().compileAllPrograms();
        EXPECT_FALSE(fx().bank.envelopeError(20, kArp));
        EXPECT_EQ(fx().bank.envelopes[20][kArp].read().steps[0], 30 + round);
        EXPECT_EQ(fx().bank.envelopes[90][kVolume].read().steps[1], 7);
    }
}

// A voice step takes an envelope's length, loop index and explicit-loop flag from the bounds
// beside the index, not from the copy: after every recompile, through both copies, they must be
// the published copy's.
TEST_F(BankTest, EachCopysBoundsFollowItThroughRecompiles)
{
    const char* texts[] = {"5", "1 2 | 3 4", "| 7", "1 2 3 4 5 6 7 8 9", "4 | 0 8 | 1", "x"};
    for (const char* text : texts) {
        SCOPED_TRACE(text);
        std::snprintf(fx().bank.volumeText[3], kEnvelopeTextSize, "%s", text);
        fx().compileAllPrograms();
        for (int p = 0; p < kNumPrograms; ++p) {
            for (int k = 0; k < kNumEnvelopeKinds; ++k) {
                const PublishedEnvelope::Reading r = fx().bank.envelopes[p][k].readWithBounds();
                ASSERT_EQ(&r.copy(), &fx().bank.envelopes[p][k].read()) << p << " " << k;
                ASSERT_EQ(r.length(), r.copy().length) << p << " " << k;
                ASSERT_EQ(r.loopIndex(), r.copy().loopIndex) << p << " " << k;
                ASSERT_EQ(r.explicitLoop(), r.copy().explicitLoop) << p << " " << k;
            }
        }
    }
}

} // namespace
