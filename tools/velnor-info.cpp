// velnor-info: loads a VST 2.4 plug-in library the way a host does and prints what it answers:
// identity, configuration, and the level of one short note.
//   velnor-info PLUGIN [--no-note]
#include "dsp/float_bits.h"
#include "host/describe.h"
#include "host/plugin_host.h"

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

using namespace vsthost;

// Runs in one pass: parse arguments, load the library, create the effect through its entry with
// Host::callback, describe it, then optionally play a note and measure it. The host object records
// the plug-in's requests throughout, and they are reported at two points. Exit status is 2 for bad
// usage, 1 when loading or creation fails, otherwise 0.
int main(int argc, char** argv)
{
    const char* path = nullptr;
    bool note = true;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--no-note") == 0)
            note = false;
        else if (!path)
            path = argv[i];
        else
            path = nullptr, i = argc; // a second path: show the usage
    }
    if (!path) {
        std::fprintf(stderr, "usage: velnor-info PLUGIN [--no-note]\n");
        return 2;
    }

    PluginLibrary library(path);
    if (!library.ok()) {
        std::fprintf(stderr, "velnor-info: %s: %s\n", path, library.error().c_str());
        return 1;
    }
    Host host;
    // Locals are destroyed in reverse order, so fx goes before the host and library it depends on;
    // keep this declaration order.
    Instance fx(library.entry()(&Host::callback));
    if (!fx) {
        std::fprintf(stderr, "velnor-info: %s: the entry answered no effect\n", path);
        return 1;
    }
    std::printf("%-22s %s\n", "library", path);
    std::printf("%s", describe(fx, library.entryName()).c_str());

    std::string asked;
    for (const HostCall& c : host.calls())
        asked += (asked.empty() ? "" : " ") + hostOpcodeName(c.opcode);
    std::printf("%-22s %s\n", "host requests so far", asked.c_str());

    if (note) {
        const float rate = 44100.0f;
        // 441 frames at 44100 Hz is 10 ms, so 20 blocks make 8820 frames per channel.
        const int32_t block = 441;
        fx.start(rate, block);
        fx.sendMidi({{0, 0x90, 69, 100}});
        float peak = 0.0f;
        long nonZero = 0, frames = 0;
        uint64_t hash = 14695981039346656037ull;
        for (int b = 0; b < 20; ++b) { // 0.2 s
            const auto out = fx.render(block, 0.0f);
            for (const auto& channel : out)
                for (float s : channel) {
                    // fmax ignores a NaN sample, but the non-zero count and the hash still
                    // register it.
                    peak = std::fmax(peak, std::fabs(s));
                    if (s != 0.0f) ++nonZero;
                    // FNV-1a over the sample bits: equal on every platform for the same output.
                    const uint32_t bits = bitsOf(s);
                    // Low byte first whatever the machine's byte order: 1.0f (0x3f800000) feeds
                    // 00, 00, 80, 3f. Samples go channel by channel within each block, so changing
                    // the block size changes the hash for multi-channel output.
                    for (int k = 0; k < 4; ++k)
                        hash = (hash ^ ((bits >> (8 * k)) & 0xffu)) * 1099511628211ull;
                }
            frames += block;
        }
        fx.sendMidi({{0, 0x80, 69, 0}});
        // Gives the note-off a block to be processed in before stop; this output is not measured.
        fx.render(block, 0.0f);
        fx.stop();
        std::printf("%-22s peak %.4f, %ld of %ld samples non-zero (%d channels)\n",
                    "note A4, 0.2 s", double(peak), nonZero, frames * fx.effect()->numOutputs,
                    fx.effect()->numOutputs);
        std::printf("%-22s %016llx\n", "output hash (FNV-1a)",
                    static_cast<unsigned long long>(hash));
        std::printf("%-22s %d\n", "wantMidi requests", host.count(audioMasterWantMidi));
    }
    return 0;
}
