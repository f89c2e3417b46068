// The shipped render loop and output stage against the straightforward loop (every record
// checked, the tick phase added and the sub-steps clocked at every sample, the voice slots
// scanned), through the whole render path: the same samples, output state and voice slots.
#include "dsp/float_bits.h"
#include "tests/crossplatform/scenes.h"
#include "tests/engine/midi.h"
#include "tests/reglog/log_script.h"
#include "tests/velnor_test_access.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

namespace {

struct Rendered {
    std::vector<float> left, right;
    std::vector<int32_t> blocks;
    ShiftRegisterOutput finalState{};
    std::vector<int64_t> voices; // every field of the slots in use; envelopes as bank offsets
};

// Settings changed from inside a tick (the step hook runs on the audio thread, mid-block), as
// another thread might change them: each loop must take them up from the next sample on.
VELNOR* gChanging = nullptr;
int64_t gSteps = 0;
void changeSettings(const CompiledEnvelope&, int32_t)
{
    const float tickRates[] = {60.0f, 1000.0f, 0.0f, 44100.0f, 7.5f, 240.0f};
    const float gains[] = {0.5f, 0.25f, 1.0f};
    const int64_t n = gSteps++;
    if (n % 5 == 0) gChanging->tickRate.store(tickRates[(n / 5) % 6]);
    if (n % 7 == 0) gChanging->outputGain.store(gains[(n / 7) % 3]);
}

Rendered render(const scenes::SceneOptions& options, bool reference, bool changing = false)
{
    Rendered r;
    EffectFixture f;
    VelnorTestAccess::setReferenceRenderLoop(f.fx(), reference);
    if (changing) {
        gChanging = &f.fx();
        gSteps = 0;
        VelnorTestAccess::setEnvelopeStepHook(f.fx(), changeSettings);
    }
    scenes::renderScene(f, options, [&](const float* l, const float* rt, int32_t frames) {
        r.blocks.push_back(frames);
        if (frames <= 0) return;
        r.left.insert(r.left.end(), l, l + frames);
        r.right.insert(r.right.end(), rt, rt + frames);
    });
    r.finalState = f.fx().output;
    const auto* bank = reinterpret_cast<const PublishedEnvelope*>(f.fx().bank.envelopes);
    for (const Voice& v : f.fx().voices) {
        r.voices.push_back(v.note);
        if (v.note < 0) continue; // a free slot's other fields are never read
        const auto pitchBits = static_cast<int32_t>(bitsOf(v.pitchOffset));
        r.voices.insert(r.voices.end(),
                        {v.channel, v.key, v.volumeEnvelope() - bank, v.arpEnvelope() - bank,
                         v.pitchEnvelope() - bank, v.waveEnvelope() - bank, v.volumePos, v.arpPos,
                         v.pitchPos, v.wavePos, v.arpOffset, v.volume, v.wave, pitchBits});
    }
    return r;
}

void expectSameBits(const std::vector<float>& want, const std::vector<float>& got,
                    const char* channel)
{
    ASSERT_EQ(want.size(), got.size()) << channel;
    for (size_t i = 0; i < want.size(); ++i) {
        ASSERT_EQ(bitsOf(want[i]), bitsOf(got[i]))
            << channel << " sample " << i << ": reference " << want[i] << ", shipped " << got[i];
    }
}

// sounded: whether the scene made a signal at all (else agreeing proves little).
void expectSameRender(const scenes::SceneOptions& options, bool* sounded = nullptr,
                      bool changing = false)
{
    const Rendered reference = render(options, true, changing);
    const Rendered shipped = render(options, false, changing);
    ASSERT_EQ(reference.blocks, shipped.blocks);
    expectSameBits(reference.left, shipped.left, "left");
    expectSameBits(reference.right, shipped.right, "right");
    EXPECT_EQ(0,
              std::memcmp(&reference.finalState, &shipped.finalState, sizeof(ShiftRegisterOutput)));
    EXPECT_EQ(reference.voices, shipped.voices) << "the voice slots differ";
    const std::vector<float>& l = reference.left;
    if (sounded)
        *sounded = std::any_of(l.begin(), l.end(), [&](float v) { return v != l.front(); });
}

} // namespace

TEST(RenderEquivalence, RandomScenesAtCommonRates)
{
    const int32_t rates[] = {44100, 48000, 96000, 192000, 22050, 8000, 88200, 11025};
    int sounded = 0;
    for (uint64_t seed = 1; seed <= 48; ++seed) {
        scenes::SceneOptions o;
        o.seed = seed;
        o.sampleRate = rates[seed % std::size(rates)];
        o.frames = o.sampleRate * 2; // two seconds: 120 ticks
        o.eventsPerBlock = static_cast<int32_t>(seed % 4) * 4 + 1;
        SCOPED_TRACE(testing::Message() << "seed " << seed << " rate " << o.sampleRate);
        bool signal = false;
        expectSameRender(o, &signal);
        sounded += signal ? 1 : 0;
        if (HasFatalFailure()) return;
    }
    EXPECT_GE(sounded, 40) << "the scenes have gone quiet";
}

TEST(RenderEquivalence, HostChangesRateBetweenBlocks)
{
    // The clock accumulator carries over a rate change, and an answer of 0 keeps the old rate.
    for (uint64_t seed = 100; seed < 116; ++seed) {
        scenes::SceneOptions o;
        o.seed = seed;
        o.frames = 150000;
        o.randomRates = true;
        SCOPED_TRACE(testing::Message() << "seed " << seed);
        expectSameRender(o);
        if (HasFatalFailure()) return;
    }
}

