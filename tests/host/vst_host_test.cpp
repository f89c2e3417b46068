// The built plug-in as a host sees it: loaded as a library, driven only through the VST 2.4
// binary interface. The same source runs natively (velnor.so) and under wine (velnor.dll).
#include "host/plugin_host.h"
#include "plugin/factory_presets.h"
#include "tests/factory_chunk.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

using namespace vsthost;

namespace {

std::string pluginPath()
{
    // A set variable wins over the path compiled in, so one test binary can check another build of
    // the plug-in; a variable set to an empty string counts as set and is returned as it is.
    if (const char* p = std::getenv("VELNOR_PLUGIN")) return p;
    return VELNOR_PLUGIN_PATH;
}

// 0x100 + 0x20 + 0x10 + 0x1. The record test compares the whole word, so an extra flag fails it
// just as a missing one does.
constexpr int32_t kExpectedFlags = 0x131; // editor, replacing, program chunks, synth

// `position` counts floats, not bytes: position 2 reads bytes 8 to 11. Copying avoids reading
// through a misaligned or wrongly typed pointer. Nothing is checked here, so the caller must know
// that the chunk reaches that far.
float floatAt(const unsigned char* bytes, size_t position)
{
    float f;
    std::memcpy(&f, bytes + 4 * position, 4);
    return f;
}

// The library is loaded once and shared by the whole suite, while each test gets its own `host`
// and therefore its own call log. Effects are locals of the test body, so they are gone before
// `host` and well before the library is unloaded.
class PluginTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { library_ = new PluginLibrary(pluginPath()); }
    // Runs after the last test. An effect's code lives in the library, so no Instance may outlive
    // this point.
    static void TearDownTestSuite()
    {
        delete library_;
        library_ = nullptr;
    }
    void SetUp() override
    {
        // A fatal failure here makes GoogleTest skip the test body, so `entry()` is never called
        // on a library that did not load.
        ASSERT_TRUE(library_->ok()) << pluginPath() << ": " << library_->error();
    }

    // The returned pointer is never null, but the Instance may hold no effect if the entry
    // refused. That is why tests check `*fx`, not `fx`, before using it.
    std::unique_ptr<Instance> create()
    {
        return std::make_unique<Instance>(library_->entry()(&Host::callback));
    }

    static PluginLibrary* library_;
    Host host;
};
PluginLibrary* PluginTest::library_ = nullptr;

TEST_F(PluginTest, ExportsOneEntryUnderBothNames)
{
    void* modern = library_->symbol("VSTPluginMain");
    void* old = library_->symbol("main");
    ASSERT_NE(modern, nullptr);
    ASSERT_NE(old, nullptr);
    // Two separate functions could drift apart; equal addresses prove that a host finding either
    // name runs the same entry.
    EXPECT_EQ(modern, old);
}

TEST_F(PluginTest, EntryAsksForTheHostVersionBeforeCreatingAnything)
{
    auto fx = create();
    ASSERT_TRUE(*fx);
    const std::vector<HostCall> calls = host.calls();
    ASSERT_FALSE(calls.empty());
    EXPECT_EQ(calls[0].opcode, audioMasterVersion);
    // No effect exists yet at this first call, so the callback has to cope with a null effect
    // pointer.
    EXPECT_FALSE(calls[0].withEffect);
    EXPECT_EQ(calls[0].index, 0);
    EXPECT_EQ(calls[0].value, 0);
}

TEST_F(PluginTest, HostTooOldGetsNoEffect)
{
    host.version = 0;
    // The entry is called directly because the raw answer is what matters: null, after asking for
    // the version exactly once.
    AEffect* effect = library_->entry()(&Host::callback);
    EXPECT_EQ(effect, nullptr);
    EXPECT_EQ(host.count(audioMasterVersion), 1);
}

