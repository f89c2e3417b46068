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

// Option defaults and limits, as the help shows them.
constexpr int kDefaultSampleRate = 44100;
constexpr int kMaxSampleRate = 500000;
constexpr int kDefaultBits = 32; // float samples: the engine's output exactly
constexpr int kDefaultBlockFrames = 512;
constexpr int kMaxBlockFrames = 1 << 20;
constexpr double kDefaultTailSeconds = 1.0;
constexpr double kMaxTailSeconds = 3600.0;
constexpr double kMaxGain = 1000.0;
constexpr size_t kHelpWidth = 96; // the footer's paragraphs, in characters per line

// The WAV file: both outputs, interleaved; its sizes are 32-bit, less room for the header chunks.
constexpr int kWavChannels = 2;
constexpr int kBitsPerByte = 8;
constexpr int64_t kWavSizeLimit = int64_t(0xFFFFFFFFu);
constexpr int64_t kWavHeaderReserve = 4096;

// Zero until SIGINT or SIGTERM arrives, then the signal's number. The progress callback in run()
// polls it and ends the render once it is nonzero.
std::atomic<int> gStopSignal{0};

// A signal handler may do very little, so this one just records the signal; the unwinding and the
// message happen in normal code, in run() and main().
extern "C" void onStopSignal(int signal)
{
    gStopSignal.store(signal);
}

