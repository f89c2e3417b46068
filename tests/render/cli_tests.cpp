// velnor-render as a user runs it: the program is started on small committed songs and its
// files are compared with what the engine itself gives for the same events, delivered all at
// once in one block through the effect's own calls.
#include "plugin/factory_presets.h"
#include "plugin/velnor.h"
#include "reglog/log_files.h"
#include "tests/fake_host.h"
#include "tools/render/midi_file.h"
#include "tools/render/song_render.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sndfile.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <fstream>
#include <functional>
#include <iterator>
#include <set>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

using testing::HasSubstr;

// Both values come from macros the build defines as string literals. They are placed between
// single quotes in shell commands, so neither path may contain a single quote.
const std::string kData = RENDER_DATA_DIR;
const std::string kRender = VELNOR_RENDER_EXE;

// Reads the whole file unchanged. A file that cannot be opened gives an empty string and no
// failure, so a caller that needs the file to exist has to check its content or its size.
std::string readText(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// A missing file gives an empty vector here too, so two missing files compare equal. That is why
// several comparisons below also check a minimum size.
std::vector<uint8_t> readBytes(const std::string& path)
{
    const std::string s = readText(path);
    return std::vector<uint8_t>(s.begin(), s.end());
}

// Creates the file or truncates an existing one. The mode of an existing file is kept, so tests
// that need a read-only file call chmod after this, not before.
void writeBytes(const std::string& path, const std::vector<uint8_t>& bytes)
{
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

// Names that start with a dot are included, so temporaries such as .velnor-render-… show up in the
// comparisons. A folder that cannot be opened gives the same empty set as an empty one. The set is
// sorted, which the killed-render test relies on to tell its two entries apart.
std::set<std::string> listFolder(const std::string& dir)
{
    std::set<std::string> names;
    if (DIR* d = ::opendir(dir.c_str())) {
        while (const dirent* e = ::readdir(d))
            if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0)
                names.insert(e->d_name);
        ::closedir(d);
    }
    return names;
}

struct Result {
    // Stays -1 unless the command ended with an ordinary exit, so it cannot be taken for an exit
    // code, which lies in 0 to 255.
    int status = -1;
    std::string out;
    std::string err;
};

// A scratch folder per test, removed with everything in it.
class RenderCli : public testing::Test {
protected:
    void SetUp() override
    {
        // mkdtemp writes the chosen name over the six X characters, so this must be a writable
        // array and not a pointer to a literal. The folder is created with mode 0700.
        char pattern[] = "/tmp/velnor-render-test-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        dir_ = pattern;
    }
    void TearDown() override
    {
        // The quotes matter when SetUp failed and dir_ is still empty: the command is then rm -rf
        // '' and removes nothing.
        const std::string cmd = "rm -rf '" + dir_ + "'";
        ASSERT_EQ(std::system(cmd.c_str()), 0);
    }
    // The result has no spaces or quotes as long as the name has none, so many callers put it on a
    // command line without quoting.
    std::string path(const std::string& name) const { return dir_ + "/" + name; }

    // `before` goes in front of the program: a pipe feeding it, or a command that runs it.
    Result run(const std::string& args, const std::string& before = "") const
    {
        // The captured output lies in the scratch folder and is unlinked before run returns. Tests
        // that list the folder before and after a run therefore see the renderer's files only.
        const std::string out = dir_ + "/.stdout", err = dir_ + "/.stderr";
        // In a pipeline the program comes last, so the status is its own and not the feeder's. The
        // shell opens the redirected files before it starts the command, so when `before` switches
        // to another user, that user still writes to files opened with the test's rights.
        const std::string cmd =
            before + "'" + program_ + "' " + args + " >'" + out + "' 2>'" + err + "'";
        const int raw = std::system(cmd.c_str());
        Result r;
        // std::system returns a wait status, not an exit code, so it has to be unpacked before it
        // can be compared with 0, 1 or 105.
        r.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
        r.out = readText(out);
        r.err = readText(err);
        ::unlink(out.c_str());
        ::unlink(err.c_str());
        return r;
    }

    std::string dir_;
    // Kept per test so that a test can point run at another copy of the program, as the one that
    // runs it as a different user does.
    std::string program_ = kRender;
};

// A decoded file with its two channels split apart. The info field keeps the format libsndfile
// detected, which tests compare with the expected container and sample type.
struct Wav {
    SF_INFO info{};
    std::vector<float> left, right;
};

// libsndfile scales integer samples to the float range by default, so a 16-bit value v arrives as
// v / 32768 and can be compared with the float render directly. The file must be stereo, because
// the split below takes two samples per frame.
Wav readWav(const std::string& path)
{
    Wav w;
    SNDFILE* f = sf_open(path.c_str(), SFM_READ, &w.info);
    if (!f) {
        // A function that returns a value cannot use ASSERT, so the failure is recorded and an
        // empty Wav goes back. Size checks in the callers then fail as well.
        ADD_FAILURE() << "cannot read " << path << ": " << sf_strerror(nullptr);
        return w;
    }
    std::vector<float> frames(size_t(w.info.frames) * size_t(w.info.channels));
    sf_readf_float(f, frames.data(), w.info.frames);
    sf_close(f);
    for (sf_count_t i = 0; i < w.info.frames; ++i) {
        w.left.push_back(frames[size_t(i) * 2]);
        w.right.push_back(frames[size_t(i) * 2 + 1]);
    }
    return w;
}

// Uses the same reader, clock and scheduler sources that the renderer's tools provide, so tests
// built on it compare rendering and not timing. Timing is checked separately in the tempo test,
// whose frames are written out by hand.
std::vector<render::TimedMidi> songEvents(const std::string& file, int rate)
{
    const midi::Song song = midi::readMidiFile(file);
    const midi::FrameClock clock(song, rate, file);
    return render::scheduleSong(song, clock);
}

// The reference: one effect, every event in one list, one processReplacing call for the whole
// song. `setup` runs before the events (chunks, settings, starting a log).
std::vector<float> engineRender(const std::vector<render::TimedMidi>& events, int64_t frames,
                                int rate, const std::function<void(VELNOR&)>& setup = {})
{
    EffectFixture f;
    // The rate is set in the fake host before the effect is fetched and is then sent through the
    // dispatcher too, so both places that hold a rate agree before any event or setup runs.
    f.host.sampleRate = rate;
    VELNOR& fx = f.fx();
    fx.dispatcher(effSetSampleRate, 0, 0, nullptr, float(rate));
    // The default argument is an empty std::function, and calling that would throw.
    if (setup) setup(fx);
    std::vector<VstMidiEvent> midiEvents;
    for (const render::TimedMidi& t : events) {
        VstMidiEvent e{};
        e.type = kVstMidiType;
        e.byteSize = sizeof(VstMidiEvent);
        // The whole song is one block that starts at frame 0, so the absolute frame of an event is
        // also its offset in the block.
        e.deltaFrames = int32_t(t.frame);
        for (int i = 0; i < 3; ++i) e.midiData[i] = char(t.bytes[i]);
        midiEvents.push_back(e);
    }
    // VstEvents ends in an array of pointers longer than its declaration, so it is built in
    // pointer-sized words: the count in word 0, a reserved word 1, then the pointers. Nine events
    // take 2 + 9 + 2 = 13 words, with pointers in words 2 to 10. The two spare words keep the
    // block as large as the declared struct even for an empty song.
    std::vector<intptr_t> list(2 + midiEvents.size() + 2, 0);
    reinterpret_cast<VstEvents*>(list.data())->numEvents = int32_t(midiEvents.size());
    // The addresses are taken only once midiEvents has its final size, because a push_back that
    // reallocates would leave earlier pointers dangling.
    for (size_t i = 0; i < midiEvents.size(); ++i)
        list[2 + i] = reinterpret_cast<intptr_t>(&midiEvents[i]);
    fx.processEvents(reinterpret_cast<VstEvents*>(list.data()));
    // The buffers start at -99, far from any expected sample, so a frame the effect does not write
    // shows up in the comparison and does not pass for silence.
    std::vector<float> left(size_t(frames), -99.0f), right(size_t(frames), -99.0f);
    float* outputs[2] = {left.data(), right.data()};
    fx.processReplacing(nullptr, outputs, int32_t(frames));
    // Both channels must carry the same signal. That is why one channel is enough as the result,
    // and why callers compare the left and the right of a file with the same vector.
    EXPECT_EQ(left, right);
    // Ends a log that `setup` may have started, so callers can read its files as soon as this
    // function returns. It is called when no log was started as well.
    fx.stopLog();
    return left;
}

// Starts the log the way the renderer should: the path is completed with the first filter, so
// "song" becomes "song.s", and range and AC mode are set before startLog. An ASSERT here leaves
// only this helper; the failure is recorded and the surrounding render carries on.
void startLogAt(VELNOR& fx, const std::string& path, bool expanded, bool ac)
{
    ASSERT_TRUE(completeLogPath(path.c_str(), kFirstLogFilter, fx.logPath, fx.logType));
    fx.expandedRange.store(expanded ? 1 : 0);
    fx.acMode.store(ac ? 1 : 0);
    ASSERT_TRUE(fx.startLog());
}

// The bytes of samples compared exactly: NaN-safe and sign-of-zero-safe.
void expectSameSamples(const std::vector<float>& a, const std::vector<float>& b)
{
    // The sizes must match before memcmp runs, since it reads a.size() floats from both vectors.
    ASSERT_EQ(a.size(), b.size());
    EXPECT_EQ(std::memcmp(a.data(), b.data(), a.size() * sizeof(float)), 0);
}

// Arguments with {d} for the scratch folder and {data} for the fixtures.
std::string withPaths(std::string args, const std::string& dir)
{
    // "{d}" does not match inside "{data}", where an "a" follows the "d", so the order of the two
    // loops is free. Each loop searches again from the start, so a replacement must not contain
    // its own placeholder, or the loop would not end.
    for (size_t at; (at = args.find("{d}")) != std::string::npos;) args.replace(at, 3, dir);
    for (size_t at; (at = args.find("{data}")) != std::string::npos;) args.replace(at, 6, kData);
    return args;
}

// Counts samples that are not exactly zero; negative zero counts as silent. Tests use it to make
// sure that two equal renders are not merely two silent ones.
int64_t nonSilent(const std::vector<float>& samples)
{
    int64_t n = 0;
    for (float s : samples) n += s != 0.0f;
    return n;
}

} // namespace