TEST_F(PluginTest, RecordDescribesAStereoInstrumentWithoutParameters)
{
    auto fx = create();
    ASSERT_TRUE(*fx);
    const AEffect& e = *fx->effect();
    EXPECT_EQ(e.magic, kEffectMagic);
    EXPECT_EQ(e.numPrograms, 128);
    EXPECT_EQ(e.numParams, 0);
    EXPECT_EQ(e.numInputs, 0);
    EXPECT_EQ(e.numOutputs, 2);
    EXPECT_EQ(e.flags, kExpectedFlags) << std::hex << e.flags;
    EXPECT_EQ(e.uniqueID, 0x766c6e72); // 'vlnr', first character in the top byte
    EXPECT_EQ(e.version, 1);
    EXPECT_EQ(e.initialDelay, 0);
    // A host calls these unconditionally; a null pointer would crash it.
    EXPECT_NE(e.dispatcher, nullptr);
    EXPECT_NE(e.process, nullptr);
    EXPECT_NE(e.processReplacing, nullptr);
    EXPECT_NE(e.setParameter, nullptr);
    EXPECT_NE(e.getParameter, nullptr);
}

TEST_F(PluginTest, NumericIdentityAnswers)
{
    // `value` matters only to the precision row, where 1 requests 64-bit processing; the other
    // requests are sent 0. SCOPED_TRACE puts the row's name into a failure message.
    struct Row {
        const char* name;
        int32_t opcode;
        intptr_t value;
        intptr_t expected;
    };
    const Row rows[] = {
        {"category: synth", effGetPlugCategory, 0, kPlugCategSynth},
        {"VST version", effGetVstVersion, 0, 2400},
        {"vendor version", effGetVendorVersion, 0, 1000},
        {"MIDI input channels", effGetNumMidiInputChannels, 0, 16},
        {"MIDI output channels", effGetNumMidiOutputChannels, 0, 0},
        {"current program", effGetProgram, 0, 0},
        {"double precision refused", effSetProcessPrecision, 1, 0},
    };
    auto fx = create();
    ASSERT_TRUE(*fx);
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        EXPECT_EQ(fx->dispatch(r.opcode, 0, r.value), r.expected);
    }
}

// A host sizes its frame from the rectangle; one that claims an editor must answer it.
TEST_F(PluginTest, EditorRectangleOnlyWhereAnEditorIsClaimed)
{
    auto fx = create();
    ASSERT_TRUE(*fx);
    ERect* rect = nullptr;
    const intptr_t answer = fx->dispatch(effEditGetRect, 0, 0, &rect);
    // The flag and the answer must agree, so the expectation follows the effect's own flag. `rect`
    // starts null and is checked before use, since an answer of 1 alone does not prove that a
    // rectangle was handed over.
    if (fx->effect()->flags & effFlagsHasEditor) {
        EXPECT_EQ(answer, 1);
        ASSERT_NE(rect, nullptr);
        EXPECT_EQ(rect->right - rect->left, 595);
        EXPECT_EQ(rect->bottom - rect->top, 215);
    } else {
        EXPECT_EQ(answer, 0);
    }
}

TEST_F(PluginTest, TextAnswersWriteNothingBeyondTheirTerminator)
{
    // `bytes` includes the terminator: "VELNOR" is 6 characters, so 7 bytes. `result` differs by
    // request: the program name answers 0 although it writes its text, the other three answer 1.
    struct Row {
        const char* name;
        int32_t opcode;
        const char* text;
        size_t bytes; // characters and terminator
        intptr_t result;
    };
    const Row rows[] = {
        {"effect name", effGetEffectName, "VELNOR", 7, 1},
        {"vendor", effGetVendorString, "Orvik", 6, 1},
        {"product", effGetProductString, "v1.1 20.10.22", 14, 1},
        {"current program name", effGetProgramName, "001 Default", 12, 0},
    };
    auto fx = create();
    ASSERT_TRUE(*fx);
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        const Instance::TextAnswer a = fx->text(r.opcode);
        EXPECT_EQ(a.result, r.result);
        EXPECT_EQ(a.text, r.text);
        EXPECT_EQ(a.bytesWritten, r.bytes);
    }
}

