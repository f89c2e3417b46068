// Seeded MIDI scenes rendered through the whole effect: random programs, settings, block sizes,
// sample rates and MIDI. Shared by the render equivalence test, the engine benchmark and the
// cross-platform byte check, so it uses its own generator (the same numbers on every platform
// and standard library) and nothing but the effect's public interface.
#pragma once

#include "tests/fake_host.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

namespace scenes {

class Rng {
public:
    // The seed is scrambled first: consecutive seeds must not give overlapping sequences.
    explicit Rng(uint64_t seed) : state_(mix(seed ^ 0x632BE59BD9B4E019ull)) {}

    uint32_t next() { return static_cast<uint32_t>(mix(state_ += 0x9E3779B97F4A7C15ull) >> 32); }
    // lo..hi inclusive.
    int32_t between(int32_t lo, int32_t hi)
    {
        const uint64_t span = static_cast<uint64_t>(static_cast<int64_t>(hi) - lo) + 1;
        return static_cast<int32_t>(lo + static_cast<int64_t>(next() % span));
    }
    bool chance(int percent) { return between(0, 99) < percent; }
    template <class T, size_t N> T pick(const T (&items)[N])
    {
        return items[between(0, static_cast<int32_t>(N) - 1)];
    }

private:
    static uint64_t mix(uint64_t z)
    {
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    }
    uint64_t state_;
};

// Up to this many events and frames in one block.
constexpr int32_t kMaxEvents = 8192;
constexpr int32_t kMaxBlock = 4096;

// One processEvents list, built in place.
class MidiList {
public:
    void clear() { count_ = 0; }
    int32_t size() const { return count_; }
    bool full() const { return count_ == kMaxEvents; }
    void add(int32_t deltaFrames, int status, int d1, int d2)
    {
        if (full()) return;
        VstMidiEvent& e = events_[count_];
        std::memset(&e, 0, sizeof e);
        e.type = kVstMidiType;
        e.byteSize = sizeof(VstMidiEvent);
        e.deltaFrames = deltaFrames;
        e.midiData[0] = static_cast<char>(status);
        e.midiData[1] = static_cast<char>(d1);
        e.midiData[2] = static_cast<char>(d2);
        list_.events[count_] = reinterpret_cast<VstEvent*>(&e);
        ++count_;
    }
    VstEvents* events()
    {
        list_.numEvents = count_;
        return reinterpret_cast<VstEvents*>(&list_);
    }

private:
    struct List { // VstEvents with room for every pointer
        int32_t numEvents;
        intptr_t reserved;
        VstEvent* events[kMaxEvents];
    };
    static_assert(offsetof(List, events) == offsetof(VstEvents, events));
    List list_{};
    VstMidiEvent events_[kMaxEvents];
    int32_t count_ = 0;
};

struct SceneOptions {
    uint64_t seed = 1;
    int64_t frames = 44100;
    int32_t sampleRate = 44100; // what the host answers at the start
    bool randomRates = false;   // the host changes its answer between blocks
    bool randomBlocks = true;   // block sizes 0..4096; otherwise fixedBlock
    int32_t fixedBlock = 512;
    int32_t eventsPerBlock = 4; // average
    bool dense = false;         // long chords, arps and bends on several channels
    float tickRate = 0.0f;      // 0: a random one, mostly 60
};

inline void appendToken(char* out, size_t size, const char* token)
{
    const size_t used = std::strlen(out);
    std::snprintf(out + used, size - used, "%s%s", used ? " " : "", token);
}

// A short envelope text in the step language; mostly valid, now and then one that fails.
inline void randomEnvelopeText(Rng& rng, int kind, char* out, size_t size)
{
    out[0] = 0;
    if (rng.chance(3)) {
        const char* broken[] = {"", "5a", "1 | 2 | 3", "- 5", "5*2*3"};
        std::snprintf(out, size, "%s", rng.pick(broken));
        return;
    }
    const int tokens = rng.between(1, 8);
    bool loop = false;
    bool repeated = false;
    char token[32];
    for (int t = 0; t < tokens; ++t) {
        int32_t value = 0;
        switch (kind) {
        case kVolume:
            value = rng.chance(5) ? rng.between(-2, -1) : rng.between(0, 15);
            break;
        case kArp:
            value = rng.chance(50) ? rng.pick({0, 12, 7, 4, -12, 24}) : rng.between(-24, 24);
            break;
        case kPitch:
            value = rng.between(-300, 300);
            break;
        default:
            value = rng.chance(4) ? rng.between(16, 300) : rng.between(0, 15);
            break;
        }
        const int form = rng.between(0, 9);
        if (form == 0 && !loop) {
            appendToken(out, size, rng.chance(50) ? "|" : "l");
            loop = true;
        } else if (form == 1 && t > 0 && !repeated) {
            std::snprintf(token, sizeof token, "*%d", rng.between(0, 6));
            appendToken(out, size, token);
            repeated = true;
            continue;
        } else if (form == 2) {
            std::snprintf(token, sizeof token, "x%d", rng.between(0, 4));
            appendToken(out, size, token);
        }
        if (kind == kArp && rng.chance(15) && value >= 0)
            std::snprintf(token, sizeof token, "#%d", value + 48);
        else
            std::snprintf(token, sizeof token, "%d", value);
        appendToken(out, size, token);
        repeated = false;
    }
}

// Random texts for the first 16 programs, then one compile of the whole bank.
inline void setUpPrograms(VELNOR& fx, Rng& rng, bool dense)
{
    for (int p = 0; p < 16; ++p) {
        for (int kind = 0; kind < kNumEnvelopeKinds; ++kind) {
            char* text = fx.bank.text(p, kind);
            std::memset(text, 0, kEnvelopeTextSize);
            if (dense && kind == kVolume && rng.chance(70)) {
                std::snprintf(text, kEnvelopeTextSize, "%d", rng.between(3, 15)); // held notes
                continue;
            }
            if (dense && kind == kArp && rng.chance(60)) {
                std::snprintf(text, kEnvelopeTextSize, "| 0 %d %d", rng.pick({3, 4, 5}),
                              rng.pick({7, 12}));
                continue;
            }
            randomEnvelopeText(rng, kind, text, kEnvelopeTextSize);
        }
    }
    fx.compileAllPrograms();
}

inline void randomSettings(VELNOR& fx, Rng& rng, bool dense)
{
    fx.tickRate.store(rng.chance(70) ? 60.0f : rng.pick({50.0f, 120.0f, 240.0f, 30.5f, 1000.0f}));
    fx.outputGain.store(rng.chance(60) ? 0.5f : rng.pick({1.0f, 0.25f, 0.0f, 0.7071f}));
    fx.expandedRange.store(rng.chance(dense ? 80 : 60) ? 1 : 0);
    for (auto& m : fx.multiMode) m.store(rng.chance(30) ? 1 : 0);
}

// One message at a random frame (now and then outside the block, which is lost).
inline void randomMessage(Rng& rng, MidiList& midi, int32_t block, bool dense)
{
    int32_t frame = block > 0 ? rng.between(0, block - 1) : 0;
    if (rng.chance(3)) frame = rng.pick({-1, block, block + 5, -100});
    const int channel = dense ? rng.between(0, 5) : rng.between(0, 3);
    const int r = rng.between(0, 99);
    if (r < 40) {
        const int key = rng.chance(3) ? rng.pick({0, 127, 69, 58, 59}) : rng.between(30, 100);
        midi.add(frame, 0x90 | channel, key, rng.chance(20) ? 0 : rng.between(1, 127));
    } else if (r < 55) {
        midi.add(frame, 0x80 | channel, rng.between(30, 100), rng.between(0, 127));
    } else if (r < 72) {
        const int bend = rng.chance(20) ? rng.pick({0, 8192, 16383}) : rng.between(0, 16383);
        midi.add(frame, 0xE0 | channel, bend & 0x7F, bend >> 7);
    } else if (r < 80) {
        midi.add(frame, 0xC0 | channel, rng.between(0, 15), 0);
    } else if (r < 84) {
        midi.add(frame, 0xB0 | channel, 123, 0);
    } else if (r < 92) {
        // Bend sensitivity: select the registered parameter, then data entry.
        midi.add(frame, 0xB0 | channel, 101, rng.chance(80) ? 0 : 1);
        midi.add(frame, 0xB0 | channel, 100, rng.chance(80) ? 0 : 1);
        midi.add(frame, 0xB0 | channel, 6, rng.between(0, 48));
    } else if (r < 96) {
        midi.add(frame, 0xB0 | channel, rng.pick({15, 20, 21, 22, 7, 64}), rng.between(0, 127));
    } else {
        midi.add(frame, rng.pick({0xA0, 0xD0, 0xF0}) | channel, rng.between(0, 127), 0);
    }
}

// Renders the scene; sink(left, right, frames) sees every block and process(fx, outputs,
// frames) makes the render call (a benchmark times it).
template <class Sink, class Process>
void renderScene(EffectFixture& f, const SceneOptions& o, Sink&& sink, Process&& process)
{
    VELNOR& fx = f.fx();
    Rng rng(o.seed);
    f.host.sampleRate.store(o.sampleRate);
    setUpPrograms(fx, rng, o.dense);
    randomSettings(fx, rng, o.dense);
    if (o.tickRate > 0.0f) fx.tickRate.store(o.tickRate);

    static MidiList midi; // large; one scene renders at a time
    std::vector<float> left(kMaxBlock), right(kMaxBlock);
    float* outputs[2] = {left.data(), right.data()};
    for (int64_t done = 0; done < o.frames;) {
        int32_t block = o.fixedBlock;
        if (o.randomBlocks) {
            block = rng.chance(10) ? rng.pick({0, 1, 2, 3, 4096, 4095, 1000})
                                   : rng.pick({16, 64, 128, 256, 512, 1024, 77, 333});
        }
        if (o.randomRates && rng.chance(5))
            f.host.sampleRate.store(rng.pick({44100, 48000, 96000, 192000, 22050, 8000, 0}));
        if (!o.dense && rng.chance(2)) fx.expandedRange.store(rng.chance(50) ? 1 : 0);

        midi.clear();
        const int32_t events =
            rng.between(0, 2 * o.eventsPerBlock * (block > 0 ? block : 64) / 512 + 1);
        for (int32_t e = 0; e < events && midi.size() + 3 <= kMaxEvents; ++e)
            randomMessage(rng, midi, block, o.dense);
        if (midi.size() > 0) fx.processEvents(midi.events());

        std::fill(left.begin(), left.end(), -99.0f); // poison shows unwritten samples
        std::fill(right.begin(), right.end(), -99.0f);
        process(fx, outputs, block);
        sink(left.data(), right.data(), block);
        done += block > 0 ? block : 0;
    }
}

template <class Sink> void renderScene(EffectFixture& f, const SceneOptions& o, Sink&& sink)
{
    renderScene(f, o, sink, [](VELNOR& fx, float** outputs, int32_t frames) {
        fx.processReplacing(nullptr, outputs, frames);
    });
}

} // namespace scenes
