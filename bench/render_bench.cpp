// velnor-render's work on a real 29-minute song: reading the MIDI file, scheduling its events and
// rendering every block through the effect as the renderer does, with and without the 16-bit
// WAV encoding. The counter "x_realtime" is seconds of audio per second of wall time.
//
// The song comes from a Debian package (planetblupi-music-midi, music001.mid) that the
// render_real_songs test fetches into the build tree; VELNOR_BENCH_SONG names another file.
#include "tools/render/midi_file.h"
#include "tools/render/song_render.h"

#include <benchmark/benchmark.h>
#include <sndfile.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace {

std::string songPath()
{
    const char* env = std::getenv("VELNOR_BENCH_SONG");
    return env ? env : VELNOR_BENCH_DEFAULT_SONG;
}

void renderSong(benchmark::State& state, bool encode)
{
    const int rate = int(state.range(0));
    const std::string path = songPath();
    double audioSeconds = 0;
    for (auto _ : state) {
        midi::Song song;
        try {
            song = midi::readMidiFile(path);
        } catch (const midi::MidiFileError& e) {
            state.SkipWithError((std::string(e.what()) +
                                 " (run ctest -R render_real_songs once, or set "
                                 "VELNOR_BENCH_SONG)")
                                    .c_str());
            return;
        }
        const midi::FrameClock clock(song, rate, path);
        const std::vector<render::TimedMidi> events = render::scheduleSong(song, clock);
        const int64_t frames = clock.frameAt(song.endTick) + rate;
        render::PluginHost host(rate, 512);
        SNDFILE* wav = nullptr;
        std::vector<float> interleaved(1024);
        if (encode) {
            SF_INFO info{};
            info.samplerate = rate;
            info.channels = 2;
            info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
            wav = sf_open("/dev/null", SFM_WRITE, &info);
        }
        float last = 0;
        host.render(events, frames, [&](const float* l, const float* r, int n) {
            if (wav) {
                for (int i = 0; i < n; ++i) {
                    interleaved[size_t(i) * 2] = l[i];
                    interleaved[size_t(i) * 2 + 1] = r[i];
                }
                sf_writef_float(wav, interleaved.data(), n);
            }
            last = l[n - 1];
        });
        if (wav) sf_close(wav);
        benchmark::DoNotOptimize(last);
        audioSeconds = double(frames) / rate;
    }
    state.counters["audio_s"] = audioSeconds;
    state.counters["x_realtime"] =
        benchmark::Counter(audioSeconds, benchmark::Counter::kIsIterationInvariantRate);
}

void BM_RenderSong(benchmark::State& state)
{
    renderSong(state, false);
}
void BM_RenderSongToWav16(benchmark::State& state)
{
    renderSong(state, true);
}

BENCHMARK(BM_RenderSong)->Arg(44100)->Arg(48000)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_RenderSongToWav16)->Arg(44100)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

BENCHMARK_MAIN();