TEST_F(PluginTest, CanDoAcceptsOnlyTheTwoEventCapabilitiesExactly)
{
    auto fx = create();
    ASSERT_TRUE(*fx);
    // Taking the text by value gives each request its own writable copy. For the empty string,
    // `&text[0]` points at the terminator, so the plug-in still receives a valid C string.
    auto canDo = [&](std::string text) { return fx->dispatch(effCanDo, 0, 0, &text[0]); };
    EXPECT_EQ(canDo("receiveVstEvents"), 1);
    EXPECT_EQ(canDo("receiveVstMidiEvent"), 1);

    // Near misses of the accepted texts: nothing at all, a space before or after, and a mere
    // prefix. They fail if the comparison ever trims or matches only the beginning.
    std::vector<std::string> refused = {"", " receiveVstEvents", "receiveVstEvents ",
                                        "receiveVstMidi"};
    // Every standard text is tried as it is, in upper case, in lower case and with the case of its
    // first letter flipped. "receivevstevents" must therefore be refused although
    // "receiveVstEvents" is accepted; only the two exact spellings are left out of the list.
    for (const std::string& t : vst24CanDoTexts()) {
        std::string upper = t, lower = t, flipped = t;
        std::transform(t.begin(), t.end(), upper.begin(),
                       [](unsigned char c) { return char(std::toupper(c)); });
        std::transform(t.begin(), t.end(), lower.begin(),
                       [](unsigned char c) { return char(std::tolower(c)); });
        flipped[0] = char(std::isupper((unsigned char)t[0]) ? std::tolower((unsigned char)t[0])
                                                            : std::toupper((unsigned char)t[0]));
        for (const std::string& v : {t, upper, lower, flipped})
            if (v != "receiveVstEvents" && v != "receiveVstMidiEvent") refused.push_back(v);
    }
    // In VST 2.4, -1 is a definite no, while 0 would mean "don't know".
    for (const std::string& t : refused) EXPECT_EQ(canDo(t), -1) << '"' << t << '"';
}

TEST_F(PluginTest, MainsOnAsksTheHostForMidi)
{
    auto fx = create();
    ASSERT_TRUE(*fx);
    fx->dispatch(effOpen);
    // Drops whatever opening asked for, so that the counts below belong to the mains switch alone.
    // Switching off must not ask; switching on must ask once.
    host.clearCalls();
    fx->dispatch(effMainsChanged, 0, 0);
    EXPECT_EQ(host.count(audioMasterWantMidi), 0);
    fx->dispatch(effMainsChanged, 0, 1);
    const std::vector<HostCall> calls = host.calls();
    const auto want = std::find_if(calls.begin(), calls.end(), [](const HostCall& c) {
        return c.opcode == audioMasterWantMidi;
    });
    ASSERT_NE(want, calls.end());
    EXPECT_EQ(want->value, 1);
    EXPECT_TRUE(want->withEffect);
    EXPECT_EQ(host.count(audioMasterWantMidi), 1);
}

TEST_F(PluginTest, ProgramRequests)
{
    auto fx = create();
    ASSERT_TRUE(*fx);
    fx->dispatch(effSetProgram, 0, 5);
    // Cleared after the switch and before the question, so the one display update counted below
    // comes from effGetProgram: the first question after a switch reports it, a second one stays
    // quiet.
    host.clearCalls();
    EXPECT_EQ(fx->dispatch(effGetProgram), 5);
    EXPECT_EQ(host.count(audioMasterUpdateDisplay), 1);
    EXPECT_EQ(fx->dispatch(effGetProgram), 5);
    EXPECT_EQ(host.count(audioMasterUpdateDisplay), 1) << "nothing changed, nothing to show";
    EXPECT_EQ(fx->text(effGetProgramName).text, factoryProgramName(5));

    // Out of range: the dispatcher keeps them from the program store.
    for (intptr_t bad : {intptr_t(128), intptr_t(300), intptr_t(-1), intptr_t(-129)}) {
        SCOPED_TRACE(bad);
        fx->dispatch(effSetProgram, 0, bad);
        EXPECT_EQ(fx->dispatch(effGetProgram), 5);
    }

    char name[] = "Host named";
    // The rename goes to the current program, which is still 5 after the refused switches.
    fx->dispatch(effSetProgramName, 0, 0, name);
    EXPECT_EQ(fx->text(effGetProgramName).text, "Host named");
}