// Splitting the song into blocks must not move an event or change a sample. The file has 113558 +
// 44100 = 157658 frames, where 2.575 s at 44100 Hz is 113557.5 and rounds up. None of the sizes
// except 1 divides that total, so the end of the song does not fall on a block boundary for the
// others.
TEST_F(RenderCli, WavHoldsTheEngineOutputForAnyBlockSize)
{
    const std::string song = kData + "/song_type1.mid";
    const std::vector<render::TimedMidi> events = songEvents(song, 44100);
    std::vector<float> reference;
    for (const char* block : {"512", "1", "7", "4096", "100000"}) {
        SCOPED_TRACE(block);
        const Result r =
            run("--block " + std::string(block) + " '" + song + "' '" + path("a.wav") + "'");
        ASSERT_EQ(r.status, 0) << r.err;
        const Wav w = readWav(path("a.wav"));
        EXPECT_EQ(w.info.samplerate, 44100);
        EXPECT_EQ(w.info.channels, 2);
        EXPECT_EQ(w.info.format, SF_FORMAT_WAVEX | SF_FORMAT_FLOAT);
        // 2.575 s of song and 1 s of tail.
        EXPECT_EQ(w.left.size(), size_t(113558 + 44100));
        // The reference needs the length of the output, so it is made on the first pass and then
        // reused. It does not depend on the block size, since the engine gets everything in one
        // call.
        if (reference.empty()) {
            reference = engineRender(events, int64_t(w.left.size()), 44100);
            EXPECT_GT(nonSilent(reference), 10000);
        }
        expectSameSamples(w.left, reference);
        expectSameSamples(w.right, reference);
    }
}

// The files are compared byte for byte, so headers must agree along with samples. The second rate
// makes the event frames round differently.
TEST_F(RenderCli, TypeZeroAndTypeOneOfOneSongSoundTheSame)
{
    for (const char* rate : {"44100", "22050"}) {
        SCOPED_TRACE(rate);
        ASSERT_EQ(
            run(std::string("-r ") + rate + " '" + kData + "/song_type0.mid' " + path("0.wav"))
                .status,
            0);
        ASSERT_EQ(
            run(std::string("-r ") + rate + " '" + kData + "/song_type1.mid' " + path("1.wav"))
                .status,
            0);
        const std::vector<uint8_t> a = readBytes(path("0.wav")), b = readBytes(path("1.wav"));
        // Guards against two missing or nearly empty files, which would also compare equal.
        EXPECT_GT(a.size(), 100000u);
        EXPECT_EQ(a, b);
    }
}

TEST_F(RenderCli, TempoChangesLandOnTheFramesOfTheFormula)
{
    // One tick per sample makes every event's frame visible in the register log, whose runs
    // are counted in ticks. The frames are worked out by hand from the tempo map (500000 µs,
    // then 250000 from the third track at tick 4, then 333333 at tick 8, PPQN 4) at 8000 Hz:
    // 6666.666 → 6667, 7333.332 → 7333, 7999.998 → 8000, 8666.664 → 8667.
    const uint8_t keys[] = {60, 62, 64, 65, 67, 69, 71, 72};
    // At 500000 µs per quarter and PPQN 4, a tick lasts 125000 µs, or 1000 frames at 8000 Hz: 0,
    // 2000 and 4000 are ticks 0, 2 and 4. From there a tick is 500 frames, so ticks 6 and 8 give
    // 5000 and 6000. From there it is 666.666 frames, and each position is rounded from the exact
    // sum, so rounding errors do not add up.
    const int64_t frames[] = {0, 2000, 4000, 5000, 6000, 6667, 7333, 8000};
    std::vector<render::TimedMidi> events;
    events.reserve(9);
    for (int i = 0; i < 8; ++i) events.push_back({frames[i], {0x90, keys[i], 100}});
    // The last event also fixes the length of the file: 8667 frames of song and 0.5 s of tail,
    // which is 4000 frames at 8000 Hz.
    events.push_back({8667, {0x80, 72, 0}});

    const Result r = run("-r 8000 --tick-rate 8000 --tail 0.5 --log " + path("t.bin") + " '" +
                         kData + "/tempo.mid' " + path("t.wav"));
    ASSERT_EQ(r.status, 0) << r.err;
    const Wav w = readWav(path("t.wav"));
    ASSERT_EQ(w.left.size(), size_t(8667 + 4000));
    // The reference log has the same file name in a folder of its own, so the two logs differ in
    // nothing but their folder.
    ASSERT_EQ(::mkdir(path("ref").c_str(), 0755), 0);
    // Each call renders again and writes the same ref/t.bin. The comparison with the correct log
    // must therefore come before the call with the shifted events.
    auto reference = [&](const std::vector<render::TimedMidi>& at) {
        return engineRender(at, int64_t(w.left.size()), 8000, [&](VELNOR& fx) {
            fx.tickRate.store(8000.0f);
            startLogAt(fx, path("ref/t.bin"), true, false);
        });
    };
    expectSameSamples(w.left, reference(events));
    const std::vector<uint8_t> log = readBytes(path("t.bin"));
    EXPECT_EQ(log, readBytes(path("ref/t.bin")));
    // An event one frame off gives another log: the fixture sees the fault it guards against.
    std::vector<render::TimedMidi> shifted = events;
    // Moves the sixth note from frame 6667 to 6668, the smallest possible timing error.
    shifted[5].frame += 1;
    reference(shifted);
    EXPECT_NE(log, readBytes(path("ref/t.bin")));
}