TEST(RenderEquivalence, DenseScenesWithFixedBlocks)
{
    struct Row {
        int32_t rate;
        int32_t block;
    };
    const Row rows[] = {{44100, 1}, {44100, 4096}, {48000, 64}, {96000, 512}, {192000, 333}};
    uint64_t seed = 200;
    for (const Row& row : rows) {
        scenes::SceneOptions o;
        o.seed = ++seed;
        o.sampleRate = row.rate;
        o.frames = row.rate * 3;
        o.randomBlocks = false;
        o.fixedBlock = row.block;
        o.dense = true;
        o.eventsPerBlock = row.block == 1 ? 0 : 8;
        SCOPED_TRACE(testing::Message() << "rate " << row.rate << " block " << row.block);
        expectSameRender(o);
        if (HasFatalFailure()) return;
    }
}

TEST(RenderEquivalence, ExtremeRates)
{
    // Rates where a sample holds one sub-step or hundreds of thousands, and rates below the
    // tick rate (several ticks in one sample).
    struct Row {
        int32_t rate;
        int64_t frames;
    };
    const Row rows[] = {{500000, 200000}, {250000, 100000}, {1000, 4000}, {7, 40}, {1, 20}};
    uint64_t seed = 300;
    for (const Row& row : rows) {
        scenes::SceneOptions o;
        o.seed = ++seed;
        o.sampleRate = row.rate;
        o.frames = row.frames;
        SCOPED_TRACE(testing::Message() << "rate " << row.rate);
        expectSameRender(o);
        if (HasFatalFailure()) return;
    }
}

TEST(RenderEquivalence, TickRateAndGainChangedInsideATick)
{
    // A tick rate of 0 stops the clock until the next change: the phase must then stand still.
    for (uint64_t seed = 400; seed < 412; ++seed) {
        scenes::SceneOptions o;
        o.seed = seed;
        o.frames = 100000;
        o.dense = seed % 2 == 0;
        o.tickRate = 240.0f;
        SCOPED_TRACE(testing::Message() << "seed " << seed);
        expectSameRender(o, nullptr, true);
        if (HasFatalFailure()) return;
    }
}

TEST(RenderEquivalence, TheRegisterLogSeesRecordsAndTicksInTheSameOrder)
{
    // The shipped loop applies the records up to a tick's sample in one go before that tick; the
    // log's markers, capture switches and file changes must still fall between the same ticks
    // as sample by sample (a record at a tick's own sample comes before it). A tick every 64
    // samples (44100 / 689.0625 = 64 exactly): at samples 63, 127, 191 ...; blocks of 200.
    struct Message {
        int32_t frame; // from the first block's start
        int status, d1, d2;
    };
    struct LogCase {
        const char* name;
        bool acMode;
        std::vector<Message> messages;
    };
    const int on = 0x90, cc = 0xB0;
    const LogCase cases[] = {
        {"markers before, at and after a tick's sample",
         false,
         {{0, on, 60, 100},
          {62, cc, 22, 0},
          {63, cc, 22, 0},
          {64, cc, 22, 0},
          {127, on, 62, 100},
          {127, cc, 22, 0},
          {190, cc, 22, 0},
          {191, on, 64, 100},
          {199, cc, 22, 0},
          {200, cc, 22, 0},
          {255, cc, 22, 0},
          {256, on, 65, 100}}},
        {"capture switched and files changed at tick samples",
         true,
         {{0, on, 60, 100},
          {62, cc, 20, 127},
          {127, cc, 15, 0},
          {127, on, 62, 100},
          {128, cc, 22, 0},
          {191, cc, 15, 0},
          {191, cc, 22, 0},
          {192, cc, 15, 0},
          {255, on, 64, 100},
          {255, cc, 22, 0},
          {319, cc, 21, 0}}},
        {"records after a block's last tick and before the next block's first",
         true,
         {{5, cc, 20, 127},
          {10, on, 69, 100},
          {192, cc, 22, 0},
          {199, on, 60, 100},
          {200, cc, 22, 0},
          {254, cc, 15, 0},
          {254, on, 62, 100},
          {384, cc, 22, 0},
          {399, on, 64, 100},
          {447, cc, 21, 0}}},
    };
    constexpr int32_t kBlock = 200;
    constexpr int32_t kBlocks = 3;
    for (const LogCase& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> files[2];
        for (const bool reference : {true, false}) {
            reglog_test::TempDir dir(reference ? "log_order_reference" : "log_order_shipped");
            EffectFixture f;
            VELNOR& fx = f.fx();
            VelnorTestAccess::setReferenceRenderLoop(fx, reference);
            fx.tickRate.store(689.0625f);
            fx.expandedRange.store(1);
            fx.acMode.store(c.acMode ? 1 : 0);
            fx.logWriterThread = false;
            reglog_test::setLogFile(fx, dir.file("song.bin"), kLogTypeBinary);
            ASSERT_TRUE(fx.startLog());
            for (int32_t b = 0; b < kBlocks; ++b) {
                MidiList list;
                for (const Message& m : c.messages)
                    if (m.frame / kBlock == b) list.add(m.frame % kBlock, m.status, m.d1, m.d2);
                send(fx, list);
                render(fx, kBlock);
                fx.drainLog();
            }
            fx.stopLog();
            for (int32_t i = 0; i < 5; ++i) {
                const std::string name = i == 0 ? "song.bin" : "song_" + std::to_string(i) + ".bin";
                files[reference ? 0 : 1].push_back(reglog_test::readFile(dir.file(name)));
            }
        }
        size_t logged = 0;
        for (const std::string& file : files[0]) logged += file == "<missing>" ? 0 : file.size();
        EXPECT_GT(logged, 10u) << "the log caught too little to tell the orders apart";
        EXPECT_EQ(files[0], files[1]);
    }
}