// A 2.4 host hands program-name requests a buffer of kVstMaxProgNameLen (24) bytes, often on the
// heap; this one is exactly that size, so that AddressSanitizer sees any byte written beyond it.
struct NameAnswer {
    intptr_t result;
    bool terminated;
    std::string text;
    bool untouched; // every byte still the poison
};
// Fills the buffer with poison before asking, so the answer shows what the plug-in wrote and not
// what was there before. Without a terminator, `find` returns `end` and `text` takes all 24 bytes
// instead of running past the buffer.
NameAnswer askName(Instance& fx, int32_t opcode, int32_t index = 0, intptr_t category = 0)
{
    std::unique_ptr<char[]> buffer(new char[kVstMaxProgNameLen]);
    std::memset(buffer.get(), Instance::kPoison, kVstMaxProgNameLen);
    NameAnswer a{};
    a.result = fx.dispatch(opcode, index, category, buffer.get());
    const char* begin = buffer.get();
    const char* end = begin + kVstMaxProgNameLen;
    const char* terminator = std::find(begin, end, '\0');
    a.terminated = terminator != end;
    a.text.assign(begin, terminator);
    a.untouched = std::all_of(begin, end, [](char c) { return c == Instance::kPoison; });
    return a;
}

TEST_F(PluginTest, LongProgramNamesReachTheHostCutToItsBuffer)
{
    auto fx = create();
    ASSERT_TRUE(*fx);
    fx->dispatch(effSetProgram, 0, 9);
    char longName[] = "A name of thirty-one characters";
    ASSERT_EQ(std::strlen(longName), 31u);
    fx->dispatch(effSetProgramName, 0, 0, longName);

    // Both requests get index 9, but only the indexed one depends on it; the plain one answers for
    // the current program, which is also 9.
    for (int32_t opcode : {effGetProgramName, effGetProgramNameIndexed}) {
        SCOPED_TRACE(opcode);
        const NameAnswer n = askName(*fx, opcode, 9);
        EXPECT_TRUE(n.terminated);
        // 24 bytes less the terminator leave 23 characters.
        EXPECT_EQ(n.text, std::string(longName, 23));
    }

    // The state keeps the whole name: the chunk carries all 31 characters and the terminator.
    void* data = nullptr;
    const intptr_t size = fx->dispatch(effGetChunk, 0, 0, &data);
    ASSERT_GT(size, 0);
    // The chunk is a row of floats with one character in each, so the name is searched for as 31
    // floats followed by 0. The final 0 proves that the name ends there.
    std::vector<float> floats(size_t(size) / 4);
    std::memcpy(floats.data(), data, floats.size() * 4);
    std::vector<float> whole;
    for (char c : std::string(longName)) whole.push_back(float(c));
    whole.push_back(0.0f);
    EXPECT_NE(std::search(floats.begin(), floats.end(), whole.begin(), whole.end()), floats.end());
}