// The float file is rendered with the same gain and keeps values above 1, so it serves as the
// exact signal that both PCM files are measured against.
TEST_F(RenderCli, PcmOutputsAreTheFloatSamplesRounded)
{
    const std::string song = "'" + kData + "/song_type1.mid' ";
    ASSERT_EQ(run("--gain 1.5 " + song + path("f.wav")).status, 0);
    const Wav exact = readWav(path("f.wav"));
    struct Case {
        const char* bits;
        int format;
        // One quantisation step, the distance between neighbouring PCM values once they are read
        // back as floats.
        float step;
    };
    for (const Case& c : {Case{"16", SF_FORMAT_WAV | SF_FORMAT_PCM_16, 1.0f / 32768},
                          Case{"24", SF_FORMAT_WAVEX | SF_FORMAT_PCM_24, 1.0f / 8388608}}) {
        SCOPED_TRACE(c.bits);
        const Result r =
            run("--gain 1.5 --bits " + std::string(c.bits) + " " + song + path("p.wav"));
        ASSERT_EQ(r.status, 0) << r.err;
        const Wav pcm = readWav(path("p.wav"));
        EXPECT_EQ(pcm.info.format, c.format);
        ASSERT_EQ(pcm.left.size(), exact.left.size());
        // The largest error is collected and checked once, so a bad file gives one failure and not
        // one per sample. With 16 bits the highest value is 32767 / 32768, so a float sample of
        // 1.2 must read back as about 0.99997; a wrapped one would miss by far more than a step.
        float worst = 0;
        for (size_t i = 0; i < pcm.left.size(); ++i) {
            // Gain 1.5 drives the output past full scale: PCM clips there, never wraps.
            const float want = std::min(exact.left[i], 1.0f - c.step);
            worst = std::max(worst, std::abs(pcm.left[i] - want));
        }
        EXPECT_LE(worst, c.step);
    }
}

// One log setup. `file` is passed both to --log and to the engine's own log, so the same name
// completion is tested on each side, and `expanded` and `ac` must say the same thing as `options`.
struct LogCase {
    const char* file;
    const char* options;
    bool expanded;
    bool ac;
    std::vector<std::string> files; // as the renderer names them
};

// Each case is rendered twice, by the program into out/ and by the engine into ref/. The folders
// must then hold the same log names and bytes, and the summary must give the total number of
// records.
TEST_F(RenderCli, RegisterLogEqualsTheEngineStream)
{
    const std::vector<LogCase> cases = {
        {"song.s", "", true, false, {"song.s"}},
        {"song.h", "--range standard", false, false, {"song.h"}},
        {"song.bin", "", true, false, {"song.bin"}},
        {"song", "", true, false, {"song.s"}}, // no extension: the dialog's first filter
        {"ac.bin", "--ac", true, true, {"ac.bin", "ac_1.bin", "ac_2.bin"}},
        {"ac.h", "--ac --range standard", false, true, {"ac.h", "ac_1.h", "ac_2.h"}},
    };
    for (const char* songName : {"song_type1.mid", "log_controllers.mid"}) {
        const std::string song = kData + "/" + songName;
        const bool controllers = std::strcmp(songName, "log_controllers.mid") == 0;
        for (const LogCase& c : cases) {
            // AC cases run only with the controller song and the others only with the plain song,
            // so four cases use song_type1.mid and two use log_controllers.mid.
            if (c.ac != controllers) continue;
            SCOPED_TRACE(std::string(songName) + " " + c.file);
            const std::string out = path("out"), ref = path("ref");
            ASSERT_EQ(::mkdir(out.c_str(), 0755), 0);
            ASSERT_EQ(::mkdir(ref.c_str(), 0755), 0);
            const Result r = run(std::string(c.options) + " --log " + out + "/" + c.file + " '" +
                                 song + "' " + out + "/x.wav");
            ASSERT_EQ(r.status, 0) << r.err;
            const Wav w = readWav(out + "/x.wav");
            // Only the log matters here, so the returned samples are dropped. The frame count
            // comes from the WAV, which makes both logs cover the same length, tail included.
            engineRender(songEvents(song, 44100), int64_t(w.left.size()), 44100,
                         [&](VELNOR& fx) { startLogAt(fx, ref + "/" + c.file, c.expanded, c.ac); });
            // The set is first compared with ref/, which holds logs only, and the WAV name is
            // added before out/ is checked.
            std::set<std::string> expected(c.files.begin(), c.files.end());
            EXPECT_EQ(listFolder(ref), expected);
            expected.insert("x.wav");
            EXPECT_EQ(listFolder(out), expected);
            int64_t records = 0;
            for (const std::string& f : c.files) {
                SCOPED_TRACE(f);
                const std::vector<uint8_t> got = readBytes(out + "/" + f);
                EXPECT_GT(got.size(), 1u);
                EXPECT_EQ(got, readBytes(ref + "/" + f));
                // The second argument is the log type, chosen by extension: 3 for .bin, 2 for .h
                // and 1 for the rest, so "song.s" counts as type 1. In AC mode the records of the
                // three parts are added up, because the summary gives one total.
                records += render::countLogRecords(out + "/" + f,
                                                   f.find(".bin") != std::string::npos ? 3
                                                   : f.find(".h") != std::string::npos ? 2
                                                                                       : 1,
                                                   c.expanded);
            }
            EXPECT_GT(records, 3);
            EXPECT_THAT(r.out, HasSubstr(std::to_string(records) + " register-log records"));
            for (const std::string& f : c.files) EXPECT_THAT(r.out, HasSubstr(out + "/" + f));
            // The next case creates both folders again, and its mkdir fails if they still exist.
            ASSERT_EQ(std::system(("rm -rf '" + out + "' '" + ref + "'").c_str()), 0);
        }
    }
}

// The duration 0:03.575 is 2.575 s of song plus the default 1 s of tail. The summary is exactly
// one line, and -q removes it.
TEST_F(RenderCli, SummaryNamesDurationNotesAndOutput)
{
    const Result r = run("'" + kData + "/song_type1.mid' " + path("a.wav"));
    ASSERT_EQ(r.status, 0);
    EXPECT_THAT(r.out, HasSubstr("0:03.575"));
    EXPECT_THAT(r.out, HasSubstr("10 notes"));
    EXPECT_THAT(r.out, HasSubstr(path("a.wav")));
    EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 1);
    EXPECT_EQ(r.err, ""); // no progress bar when standard error is not a terminal
    const Result quiet = run("-q '" + kData + "/song_type1.mid' " + path("b.wav"));
    EXPECT_EQ(quiet.status, 0);
    EXPECT_EQ(quiet.out + quiet.err, "");
}

TEST_F(RenderCli, HelpShowsExamples)
{
    const Result r = run("--help");
    EXPECT_EQ(r.status, 0);
    EXPECT_THAT(r.out, HasSubstr("Examples:"));
    EXPECT_THAT(r.out, HasSubstr("--save-state"));
    // The limit for a state is given without the header. The refusal of a larger state names 4 MiB
    // 160 bytes, and 160 is the size of the header hostBank writes before the chunk.
    EXPECT_THAT(r.out, HasSubstr("a MIDI file of at most 32 MiB, a state file of at most 4 MiB"));
}

