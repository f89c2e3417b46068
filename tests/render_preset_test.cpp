// State files of the renderer: the bank and program files hosts exchange, the bare chunk, the
// checks that refuse a file that is not ours or is damaged, and the settings-only chunk.
#include "plugin/velnor.h"
#include "tests/factory_chunk.h"
#include "tools/render/preset_files.h"
#include "tools/render/song_render.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

namespace {

using preset::StateFileKind;
using Bytes = std::vector<uint8_t>;

// Joins four bytes, highest first, so 00 00 00 80 reads as 128. There is no bounds check: at + 3
// must lie inside the vector, which is why the tests assert the size first.
uint32_t be32At(const Bytes& b, size_t at)
{
    return (uint32_t(b[at]) << 24) | (uint32_t(b[at + 1]) << 16) | (uint32_t(b[at + 2]) << 8) |
           b[at + 3];
}

// Built from a range and not from a C string, so zero bytes inside the range stay in the result
// and padding can be compared too.
std::string textAt(const Bytes& b, size_t at, size_t n)
{
    return std::string(b.begin() + long(at), b.begin() + long(at + n));
}

// Every part of the state the chunk carries moved off the factory values, with the longest
// name and text and characters above 127.
void customise(VELNOR& fx)
{
    // The name fills indexes 0 to 30 and its terminator goes to 31; the pitch text below does the
    // same with 1023 characters.
    std::memset(fx.bank.programName[9], 'n', 31);
    fx.bank.programName[9][31] = 0;
    std::memset(fx.bank.pitchText[9], '1', 1023);
    fx.bank.pitchText[9][1023] = 0;
    std::strcpy(fx.bank.programName[2], "Caf\xE9 lead");
    std::strcpy(fx.bank.waveText[2], "1 2 4 8 | 15");
    fx.bank.channelProgram[15].store(127);
    fx.multiMode[0].store(1);
    fx.tickRate.store(50.0f);
    fx.outputGain.store(0.75f);
    // The texts above were copied straight into the bank, so the programs are compiled again from
    // them here.
    fx.compileAllPrograms();
}

// The characters "vlnr" as one number, highest byte first: the same four that the layout test
// reads at byte 16 of a bank file.
const int32_t kVlnr = int32_t(0x766C6E72);

} // namespace

// Case does not matter, and only the ending of the last path component counts: a directory called
// my.fxb or a further .bak suffix leaves the file a bare chunk.
TEST(StateFiles, KindFollowsTheExtension)
{
    const std::pair<const char*, StateFileKind> cases[] = {
        {"a.fxb", StateFileKind::Bank},         {"dir/A.FXB", StateFileKind::Bank},
        {"a.fxp", StateFileKind::Program},      {"a.Fxp", StateFileKind::Program},
        {"a.chunk", StateFileKind::Chunk},      {"a", StateFileKind::Chunk},
        {"my.fxb/state", StateFileKind::Chunk}, {"a.fxb.bak", StateFileKind::Chunk},
    };
    for (const auto& [path, kind] : cases) EXPECT_EQ(preset::stateFileKindOf(path), kind) << path;
}

