// Our host-side view of the VST 2.4 interface, checked against instruments we did not write
// (Debian's amsynth and DISTRHO plug-ins): if the record layout, an opcode number or the event
// structs were wrong, these would not identify themselves as synths or would stay silent.
#include "host/describe.h"
#include "host/plugin_host.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <string>
#include <sys/stat.h>

using namespace vsthost;

namespace {

struct ThirdParty {
    const char* name;
    const char* path;
    const char* package;
    const char* expectedEntry; // the export our loader should find first
};

const ThirdParty kPlugins[] = {
    {"amsynth", "/usr/lib/vst/amsynth_vst.so", "amsynth", "VSTPluginMain"},
    {"Kars", "/usr/lib/vst/Kars-vst.so", "dpf-plugins-vst", "main"},
    {"Nekobi", "/usr/lib/vst/Nekobi-vst.so", "dpf-plugins-vst", "main"},
};

class ThirdPartyInstrument : public ::testing::TestWithParam<ThirdParty> {};

TEST_P(ThirdPartyInstrument, IdentifiesAsASynthAndPlaysANote)
{
    const ThirdParty& p = GetParam();
    struct stat st;
    if (stat(p.path, &st) != 0) GTEST_SKIP() << p.path << " missing: install " << p.package;

    PluginLibrary library(p.path);
    ASSERT_TRUE(library.ok()) << library.error();
    EXPECT_STREQ(library.entryName(), p.expectedEntry);

    Host host;
    Instance fx(library.entry()(&Host::callback));
    ASSERT_TRUE(fx) << "entry answered no effect";
    EXPECT_GE(host.count(audioMasterVersion) + host.count(audioMasterGetProductString), 1)
        << "plug-ins ask the host something before their record exists";

    const AEffect& e = *fx.effect();
    ASSERT_EQ(e.magic, kEffectMagic);
    fx.dispatch(effOpen); // some plug-ins answer capability questions only once opened
    std::printf("--- %s (%s)\n%s", p.name, p.path, describe(fx, library.entryName()).c_str());
    EXPECT_TRUE(e.flags & effFlagsIsSynth);
    EXPECT_TRUE(e.flags & effFlagsCanReplacing);
    EXPECT_EQ(fx.dispatch(effGetPlugCategory), kPlugCategSynth);
    std::string midi = "receiveVstMidiEvent";
    EXPECT_EQ(fx.dispatch(effCanDo, 0, 0, &midi[0]), 1);
    EXPECT_GE(e.numOutputs, 1);
    EXPECT_EQ(e.numInputs, 0);
    const Instance::TextAnswer name = fx.text(effGetEffectName);
    EXPECT_FALSE(name.text.empty());
    EXPECT_LE(name.bytesWritten, size_t(kVstMaxEffectNameLen));

    const float rate = 48000.0f;
    const int32_t block = 512;
    fx.start(rate, block);
    bool finite = true;
    auto renderPeak = [&](int blocks) {
        float peak = 0.0f;
        for (int b = 0; b < blocks; ++b) {
            const auto out = fx.render(block, std::nanf(""));
            for (const auto& channel : out)
                for (float s : channel) {
                    finite = finite && std::isfinite(s);
                    peak = std::fmax(peak, std::fabs(s));
                }
        }
        return peak;
    };
    // Silence first, so the sound afterwards can only come from our note event.
    const float before = renderPeak(10);
    fx.sendMidi({{100, 0x90, 60, 110}}); // the answer means nothing to a 2.4 host
    const float peak = renderPeak(60);   // 0.64 s
    fx.sendMidi({{0, 0x80, 60, 0}});
    fx.render(block, 0.0f);
    fx.stop();
    std::printf("%-22s %.6f\n%-22s %.4f\n%-22s %d\n", "peak before the note", double(before),
                "note C4 peak", double(peak), "wantMidi requests", host.count(audioMasterWantMidi));
    EXPECT_LT(before, 1e-4f) << "silent before any note";
    EXPECT_TRUE(finite) << "every output sample written with a number";
    EXPECT_GT(peak, 1e-3f) << "a note must be audible";
    fx.close();
}

INSTANTIATE_TEST_SUITE_P(Debian, ThirdPartyInstrument, ::testing::ValuesIn(kPlugins),
                         [](const ::testing::TestParamInfo<ThirdParty>& row) {
                             return std::string(row.param.name);
                         });

} // namespace
