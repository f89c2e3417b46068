/*
 * Pins down the format and loading rules of the effect's saved state: a run of 32-bit floats in
 * which tag values announce the items that follow. take() saves through getChunk and give() loads
 * through setChunk, while Chunk builds float runs by hand so that cut or malformed data can be
 * tried as well. Tests typically change the state, load a run, then compare the effect's fields or
 * a second save. Saving and loading share the effect's chunkBuffer, so take() returns a copy. An
 * accepted load also recompiles the envelope texts and raises refreshPending, which settle()
 * clears beforehand where a test depends on it.
 */
#include "plugin/velnor.h"

#include "dsp/float_bits.h"
#include "plugin/factory_presets.h"
#include "tests/factory_chunk.h"
#include "tests/fake_host.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <string>
#include <vector>

namespace {

// Tags are recognised by value, so they must be exact floats. Between 2^27 and 2^28 neighbouring
// floats lie 16 apart and each of these literals is a multiple of 16, so none is rounded. They are
// also far outside -128..127, the range of a saved character, so saved text cannot be mistaken for
// a tag.
constexpr float kStart = 137699520.0f;
constexpr float kChannels = 150251600.0f;
constexpr float kIndex = 150202704.0f;
constexpr float kName = 145973456.0f;
constexpr float kVolumeTag = 160688960.0f;
constexpr float kArpTag = 169124032.0f;
constexpr float kPitchTag = 141895744.0f;
constexpr float kWaveTag = 181431232.0f;
constexpr float kTick = 173238592.0f;
constexpr float kMulti = 143910608.0f;
constexpr float kGain = 164782272.0f;
constexpr float kEnd = 145991616.0f;

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

// A chunk written by hand, float by float.
struct Chunk {
    std::vector<float> floats;