TEST(StateFiles, BankAndProgramFilesHaveTheHostLayout)
{
    render::PluginHost host(44100, 512);
    const Bytes chunk = host.getChunk(true);
    ASSERT_EQ(chunk.size(), factoryChunkSize());
    const Bytes bank = preset::makeStateFile(StateFileKind::Bank, chunk, host.identity());
    // The 160 bytes are seven 4-byte fields, 128 zero bytes and the chunk's 4-byte length.
    ASSERT_EQ(bank.size(), 160 + chunk.size());
    EXPECT_EQ(textAt(bank, 0, 4), "CcnK");
    // This field counts only what follows it, so the first 8 bytes are left out: 160 - 8 = 152.
    EXPECT_EQ(be32At(bank, 4), 152 + chunk.size());
    EXPECT_EQ(textAt(bank, 8, 4), "FBCh");
    EXPECT_EQ(be32At(bank, 12), 1u);
    EXPECT_EQ(textAt(bank, 16, 4), "vlnr");
    EXPECT_EQ(be32At(bank, 20), 1u);   // the effect's version
    EXPECT_EQ(be32At(bank, 24), 128u); // programs
    EXPECT_EQ(Bytes(bank.begin() + 28, bank.begin() + 156), Bytes(128, 0));
    EXPECT_EQ(be32At(bank, 156), chunk.size());
    EXPECT_EQ(Bytes(bank.begin() + 160, bank.end()), chunk);

    const Bytes program = preset::makeStateFile(StateFileKind::Program, chunk, host.identity());
    // A program header is shorter: 28 bytes of fields, a 28-byte name and the 4-byte chunk length
    // make 60.
    ASSERT_EQ(program.size(), 60 + chunk.size());
    EXPECT_EQ(be32At(program, 4), 52 + chunk.size());
    EXPECT_EQ(textAt(program, 8, 4), "FPCh");
    EXPECT_EQ(be32At(program, 24), 0u); // parameters
    // The name has 11 characters, so 17 zeros fill the field up to 28 bytes.
    EXPECT_EQ(textAt(program, 28, 28), std::string("001 Default") + std::string(17, '\0'));
    EXPECT_EQ(be32At(program, 56), chunk.size());
    EXPECT_EQ(preset::makeStateFile(StateFileKind::Chunk, chunk, host.identity()), chunk);
}

TEST(StateFiles, EveryKindCarriesTheWholeStateToAnotherEffect)
{
    render::PluginHost from(44100, 512);
    customise(from.plugin());
    for (StateFileKind kind : {StateFileKind::Bank, StateFileKind::Program, StateFileKind::Chunk}) {
        SCOPED_TRACE(int(kind));
        // The flag must be the same when the chunk is taken and when it is set. Even the program
        // form has to carry the whole state, since the comparison below uses the bank form for
        // each kind.
        const bool bank = kind != StateFileKind::Program;
        const Bytes file = preset::makeStateFile(kind, from.getChunk(bank), from.identity());
        // Another sample rate and block size show that the state does not depend on either.
        render::PluginHost to(48000, 64);
        to.setChunk(preset::chunkFromStateFile(file, kVlnr, "s"), bank);
        EXPECT_EQ(to.getChunk(true), from.getChunk(true));
        EXPECT_STREQ(to.plugin().bank.programName[2], "Caf\xE9 lead");
        EXPECT_EQ(to.plugin().outputGain.load(), 0.75f);
    }
}

TEST(StateFiles, AcceptsABankFileAsHostsWriteIt)
{
    // Version 2 with a current program and no byte size, as some hosts leave it.
    render::PluginHost host(44100, 512);
    Bytes file = preset::makeStateFile(StateFileKind::Bank, host.getChunk(true), host.identity());
    // Fields are stored highest byte first, so byte 15 is the low byte of the version at 12, and
    // byte 31 that of the word at 28.
    file[15] = 2;
    file[31] = 5;
    std::memset(file.data() + 4, 0, 4);
    EXPECT_EQ(preset::chunkFromStateFile(file, kVlnr, "h.fxb"), host.getChunk(true));
}

// A file that must be refused, and a part of the message that tells which check refused it.
struct Refusal {
    const char* name;
    Bytes file;
    const char* message;
};