// The help's list of log kinds comes from the kinds' table: a new kind shows in it.
TEST_F(RenderCli, HelpListsEveryLogKind)
{
    const Result r = run("--help");
    ASSERT_EQ(r.status, 0);
    // If the heading is absent, find gives npos and substr throws, which also fails the test.
    std::string text = r.out.substr(r.out.find("Register log kinds"));
    // The help is wrapped, so an entry may be split over two lines. With breaks turned into spaces
    // it still matches as one string.
    std::replace(text.begin(), text.end(), '\n', ' ');
    const LogKind& fallback = logKind(kDefaultLogType);
    for (const LogKind& kind : logKinds()) {
        SCOPED_TRACE(kind.name);
        // Compared by address: logKind returns a reference into the same table that logKinds
        // walks. This kind is described as the choice for any other extension, so it is looked for
        // with that wording.
        if (&kind == &fallback) {
            EXPECT_THAT(text, HasSubstr(std::string("anything else a ") + kind.name + ";"));
            continue;
        }
        std::string extensions;
        // The extension list ends with a null pointer. Extensions "a" and "b" give " .a .b",
        // followed by the name of the kind and a comma.
        for (const char* const* e = kind.extensions; *e; ++e) extensions += std::string(" .") + *e;
        EXPECT_THAT(text, HasSubstr(extensions + " " + kind.name + ","));
    }
    // The first kind in the table supplies the extension for a bare name, the same rule that turns
    // "song" into "song.s" in the log test.
    EXPECT_THAT(text, HasSubstr(std::string("without extension gets \"") +
                                logKinds().begin()->defaultExtension + "\""));
}

namespace {

// A bank file as a host writes it, by our own reading of the format: version 2 with the
// current program, and 0 in the byte-size field as some hosts leave it.
std::vector<uint8_t> hostBank(const std::vector<uint8_t>& chunk, int32_t currentProgram)
{
    // The header takes 160 bytes, and fields not set below stay zero, including the byte size at
    // offset 4.
    std::vector<uint8_t> out(160 + chunk.size(), 0);
    // Bank files are big-endian whatever the machine, so the bytes are written from the highest
    // down: put(24, 128) stores 00 00 00 80.
    auto put = [&](size_t at, uint32_t v) {
        for (int i = 0; i < 4; ++i) out[at + size_t(i)] = uint8_t(v >> (24 - 8 * i));
    };
    std::memcpy(out.data(), "CcnK", 4);
    std::memcpy(out.data() + 8, "FBCh", 4);
    put(12, 2);
    // The plug-in's identifier. The renderer refuses a bank with another one, which the bad-input
    // test checks by overwriting these four bytes.
    std::memcpy(out.data() + 16, "vlnr", 4);
    put(20, 1);
    put(24, 128);
    put(28, uint32_t(currentProgram));
    // The chunk length sits right before the data. Cutting bytes off the end of the file makes
    // this length exceed what is there, which is how the truncated bank is made.
    put(156, uint32_t(chunk.size()));
    std::copy(chunk.begin(), chunk.end(), out.begin() + 160);
    return out;
}

// The effect hands out a pointer that is not freed here, so the bytes are copied into a vector
// that stays valid after the effect changes or is gone. Passing false asks for the whole bank and
// not a single program.
std::vector<uint8_t> chunkOf(VELNOR& fx)
{
    void* data = nullptr;
    const int32_t size = fx.getChunk(&data, false);
    const uint8_t* p = static_cast<const uint8_t*>(data);
    return std::vector<uint8_t>(p, p + size);
}

// An effect whose state differs from the factory's wherever the chunk reaches.
void customise(VELNOR& fx)
{
    // The texts are copied straight into the bank's fixed arrays, so they must fit. Nothing is
    // compiled by these writes, which is why compileAllPrograms comes last.
    std::strcpy(fx.bank.programName[1], "Fat bass");
    std::strcpy(fx.bank.volumeText[1], "9 8 7 6 5 4 3 | 2");
    std::strcpy(fx.bank.waveText[1], "1 3 7 15");
    std::strcpy(fx.bank.arpText[3], "#60 0");
    fx.bank.channelProgram[5].store(6);
    fx.multiMode[7].store(1);
    fx.compileAllPrograms();
}

} // namespace

// Follows a bank from a host through the renderer and back: the loaded state must sound like the
// same chunk given to the engine, and the saved file must load into a fresh effect with both the
// custom values and the changes the song made.
TEST_F(RenderCli, BankFilesMoveBetweenHostAndRenderer)
{
    EffectFixture f;
    customise(f.fx());
    const std::vector<uint8_t> chunk = chunkOf(f.fx());
    // The current program in the header is 3, while the reference below gets the bare chunk
    // without it. Equal samples therefore also show that this field does not affect the sound.
    writeBytes(path("host.fxb"), hostBank(chunk, 3));

    const std::string song = kData + "/song_type1.mid";
    const Result r = run("--state " + path("host.fxb") + " --save-state " + path("back.fxb") +
                         " '" + song + "' " + path("a.wav"));
    ASSERT_EQ(r.status, 0) << r.err;
    const Wav w = readWav(path("a.wav"));
    expectSameSamples(w.left, engineRender(songEvents(song, 44100), int64_t(w.left.size()), 44100,
                                           [&](VELNOR& fx) {
                                               // setChunk takes a pointer to writable data, and
                                               // `chunk` is const, so it gets a copy.
                                               std::vector<uint8_t> c = chunk;
                                               fx.setChunk(c.data(), int32_t(c.size()), false);
                                           }));
    // The program changes in the song are part of the state written after the render.
    const std::vector<uint8_t> back = readBytes(path("back.fxb"));
    // Must hold before the iterators at 160 are formed below; a shorter file would make them
    // invalid.
    ASSERT_GE(back.size(), 160u);
    EXPECT_EQ(std::string(back.begin(), back.begin() + 4), "CcnK");
    EXPECT_EQ(std::string(back.begin() + 8, back.begin() + 12), "FBCh");
    EXPECT_EQ(std::string(back.begin() + 16, back.begin() + 20), "vlnr");
    // What a host does with it: hand the chunk to the effect, which takes every program.
    EffectFixture host;
    std::vector<uint8_t> inner(back.begin() + 160, back.end());
    host.fx().setChunk(inner.data(), int32_t(inner.size()), false);
    EXPECT_STREQ(host.fx().bank.programName[1], "Fat bass");
    EXPECT_STREQ(host.fx().bank.volumeText[1], "9 8 7 6 5 4 3 | 2");
    // The song does not change this channel, so the customised value must survive the render.
    EXPECT_EQ(host.fx().bank.channelProgram[5].load(), 6);
    EXPECT_EQ(host.fx().multiMode[7].load(), 1);
    EXPECT_EQ(host.fx().bank.channelProgram[2].load(), 5); // the song's last program change
}

// Runs without a MIDI file, so the program only converts one state file into another. Writing a
// kind, reading it back and writing it again must give the same bytes, and the chunk inside must
// equal the effect's own.
TEST_F(RenderCli, StateRoundTripsThroughEveryFileKind)
{
    EffectFixture f;
    customise(f.fx());
    writeBytes(path("start.chunk"), chunkOf(f.fx()));
    // The upper-case name checks that the extension is matched without regard to case: it must
    // give a bank header like "fxb".
    for (const char* kind : {"fxb", "fxp", "chunk", "FXB"}) {
        SCOPED_TRACE(kind);
        const std::string a = path(std::string("a.") + kind), b = path(std::string("b.") + kind);
        ASSERT_EQ(run("--state " + path("start.chunk") + " --save-state " + a).status, 0);
        const Result r = run("--state " + a + " --save-state " + b);
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(readBytes(a), readBytes(b));
        const std::vector<uint8_t> bytes = readBytes(b);
        // The number of bytes before the chunk: 60 for a program file, 160 for a bank, and none
        // for a bare chunk.
        const size_t header = std::string(kind) == "fxp"     ? 60
                              : std::string(kind) == "chunk" ? 0
                                                             : 160;
        EXPECT_EQ(std::vector<uint8_t>(bytes.begin() + long(header), bytes.end()), chunkOf(f.fx()));
    }
}

