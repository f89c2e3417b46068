// velnor-render: renders a Standard MIDI File through the instrument, as a host would, into a
// WAV file and optionally a register log; loads and saves the effect's state as preset files.
// CLI11 lives in this file alone (it is slow to compile).
#include "plugin/velnor.h"
#include "reglog/log_files.h"
#include "tools/render/bounded_read.h"
#include "tools/render/midi_file.h"
#include "tools/render/output_files.h"
#include "tools/render/preset_files.h"
#include "tools/render/progress.h"
#include "tools/render/song_render.h"

#include <CLI/CLI.hpp>
#include <sndfile.h>

#include <atomic>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

// Zero until SIGINT or SIGTERM arrives, then the signal's number. The progress callback in run()
// polls it and ends the render once it is nonzero.
std::atomic<int> gStopSignal{0};

// A signal handler may do very little, so this one just records the signal; the unwinding and the
// message happen in normal code, in run() and main().
extern "C" void onStopSignal(int signal)
{
    gStopSignal.store(signal);
}

// CLI11 writes the parsed values straight into these fields, so an initializer here is the value
// of an option that was not given. The help texts in main() repeat some of these defaults by hand
// and must be changed along with them.
struct Options {
    std::string song;
    std::string wav;
    int sampleRate = 44100;
    int bits = 32;
    int blockSize = 512;
    double tailSeconds = 1.0;
    std::string log;
    std::string range = "expanded";
    bool acMode = false;
    std::string state;
    std::string saveState;
    // Optional, so that an option left out differs from a given value: `--gain 0` is a real
    // setting, while no --gain reaches settingsChunk as a null pointer.
    std::optional<float> tickRate;
    std::optional<float> gain;
    bool quiet = false;
};

// An error whose text is meant for the user as it stands: main() prints it after the program name
// and exits with 1.
class Failure : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Whole seconds and the leftover frames are converted apart, so that `frames` itself is not
// multiplied by 1000. 100000 frames at 44100 Hz are 2 s plus 11800 frames, 2000 + 267 ms, shown as
// "0:02.267". Fractions of a millisecond are cut off, and minutes run on past 59. The rate must
// not be zero.
std::string formatDuration(int64_t frames, int sampleRate)
{
    const int64_t millis = frames / sampleRate * 1000 + frames % sampleRate * 1000 / sampleRate;
    char text[64];
    std::snprintf(text, sizeof text, "%lld:%02lld.%03lld", (long long)(millis / 60000),
                  (long long)(millis / 1000 % 60), (long long)(millis % 1000));
    return text;
}

std::string joined(const std::vector<std::string>& items)
{
    std::string s;
    for (const std::string& i : items) s += (s.empty() ? "" : ", ") + i;
    return s;
}

// %g drops trailing zeros, so 3600.0 reads "3600" where std::to_string would give "3600.000000".
std::string numberText(double v)
{
    char text[32];
    std::snprintf(text, sizeof text, "%g", v);
    return text;
}

// Option checks whose messages say what is wrong with the value, with a readable range.
CLI::Validator wholeNumberIn(int64_t low, int64_t high)
{
    const std::string range = std::to_string(low) + " to " + std::to_string(high);
    // An empty answer accepts the value and other text is the error shown. The lambda copies the
    // bounds and the range text because it outlives this call. Parsing as 64 bits lets a value too
    // big for an int, such as 4294967296, be reported as out of range.
    return CLI::Validator(
        [=](std::string& input) -> std::string {
            int64_t v = 0;
            if (!CLI::detail::lexical_cast(input, v))
                return input + " is not a whole number (" + range + ")";
            if (v < low || v > high) return input + " is outside " + range;
            return {};
        },
        "INT in " + range);
}

// A finite number in low..high.
CLI::Validator numberIn(double low, double high)
{
    const std::string range = numberText(low) + " to " + numberText(high);
    return CLI::Validator(
        [=](std::string& input) -> std::string {
            double v = 0;
            // The finite test has to come first: NaN compares false with both bounds and would
            // pass the range check below.
            if (!CLI::detail::lexical_cast(input, v) || !std::isfinite(v))
                return input + " is not a number (" + range + ")";
            if (v < low || v > high) return input + " is outside " + range;
            return {};
        },
        "NUMBER " + range);
}