    Chunk& put(float f)
    {
        // No check on the value: tests use this to place NaN, infinities, stray tags and
        // unfinished items wherever they need them.
        floats.push_back(f);
        return *this;
    }
    Chunk& text(const std::string& s)
    {
        // Going through signed char gives the same float whether plain char is signed or not: byte
        // 0xE9 becomes -23.0, not 233.0.
        for (char c : s) put(static_cast<float>(static_cast<signed char>(c)));
        // The 0.0 ends the text. Tests that need an unterminated text remove it again with
        // floats.pop_back().
        return put(0.0f);
    }
    Chunk& channels(std::vector<float> values)
    {
        // The item carries no count, so it must hold exactly kNumChannels values. Shorter lists
        // are filled up with zeros, which are loaded like any other value: channels left out get
        // program 0, not their old one.
        values.resize(kNumChannels, 0.0f);
        put(kChannels);
        for (float v : values) put(v);
        return *this;
    }
    Chunk& multi(std::vector<float> values)
    {
        // As in channels(): flags left out are written as 0 and so switch those channels' multi
        // mode off.
        values.resize(kNumChannels, 0.0f);
        put(kMulti);
        for (float v : values) put(v);
        return *this;
    }
    Chunk& program(float index, const std::string& name)
    {
        // The index selects the program for the name and for envelope texts put after it, until
        // another index item comes.
        return put(kIndex).put(index).put(kName).text(name);
    }
    std::vector<unsigned char> bytes() const
    {
        std::vector<unsigned char> b(floats.size() * 4);
        // An empty vector's data() may be null, and memcpy must not be given a null pointer even
        // for zero bytes.
        if (!b.empty()) std::memcpy(b.data(), floats.data(), b.size());
        return b;
    }
};

std::vector<float> floatsOf(const std::vector<unsigned char>& bytes)
{
    // Integer division drops a tail of one to three bytes.
    std::vector<float> f(bytes.size() / 4);
    if (!f.empty()) std::memcpy(f.data(), bytes.data(), f.size() * 4);
    return f;
}

std::vector<unsigned char> take(VELNOR& fx, bool isPreset = false)
{
    void* data = nullptr;
    const int32_t size = fx.getChunk(&data, isPreset);
    // The effect hands out its own buffer rather than a fresh allocation, so the caller has
    // nothing to free.
    EXPECT_EQ(data, static_cast<void*>(fx.chunkBuffer));
    EXPECT_GE(size, 0);
    const auto* p = static_cast<const unsigned char*>(data);
    // Copied at once because the next save or load on this effect writes to the same buffer.
    // Without the copy, comparing two saves would compare the buffer with itself.
    return std::vector<unsigned char>(p, p + size);
}

int32_t give(VELNOR& fx, std::vector<unsigned char> bytes)
{
    // The by-value vector is separate memory, so loads made here do not overlap chunkBuffer. The
    // overlapping case calls setChunk directly.
    return fx.setChunk(bytes.data(), static_cast<int32_t>(bytes.size()), false);
}

int32_t give(VELNOR& fx, const Chunk& chunk)
{
    return give(fx, chunk.bytes());
}

// Makes every part of the saved state differ from a new effect's.
void customise(VELNOR& fx)
{
    for (int p = 0; p < kNumPrograms; ++p) {
        // The name includes bytes above 0x7F to exercise negative character floats. The hex escape
        // stops at 't' because that is no hex digit; a letter from a to f there would be swallowed
        // into it.
        std::snprintf(fx.bank.programName[p], kProgramNameSize, "P%d \xE9t\xE9", p);
        // Only the texts are written here, with no compile, so the compiled envelopes lag behind
        // until something recompiles them. Program 5, for example, gets the Volume text "5 0 | 1"
        // and the Arp text "#5 -12".
        std::snprintf(fx.bank.volumeText[p], kEnvelopeTextSize, "%d %d | 1", p % 9, p % 5);
        std::snprintf(fx.bank.arpText[p], kEnvelopeTextSize, "#%d -12", p);
        std::snprintf(fx.bank.pitchText[p], kEnvelopeTextSize, "| -%d", p * 3);
        std::snprintf(fx.bank.waveText[p], kEnvelopeTextSize, "%d", p % 16);
    }
    for (int c = 0; c < kNumChannels; ++c) {
        // Channels get programs 100 to 115, all inside the bank, so a load keeps each one. Later
        // checks rely on these numbers, such as 102 for channel 2.
        fx.bank.channelProgram[c].store(100 + c);
        fx.multiMode[c].store(c % 3 == 0 ? 1 : 0);
    }
    fx.tickRate.store(50.0f);
    fx.outputGain.store(0.25f);
}

// Clears refreshPending through the sync so that a test can tell whether a load set it again.
void settle(VELNOR& fx)
{
    fx.syncProgramChanges();
    // A failed ASSERT returns from this helper only; the calling test goes on.
    ASSERT_EQ(fx.refreshPending.load(), 0);
}

// gtest builds a new fixture object for each TEST_F, so changes to its members do not reach the
// next test.
struct ChunkTest : EffectFixture, ::testing::Test {};

TEST_F(ChunkTest, NewEffectChunkLayout)
{
    const std::vector<unsigned char> bytes = take(fx());
    ASSERT_EQ(bytes.size(), factoryChunkSize());
    // The start and end tags as they lie in memory, lowest byte first: 0x4D03520C is stored as 0C
    // 52 03 4D.
    const unsigned char startBytes[] = {0x0C, 0x52, 0x03, 0x4D};
    const unsigned char endBytes[] = {0x7C, 0x3A, 0x0B, 0x4D};
    EXPECT_EQ(std::memcmp(bytes.data(), startBytes, 4), 0);
    EXPECT_EQ(std::memcmp(bytes.data() + bytes.size() - 4, endBytes, 4), 0);

    const std::vector<float> f = floatsOf(bytes);
    EXPECT_EQ(f[1], kChannels);
    // Sixteen channel values fill f[2] to f[17], which puts the first program's index tag at
    // f[18].
    for (int c = 0; c < kNumChannels; ++c) EXPECT_EQ(f[2 + c], 0.0f);
    // Program 0: index tag, 0, name tag, "001 Default", then the Volume tag and "4".
    EXPECT_EQ(f[18], kIndex);
    EXPECT_EQ(f[19], 0.0f);
    EXPECT_EQ(f[20], kName);
    EXPECT_EQ(f[21], static_cast<float>('0'));
    // The name's 11 characters take f[21] to f[31], so its terminator is f[32].
    EXPECT_EQ(f[31], static_cast<float>('t'));
    EXPECT_EQ(f[32], 0.0f);
    EXPECT_EQ(f[33], kVolumeTag);
    EXPECT_EQ(f[34], static_cast<float>('4'));
    // The tail: tick rate, multi flags, gain, end.
    const size_t t = f.size() - 22;
    EXPECT_EQ(f[t], kTick);
    EXPECT_EQ(f[t + 1], 60.0f);
    EXPECT_EQ(f[t + 2], kMulti);
    for (int c = 0; c < kNumChannels; ++c) EXPECT_EQ(f[t + 3 + c], 0.0f);
    EXPECT_EQ(f[t + 19], kGain);
    EXPECT_EQ(f[t + 20], 0.5f);
}

TEST_F(ChunkTest, TagBitPatterns)
{
    // Checks the decimal literals against their bits. For kStart, 0x4D03520C has exponent 27 and
    // mantissa 0x03520C = 217612, giving 2^27 + 217612 * 16 = 137699520.
    const std::pair<float, uint32_t> tags[] = {
        {kStart, 0x4D03520C},    {kChannels, 0x4D0F4A85},  {kIndex, 0x4D0F3E95},
        {kName, 0x4D0B360D},     {kVolumeTag, 0x4D193EB4}, {kArpTag, 0x4D214A0C},
        {kPitchTag, 0x4D075284}, {kWaveTag, 0x4D2D06BC},   {kTick, 0x4D253694},
        {kMulti, 0x4D093E6D},    {kGain, 0x4D1D260C},      {kEnd, 0x4D0B3A7C},
    };
    for (const auto& [tag, bits] : tags) EXPECT_EQ(bitsOf(tag), bits) << tag;
}

TEST_F(ChunkTest, PresetRequestGetsTheWholeState)
{
    customise(fx());
    EXPECT_EQ(take(fx(), true), take(fx(), false));
}

TEST_F(ChunkTest, RoundTripIntoAnotherEffectKeepsItsOwnSettings)
{
    customise(fx());
    // NaN shows that the rate travels bit for bit. It equals nothing, itself included, so the
    // check after the load compares bits.
    fx().tickRate.store(kNaN);
    // Longest name and text: both travel whole, their terminators passed over as plain floats.
    std::memset(fx().bank.programName[9], 'n', 31);
    fx().bank.programName[9][31] = 0;
    std::memset(fx().bank.waveText[9], '5', 1023);
    fx().bank.waveText[9][1023] = 0;
    const std::vector<unsigned char> saved = take(fx());

    auto other = std::make_unique<VELNOR>(&FakeHost::callback);
    // These settings are not part of the chunk. The receiving effect must still have them after
    // the load.
    other->bank.selectedChannel.store(9);
    other->expandedRange.store(0);
    other->acMode.store(1);
    other->logFileIndex = 3;
    other->logType = kLogTypeAssembler;
    std::snprintf(other->logPath, kLogPathCapacity, "%s", "song.asm");
    settle(*other);

    EXPECT_EQ(give(*other, saved), 0);

    for (int p = 0; p < kNumPrograms; ++p) {
        SCOPED_TRACE(p);
        EXPECT_STREQ(other->bank.programName[p], fx().bank.programName[p]);
        for (int k = 0; k < kNumEnvelopeKinds; ++k)
            EXPECT_STREQ(other->bank.text(p, k), fx().bank.text(p, k));
    }
    for (int c = 0; c < kNumChannels; ++c) {
        EXPECT_EQ(other->bank.channelProgram[c].load(), 100 + c);
        EXPECT_EQ(other->multiMode[c].load(), fx().multiMode[c].load());
    }
    EXPECT_EQ(bitsOf(other->tickRate.load()), bitsOf(kNaN));
    EXPECT_EQ(other->outputGain.load(), 0.25f);
    // settle() left this at 0, so the 1 comes from the load.
    EXPECT_EQ(other->refreshPending.load(), 1);
    // Loaded texts are compiled: program 5's Arp "#5 -12" starts with an absolute 5.
    const CompiledEnvelope& arp = other->bank.envelopes[5][kArp].read();
    EXPECT_EQ(arp.error, 0);
    EXPECT_EQ(arp.steps[0], 5);
    EXPECT_EQ(arp.absoluteFlags[0], 1);

    EXPECT_EQ(other->bank.selectedChannel.load(), 9);
    EXPECT_EQ(other->expandedRange.load(), 0);
    EXPECT_EQ(other->acMode.load(), 1);
    EXPECT_EQ(other->logFileIndex, 3);
    EXPECT_EQ(other->logType, kLogTypeAssembler);
    EXPECT_STREQ(other->logPath, "song.asm");
    EXPECT_EQ(other->logging.load(), 0);

    // Saving again must give the same bytes, which also covers whatever the field checks above
    // leave out.
    EXPECT_EQ(take(*other), saved);
}

TEST_F(ChunkTest, OwnBufferHandedBackLoadsUnchanged)
{
    customise(fx());
    void* data = nullptr;
    const int32_t size = fx().getChunk(&data, false);
    const std::vector<unsigned char> before(fx().chunkBuffer, fx().chunkBuffer + size);
    // Changed after the save, so the old values can only come back from the buffer. Without these
    // edits a load that did nothing would pass.
    fx().bank.channelProgram[2].store(7);
    std::snprintf(fx().bank.programName[4], kProgramNameSize, "%s", "changed");

    EXPECT_EQ(fx().setChunk(data, size, false), 0);
    EXPECT_EQ(fx().bank.channelProgram[2].load(), 102);
    EXPECT_STREQ(fx().bank.programName[4], "P4 \xE9t\xE9");
    EXPECT_EQ(take(fx()), before);

    // A block that starts inside our own buffer overlaps the copy's target.
    fx().getChunk(&data, false);
    fx().bank.channelProgram[2].store(7);
    // Skips the four bytes of the start tag. Source and target of the copy now overlap by all but
    // four bytes, so the copy has to cope with overlap.
    EXPECT_EQ(fx().setChunk(fx().chunkBuffer + 4, size - 4, false), 0); // no start tag
    EXPECT_EQ(fx().bank.channelProgram[2].load(), 102);
    EXPECT_EQ(take(fx()), before);
}

TEST_F(ChunkTest, HighBytesTravelAsNegativeFloats)
{
    std::snprintf(fx().bank.programName[0], kProgramNameSize, "%s", "\xE9\x80\x7F");
    const std::vector<float> f = floatsOf(take(fx()));
    // 0xE9 is 233, and 233 - 256 = -23; 0x80 becomes -128 and 0x7F stays 127.
    EXPECT_EQ(f[21], -23.0f);
    EXPECT_EQ(f[22], -128.0f);
    EXPECT_EQ(f[23], 127.0f);
    EXPECT_EQ(f[24], 0.0f);

    auto other = std::make_unique<VELNOR>(&FakeHost::callback);
    give(*other, take(fx()));
    EXPECT_STREQ(other->bank.programName[0], "\xE9\x80\x7F");
}

TEST_F(ChunkTest, CharacterFloatsDecodeByTheirLowBits)
{
    struct Case {
        std::vector<float> characters; // the name's floats, without any terminator
        std::string stored;
    };
    const Case cases[] = {
        {{65.0f, -23.0f, 233.0f}, "A\xE9\xE9"},
        {{65.9f, -65.9f}, "A\xBF"},    // truncated toward zero
        {{321.0f, 66.0f}, "AB"},       // 321 = 256 + 'A'
        {{-0.5f, 66.0f}, ""},          // truncates to 0: the terminator
        {{65.0f, 4294967296.0f}, "A"}, // low 32 bits zero: the terminator
        {{65.0f, kNaN}, "A"},          // not a number: INT64_MIN, a terminator
        {{65.0f, kInf}, "A"},          // outside the 64-bit range, likewise
        {{65.0f, -kInf}, "A"},
        {{65.0f, 1e30f}, "A"},
        {{65.0f, 4294967808.0f, 66.0f}, "A"}, // 2^32 + 512: byte 0, yet no terminator
    };
    for (const Case& c : cases) {
        Chunk chunk;
        chunk.program(3, "");
        chunk.floats.pop_back(); // drop the empty name's terminator
        for (float f : c.characters) chunk.put(f);
        // The 0.0 ends names that have no terminator of their own. Where a case ended earlier, the
        // leftover floats match no tag and are passed over until the next index tag.
        chunk.put(0.0f).program(4, "next").put(kEnd);
        give(fx(), chunk);
        SCOPED_TRACE(c.stored);
        EXPECT_STREQ(fx().bank.programName[3], c.stored.c_str());
        EXPECT_STREQ(fx().bank.programName[4], "next"); // the walk stayed in step
    }
    // 256 stores a zero byte without ending the text, so the walk reads on to the 0.0.
    Chunk embedded;
    embedded.program(3, "").floats.pop_back();
    embedded.put(65).put(256).put(66).put(0).program(4, "after").put(kEnd);
    give(fx(), embedded);
    // Compared as raw bytes because a string comparison would stop at the zero after 'A' and miss
    // the 'B'.
    EXPECT_EQ(std::memcmp(fx().bank.programName[3], "A\0B\0", 4), 0);
    EXPECT_STREQ(fx().bank.programName[4], "after");
}

TEST_F(ChunkTest, ItemsInAnyOrderWithoutStartTagLastWins)
{
    customise(fx());
    std::vector<float> full = floatsOf(take(fx()));
    full.erase(full.begin()); // no start tag
    auto other = std::make_unique<VELNOR>(&FakeHost::callback);
    Chunk chunk;
    chunk.floats = full;
    give(*other, chunk);
    EXPECT_EQ(take(*other), take(fx())); // loads fully

    Chunk shuffled;
    shuffled.put(kGain).put(0.75f).put(kVolumeTag).text("dropped"); // no program yet
    // Program 2 is named again further on without a new Arp text. The second item replaces the
    // name only, so "1 2" must survive.
    shuffled.program(2, "first").put(kArpTag).text("1 2");
    shuffled.put(kTick).put(30.0f).put(kStart).put(12345.0f); // unknown floats pass
    shuffled.program(2, "second").put(kTick).put(40.0f).put(kEnd);
    shuffled.put(kName).text("after the end");
    give(fx(), shuffled);
    EXPECT_STREQ(fx().bank.programName[2], "second");
    EXPECT_STREQ(fx().bank.arpText[2], "1 2");
    EXPECT_EQ(fx().tickRate.load(), 40.0f);
    EXPECT_EQ(fx().outputGain.load(), 0.75f);
    EXPECT_STREQ(fx().bank.volumeText[0], "0 0 | 1"); // the early Volume item was dropped
}

TEST_F(ChunkTest, ChunkEndingAfterProgramFive)
{
    auto source = std::make_unique<VELNOR>(&FakeHost::callback);
    customise(*source);
    std::snprintf(source->bank.volumeText[5], kEnvelopeTextSize, "%s", "5a"); // does not compile
    std::vector<float> f = floatsOf(take(*source));
    // Find the start of program 6's item and cut there.
    size_t cut = 0;
    // Starts at the first index tag and needs the 6.0 right behind it, so only program 6's item
    // matches. The bound i + 1 keeps the look-ahead inside the vector.
    for (size_t i = 18; i + 1 < f.size(); ++i)
        if (f[i] == kIndex && f[i + 1] == 6.0f) cut = i;
    ASSERT_GT(cut, 0u);
    f.resize(cut);
    Chunk chunk;
    chunk.floats = f;

    // Edited but not compiled yet: the load's recompile covers programs outside the chunk too.
    std::snprintf(fx().bank.volumeText[0], kEnvelopeTextSize, "%s", "x");
    std::snprintf(fx().bank.volumeText[100], kEnvelopeTextSize, "%s", "x");
    settle(fx());
    give(fx(), chunk);

    for (int p = 0; p <= 5; ++p)
        EXPECT_STREQ(fx().bank.programName[p], source->bank.programName[p]);
    EXPECT_EQ(fx().bank.programName[6], factoryProgramName(6));
    EXPECT_STREQ(fx().bank.programName[127], "128 default");
    for (int c = 0; c < kNumChannels; ++c) {
        // Channel programs stand at the front of the chunk and are loaded. Multi flags, tick rate
        // and gain come after the programs, so the cut removes them and they keep their defaults.
        EXPECT_EQ(fx().bank.channelProgram[c].load(), 100 + c);
        EXPECT_EQ(fx().multiMode[c].load(), 0);
    }
    EXPECT_EQ(fx().tickRate.load(), 60.0f);
    EXPECT_EQ(fx().outputGain.load(), 0.5f);
    EXPECT_TRUE(fx().bank.envelopeError(5, kVolume));
    EXPECT_FALSE(fx().bank.envelopeError(0, kVolume)); // recompiled from the loaded "0 0 | 1"
    EXPECT_TRUE(fx().bank.envelopeError(100, kVolume));
    EXPECT_EQ(fx().refreshPending.load(), 1);
}

TEST_F(ChunkTest, PayloadCutShortByTheEndOfDataIsDropped)
{
    struct Case {
        const char* what;
        Chunk chunk;
    };
    Chunk cutChannels;
    // Three values where sixteen are needed: the item is dropped whole, so channel 0 must not
    // become 9.
    cutChannels.put(kChannels).put(9).put(9).put(9);
    Chunk cutMulti;
    cutMulti.put(kMulti).put(1).put(1);
    Chunk cutName;
    cutName.program(1, "kept").program(0, "cut");
    cutName.floats.pop_back(); // no terminator
    Chunk cutText;
    cutText.put(kIndex).put(0).put(kVolumeTag).put('7');
    Chunk cutIndex;
    cutIndex.put(kIndex);
    Chunk cutTick;
    cutTick.put(kTick);
    const Case cases[] = {{"channels", cutChannels}, {"multi", cutMulti}, {"name", cutName},
                          {"text", cutText},         {"index", cutIndex}, {"tick", cutTick}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A new effect for each case, so that nothing loaded by one can hide a failure in the
        // next.
        auto e = std::make_unique<VELNOR>(&FakeHost::callback);
        give(*e, c.chunk);
        EXPECT_EQ(e->bank.programName[0], factoryProgramName(0));
        EXPECT_STREQ(e->bank.volumeText[0], factoryPreset(0).texts[kVolume]);
        EXPECT_EQ(e->bank.channelProgram[0].load(), 0);
        EXPECT_EQ(e->multiMode[0].load(), 0);
        EXPECT_EQ(e->tickRate.load(), 60.0f);
        // Dropped items do not turn the load into a refusal: the refresh is still flagged.
        EXPECT_EQ(e->refreshPending.load(), 1);
    }
    EXPECT_EQ(fx().bank.programName[1], factoryProgramName(1));
    give(fx(), cutName);
    EXPECT_STREQ(fx().bank.programName[1], "kept"); // the whole item before the cut applies
}

TEST_F(ChunkTest, TrailingBytesThatMakeNoWholeFloatAreIgnored)
{
    for (int extra = 1; extra <= 3; ++extra) {
        SCOPED_TRACE(extra);
        Chunk chunk;
        chunk.put(kGain).put(0.125f).put(kTick).put(30.0f);
        std::vector<unsigned char> bytes = chunk.bytes();
        // Four floats are 16 bytes, so this leaves 13, 14 or 15: the gain item and the tick tag
        // stay whole, and the tick's value is incomplete.
        bytes.resize(bytes.size() - 4 + static_cast<size_t>(extra)); // tick value cut to bytes
        give(fx(), bytes);
        EXPECT_EQ(fx().outputGain.load(), 0.125f);
        EXPECT_EQ(fx().tickRate.load(), 60.0f);
    }
    // Fewer than four bytes in all: an empty walk.
    const std::vector<unsigned char> three = {0x7C, 0x3A, 0x0B};
    give(fx(), three);
    EXPECT_EQ(fx().outputGain.load(), 0.125f);
}

TEST_F(ChunkTest, InvalidProgramIndexDropsItsItems)
{
    const float invalid[] = {200.0f, 128.0f, -1.0f, -1.5f, kNaN, kInf, -kInf, 3e9f, -3e9f};
    for (float index : invalid) {
        SCOPED_TRACE(index);
        Chunk chunk;
        // The name and Wave text after a bad index must go nowhere. If the selection stayed on
        // program 2, "dropped" and "9" would overwrite its entries.
        chunk.program(2, "valid").program(index, "dropped").put(kWaveTag).text("9");
        chunk.program(3, "next").put(kEnd);
        give(fx(), chunk);
        EXPECT_STREQ(fx().bank.programName[2], "valid");
        EXPECT_STREQ(fx().bank.waveText[2], "15");
        EXPECT_STREQ(fx().bank.programName[3], "next");
        for (int p = 0; p < kNumPrograms; ++p)
            ASSERT_STRNE(fx().bank.programName[p], "dropped") << p;
    }
    // Fractions truncate toward zero.
    Chunk fraction;
    // 127.9 becomes 127 and -0.9 becomes 0, both valid, whereas -1.5 above becomes -1 and is
    // refused.
    fraction.program(127.9f, "top").program(-0.9f, "zero").put(kEnd);
    give(fx(), fraction);
    EXPECT_STREQ(fx().bank.programName[127], "top");
    EXPECT_STREQ(fx().bank.programName[0], "zero");
}

TEST_F(ChunkTest, ChannelProgramsOutsideTheBankAreDropped)
{
    const float invalid[] = {300.0f, 128.0f, -1.0f, kNaN, kInf, -kInf, 1e20f};
    for (float value : invalid) {
        SCOPED_TRACE(value);
        // Resets each channel to 1, which differs from 10 + c and from the bad values, so channel
        // 4 still holding 1 proves its entry was skipped.
        for (auto& program : fx().bank.channelProgram) program.store(1);
        std::vector<float> values(kNumChannels);
        for (int c = 0; c < kNumChannels; ++c) values[c] = static_cast<float>(10 + c);
        values[4] = value;
        values[5] = 127.5f; // truncates to 127, valid
        Chunk chunk;
        chunk.channels(values).put(kEnd);
        give(fx(), chunk);
        for (int c = 0; c < kNumChannels; ++c) {
            // One bad entry does not spoil the item: its neighbours load, and channel 5's 127.5
            // becomes 127.
            const int32_t expected = c == 4 ? 1 : c == 5 ? 127 : 10 + c;
            EXPECT_EQ(fx().bank.channelProgram[c].load(), expected) << c;
        }
    }
}

TEST_F(ChunkTest, OverlongNameAndTextAreCutAndTheirRestPassedOver)
{
    const std::string name40(40, 'N');
    const std::string text1100(1100, '3');
    Chunk chunk;
    // The name keeps 31 of 40 characters and the text 1023 of 1100. The remaining 9 and 77 match
    // no tag, so the walk passes them and still finds the Arp item.
    chunk.program(1, name40).put(kVolumeTag).text(text1100).put(kArpTag).text("7 |");
    chunk.put(kEnd);
    give(fx(), chunk);
    EXPECT_EQ(std::string(fx().bank.programName[1]), std::string(31, 'N'));
    EXPECT_EQ(std::string(fx().bank.volumeText[1]), std::string(1023, '3'));
    EXPECT_STREQ(fx().bank.arpText[1], "7 |");

    char answer[64];
    std::memset(answer, 'x', sizeof answer);
    fx().bank.selectedChannel.store(2);
    // getProgramName answers for the selected channel's program, so channel 2 is pointed at
    // program 1.
    fx().bank.channelProgram[2].store(1);
    fx().getProgramName(answer);
    EXPECT_EQ(std::string(answer), std::string(23, 'N')); // a host's buffer holds 24 bytes

    // A character float that happens to equal a tag is read as a tag once the text is cut.
    Chunk tagInside;
    // Exactly 31 characters fill the name, so reading stops there without a terminator and the
    // gain tag is taken as the next item.
    tagInside.program(1, std::string(31, 'M'));
    tagInside.floats.pop_back();
    tagInside.put(kGain).put(0.375f).put(0.0f).put(kEnd);
    give(fx(), tagInside);
    EXPECT_EQ(std::string(fx().bank.programName[1]), std::string(31, 'M'));
    EXPECT_EQ(fx().outputGain.load(), 0.375f);
}

TEST_F(ChunkTest, MultiFlagsSetByAnyNonZeroValue)
{
    // The flag is a plain test against zero: -0.0 equals zero and gives 0, while NaN and the
    // subnormal 1e-40 do not and give 1. Flushing subnormals to zero would change that last
    // result.
    const std::vector<float> values = {0.5f, -0.0f, kNaN, 0.0f, -1.0f, kInf, 1e-40f, 1.0f};
    const uint8_t expected[] = {1, 0, 1, 0, 1, 1, 1, 1};
    // All flags start at 1, so each expected 0 must have been written by the load.
    for (auto& multi : fx().multiMode) multi.store(1);
    Chunk chunk;
    chunk.multi(values).put(kEnd);
    give(fx(), chunk);
    for (size_t c = 0; c < values.size(); ++c)
        EXPECT_EQ(fx().multiMode[c].load(), expected[c]) << values[c];
    for (int c = 8; c < kNumChannels; ++c) EXPECT_EQ(fx().multiMode[c].load(), 0);
}

TEST_F(ChunkTest, TickRateAndGainStoredUnchecked)
{
    const float values[] = {kNaN, -kInf, 0.0f, -5.0f, 1e30f};
    for (float v : values) {
        Chunk chunk;
        chunk.put(kTick).put(v).put(kGain).put(v).put(kEnd);
        give(fx(), chunk);
        // Bits are compared because NaN would fail an equality check even when stored correctly.
        EXPECT_EQ(bitsOf(fx().tickRate.load()), bitsOf(v));
        EXPECT_EQ(bitsOf(fx().outputGain.load()), bitsOf(v));
    }
}

TEST_F(ChunkTest, SizesOutsideTheBufferAreRefused)
{
    customise(fx());
    take(fx()); // chunkBuffer now holds this effect's chunk
    const std::vector<unsigned char> buffered(fx().chunkBuffer, fx().chunkBuffer + 64);
    settle(fx());

    // A block large enough that reading it would be possible: the size alone refuses it.
    std::vector<unsigned char> huge(static_cast<size_t>(kChunkBufferSize) + 8, 0);
    Chunk loud;
    loud.put(kGain).put(9.0f).program(0, "loaded").put(kEnd);
    std::memcpy(huge.data(), loud.bytes().data(), loud.bytes().size());

    // One byte too many, the negative sizes and both ends of the 32-bit range. setChunk returns 0
    // for refused and accepted blocks alike, so the effect's state has to show which happened.
    const int32_t sizes[] = {kChunkBufferSize + 1, -1, -4, std::numeric_limits<int32_t>::min(),
                             std::numeric_limits<int32_t>::max()};
    for (int32_t size : sizes) {
        SCOPED_TRACE(size);
        EXPECT_EQ(fx().setChunk(huge.data(), size, false), 0);
        EXPECT_EQ(fx().outputGain.load(), 0.25f);
        EXPECT_STREQ(fx().bank.programName[0], "P0 \xE9t\xE9");
        EXPECT_EQ(fx().refreshPending.load(), 0);
        // A refusal must come before the copy into chunkBuffer, which still holds the start of the
        // earlier save.
        EXPECT_EQ(std::memcmp(fx().chunkBuffer, buffered.data(), buffered.size()), 0);
    }
    // The largest size accepted.
    EXPECT_EQ(fx().setChunk(huge.data(), kChunkBufferSize, false), 0);
    EXPECT_EQ(fx().outputGain.load(), 9.0f);
    EXPECT_STREQ(fx().bank.programName[0], "loaded");
}

TEST_F(ChunkTest, EmptyChunkOnlyRecompilesAndFlags)
{
    std::snprintf(fx().bank.arpText[7], kEnvelopeTextSize, "%s", "#"); // edited, not compiled
    // The compiled Arp still comes from the earlier text. The error appears only once the empty
    // load has recompiled the bank.
    ASSERT_FALSE(fx().bank.envelopeError(7, kArp));
    settle(fx());
    const std::vector<unsigned char> before = take(fx());
    EXPECT_EQ(fx().setChunk(nullptr, 0, false), 0);
    EXPECT_EQ(fx().refreshPending.load(), 1);
    EXPECT_TRUE(fx().bank.envelopeError(7, kArp));
    // The load changed compiled envelopes and the flag, but none of the saved state; the faulty
    // "#" text stays as typed.
    EXPECT_EQ(take(fx()), before);

    // A null block with a size is nothing to read: refused.
    settle(fx());
    EXPECT_EQ(fx().setChunk(nullptr, 16, false), 0);
    EXPECT_EQ(fx().refreshPending.load(), 0);
}

TEST_F(ChunkTest, LoadShowsThroughTheNextSync)
{
    settle(fx());
    // Counted from here because the settling sync may already have called the host. Exactly one
    // more call must follow the load.
    const int before = host.updateDisplayCalls.load();
    Chunk chunk;
    chunk.put(kEnd);
    give(fx(), chunk);
    fx().syncProgramChanges();
    EXPECT_EQ(host.updateDisplayCalls.load(), before + 1);
}

} // namespace