// The options must act on the render and also be stored in the saved state, so both the loaded
// values and the samples are checked.
TEST_F(RenderCli, TickRateAndGainOptionsGoIntoTheState)
{
    const std::string song = kData + "/song_type1.mid";
    const Result r = run("--tick-rate 50 --gain 0.25 --save-state " + path("s.chunk") + " '" +
                         song + "' " + path("a.wav"));
    ASSERT_EQ(r.status, 0) << r.err;
    EffectFixture loaded;
    std::vector<uint8_t> saved = readBytes(path("s.chunk"));
    loaded.fx().setChunk(saved.data(), int32_t(saved.size()), false);
    // 50 and 0.25 are exact in binary, so comparing floats with == is sound here.
    EXPECT_EQ(loaded.fx().tickRate.load(), 50.0f);
    EXPECT_EQ(loaded.fx().outputGain.load(), 0.25f);
    EXPECT_EQ(loaded.fx().bank.programName[0], factoryProgramName(0)); // nothing else changed
    const Wav w = readWav(path("a.wav"));
    expectSameSamples(w.left, engineRender(songEvents(song, 44100), int64_t(w.left.size()), 44100,
                                           [](VELNOR& fx) {
                                               fx.tickRate.store(50.0f);
                                               fx.outputGain.store(0.25f);
                                           }));
}

// One command line that must fail. Each fragment in `said` has to occur somewhere in standard
// error, in no particular order.
struct BadRun {
    const char* name;
    std::string args;              // {d} is the scratch folder, {data} the fixtures
    std::vector<std::string> said; // fragments of the message
};

// Each failing run must leave the scratch folder as it was: no new file, the old WAV untouched,
// the folder still empty and the pipe still a pipe.
TEST_F(RenderCli, BadInputFailsWithAMessageAndLeavesNoOutput)
{
    // Fixtures made here: damaged copies of good files.
    std::vector<uint8_t> song = readBytes(kData + "/song_type1.mid");
    // The length in the track header now promises more bytes than the file holds.
    writeBytes(path("cut.mid"), std::vector<uint8_t>(song.begin(), song.end() - 20));
    std::vector<uint8_t> bad = song;
    // A set high bit means that another byte follows, and a delta time may have at most four
    // bytes. The message must name byte 49, where the number starts and not where it is found to
    // be too long.
    for (size_t at = 49; at < 54; ++at) bad[at] = 0x81; // a five-byte delta time in track 1
    writeBytes(path("bad.mid"), bad);
    writeBytes(path("text.mid"), {'h', 'e', 'l', 'l', 'o', '\n'});
    // PPQN 1 at the slowest tempo, one event 2^28 - 1 ticks in: 143 years of audio.
    writeBytes(path("long.mid"),
               {'M',  'T', 'h',  'd',  0,    0,    0,    6,    0,    0,    0,  1,
                0,    1,   'M',  'T',  'r',  'k',  0,    0,    0,    14,   0,  0xFF,
                0x51, 3,   0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x7F, 0x90, 60, 1});
    EffectFixture f;
    std::vector<uint8_t> chunk = chunkOf(f.fx());
    std::vector<uint8_t> flipped = chunk;
    // Tags are four bytes each, so word 20 starts at byte 80, the position the message has to
    // report. XOR changes the value whatever it was.
    flipped[4 * 20] ^= 0x40; // the first program-index tag
    writeBytes(path("flipped.chunk"), flipped);
    std::vector<uint8_t> bank = hostBank(chunk, 0);
    writeBytes(path("short.fxb"), std::vector<uint8_t>(bank.begin(), bank.end() - 100));
    std::vector<uint8_t> other = hostBank(chunk, 0);
    std::memcpy(other.data() + 16, "abcd", 4);
    writeBytes(path("other.fxb"), other);
    writeBytes(path("song.wav"), {'o', 'l', 'd'}); // an existing output stays as it was
    ASSERT_EQ(::mkdir(path("folder").c_str(), 0755), 0);
    // Opening a pipe for writing waits until someone reads it, so the output's type has to be
    // checked before it is opened.
    ASSERT_EQ(::mkfifo(path("fifo.wav").c_str(), 0644), 0);

    const std::vector<BadRun> cases = {
        {"missing MIDI file", "{d}/none.mid {d}/song.wav", {"none.mid", "No such file"}},
        {"MIDI file is a folder", "{d}/folder {d}/song.wav", {"folder", "cannot read"}},
        {"not MIDI", "{d}/text.mid {d}/song.wav", {"text.mid", "not a Standard MIDI File"}},
        {"truncated", "{d}/cut.mid {d}/song.wav", {"cut.mid", "byte ", "truncated"}},
        {"malformed track", "{d}/bad.mid {d}/song.wav", {"bad.mid", "byte 49", "longer than four"}},
        {"state not ours",
         "--state {d}/text.mid {data}/song_type1.mid {d}/song.wav",
         {"text.mid", "not a VELNOR state"}},
        {"state damaged",
         "--state {d}/flipped.chunk {data}/song_type1.mid {d}/song.wav",
         {"flipped.chunk", "damaged state chunk at byte 80"}},
        {"bank truncated",
         "--state {d}/short.fxb {data}/song_type1.mid {d}/song.wav",
         {"short.fxb", "truncated"}},
        {"bank of another plug-in",
         "--state {d}/other.fxb {data}/song_type1.mid {d}/song.wav",
         {"other.fxb", "another plug-in", "abcd"}},
        {"missing state", "--state {d}/none.fxb {data}/song_type1.mid {d}/song.wav", {"none.fxb"}},
        {"song too long for a WAV file",
         "-r 1000 {d}/long.mid {d}/song.wav",
         {"long.mid", "over 4 GiB"}},
        {"output folder missing",
         "{data}/song_type1.mid {d}/no/such/song.wav",
         {"no/such/song.wav", "No such file"}},
        {"output is a folder", "{data}/song_type1.mid {d}/folder", {"folder", "is a folder"}},
        {"output is a pipe",
         "{data}/song_type1.mid {d}/fifo.wav",
         {"fifo.wav", "not a regular file"}},
        {"log folder missing",
         "--log {d}/no/x.s {data}/song_type1.mid {d}/song.wav",
         {"no/x.s", "No such file"}},
        {"state folder missing",
         "--save-state {d}/no/x.fxb {data}/song_type1.mid {d}/song.wav",
         {"no/x.fxb"}},
        {"unknown option", "--loud {data}/song_type1.mid {d}/song.wav", {"--loud"}},
        {"rate out of range", "-r 0 {data}/song_type1.mid {d}/song.wav", {"rate"}},
        {"no output named", "{data}/song_type1.mid", {"no output WAV"}},
    };
    // Taken after the fixtures above are in place, so any difference later comes from a run.
    const std::set<std::string> before = listFolder(dir_);
    for (const BadRun& c : cases) {
        SCOPED_TRACE(c.name);
        const Result r = run(withPaths(c.args, dir_));
        EXPECT_NE(r.status, 0);
        for (const std::string& s : c.said) EXPECT_THAT(r.err, HasSubstr(s));
        EXPECT_EQ(listFolder(dir_), before); // no output, no temporary file left behind
        EXPECT_TRUE(readText(path("song.wav")) == "old") << "the existing output was replaced";
        EXPECT_EQ(listFolder(path("folder")), std::set<std::string>());
        struct stat st;
        EXPECT_TRUE(::stat(path("fifo.wav").c_str(), &st) == 0 && S_ISFIFO(st.st_mode));
    }
}

// Uses the song and bank that ship as examples, so a change to either file may need new values for
// the duration and the programs below.
TEST_F(RenderCli, DemoSongPlaysItsBankAndLogs)
{
    const std::string examples = RENDER_EXAMPLES_DIR;
    const Result r =
        run("--state '" + examples + "/demo_bank.fxb' --log " + path("demo.s") + " --save-state " +
            path("after.fxb") + " '" + examples + "/demo_song.mid' " + path("demo.wav"));
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_THAT(r.out, HasSubstr("0:30.538"));
    const Wav w = readWav(path("demo.wav"));
    EXPECT_GT(nonSilent(w.left), int64_t(w.left.size() / 4)); // unipolar: low half the time
    EXPECT_GT(readText(path("demo.s")).size(), 10000u);
    // The bank's own programs were in use: the song's last program changes point at them.
    EffectFixture f;
    std::vector<uint8_t> after = readBytes(path("after.fxb"));
    // setChunk wants the bare chunk, so the 160-byte bank header is skipped.
    f.fx().setChunk(after.data() + 160, int32_t(after.size() - 160), false);
    // Programs are counted from 0 while the name counts from 1, so index 13 holds "014 Chip bell".
    EXPECT_STREQ(f.fx().bank.programName[13], "014 Chip bell");
    EXPECT_EQ(f.fx().bank.channelProgram[4].load(), 13);
    EXPECT_EQ(f.fx().bank.channelProgram[0].load(), 10);
}