TEST(StateFiles, RefusesFilesThatAreNotOursOrDamaged)
{
    render::PluginHost host(44100, 512);
    const Bytes chunk = host.getChunk(true);
    const Bytes bank = preset::makeStateFile(StateFileKind::Bank, chunk, host.identity());
    // Takes the file by value, so the good one stays intact for the next case. Edits inside the
    // chunk are little-endian floats: 00 00 48 43 is 200 and 00 00 80 BF is -1.
    auto edited = [](Bytes b, size_t at, const std::vector<uint8_t>& bytes) {
        if (at + bytes.size() <= b.size())
            std::copy(bytes.begin(), bytes.end(), b.begin() + long(at));
        return b;
    };
    // Drops bytes from the end, at most as many as there are. Dropping size - 100 keeps 100 bytes:
    // less than a bank's 160-byte header, or 25 floats of a bare chunk, which ends inside the
    // first name.
    auto cut = [](const Bytes& b, size_t drop) { return Bytes(b.begin(), b.end() - long(drop)); };
    // Positions in the factory chunk: 18 floats of start and channel programs, then program 0:
    // index tag at float 18, its number at 19, the name tag at 20, "001 Default" at 21..31.
    const std::vector<Refusal> cases = {
        {"text file", {'h', 'i', '\n'}, "not a VELNOR state (no start tag)"},
        {"empty", {}, "not a VELNOR state"},
        {"other plug-in", edited(bank, 16, {'a', 'b', 'c', 'd'}), "another plug-in (ID 'abcd'"},
        {"parameter bank", edited(bank, 8, {'F', 'x', 'B', 'k'}), "parameter values"},
        {"unknown preset kind", edited(bank, 8, {'Q', 'Q', 'Q', 'Q'}), "unknown preset kind"},
        {"future version", edited(bank, 12, {0, 0, 0, 3}), "version 3"},
        {"header cut", cut(bank, bank.size() - 100), "ends inside its header"},
        {"chunk cut", cut(bank, 1), "truncated"},
        {"bank without end tag", cut(edited(bank, 156, bigEndian32(factoryChunkSize() - 4)), 4),
         "the end tag is cut off"},
        {"bare chunk cut inside a text", cut(chunk, chunk.size() - 4 * 25), "cut off"},
        {"torn float", cut(chunk, 1), "whole number of floats"},
        {"unknown tag", edited(chunk, 4 * 20, {0x0D, 0x36, 0x0B, 0x4E}),
         "at byte 80: unknown item"},
        {"program number 200", edited(chunk, 4 * 19, {0, 0, 0x48, 0x43}), "program number"},
        {"channel program -1", edited(chunk, 4 * 2, {0, 0, 0x80, 0xBF}), "channel 1"},
        {"character not a byte", edited(chunk, 4 * 21, {0, 0, 0x80, 0x43}), "no character"},
        {"bytes after the end",
         [&] {
             Bytes b = chunk;
             // Four bytes make one more whole float, so the length alone does not give the damage
             // away as it does in the torn float case.
             b.insert(b.end(), {1, 2, 3, 4});
             return b;
         }(),
         "4 bytes after the end tag"},
    };
    for (const Refusal& c : cases) {
        SCOPED_TRACE(c.name);
        try {
            preset::chunkFromStateFile(c.file, kVlnr, "s.fxb");
            ADD_FAILURE() << "accepted";
        } catch (const preset::StateFileError& e) {
            // The message opens with the name passed in, so a user can tell which file was
            // refused.
            EXPECT_THAT(e.what(), testing::StartsWith("s.fxb: "));
            EXPECT_THAT(e.what(), testing::HasSubstr(c.message));
        }
    }
}

TEST(StateFiles, SettingsChunkChangesOnlyTheSettings)
{
    render::PluginHost host(44100, 512);
    customise(host.plugin());
    const Bytes before = host.getChunk(true);
    const float rate = 75.5f, gain = 0.125f;
    // A null pointer leaves that setting out of the chunk, so the gain must still be the 0.75 that
    // customise stored.
    host.setChunk(preset::settingsChunk(&rate, nullptr), true);
    EXPECT_EQ(host.plugin().tickRate.load(), 75.5f);
    EXPECT_EQ(host.plugin().outputGain.load(), 0.75f);
    host.setChunk(preset::settingsChunk(nullptr, &gain), true);
    EXPECT_EQ(host.plugin().outputGain.load(), 0.125f);
    EXPECT_EQ(host.plugin().tickRate.load(), 75.5f);
    // Everything else as it was: the chunks differ only in the two settings' floats.
    const Bytes after = host.getChunk(true);
    // Equal sizes are needed before the loop, which uses the same index in both chunks.
    ASSERT_EQ(after.size(), before.size());
    size_t differing = 0;
    // Steps through the chunk one 4-byte float at a time and compares bytes, so a changed bit
    // counts even where two floats would compare equal.
    for (size_t i = 0; i < after.size(); i += 4)
        differing += std::memcmp(&after[i], &before[i], 4) != 0;
    EXPECT_EQ(differing, 2u);
}
