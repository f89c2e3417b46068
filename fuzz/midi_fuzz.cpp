// The renderer's MIDI reader under libFuzzer: any bytes either parse or raise MidiFileError,
// and a parsed song's frames follow its merged order and fit the render.
#include "tools/render/midi_file.h"

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    midi::Song song;
    try {
        song = midi::parseMidi(data, size, "fuzz.mid");
    } catch (const midi::MidiFileError&) {
        return 0;
    }
    for (int64_t rate : {1, 44100, 500000}) {
        try {
            const midi::FrameClock clock(song, rate, "fuzz.mid");
            int64_t last = 0;
            for (const midi::ChannelEvent& e : song.events) {
                const int64_t frame = clock.frameAt(e.tick);
                if (frame < last || e.tick > song.endTick) std::abort();
                if (e.size != 2 && e.size != 3) std::abort();
                last = frame;
            }
            if (clock.frameAt(song.endTick) < last) std::abort();
        } catch (const midi::MidiFileError&) {
            // A song too long for this rate.
        }
    }
    return 0;
}