// Comparing path strings would not catch these cases: the same file is reached through ./ and ..,
// a hard link, a symbolic link and a completed log name. A refused run must leave the inputs and
// the existing files unchanged.
TEST_F(RenderCli, AnOutputThatIsAnInputOrAnotherOutputIsRefused)
{
    const std::vector<uint8_t> song = readBytes(kData + "/song_type1.mid");
    writeBytes(path("song.mid"), song);
    // A hard link has no target to resolve; only the file's identity shows that both names are one
    // file. The symbolic link below is relative and so points at song.mid in the scratch folder.
    ASSERT_EQ(::link(path("song.mid").c_str(), path("hard.mid").c_str()), 0);
    ASSERT_EQ(::symlink("song.mid", path("sym.wav").c_str()), 0);
    ASSERT_EQ(::mkdir(path("sub").c_str(), 0755), 0);
    // Without a song this writes a state and renders nothing. The file is the input for the case
    // that saves over its own --state file.
    ASSERT_EQ(run(withPaths("--save-state {d}/s.chunk", dir_)).status, 0);
    const std::vector<uint8_t> state = readBytes(path("s.chunk"));
    // Already exists, so the case with the numbered log part must find the collision and also keep
    // this content.
    writeBytes(path("ac_1.h"), {'o', 'l', 'd'});

    struct Case {
        const char* name;
        const char* args;
        const char* output; // as named in the message, then the file it collides with
        const char* other;
    };
    const Case cases[] = {
        {"WAV over the MIDI file", "{d}/song.mid {d}/song.mid", "{d}/song.mid (the WAV file)",
         "{d}/song.mid (the MIDI file)"},
        {"the same through ./", "{d}/song.mid {d}/./song.mid", "{d}/./song.mid (the WAV file)",
         "(the MIDI file)"},
        {"the same through ..", "{d}/song.mid {d}/sub/../song.mid",
         "{d}/sub/../song.mid (the WAV file)", "(the MIDI file)"},
        {"a hard link", "{d}/song.mid {d}/hard.mid", "{d}/hard.mid (the WAV file)",
         "{d}/song.mid (the MIDI file)"},
        {"a symbolic link", "{d}/song.mid {d}/sym.wav", "{d}/sym.wav (the WAV file)",
         "(the MIDI file)"},
        {"log over the MIDI file", "--log {d}/song.mid {d}/song.mid {d}/a.wav",
         "{d}/song.mid (the register log)", "(the MIDI file)"},
        {"log over the WAV file", "--log {d}/a.wav {d}/song.mid {d}/a.wav",
         "{d}/a.wav (the register log)", "{d}/a.wav (the WAV file)"},
        {"log completed to the WAV file's name", "--log {d}/a {d}/song.mid {d}/a.s",
         "{d}/a.s (the register log)", "(the WAV file)"},
        {"state over its own input", "--state {d}/s.chunk --save-state {d}/./s.chunk",
         "{d}/./s.chunk (the --save-state file)", "{d}/s.chunk (the --state file)"},
        {"state over the WAV file", "--save-state {d}/a.wav {d}/song.mid {d}/a.wav",
         "(the --save-state file)", "{d}/a.wav (the WAV file)"},
        {"state over the MIDI file", "--save-state {d}/hard.mid {d}/song.mid {d}/a.wav",
         "{d}/hard.mid (the --save-state file)", "(the MIDI file)"},
        // A numbered part of an AC-mode log is known only after the render.
        {"numbered log part over the WAV file",
         "--ac --log {d}/ac.h {data}/log_controllers.mid {d}/ac_1.h",
         "{d}/ac_1.h (a part of the register log)", "{d}/ac_1.h (the WAV file)"},
    };
    const std::set<std::string> before = listFolder(dir_);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Result r = run(withPaths(c.args, dir_));
        EXPECT_EQ(r.status, 1);
        EXPECT_THAT(r.err, HasSubstr(withPaths(c.output, dir_) + " is the same file as "));
        // Checked apart from the output's name because some cases give only the role, such as
        // "(the MIDI file)", and leave the path open.
        EXPECT_THAT(r.err, HasSubstr(withPaths(c.other, dir_)));
        EXPECT_EQ(readBytes(path("song.mid")), song);
        EXPECT_EQ(readBytes(path("s.chunk")), state);
        EXPECT_EQ(readText(path("ac_1.h")), "old");
        EXPECT_EQ(listFolder(dir_), before);
        EXPECT_EQ(listFolder(path("sub")), std::set<std::string>());
    }
    // Two different files are not mistaken for one.
    EXPECT_EQ(run(withPaths("--log {d}/sub/a.wav {d}/song.mid {d}/a.wav", dir_)).status, 0);
}

TEST_F(RenderCli, InputsBeyondTheirLimitAreRefusedNamingTheFile)
{
    // A good song with zeros after its tracks reads as that song: only the size refuses it.
    // Pipes and devices report no size, so the limit must hold while reading (a pipe of bounded
    // length stands for /dev/zero, which would exhaust memory if the limit failed).
    const std::string song = "'" + kData + "/song_type1.mid'";
    writeBytes(path("big.mid"), readBytes(kData + "/song_type1.mid"));
    // truncate extends the file with zeros to 40 MiB, 8 MiB above the limit.
    ASSERT_EQ(::truncate(path("big.mid").c_str(), 40 << 20), 0);
    EffectFixture f;
    writeBytes(path("s.chunk"), chunkOf(f.fx()));
    struct Case {
        const char* name;
        std::string pipe; // the command that feeds standard input, or empty
        std::string args;
        std::string said;
    };
    const std::vector<Case> cases = {
        {"a MIDI file that says its size", "", "{d}/big.mid {d}/a.wav",
         "{d}/big.mid: larger than 32 MiB, the limit for a MIDI file"},
        {"a MIDI pipe", "{ cat " + song + "; head -c 100M /dev/zero; }", "/dev/stdin {d}/a.wav",
         "/dev/stdin: larger than 32 MiB, the limit for a MIDI file"},
        {"a state pipe", "{ cat {d}/s.chunk; head -c 20M /dev/zero; }",
         "--state /dev/stdin --save-state {d}/b.chunk",
         "/dev/stdin: larger than 4 MiB 160 bytes, the limit for a VELNOR state file"},
        {"a state device", "", "--state /dev/zero " + song + " {d}/a.wav",
         "/dev/zero: larger than 4 MiB 160 bytes, the limit for a VELNOR state file"},
    };
    const std::set<std::string> before = listFolder(dir_);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // With a pipe, the braces group both commands so that the real file and the zeros arrive
        // as one stream on standard input. An empty string leaves standard input alone.
        const std::string feed = c.pipe.empty() ? "" : withPaths(c.pipe, dir_) + " | ";
        const Result r = run(withPaths(c.args, dir_), feed);
        EXPECT_EQ(r.status, 1);
        EXPECT_THAT(r.err, HasSubstr(withPaths(c.said, dir_)));
        EXPECT_EQ(listFolder(dir_), before);
    }
    // At the limit, the zeros after the tracks are skipped as before.
    ASSERT_EQ(::truncate(path("big.mid").c_str(), 32 << 20), 0);
    // Exactly 32 MiB is still accepted, so the limit is inclusive.
    const Result r = run(withPaths("{d}/big.mid {d}/a.wav", dir_));
    EXPECT_EQ(r.status, 0) << r.err;
}