// Hosts list and choose programs by name through the indexed request, without switching.
TEST_F(PluginTest, IndexedProgramNamesListTheBankWithoutSwitching)
{
    auto fx = create();
    ASSERT_TRUE(*fx);
    fx->dispatch(effSetProgram, 0, 5);
    // This question also uses up the pending display update from the switch. Without it, the zero
    // count at the end of the test could not be pinned on the indexed requests.
    EXPECT_EQ(fx->dispatch(effGetProgram), 5);
    host.clearCalls();

    for (int32_t index = 0; index < 128; ++index) {
        SCOPED_TRACE(index);
        const std::string expected = factoryProgramName(index);
        // Hosts may pass -1 or 0 as the category; both must give the same name.
        for (intptr_t category : {intptr_t(-1), intptr_t(0)}) {
            const NameAnswer n = askName(*fx, effGetProgramNameIndexed, index, category);
            EXPECT_EQ(n.result, 1);
            EXPECT_TRUE(n.terminated);
            EXPECT_EQ(n.text, expected);
        }
    }
    // A refused index answers 0 and leaves the buffer alone, so a host must look at the result
    // before reading the text.
    for (int32_t index : {128, 129, -1, 100000}) {
        SCOPED_TRACE(index);
        const NameAnswer n = askName(*fx, effGetProgramNameIndexed, index);
        EXPECT_EQ(n.result, 0);
        EXPECT_TRUE(n.untouched);
    }

    EXPECT_EQ(fx->dispatch(effGetProgram), 5);
    EXPECT_EQ(host.count(audioMasterUpdateDisplay), 0) << "no program switched";
    EXPECT_EQ(askName(*fx, effGetProgramName).text, factoryProgramName(5));
}

TEST_F(PluginTest, FreshChunkHasTheFactorySize)
{
    auto fx = create();
    ASSERT_TRUE(*fx);
    // Index 1 asks for a single preset and 0 for the bank; both answer with a chunk of the whole
    // bank's size.
    for (int32_t isPreset : {0, 1}) {
        SCOPED_TRACE(isPreset);
        void* data = nullptr;
        const intptr_t size = fx->dispatch(effGetChunk, isPreset, 0, &data);
        // Fatal on purpose: the end tag is looked up at the last float, `size / 4 - 1`, which
        // makes sense only if the size is right.
        ASSERT_EQ(size_t(size), factoryChunkSize());
        ASSERT_NE(data, nullptr);
        const auto* bytes = static_cast<const unsigned char*>(data);
        EXPECT_EQ(floatAt(bytes, 0), 137699520.0f);                    // start tag
        EXPECT_EQ(floatAt(bytes, size_t(size) / 4 - 1), 145991616.0f); // end tag
    }
}

TEST_F(PluginTest, ChunkCarriesTheStateIntoAnotherInstance)
{
    auto a = create();
    auto b = create();
    ASSERT_TRUE(*a);
    ASSERT_TRUE(*b);
    a->dispatch(effSetProgram, 0, 5);
    char name[] = "Carried over";
    a->dispatch(effSetProgramName, 0, 0, name);

    void* data = nullptr;
    const intptr_t size = a->dispatch(effGetChunk, 0, 0, &data);
    ASSERT_GT(size, 0);
    // The host owns its copy; the plug-in's buffer is only valid until the next chunk call.
    const std::vector<unsigned char> saved(static_cast<unsigned char*>(data),
                                           static_cast<unsigned char*>(data) + size);

    // Shows that `b` starts on program 0, so the 5 read later can only have come from the chunk.
    EXPECT_EQ(b->dispatch(effGetProgram), 0);
    // A separate copy is handed over because it is wiped afterwards, while `saved` is still needed
    // for the comparison at the end.
    std::vector<unsigned char> handed = saved;
    b->dispatch(effSetChunk, 0, intptr_t(handed.size()), handed.data());
    std::fill(handed.begin(), handed.end(), 0); // the plug-in must not keep pointing at it

    host.clearCalls();
    EXPECT_EQ(b->dispatch(effGetProgram), 5);
    EXPECT_EQ(host.count(audioMasterUpdateDisplay), 1);
    EXPECT_EQ(b->text(effGetProgramName).text, "Carried over");

    void* again = nullptr;
    const intptr_t size2 = b->dispatch(effGetChunk, 0, 0, &again);
    // Must be fatal, because `memcmp` reads `saved.size()` bytes from the second chunk. Saving,
    // loading and saving again has to give identical bytes.
    ASSERT_EQ(size2, size);
    EXPECT_EQ(std::memcmp(again, saved.data(), saved.size()), 0);
}