// A number that stays positive and finite as a float.
CLI::Validator positiveFloat()
{
    return CLI::Validator(
        [](std::string& input) -> std::string {
            double v = 0;
            // Infinity is let through here, so that it gets the more fitting message about size
            // below.
            if (!CLI::detail::lexical_cast(input, v) || std::isnan(v))
                return input + " is not a number";
            // Tested after narrowing, because the option is stored as a float: 1e-50 is positive
            // as a double but becomes 0, and 1e39 becomes infinite.
            if (!(float(v) > 0.0f)) return input + " is not a positive number";
            if (std::isinf(float(v))) return input + " is too large for a float";
            return {};
        },
        "POSITIVE");
}

// The WAV writer: libsndfile on a descriptor of the pending file.
class WavWriter {
public:
    // Opens the stream and sets its options before the first sample goes out. A throw from here
    // skips the destructor, which is harmless as there is no handle to close then.
    WavWriter(render::PendingFile& file, int sampleRate, int bits) : file_(file)
    {
        SF_INFO info{};
        info.samplerate = sampleRate;
        info.channels = 2;
        // Samples wider than 16 bits need the extensible format chunk (WAVE_FORMAT_EXTENSIBLE),
        // as the format's guidance asks; 16-bit stays plain PCM, which every reader takes.
        info.format = bits == 16   ? SF_FORMAT_WAV | SF_FORMAT_PCM_16
                      : bits == 24 ? SF_FORMAT_WAVEX | SF_FORMAT_PCM_24
                                   : SF_FORMAT_WAVEX | SF_FORMAT_FLOAT;
        // SF_TRUE hands the descriptor over to libsndfile, so sf_close closes it too and nothing
        // else here may.
        sf_ = sf_open_fd(file.releaseDescriptor(), SFM_WRITE, &info, SF_TRUE);
        if (!sf_) throw Failure("cannot write " + file.target() + ": " + sf_strerror(nullptr));
        // No PEAK chunk: it carries a time stamp, and the same render must give the same bytes.
        sf_command(sf_, SFC_SET_ADD_PEAK_CHUNK, nullptr, SF_FALSE);
        // PCM: samples above full scale clip instead of wrapping around.
        sf_command(sf_, SFC_SET_CLIPPING, nullptr, SF_TRUE);
    }
    // Closes the handle when an exception skipped close(). A destructor cannot report the error,
    // so the normal path must go through close().
    ~WavWriter()
    {
        if (sf_) sf_close(sf_);
    }

    // Turns two channel arrays into left/right pairs: frame 3 lands at indexes 6 and 7. The buffer
    // is a member so that its memory is reused from block to block.
    void write(const float* left, const float* right, int frames)
    {
        interleaved_.resize(size_t(frames) * 2);
        for (int i = 0; i < frames; ++i) {
            interleaved_[size_t(i) * 2] = left[i];
            interleaved_[size_t(i) * 2 + 1] = right[i];
        }
        // sf_writef_float counts frames, not single samples, so the result is compared with
        // `frames`; a smaller count means a failed write, such as on a full disk.
        if (sf_writef_float(sf_, interleaved_.data(), frames) != frames)
            throw Failure("cannot write " + file_.target() + ": " + sf_strerror(sf_));
    }

    // Finishes the file and reports errors that show up only now, so it has to succeed before the
    // pending file is committed. The handle is gone after sf_close whatever the result: sf_ is
    // cleared before the throw to keep the destructor from closing it again, and the text comes
    // from the error number.
    void close()
    {
        const int error = sf_close(sf_);
        sf_ = nullptr;
        if (error != 0)
            throw Failure("cannot write " + file_.target() + ": " + sf_error_number(error));
    }

private:
    // Not owned: the pending file must outlive the writer. run() declares wavFile before wav, so
    // the writer is destroyed first.
    render::PendingFile& file_;
    SNDFILE* sf_ = nullptr;
    std::vector<float> interleaved_;
};

void loadState(render::PluginHost& host, const std::string& path)
{
    const std::vector<uint8_t> file = preset::readWholeFile(path);
    const std::vector<uint8_t> chunk =
        preset::chunkFromStateFile(file, host.effect()->uniqueID, path);
    // A program file goes back through the program index, as hosts restore it.
    host.setChunk(chunk, preset::stateFileKindOf(path) != preset::StateFileKind::Program);
}