struct Options {
    std::string song;
    std::string wav;
    int sampleRate = kDefaultSampleRate;
    int bits = kDefaultBits;
    int blockSize = kDefaultBlockFrames;
    double tailSeconds = kDefaultTailSeconds;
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

// A paragraph of the help, broken before the word that would pass the width.
std::string wrapped(const std::string& text)
{
    std::string out, line;
    size_t at = 0;
    while (at < text.size()) {
        const size_t end = std::min(text.find(' ', at), text.size());
        const std::string word = text.substr(at, end - at);
        if (!line.empty() && line.size() + 1 + word.size() > kHelpWidth) {
            out += line + "\n";
            line.clear();
        }
        line += (line.empty() ? "" : " ") + word;
        at = end + 1;
    }
    return out + line;
}

// The register-log kinds as the help lists them, from the kinds' table: the extensions of each,
// then the kind of any other name and the extension a bare name gets.
std::string logKindsText()
{
    const LogKind& fallback = logKind(kDefaultLogType);
    std::string text = "Register log kinds by extension:";
    for (const LogKind& kind : logKinds()) {
        if (&kind == &fallback) continue;
        for (const char* const* e = kind.extensions; *e; ++e) text += std::string(" .") + *e;
        text += std::string(" ") + kind.name + ",";
    }
    const LogKind& first = *logKinds().begin(); // the save dialog's first filter
    return text + " anything else a " + fallback.name + "; a name without extension gets \"" +
           first.defaultExtension + "\".";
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
    WavWriter(render::PendingFile& file, int sampleRate, int bits) : file_(file)
    {
        SF_INFO info{};
        info.samplerate = sampleRate;
        info.channels = kWavChannels;
        // Samples wider than 16 bits need the extensible format chunk (WAVE_FORMAT_EXTENSIBLE),
        // as the format's guidance asks; 16-bit stays plain PCM, which every reader takes.
        info.format = bits == 16   ? SF_FORMAT_WAV | SF_FORMAT_PCM_16
                      : bits == 24 ? SF_FORMAT_WAVEX | SF_FORMAT_PCM_24
                                   : SF_FORMAT_WAVEX | SF_FORMAT_FLOAT;
        sf_ = sf_open_fd(file.releaseDescriptor(), SFM_WRITE, &info, SF_TRUE);
        if (!sf_) throw Failure("cannot write " + file.target() + ": " + sf_strerror(nullptr));
        // No PEAK chunk: it carries a time stamp, and the same render must give the same bytes.
        sf_command(sf_, SFC_SET_ADD_PEAK_CHUNK, nullptr, SF_FALSE);
        // PCM: samples above full scale clip instead of wrapping around.
        sf_command(sf_, SFC_SET_CLIPPING, nullptr, SF_TRUE);
    }
    ~WavWriter()
    {
        if (sf_) sf_close(sf_);
    }

    void write(const float* left, const float* right, int frames)
    {
        interleaved_.resize(size_t(frames) * kWavChannels);
        for (int i = 0; i < frames; ++i) {
            interleaved_[size_t(i) * kWavChannels] = left[i];
            interleaved_[size_t(i) * kWavChannels + 1] = right[i];
        }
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

void saveState(render::PluginHost& host, render::PendingFile& out)
{
    const std::string& path = out.target();
    const preset::StateFileKind kind = preset::stateFileKindOf(path);
    const std::vector<uint8_t> chunk = host.getChunk(kind != preset::StateFileKind::Program);
    out.write(preset::makeStateFile(kind, chunk, host.identity()));
}

// Every file of a run as the messages name it, and the register log's completed name.
struct RunFiles {
    std::vector<render::RunFile> inputs;
    std::vector<render::RunFile> outputs;
    char logName[kLogPathCapacity] = "";
};

// The song as read, with the clock that places its ticks on sample frames.
struct SongFile {
    midi::Song song;
    midi::FrameClock clock;
};

// The song's events on their frames and the frames the render covers.
struct Schedule {
    std::vector<render::TimedMidi> events;
    int64_t totalFrames = 0;
    int64_t notes = 0;
};

// The outputs, claimed before the render and committed together at its end; declared in the
// order they are claimed, so that a failed run gives them up in reverse.
struct Outputs {
    std::unique_ptr<render::PendingFile> stateFile;
    std::unique_ptr<render::PendingFile> wavFile;
    std::unique_ptr<WavWriter> wav;
    std::unique_ptr<render::PendingFolder> logFolder;
};

// Owns the refusals made before anything is read: nothing to do, an output that is an input or
// another output.
RunFiles checkFiles(const Options& o)
{
    if (o.song.empty() && o.saveState.empty())
        throw Failure("nothing to do: give a MIDI file and a WAV file, or --save-state");
    if (!o.song.empty() && o.wav.empty()) throw Failure("no output WAV file given for " + o.song);
    RunFiles files;
    if (!o.song.empty()) {
        files.inputs.push_back({"the MIDI file", o.song});
        files.outputs.push_back({"the WAV file", o.wav});
    }
    if (!o.state.empty()) files.inputs.push_back({"the --state file", o.state});
    int32_t logType = kDefaultLogType;
    if (!o.song.empty() && !o.log.empty() &&
        completeLogPath(o.log.c_str(), kFirstLogFilter, files.logName, logType))
        files.outputs.push_back({"the register log", files.logName});
    if (!o.saveState.empty()) files.outputs.push_back({"the --save-state file", o.saveState});
    render::refuseSameFiles(files.inputs, files.outputs);
    return files;
}

// Owns reading the MIDI file, when there is one.
std::optional<SongFile> readSong(const Options& o)
{
    if (o.song.empty()) return std::nullopt;
    midi::Song song = midi::readMidiFile(o.song);
    midi::FrameClock clock(song, o.sampleRate, o.song);
    return SongFile{std::move(song), std::move(clock)};
}

// Owns the effect's state before the render: the --state file, then the settings given as
// options over it.
void setUpState(const Options& o, render::PluginHost& host)
{
    if (!o.state.empty()) loadState(host, o.state);
    if (o.tickRate || o.gain) {
        const float rate = o.tickRate.value_or(0.0f);
        const float gain = o.gain.value_or(0.0f);
        host.setChunk(preset::settingsChunk(o.tickRate ? &rate : nullptr, o.gain ? &gain : nullptr),
                      true);
    }
}

// Owns the song's timing: its events on frames, the tail after them and the WAV size limit.
Schedule scheduleSong(const Options& o, const SongFile& s)
{
    Schedule schedule;
    schedule.events = render::scheduleSong(s.song, s.clock);
    const int64_t endFrame = s.clock.frameAt(s.song.endTick);
    const int64_t tailFrames = std::llround(o.tailSeconds * o.sampleRate);
    int64_t total = endFrame + tailFrames;
    if (!schedule.events.empty()) total = std::max(total, schedule.events.back().frame + 1);
    // A WAV file's sizes are 32-bit: refuse at once what could not be written whole.
    const int64_t frameBytes = kWavChannels * (o.bits / kBitsPerByte);
    if (total > (kWavSizeLimit - kWavHeaderReserve) / frameBytes)
        throw Failure(o.song + ": " + formatDuration(total, o.sampleRate) +
                      " of audio makes a WAV file over 4 GiB; use --bits 16 or a lower --rate");
    schedule.totalFrames = total;
    for (const render::TimedMidi& e : schedule.events)
        if (midi::isNoteOn(e.bytes[0], e.bytes[2])) ++schedule.notes;
    return schedule;
}

// Owns the song's outputs up to the first sample: the WAV file and the register log, started as
// if the log button were pressed just before it.
void openSongOutputs(const Options& o, VELNOR& fx, Outputs& out)
{
    out.wavFile = std::make_unique<render::PendingFile>(o.wav);
    out.wav = std::make_unique<WavWriter>(*out.wavFile, o.sampleRate, o.bits);
    if (o.log.empty()) return;
    out.logFolder = std::make_unique<render::PendingFolder>(o.log);
    // The same completion as the save dialog with its first filter selected.
    if (!completeLogPath(out.logFolder->stagedTarget().c_str(), kFirstLogFilter, fx.logPath,
                         fx.logType))
        throw Failure("cannot write " + o.log + ": the path is too long for a log file");
    fx.expandedRange.store(o.range == "expanded" ? 1 : 0);
    fx.acMode.store(o.acMode ? 1 : 0);
    fx.logWriterThread = false; // single-threaded: written by drainLog after each block
    if (!fx.startLog()) {
        char reason[kLogErrorSize] = "cannot create the log file";
        fx.takeLogError(reason, sizeof reason);
        throw Failure(o.log + ": " + reason);
    }
}

// A log that failed (a file that cannot be created or written) fails the render at once; its
// text names the file by the name it will have, not by the staged one.
void failOnLogError(const Options& o, VELNOR& fx, const render::PendingFolder& logFolder)
{
    char text[kLogErrorSize];
    if (!fx.takeLogError(text, sizeof text)) return;
    std::string problem = text;
    const std::string staged = render::folderOf(logFolder.stagedTarget());
    for (size_t at; (at = problem.find(staged)) != std::string::npos;)
        problem.replace(at, staged.size(), render::folderOf(o.log));
    throw Failure(o.log + ": " + problem);
}

// Owns the block loop: each block into the WAV file and the log, the progress bar, a stop
// signal; closes the WAV file once every frame is in.
void playSong(const Options& o, const Schedule& schedule, render::PluginHost& host, Outputs& out)
{
    VELNOR& fx = host.plugin();
    render::ProgressBar bar(!o.quiet && ::isatty(STDERR_FILENO), schedule.totalFrames,
                            render::fileNameOf(o.song));
    const bool finished = host.render(
        schedule.events, schedule.totalFrames,
        [&](const float* l, const float* r, int n) {
            out.wav->write(l, r, n);
            if (!out.logFolder) return;
            fx.drainLog();
            failOnLogError(o, fx, *out.logFolder);
        },
        [&](int64_t done) {
            bar.update(done);
            return gStopSignal.load() == 0;
        });
    bar.finish();
    fx.stopLog(); // and released just after the last one
    if (!finished) throw Failure("interrupted; no output written");
    if (out.logFolder) failOnLogError(o, fx, *out.logFolder);
    out.wav->close();
}

// Owns the log's numbered parts, known only once the render is over: they are refused before
// anything is replaced, then counted for the summary (its ", N register-log records in ...").
std::string checkLogParts(const Options& o, VELNOR& fx, RunFiles& files,
                          const render::PendingFolder& logFolder)
{
    for (const std::string& f : logFolder.files()) {
        const std::string part = render::folderOf(o.log) + f;
        render::refuseToReplace(part);
        if (part != files.logName) files.outputs.push_back({"a part of the register log", part});
    }
    render::refuseSameFiles(files.inputs, files.outputs);
    int64_t records = 0;
    for (const std::string& f : logFolder.files()) {
        const int64_t n = render::countLogRecords(render::folderOf(logFolder.stagedTarget()) + f,
                                                  fx.logType, fx.expandedRange.load() != 0);
        if (n > 0) records += n;
    }
    std::vector<std::string> logs;
    for (const std::string& f : logFolder.files()) logs.push_back(render::folderOf(o.log) + f);
    return ", " + std::to_string(records) + " register-log records in " + joined(logs);
}

// The rendered song's line of the summary: its length, its notes and the files written.
std::string songSummary(const Options& o, const Schedule& schedule, const std::string& logText)
{
    const int64_t total = schedule.totalFrames;
    return o.song + ": " + formatDuration(total, o.sampleRate) + " (" + std::to_string(total) +
           " frames at " + std::to_string(o.sampleRate) + " Hz), " +
           std::to_string(schedule.notes) + " notes -> " + o.wav + logText;
}

// Owns the end of a run that succeeded: the state saved, every output committed, the summary.
void finish(const Options& o, render::PluginHost& host, Outputs& out, std::string summary)
{
    if (out.stateFile) {
        saveState(host, *out.stateFile);
        summary += (summary.empty() ? "" : "; ") + std::string("state saved to ") + o.saveState;
    }
    if (out.wavFile) out.wavFile->commit();
    if (out.logFolder) out.logFolder->commit();
    if (out.stateFile) out.stateFile->commit();
    if (!o.quiet) std::printf("%s\n", summary.c_str());
}

// The stages of a run, in the order their refusals and failures are reported.
int run(const Options& o)
{
    RunFiles files = checkFiles(o);
    const std::optional<SongFile> song = readSong(o);
    render::PluginHost host(o.sampleRate, o.blockSize);
    setUpState(o, host);
    // Every output is claimed before the render, so a bad path fails at once.
    Outputs out;
    if (!o.saveState.empty()) out.stateFile = std::make_unique<render::PendingFile>(o.saveState);
    std::string summary;
    if (song) {
        const Schedule schedule = scheduleSong(o, *song);
        openSongOutputs(o, host.plugin(), out);
        playSong(o, schedule, host, out);
        const std::string logText =
            out.logFolder ? checkLogParts(o, host.plugin(), files, *out.logFolder) : "";
        summary = songSummary(o, schedule, logText);
    }
    finish(o, host, out, summary);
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

)" +
               wrapped(logKindsText() +
                       " State files: .fxb bank, .fxp program, anything else the bare chunk.") +
               "\n\n" +
               wrapped("Limits: a MIDI file of at most " +
                       render::sizeText(render::kMaxMidiFileBytes) + ", a state file of at most " +
                       render::sizeText(preset::kMaxStateFileBytes) +
                       ". No output may be an input or another output. Files are written as "
                       ".velnor-render-NAME.XXXXXX.tmp beside each output and renamed into place "
                       "at the end; a killed run (kill -9) leaves them behind."));
    app.add_option("song", o.song, "Standard MIDI File (type 0 or 1) to render");
    app.add_option("wav", o.wav, "WAV file to write");
    app.add_option("-r,--rate", o.sampleRate,
                   "sample rate in Hz (default " + std::to_string(kDefaultSampleRate) + ")")
        ->check(wholeNumberIn(1, kMaxSampleRate));
    app.add_option("-b,--bits", o.bits, "16 or 24 for PCM; 32 (default) for exact float samples")
        ->check(CLI::IsMember({16, 24, 32}));
    app.add_option("--block", o.blockSize,
                   "frames per render block (default " + std::to_string(kDefaultBlockFrames) + ")")
        ->check(wholeNumberIn(1, kMaxBlockFrames));
    app.add_option("--tail", o.tailSeconds,
                   "seconds rendered after the last event (default " +
                       numberText(kDefaultTailSeconds) + ")")
        ->check(numberIn(0.0, kMaxTailSeconds));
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
        ->check(numberIn(0.0, kMaxGain));
    app.add_flag("-q,--quiet", o.quiet, "no progress bar and no summary");
    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& e) {
        return app.exit(e);
    }
    std::signal(SIGINT, onStopSignal);
    std::signal(SIGTERM, onStopSignal);
    try {
        return run(o);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "velnor-render: %s\n", e.what());
        return 1;
    }
}