// A refused option value ends with status 105, while the refused files in the tests above end with
// 1. The size check on the message keeps it to a short line, without the whole help text.
TEST_F(RenderCli, OptionErrorsSayWhatIsWrongWithTheValue)
{
    struct Case {
        const char* args;
        const char* said;
    };
    // The values sit at the edges of parsing: a number with trailing letters, values just outside
    // a range, and nan, which must be refused as not being a number. 1e39 is a valid double but
    // exceeds the largest float, about 3.4e38.
    const Case cases[] = {
        {"--rate 44.1k", "--rate: 44.1k is not a whole number (1 to 500000)"},
        {"--rate 600000", "--rate: 600000 is outside 1 to 500000"},
        {"--block 0", "--block: 0 is outside 1 to 1048576"},
        {"--tick-rate 0", "--tick-rate: 0 is not a positive number"},
        {"--tick-rate 1e-50", "--tick-rate: 1e-50 is not a positive number"}, // 0 as a float
        {"--tick-rate 1e39", "--tick-rate: 1e39 is too large for a float"},
        {"--tick-rate fast", "--tick-rate: fast is not a number"},
        {"--tail 5s", "--tail: 5s is not a number (0 to 3600)"},
        {"--tail -1", "--tail: -1 is outside 0 to 3600"},
        {"--gain nan", "--gain: nan is not a number (0 to 1000)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args);
        const Result r =
            run(std::string(c.args) + " '" + kData + "/song_type1.mid' " + path("a.wav"));
        EXPECT_EQ(r.status, 105);
        EXPECT_THAT(r.err, HasSubstr(c.said));
        EXPECT_LT(r.err.size(), 200u);
        EXPECT_FALSE(std::ifstream(path("a.wav")).good());
    }
}

// SIGKILL cannot be caught, so the program gets no chance to clean up. What stays behind must be
// recognisable by the output's name: a folder for the log and a plain file for the WAV.
TEST_F(RenderCli, AKilledRenderLeavesTemporariesNamedAfterItsOutputs)
{
    // About 10^9 frames: still rendering when it is killed, whatever the machine.
    const std::string song = kData + "/song_type1.mid", wav = path("song.wav"),
                      log = path("song.s");
    // Forks directly and does not use run, because the signal has to reach the renderer itself and
    // std::system does not reveal its process id.
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        // 2000 s at 500000 Hz is 10^9 frames. At 16 bits a stereo frame takes 4 bytes, so the file
        // stays near 4.0 × 10^9 bytes, under the 4 GiB limit that would refuse the render at once;
        // 24 bits would exceed it. If execl fails, the child exits with 127 and the WIFSIGNALED
        // check reports it.
        const int null = ::open("/dev/null", O_WRONLY);
        ::dup2(null, 1);
        ::dup2(null, 2);
        ::execl(kRender.c_str(), kRender.c_str(), "-q", "-r", "500000", "--bits", "16", "--tail",
                "2000", "--log", log.c_str(), song.c_str(), wav.c_str(), (char*)nullptr);
        ::_exit(127);
    }
    // The temporaries are made before the first block is rendered.
    for (int i = 0; i < 2000 && listFolder(dir_).size() < 2; ++i) ::usleep(10000);
    ::kill(pid, SIGKILL);
    int status = 0;
    // Waits for the process to be gone before the folder is listed, so nothing changes afterwards,
    // and no zombie is left.
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFSIGNALED(status)) << "the render ended before it was killed";
    const std::set<std::string> left = listFolder(dir_);
    ASSERT_EQ(left.size(), 2u);
    // The set is sorted and the names differ first at ".s" and ".wav", so the log's entry is first
    // and the WAV's last.
    const std::string folder = *left.begin(), file = *left.rbegin();
    EXPECT_THAT(folder, testing::MatchesRegex("\\.velnor-render-song\\.s\\.[A-Za-z0-9]{6}\\.tmp"));
    EXPECT_THAT(file, testing::MatchesRegex("\\.velnor-render-song\\.wav\\.[A-Za-z0-9]{6}\\.tmp"));
    struct stat st;
    ASSERT_EQ(::stat(path(folder).c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    ASSERT_EQ(::stat(path(file).c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
}

// Replacing a file by renaming needs write permission on its folder only, so a read-only file in a
// writable folder could be lost. The renderer must refuse it as a direct write would.
TEST_F(RenderCli, AnOutputTheUserCouldNotWriteIsNotReplaced)
{
    // Switching to another user needs root, and files owned by root are needed to make them
    // read-only for that user.
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to run the renderer as another user";
    if (std::system("command -v setpriv >/dev/null") != 0) GTEST_SKIP() << "no setpriv";
    // The other user (nobody) gets its own copy of the program and the songs, and a folder it
    // may write in; the read-only files in it belong to root.
    ASSERT_EQ(::chmod(dir_.c_str(), 0755), 0);
    // mkdtemp made the scratch folder accessible to its owner only. Without the chmod above, the
    // other user could not reach this copy or the songs.
    program_ = path("velnor-render");
    writeBytes(program_, readBytes(kRender));
    ASSERT_EQ(::chmod(program_.c_str(), 0755), 0);
    writeBytes(path("song.mid"), readBytes(kData + "/song_type1.mid"));
    writeBytes(path("ac.mid"), readBytes(kData + "/log_controllers.mid"));
    const std::string out = path("out");
    ASSERT_EQ(::mkdir(out.c_str(), 0777), 0);
    // mkdir applies the umask, which usually removes write permission for others, so the mode is
    // set again.
    ASSERT_EQ(::chmod(out.c_str(), 0777), 0);
    // Supplementary groups are cleared as well, so root's groups give the other user no extra
    // access.
    const std::string asNobody = "setpriv --reuid=65534 --regid=65534 --clear-groups ";

    struct Case {
        const char* name;
        const char* args;
        const char* file; // in out/, read-only
    };
    const Case cases[] = {
        {"WAV file", "{d}/song.mid {d}/out/a.wav", "a.wav"},
        {"register log", "--log {d}/out/a.s {d}/song.mid {d}/out/b.wav", "a.s"},
        {"state file", "--save-state {d}/out/a.fxb {d}/song.mid {d}/out/b.wav", "a.fxb"},
        {"numbered log part", "--ac --log {d}/out/ac.h {d}/ac.mid {d}/out/b.wav", "ac_1.h"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string file = out + "/" + c.file;
        // Written first and made read-only afterwards. The test runs as root, so the file belongs
        // to root and the other user has read access only.
        writeBytes(file, {'o', 'l', 'd'});
        ASSERT_EQ(::chmod(file.c_str(), 0444), 0);
        const Result r = run(withPaths(c.args, dir_), asNobody);
        EXPECT_EQ(r.status, 1);
        EXPECT_THAT(r.err, HasSubstr("cannot replace " + file + ": Permission denied"));
        EXPECT_EQ(readText(file), "old");
        // Only the old file may remain, so outputs that could have been written, such as b.wav,
        // must not appear when another one is refused.
        EXPECT_EQ(listFolder(out), std::set<std::string>{c.file});
        ASSERT_EQ(::unlink(file.c_str()), 0);
    }
    // A file the user may write is replaced; root, whom file modes do not bind, replaces any.
    const std::string file = out + "/a.wav";
    writeBytes(file, {'o', 'l', 'd'});
    ASSERT_EQ(::chmod(file.c_str(), 0666), 0);
    EXPECT_EQ(run(withPaths("{d}/song.mid {d}/out/a.wav", dir_), asNobody).status, 0);
    EXPECT_GT(readBytes(file).size(), 1000u);
    writeBytes(file, {'o', 'l', 'd'});
    ASSERT_EQ(::chmod(file.c_str(), 0444), 0);
    EXPECT_EQ(run(withPaths("{d}/song.mid {d}/out/a.wav", dir_)).status, 0);
    EXPECT_GT(readBytes(file).size(), 1000u);
}

namespace {

// Reads a little-endian number by starting at its last byte: 28 00 00 00 gives 40, and FE FF gives
// 0xFFFE. At most four bytes fit the result, and at + bytes must not pass the end of b.
uint32_t le(const std::vector<uint8_t>& b, size_t at, int bytes)
{
    uint32_t v = 0;
    for (int i = bytes - 1; i >= 0; --i) v = (v << 8) | b[at + size_t(i)];
    return v;
}

} // namespace

// Reads header fields at fixed offsets: the RIFF header takes 12 bytes, the fmt chunk's name and
// size take 8, and its body starts at byte 20. The extensible body is 40 bytes long and so ends at
// byte 60, which the size check covers.
TEST_F(RenderCli, SamplesWiderThan16BitsGetTheExtensibleFormatChunk)
{
    const std::string song = "'" + kData + "/song_type1.mid' ";
    // sox is optional: without it, the header checks and the libsndfile read still run.
    const bool haveSox = std::system("command -v sox >/dev/null") == 0;
    // The tail of the sub-format GUID (…-0000-0010-8000-00AA00389B71).
    const std::vector<uint8_t> guidTail = {0, 0, 0,    0, 0x10, 0,    0x80,
                                           0, 0, 0xAA, 0, 0x38, 0x9B, 0x71};
    for (int bits : {16, 24, 32}) {
        SCOPED_TRACE(bits);
        const std::string wav = path(std::to_string(bits) + ".wav");
        ASSERT_EQ(run("--bits " + std::to_string(bits) + " " + song + wav).status, 0);
        const std::vector<uint8_t> b = readBytes(wav);
        ASSERT_GT(b.size(), 60u);
        ASSERT_EQ(std::string(b.begin() + 12, b.begin() + 16), "fmt ");
        const Wav w = readWav(wav);
        EXPECT_EQ(w.info.channels, 2);
        if (bits == 16) {
            EXPECT_EQ(le(b, 16, 4), 16u); // plain PCM, as before
            EXPECT_EQ(le(b, 20, 2), 1u);
            EXPECT_EQ(w.info.format, SF_FORMAT_WAV | SF_FORMAT_PCM_16);
            // The plain chunk has a 16-byte body, so the extension fields checked below do not
            // exist in it.
            continue;
        }
        EXPECT_EQ(le(b, 16, 4), 40u);     // fmt chunk size
        EXPECT_EQ(le(b, 20, 2), 0xFFFEu); // WAVE_FORMAT_EXTENSIBLE
        EXPECT_EQ(le(b, 34, 2), uint32_t(bits));
        EXPECT_EQ(le(b, 36, 2), 22u);                  // cbSize
        EXPECT_EQ(le(b, 38, 2), uint32_t(bits));       // valid bits
        EXPECT_EQ(le(b, 40, 4), 3u);                   // front left and right
        // The first two bytes of the sub-format GUID hold the real format tag; the other 14 are
        // the fixed tail compared next.
        EXPECT_EQ(le(b, 44, 2), bits == 32 ? 3u : 1u); // IEEE float or PCM
        EXPECT_EQ(std::vector<uint8_t>(b.begin() + 46, b.begin() + 60), guidTail);
        EXPECT_EQ(w.info.format,
                  SF_FORMAT_WAVEX | (bits == 32 ? SF_FORMAT_FLOAT : SF_FORMAT_PCM_24));
        if (!haveSox) continue;
        // A second reader decodes the same samples.
        const std::string raw = path(std::to_string(bits) + ".raw");
        ASSERT_EQ(std::system(("sox -V1 '" + wav + "' -t f32 '" + raw + "'").c_str()), 0);
        const std::vector<uint8_t> bytes = readBytes(raw);
        // Two channels of four-byte floats make 8 bytes per frame.
        ASSERT_EQ(bytes.size(), w.left.size() * 8);
        std::vector<float> decoded(w.left.size() * 2);
        std::memcpy(decoded.data(), bytes.data(), bytes.size());
        float worst = 0;
        for (size_t i = 0; i < w.left.size(); ++i)
            worst = std::max({worst, std::abs(decoded[2 * i] - w.left[i]),
                              std::abs(decoded[2 * i + 1] - w.right[i])});
        // Below one 24-bit step, which is about 1.19e-7, so a sample that is off by a single step
        // fails.
        EXPECT_LE(worst, 1e-7f);
    }
}

// A register log cut short by a full disk: the render fails, names the log and the reason, and
// keeps nothing, neither the log nor the WAV. On a 64 KiB tmpfs in a private mount namespace;
// skipped where none can be mounted.
TEST_F(RenderCli, ALogOnAFullDiskFailsAndKeepsNothing)
{
    struct Case {
        const char* name;
        // `fill` becomes part of the shell script below and can use its arguments, such as $1 for
        // the mount point.
        const char* fill;    // run on the tmpfs before the render
        const char* options; // of the render
        const char* left;    // what `ls -A` then finds on the tmpfs
    };
    // In the first case a long tail with a tick per sample makes the log itself grow past the 64
    // KiB. In the second, cat writes zeros until the disk is full, so a short log finds no room;
    // its filler must still be there afterwards.
    const Case cases[] = {
        {"the disk fills during the render", "true", "-r 8000 --tick-rate 8000 --tail 200", ""},
        {"only the end does not fit", "cat /dev/zero >\"$1/filler\" 2>/dev/null", "", "filler\n"},
    };
    const std::string song = kData + "/song_type1.mid";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string full = path("full"), err = path("err"), listing = path("left");
        ASSERT_EQ(::mkdir(full.c_str(), 0755), 0);
        // The script's arguments are $1 the mount point, $2 the program, $3 the song, $4 the WAV,
        // $5 the error text and $6 the listing. The status is saved before ls would overwrite it.
        // The listing is taken inside the script because the mount vanishes with its namespace,
        // and the marker is written outside the tmpfs so that the test can see it.
        const std::string inner =
            std::string("mount -t tmpfs -o size=64k velnor-full \"$1\" || exit "
                        "77; echo mounted >\"$4.mounted\"; ") +
            c.fill + "; \"$2\" " + c.options +
            " --log \"$1/long.s\" \"$3\" \"$4\" 2>\"$5\"; status=$?; ls -A "
            "\"$1\" >\"$6\"; exit $status";
        // The script is passed between single quotes, so it may contain double quotes but no
        // single ones. The word sh after it becomes $0, which makes the mount point $1.
        const std::string command = "unshare -m sh -c '" + inner + "' sh '" + full + "' '" +
                                    kRender + "' '" + song + "' '" + path("x.wav") + "' '" + err +
                                    "' '" + listing + "' >/dev/null 2>&1";
        const int raw = std::system(command.c_str());
        // The marker, not the exit status, decides whether to skip, so unshare itself failing or
        // being absent is covered as well.
        if (::access((path("x.wav") + ".mounted").c_str(), F_OK) != 0)
            GTEST_SKIP() << "cannot mount a small tmpfs here (unshare -m needs root)";
        ::unlink((path("x.wav") + ".mounted").c_str());
        EXPECT_TRUE(WIFEXITED(raw) && WEXITSTATUS(raw) == 1) << readText(err);
        const std::string message = readText(err);
        EXPECT_THAT(message, HasSubstr(full + "/long.s"));
        // The reason must be the system's text for a full disk, taken from strerror so that the
        // test does not spell it out.
        EXPECT_THAT(message, HasSubstr(std::strerror(ENOSPC)));
        EXPECT_EQ(message.find(".vr-"), std::string::npos) << message; // not the staged name
        EXPECT_EQ(readText(listing), c.left);
        // The WAV goes to the ordinary disk, where it has room, yet it must not be kept when the
        // log fails. These three names are the test's own.
        EXPECT_EQ(listFolder(dir_), (std::set<std::string>{"err", "full", "left"}));
        // The next case creates `full` again, and its mkdir fails if the folder is still there.
        ASSERT_EQ(std::system(("rm -rf '" + full + "' '" + err + "' '" + listing + "'").c_str()),
                  0);
    }
}