// Takes the kind from the target's name with the same test as loadState, so a program file is
// asked for as a program and the other kinds as a full chunk. This only fills the pending file;
// run() commits it.
void saveState(render::PluginHost& host, render::PendingFile& out)
{
    const std::string& path = out.target();
    const preset::StateFileKind kind = preset::stateFileKindOf(path);
    const std::vector<uint8_t> chunk = host.getChunk(kind != preset::StateFileKind::Program);
    preset::EffectIdentity id;
    id.uniqueId = host.effect()->uniqueID;
    id.version = host.effect()->version;
    id.numPrograms = host.effect()->numPrograms;
    id.numParams = host.effect()->numParams;
    id.programName = host.programName();
    out.write(preset::makeStateFile(kind, chunk, id));
}

// Works in an order that keeps failures cheap: check the options and names, read the inputs, set
// up the effect, claim the outputs, render, and commit last. It returns 0 or throws; the work
// without a song is just loading, adjusting and saving the state.
int run(const Options& o)
{
    if (o.song.empty() && o.saveState.empty())
        throw Failure("nothing to do: give a MIDI file and a WAV file, or --save-state");
    if (!o.song.empty() && o.wav.empty()) throw Failure("no output WAV file given for " + o.song);
    // Each path goes with the words that name it in a message. The lists grow after the render,
    // when the log's numbered parts are known.
    std::vector<render::RunFile> inputs, outputs;
    if (!o.song.empty()) {
        inputs.push_back({"the MIDI file", o.song});
        outputs.push_back({"the WAV file", o.wav});
    }
    if (!o.state.empty()) inputs.push_back({"the --state file", o.state});
    // The completed name, extension included, is what must be compared with the other files. It is
    // kept for later too, to recognise the part that is already listed.
    char logName[kLogPathCapacity] = "";
    int32_t logType = kDefaultLogType;
    if (!o.song.empty() && !o.log.empty() &&
        completeLogPath(o.log.c_str(), kFirstLogFilter, logName, logType))
        outputs.push_back({"the register log", logName});
    if (!o.saveState.empty()) outputs.push_back({"the --save-state file", o.saveState});
    render::refuseSameFiles(inputs, outputs);

    std::optional<midi::Song> song;
    std::optional<midi::FrameClock> clock;
    if (!o.song.empty()) {
        song = midi::readMidiFile(o.song);
        clock.emplace(*song, o.sampleRate, o.song);
    }

    render::PluginHost host(o.sampleRate, o.blockSize);
    VELNOR& fx = host.plugin();
    if (!o.state.empty()) loadState(host, o.state);
    // Applied after the loaded state, so the command line has the last word. The 0.0f stand only
    // for options not given, and their addresses are not passed on.
    if (o.tickRate || o.gain) {
        const float rate = o.tickRate.value_or(0.0f);
        const float gain = o.gain.value_or(0.0f);
        host.setChunk(preset::settingsChunk(o.tickRate ? &rate : nullptr, o.gain ? &gain : nullptr),
                      true);
    }

    // Every output is claimed before the render, so a bad path fails at once, and committed
    // only once all of them have been written.
    std::unique_ptr<render::PendingFile> stateFile;
    if (!o.saveState.empty()) stateFile = std::make_unique<render::PendingFile>(o.saveState);
    std::unique_ptr<render::PendingFile> wavFile;
    std::unique_ptr<WavWriter> wav;
    std::unique_ptr<render::PendingFolder> logFolder;
    std::string summary;
    if (song) {
        const std::vector<render::TimedMidi> events = render::scheduleSong(*song, *clock);
        // The sum of song end and tail is a first figure; the last event can still extend it
        // below.
        const int64_t endFrame = clock->frameAt(song->endTick);
        const int64_t tailFrames = std::llround(o.tailSeconds * o.sampleRate);
        int64_t total = endFrame + tailFrames;
        // An event at or beyond the computed end still needs a frame to fall in. With no tail, an
        // end at frame 44100 and an event on it give 44101 frames. Taking back() as the latest
        // relies on the events being in frame order.
        if (!events.empty()) total = std::max(total, events.back().frame + 1);
        // A WAV file's sizes are 32-bit: refuse at once what could not be written whole.
        if (total > (int64_t(0xFFFFFFFFu) - 4096) / (2 * (o.bits / 8)))
            throw Failure(o.song + ": " + formatDuration(total, o.sampleRate) +
                          " of audio makes a WAV file over 4 GiB; use --bits 16 or a lower --rate");
        // Status 0x9n is a note-on for any channel n. With velocity 0 it means note-off in MIDI,
        // so 90 3C 00 is not counted.
        int64_t notes = 0;
        for (const render::TimedMidi& e : events)
            if ((e.bytes[0] & 0xF0) == 0x90 && (e.bytes[2] & 0x7F) != 0) ++notes;

        wavFile = std::make_unique<render::PendingFile>(o.wav);
        wav = std::make_unique<WavWriter>(*wavFile, o.sampleRate, o.bits);
        if (!o.log.empty()) {
            logFolder = std::make_unique<render::PendingFolder>(o.log);
            // The same completion as the save dialog with its first filter selected.
            if (!completeLogPath(logFolder->stagedTarget().c_str(), kFirstLogFilter, fx.logPath,
                                 fx.logType))
                throw Failure("cannot write " + o.log + ": the path is too long for a log file");
            fx.expandedRange.store(o.range == "expanded" ? 1 : 0);
            fx.acMode.store(o.acMode ? 1 : 0);
            fx.logWriterThread = false; // single-threaded: written by drainLog after each block
            // As if the log button were pressed just before the first sample.
            if (!fx.startLog()) {
                char reason[kLogErrorSize] = "cannot create the log file";
                fx.takeLogError(reason, sizeof reason);
                throw Failure(o.log + ": " + reason);
            }
        }

        // A log that failed (a file that cannot be created or written) fails the render at once;
        // its text names the file by the name it will have, not by the staged one.
        auto failOnLogError = [&] {
            char text[kLogErrorSize];
            if (!fx.takeLogError(text, sizeof text)) return;
            std::string problem = text;
            const std::string staged = render::folderOf(logFolder->stagedTarget());
            for (size_t at; (at = problem.find(staged)) != std::string::npos;)
                problem.replace(at, staged.size(), render::folderOf(o.log));
            throw Failure(o.log + ": " + problem);
        };
        // The bar is for a terminal; with stderr sent to a file or a pipe it stays off, even
        // without --quiet.
        render::ProgressBar bar(!o.quiet && ::isatty(STDERR_FILENO), total,
                                render::fileNameOf(o.song));
        // The first callback takes each rendered block, the second hears how far the render is and
        // answers false to stop it. An early stop comes back as `finished` being false.
        const bool finished = host.render(
            events, total,
            [&](const float* l, const float* r, int n) {
                wav->write(l, r, n);
                if (!logFolder) return;
                fx.drainLog();
                failOnLogError();
            },
            [&](int64_t done) {
                bar.update(done);
                return gStopSignal.load() == 0;
            });
        bar.finish();
        // Stopping comes before the last error check, so that a failure while the log is being
        // finished is caught as well.
        fx.stopLog(); // and released just after the last one
        if (!finished) throw Failure("interrupted; no output written");
        if (logFolder) failOnLogError();
        // Closed while nothing has been committed, so an error in finishing the WAV leaves the
        // outputs uncommitted.
        wav->close();

        std::string logText;
        if (logFolder) {
            // The numbered parts are known only now; they are checked before anything is
            // replaced.
            for (const std::string& f : logFolder->files()) {
                // The name is appended directly, so folderOf has to keep the trailing separator.
                const std::string part = render::folderOf(o.log) + f;
                render::refuseToReplace(part);
                if (part != logName) outputs.push_back({"a part of the register log", part});
            }
            render::refuseSameFiles(inputs, outputs);
            int64_t records = 0;
            for (const std::string& f : logFolder->files()) {
                // Counted in the staged folder, as the parts have not been moved yet; a result of
                // zero or below adds nothing to the sum.
                const int64_t n =
                    render::countLogRecords(render::folderOf(logFolder->stagedTarget()) + f,
                                            fx.logType, fx.expandedRange.load() != 0);
                if (n > 0) records += n;
            }
            std::vector<std::string> logs;
            for (const std::string& f : logFolder->files())
                logs.push_back(render::folderOf(o.log) + f);
            logText = ", " + std::to_string(records) + " register-log records in " + joined(logs);
        }
        summary = o.song + ": " + formatDuration(total, o.sampleRate) + " (" +
                  std::to_string(total) + " frames at " + std::to_string(o.sampleRate) + " Hz), " +
                  std::to_string(notes) + " notes -> " + o.wav + logText;
    }
    if (stateFile) {
        // Saved after the render, so the state includes whatever the song changed in the effect.
        // Without a song it is the loaded state with the options applied.
        saveState(host, *stateFile);
        summary += (summary.empty() ? "" : "; ") + std::string("state saved to ") + o.saveState;
    }
    // Nothing above commits, so a throw from an earlier step, a stop signal included, ends the run
    // before the first output is put in place. The summary waits until after the commits for the
    // same reason: it reports files as written.
    if (wavFile) wavFile->commit();
    if (logFolder) logFolder->commit();
    if (stateFile) stateFile->commit();
    if (!o.quiet) std::printf("%s\n", summary.c_str());
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    Options o;
    CLI::App app{"velnor-render: renders a Standard MIDI File through the VELNOR instrument into a "
                 "WAV file, optionally with a register log.",
                 "velnor-render"};
    // The two limits are filled in from the constants, so the help follows when they change.
    app.footer(R"(Examples:
  velnor-render song.mid song.wav
      32-bit float WAV at 44100 Hz, with 1 s of tail after the last event.
  velnor-render --state demo.fxb --log song.s song.mid song.wav
      loads a bank saved by a host, writes an assembler register log beside the WAV.
  velnor-render --ac --log song.bin -r 48000 --bits 16 song.mid song.wav
      controllers 15, 20, 21 in the song drive the log (binary, numbered files song_1.bin, ...).
  velnor-render --state bank.fxb --save-state bank.chunk
      converts a host's bank file into the bare chunk (no rendering).

Register log kinds by extension: .s .S .asm .ASM assembler source, .bin .BIN binary, anything
else a C header; a name without extension gets ".s". State files: .fxb bank, .fxp program,
anything else the bare chunk.

Limits: a MIDI file of at most )" +
               render::sizeText(render::kMaxMidiFileBytes) + ", a state file of at most " +
               render::sizeText(preset::kMaxStateFileBytes) +
               R"(. No output may be
an input or another output. Files are written as .velnor-render-NAME.XXXXXX.tmp beside each
output and renamed into place at the end; a killed run (kill -9) leaves them behind.)");
    // Neither name is marked as required, because --save-state works without a song; run() checks
    // which combinations make sense.
    app.add_option("song", o.song, "Standard MIDI File (type 0 or 1) to render");
    app.add_option("wav", o.wav, "WAV file to write");
    // The lower bound also protects formatDuration, which divides by the rate.
    app.add_option("-r,--rate", o.sampleRate, "sample rate in Hz (default 44100)")
        ->check(wholeNumberIn(1, 500000));
    // The set must match WavWriter, which takes any value besides 16 and 24 as float, and the size
    // check in run(), which divides the bits by 8.
    app.add_option("-b,--bits", o.bits, "16 or 24 for PCM; 32 (default) for exact float samples")
        ->check(CLI::IsMember({16, 24, 32}));
    app.add_option("--block", o.blockSize, "frames per render block (default 512)")
        ->check(wholeNumberIn(1, 1 << 20));
    app.add_option("--tail", o.tailSeconds, "seconds rendered after the last event (default 1)")
        ->check(numberIn(0.0, 3600.0));
    app.add_option("-l,--log", o.log, "register log file; its extension picks the kind");
    app.add_option("--range", o.range,
                   "period range of the sound and the log: expanded (default) or standard")
        ->check(CLI::IsMember({"expanded", "standard"}));
    app.add_flag("--ac", o.acMode, "AC mode: controllers 15, 20 and 21 in the song drive the log");
    app.add_option("--state", o.state, "state to load first (.fxb, .fxp or a bare chunk)")
        ->check(CLI::ExistingFile);
    app.add_option("--save-state", o.saveState, "write the effect's state after the render");
    app.add_option("--tick-rate", o.tickRate, "envelope ticks per second, stored in the state")
        ->check(positiveFloat());
    app.add_option("--gain", o.gain, "output gain, stored in the state")
        ->check(numberIn(0.0, 1000.0));
    app.add_flag("-q,--quiet", o.quiet, "no progress bar and no summary");
    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& e) {
        // CLI11 reports --help through this exception as well; exit() prints the help or the error
        // and gives the matching exit code, 0 for help.
        return app.exit(e);
    }
    // From here on a signal no longer kills the process at once. One that arrives while the inputs
    // are being read is remembered and stops the render at its first progress call.
    std::signal(SIGINT, onStopSignal);
    std::signal(SIGTERM, onStopSignal);
    try {
        return run(o);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "velnor-render: %s\n", e.what());
        return 1;
    }
}