TEST_F(PluginTest, InstancesAreIndependent)
{
    auto a = create();
    auto b = create();
    ASSERT_TRUE(*a);
    ASSERT_TRUE(*b);
    EXPECT_NE(a->effect(), b->effect());
    a->dispatch(effSetProgram, 0, 3);
    char name[] = "Only in a";
    a->dispatch(effSetProgramName, 0, 0, name);
    // Program and name in `b` must still be the factory ones; state shared through the library,
    // such as a static, would show up here.
    EXPECT_EQ(b->dispatch(effGetProgram), 0);
    EXPECT_EQ(b->text(effGetProgramName).text, factoryProgramName(0));
    b.reset(); // closing one leaves the other working
    EXPECT_EQ(a->text(effGetProgramName).text, "Only in a");
}

TEST_F(PluginTest, SilentWithoutNotesAndEveryFrameWritten)
{
    auto fx = create();
    ASSERT_TRUE(*fx);
    fx->start(44100.0f, 512);
    host.clearCalls();
    // A full block, a single frame, an empty block and an odd length.
    const int32_t blocks[] = {512, 1, 0, 333};
    for (int32_t frames : blocks) {
        SCOPED_TRACE(frames);
        // -7 lies outside the plug-in's output range, so a frame it failed to write cannot pass
        // for silence.
        const auto out = fx->render(frames, -7.0f);
        ASSERT_EQ(out.size(), 2u);
        for (const auto& channel : out)
            for (float s : channel) ASSERT_EQ(s, 0.0f);
    }
    // Hosts may change the rate between blocks; the plug-in asks at the start of each one (an
    // empty block may or may not ask).
    const int asked = host.count(audioMasterGetSampleRate);
    // Four blocks, one of them empty, so three or four questions are right.
    EXPECT_GE(asked, int(std::size(blocks)) - 1);
    EXPECT_LE(asked, int(std::size(blocks)));
    fx->stop();
}

TEST_F(PluginTest, NoteRendersASquareWaveOnBothOutputs)
{
    auto fx = create();
    ASSERT_TRUE(*fx);
    fx->start(44100.0f, 512);
    // Note on, first channel, key 69 (A4), velocity 100, at frame 0 of the next block.
    EXPECT_EQ(fx->sendMidi({{0, 0x90, 69, 100}}), 1);

    // 0.2 s: twelve ticks at 60 Hz. A4 gives a period of 142 clock steps, so the register
    // rotates every ~12.5 samples and pattern 15 holds each level for ~50 samples.
    std::vector<float> left, right;
    // 18 blocks of 490 frames are 8820 samples, 0.2 s at 44100 Hz. A tick lasts 735 samples, one
    // and a half blocks, so ticks fall inside blocks as well as on their borders.
    for (int block = 0; block < 18; ++block) {
        const auto out = fx->render(490, -7.0f);
        left.insert(left.end(), out[0].begin(), out[0].end());
        right.insert(right.end(), out[1].begin(), out[1].end());
    }
    fx->stop();

    EXPECT_EQ(left, right);
    // 735 + 1 = 736. Samples before that are checked for range but not counted, because the note
    // need not sound before the first tick.
    const size_t firstTick = 44100 / 60 + 1;
    int high = 0, low = 0, between = 0;
    for (size_t n = 0; n < left.size(); ++n) {
        const float s = left[n];
        ASSERT_TRUE(s >= 0.0f && s <= 0.5f) << "sample " << n << " = " << s;
        if (n < firstTick) continue;
        if (s == 0.5f)
            ++high;
        else if (s == 0.0f)
            ++low;
        else
            ++between;
    }
    // 8084 samples are counted, so a steady level, whether silence or a stuck output, fails one of
    // these two bounds.
    EXPECT_GT(high, 1000);
    EXPECT_GT(low, 1000);
    EXPECT_GT(between, 0) << "edges fall inside samples";
    // In-between values may occur only at edges; a waveform that mostly slopes would exceed a
    // quarter of the high samples.
    EXPECT_LT(between, high / 4);
}

} // namespace
