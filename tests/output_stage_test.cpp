#include "dsp/float_bits.h"
#include "dsp/shift_register_output.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <vector>

namespace {

ShiftRegisterOutput stage(int32_t period, int32_t reg, int32_t bit = 0, int32_t counter = 0,
                          int32_t acc = 0)
{
    ShiftRegisterOutput s{};
    s.period = period;
    s.shiftRegister = reg;
    s.pattern = s.lastPattern = reg & 15;
    s.outputBit = bit;
    s.counter = counter;
    s.clockAccumulator = acc;
    return s;
}

std::vector<float> referenceSpan(ShiftRegisterOutput& s, int32_t ri, float gain, int32_t count)
{
    std::vector<float> out(static_cast<size_t>(count));
    for (float& v : out) v = renderSampleReference(s, ri, gain);
    return out;
}

std::vector<float> shippedSpan(ShiftRegisterOutput& s, int32_t ri, float gain, int32_t count)
{
    std::vector<float> out(static_cast<size_t>(count), -99.0f); // poison shows unwritten samples
    renderSamples(s, ri, gain, out.data(), count);
    return out;
}

// Reports the first differing sample and the state fields, so a failure is readable.
void expectSameSpan(const std::vector<float>& want, const std::vector<float>& got,
                    const ShiftRegisterOutput& a, const ShiftRegisterOutput& b)
{
    ASSERT_EQ(want.size(), got.size());
    for (size_t i = 0; i < want.size(); ++i)
        ASSERT_EQ(bitsOf(want[i]), bitsOf(got[i]))
            << "sample " << i << ": " << want[i] << " vs " << got[i];
    EXPECT_EQ(a.outputBit, b.outputBit);
    EXPECT_EQ(a.counter, b.counter);
    EXPECT_EQ(a.shiftRegister, b.shiftRegister);
    EXPECT_EQ(a.clockAccumulator, b.clockAccumulator);
    EXPECT_EQ(a.period, b.period);
    EXPECT_EQ(0, std::memcmp(&a, &b, sizeof a));
}

int32_t rotateForTest(int32_t reg)
{
    return ((reg >> 1) | (reg << 7)) & 0xFF;
}

const int32_t kRates[] = {44100, 48000, 96000, 192000, 500000, 1,
                          7,     22050, 88200, 11025,  499999, 250000};

struct RandomStage {
    std::mt19937 rng;
    explicit RandomStage(uint32_t seed) : rng(seed) {}

    int32_t between(int32_t lo, int32_t hi)
    {
        return std::uniform_int_distribution<int32_t>(lo, hi)(rng);
    }

    int32_t period()
    {
        switch (between(0, 9)) {
        case 0:
            return 0;
        case 1:
            return -between(1, 70000);
        case 2:
            return between(1, 4);
        case 3:
            return between(5, 40);
        case 4:
            return between(40, 300);
        case 5:
            return between(300, 3000);
        case 6:
            return between(3000, 70000);
        default:
            return between(1, 800);
        }
    }

    int32_t reg()
    {
        switch (between(0, 4)) {
        case 0:
            return between(0, 15);
        case 1:
            return between(0, 1) * 255; // all bits alike: no level change ever
        default:
            return between(0, 255);
        }
    }

    int32_t counter(int32_t p)
    {
        switch (between(0, 7)) {
        case 0:
            return -between(1, 500); // a state only odd history produces
        case 1:
            return between(0, 100000); // left over from a longer period
        default:
            return p > 0 ? between(0, p - 1) : between(0, 3000);
        }
    }

    int32_t rate()
    {
        if (between(0, 2) == 0) return between(1, kOutputClockHz);
        return kRates[between(0, static_cast<int32_t>(std::size(kRates)) - 1)];
    }

    float gain()
    {
        const float gains[] = {0.5f, 1.0f, 0.0f, 0.25f, -0.5f, 0.123456f, 2.0f};
        return gains[between(0, 6)];
    }

    ShiftRegisterOutput state(int32_t ri)
    {
        ShiftRegisterOutput s = stage(period(), reg(), between(0, 3) == 0 ? 1 : between(0, 1));
        s.counter = counter(s.period);
        switch (between(0, 3)) {
        case 0:
            s.clockAccumulator = 0;
            break;
        case 1:
            s.clockAccumulator = ri - 1;
            break; // the next sub-step ends the sample
        case 2:
            s.clockAccumulator = between(0, ri - 1);
            break;
        default:
            s.clockAccumulator = between(0, kOutputClockHz - 1);
            break;
        }
        s.tickPhase = 0.25f;
        return s;
    }

    int32_t spanLength(int32_t ri)
    {
        const int32_t cap = ri < 100 ? 40 : (between(0, 3) == 0 ? 5000 : 300);
        return between(0, cap);
    }
};

} // namespace

TEST(OutputStage, SpanRendererMatchesSubStepWalkForRandomStates)
{
    for (uint32_t seed = 1; seed <= 400; ++seed) {
        SCOPED_TRACE(testing::Message() << "seed " << seed);
        RandomStage r(seed);
        const int32_t ri = r.rate();
        const float gain = r.gain();
        ShiftRegisterOutput want = r.state(ri);
        ShiftRegisterOutput got = want;
        // Several spans in a row with a tick between them: new period and maybe a reload.
        for (int span = 0; span < 6; ++span) {
            SCOPED_TRACE(testing::Message()
                         << "span " << span << " ri " << ri << " period " << want.period << " reg "
                         << want.shiftRegister << " counter " << want.counter << " acc "
                         << want.clockAccumulator);
            const int32_t count = r.spanLength(ri);
            const std::vector<float> a = referenceSpan(want, ri, gain, count);
            const std::vector<float> b = shippedSpan(got, ri, gain, count);
            expectSameSpan(a, b, want, got);
            if (testing::Test::HasFatalFailure()) return;
            want.period = got.period = r.period();
            if (r.between(0, 1)) want.shiftRegister = got.shiftRegister = r.reg();
        }
    }
}

TEST(OutputStage, GridOfBoundaryStatesMatchesTheWalk)
{
    // Every combination of short and musical periods, registers with long and short runs,
    // counters at and around the shift, and accumulators at the edges of a sample: level changes
    // land on first, last and middle sub-steps of samples.
    const int32_t rates[] = {44100, 48000, 96000, 192000, 250000, 500000};
    const int32_t periods[] = {1, 2, 3, 4, 5, 7, 11, 12, 13, 23, 141, 142, 143};
    const int32_t registers[] = {0x0F, 0x01, 0x55, 0xFE, 0x80, 0x33};
    for (int32_t ri : rates) {
        for (int32_t p : periods) {
            for (int32_t reg : registers) {
                for (int32_t counter : {0, 1, p - 1, p, p + 3}) {
                    for (int32_t acc : {0, 1, ri / 2, ri - 1}) {
                        for (int32_t bit : {0, 1}) {
                            ShiftRegisterOutput want = stage(p, reg, bit, counter, acc);
                            ShiftRegisterOutput got = want;
                            const std::vector<float> a = referenceSpan(want, ri, 0.5f, 64);
                            const std::vector<float> b = shippedSpan(got, ri, 0.5f, 64);
                            if (std::memcmp(a.data(), b.data(), a.size() * sizeof(float)) != 0 ||
                                std::memcmp(&want, &got, sizeof want) != 0) {
                                ADD_FAILURE()
                                    << "ri " << ri << " period " << p << " reg " << reg
                                    << " counter " << counter << " acc " << acc << " bit " << bit;
                                return;
                            }
                        }
                    }
                }
            }
        }
    }
}

TEST(OutputStage, SplittingASpanDoesNotChangeIt)
{
    // The render loop cuts spans at events and ticks; where it cuts must not matter.
    for (uint32_t seed = 1; seed <= 60; ++seed) {
        SCOPED_TRACE(testing::Message() << "seed " << seed);
        RandomStage r(seed * 7919u);
        const int32_t ri = r.rate();
        const ShiftRegisterOutput start = r.state(ri);
        const int32_t count = ri < 100 ? 30 : 3000;
        ShiftRegisterOutput whole = start;
        const std::vector<float> a = shippedSpan(whole, ri, 0.5f, count);
        ShiftRegisterOutput pieces = start;
        std::vector<float> b(static_cast<size_t>(count));
        for (int32_t done = 0; done < count;) {
            const int32_t n = std::min(count - done, r.between(0, 97));
            renderSamples(pieces, ri, 0.5f, b.data() + done, n);
            done += n;
        }
        expectSameSpan(a, b, whole, pieces);
    }
}

TEST(OutputStage, SquareWaveAtPeriod142HandChecked)
{
    // Pattern 15 (bits 0-3 set) at period 142: four shifts high, four low, 1136 sub-steps a
    // rotation, 62500 / 142 = 440.1 Hz. At 44100 Hz a sample spans 11 or 12 sub-steps.
    struct Row {
        int32_t sample;
        float expected; // times the gain 0.5
    };
    // Sample 0: the first sub-step counts the old level 0, then the register shifts out a 1.
    // Sub-step 568 shifts out bit 4 (a 0); sample 50 holds sub-steps 567..578, two of them
    // high. Sub-step 1136 shifts out bit 0 again; sample 100 holds 1134..1145, nine high.
    const Row rows[] = {
        {0, 11.0f / 12.0f}, {1, 1.0f},  {49, 1.0f},          {50, 2.0f / 12.0f},
        {51, 0.0f},         {99, 0.0f}, {100, 9.0f / 12.0f}, {101, 1.0f},
    };
    for (bool shipped : {false, true}) {
        SCOPED_TRACE(shipped ? "shipped" : "reference");
        ShiftRegisterOutput s = stage(142, 15);
        const std::vector<float> out =
            shipped ? shippedSpan(s, 44100, 0.5f, 441) : referenceSpan(s, 44100, 0.5f, 441);
        for (const Row& row : rows) {
            SCOPED_TRACE(testing::Message() << "sample " << row.sample);
            EXPECT_EQ(bitsOf(out[static_cast<size_t>(row.sample)]), bitsOf(row.expected * 0.5f));
        }
        // Every sample is 0, the gain, or a share of it where an edge falls inside.
        int rising = 0;
        for (size_t i = 0; i < out.size(); ++i) {
            EXPECT_GE(out[i], 0.0f);
            EXPECT_LE(out[i], 0.5f);
            if (i > 0 && out[i - 1] < 0.25f && out[i] >= 0.25f) ++rising;
        }
        // 441 samples = 10 ms = 4.4 cycles of 440.1 Hz: rises at 0 (not counted), 100, 200, 300,
        // 401.
        EXPECT_EQ(rising, 4);
        // 441 samples = 4410000 / 44100 * 500 sub-steps exactly: the accumulator is back at 0.
        EXPECT_EQ(s.clockAccumulator, 0);
    }
}

TEST(OutputStage, SubStepsPerSampleFollowTheAccumulator)
{
    // Period 1 with pattern 0b01010101 toggles the level at every sub-step, so each sample's
    // value reveals its sub-step count: 12 sub-steps give 6/12, 11 give 5/11 or 6/11.
    for (bool shipped : {false, true}) {
        SCOPED_TRACE(shipped ? "shipped" : "reference");
        ShiftRegisterOutput s = stage(1, 0x55);
        const std::vector<float> out =
            shipped ? shippedSpan(s, 44100, 1.0f, 441) : referenceSpan(s, 44100, 1.0f, 441);
        int twelve = 0, eleven = 0;
        for (float v : out) {
            if (v == 0.5f)
                ++twelve;
            else if (v == 5.0f / 11.0f || v == 6.0f / 11.0f)
                ++eleven;
            else
                ADD_FAILURE() << "unexpected sample " << v;
        }
        // 441 samples share 5000 sub-steps: 441 * 11 = 4851, so 149 samples get a twelfth.
        EXPECT_EQ(twelve, 149);
        EXPECT_EQ(eleven, 292);
    }
}

TEST(OutputStage, StoppedTimerHoldsTheLastLevel)
{
    struct Row {
        const char* name;
        int32_t period;
        int32_t bit;
        float expected;
    };
    const Row rows[] = {
        {"period 0, level high", 0, 1, 0.5f},
        {"period 0, level low", 0, 0, 0.0f},
        {"negative period, level high", -7, 1, 0.5f},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        for (bool shipped : {false, true}) {
            ShiftRegisterOutput s = stage(row.period, 0xA5, row.bit, 37, 1234);
            const std::vector<float> out =
                shipped ? shippedSpan(s, 48000, 0.5f, 2000) : referenceSpan(s, 48000, 0.5f, 2000);
            for (float v : out) ASSERT_EQ(bitsOf(v), bitsOf(row.expected));
            EXPECT_EQ(s.counter, 37);
            EXPECT_EQ(s.shiftRegister, 0xA5);
            EXPECT_EQ(s.outputBit, row.bit);
        }
    }
}

TEST(OutputStage, RatesOutsideTheClockRangeAreClampedNotUndefined)
{
    // Below 1 a sample would never end; above the clock some samples would get no sub-step
    // (0 / 0). Both paths clamp alike, so every sample stays a number.
    for (int32_t ri : {0, -44100, 500001, 768000, INT32_MAX}) {
        SCOPED_TRACE(ri);
        ShiftRegisterOutput want = stage(3, 0x0F, 0, 1, 0);
        ShiftRegisterOutput got = want;
        const int32_t count = 50;
        const std::vector<float> a = referenceSpan(want, ri, 0.5f, count);
        const std::vector<float> b = shippedSpan(got, ri, 0.5f, count);
        expectSameSpan(a, b, want, got);
        for (float v : b) EXPECT_TRUE(std::isfinite(v));
        EXPECT_GE(got.clockAccumulator, 0);
        EXPECT_LT(got.clockAccumulator, kOutputClockHz);
    }
}

TEST(OutputStage, RegisterOutsideEightBitsStillMatchesTheWalk)
{
    // Not produced by patterns 0..15, but the renderer must not silently diverge on it. Such a
    // register can come back to 8 bits within the span: at low rates and long periods the rest
    // of the span is still past the closed form's bounds.
    struct Row {
        int32_t ri, period, count;
    };
    for (const Row row :
         {Row{44100, 5, 300}, Row{1000, 142, 100}, Row{1, 3000, 12}, Row{1, 65535, 12}}) {
        for (int32_t reg : {256, 0x1FF, 0x155, 1000, -1, -256}) {
            SCOPED_TRACE(testing::Message()
                         << "ri " << row.ri << " period " << row.period << " reg " << reg);
            ShiftRegisterOutput want = stage(row.period, reg);
            ShiftRegisterOutput got = want;
            expectSameSpan(referenceSpan(want, row.ri, 0.5f, row.count),
                           shippedSpan(got, row.ri, 0.5f, row.count), want, got);
        }
    }
}

TEST(OutputStage, EmptySpanWritesNothing)
{
    ShiftRegisterOutput s = stage(142, 15, 1, 3, 99);
    const ShiftRegisterOutput before = s;
    float sentinel = -99.0f;
    renderSamples(s, 44100, 0.5f, &sentinel, 0);
    renderSamples(s, 44100, 0.5f, &sentinel, -5);
    EXPECT_EQ(sentinel, -99.0f);
    EXPECT_EQ(0, std::memcmp(&s, &before, sizeof s));
}

TEST(OutputStage, ChangesInTheFirstSampleOfASpanMatchTheWalk)
{
    // A span may start part-way into a sample's clock (the accumulator at or above the rate, as
    // after a rate change), with the first level change only a sub-step or two ahead; the first
    // sample then holds fewer sub-steps than a whole one, before and after that change. Periods
    // from one sample's worth of sub-steps up, so that no sample holds two changes.
    RandomStage r(4242);
    for (int round = 0; round < 3000; ++round) {
        const int32_t ri = r.rate();
        const int32_t q = kOutputClockHz / ri;
        const int32_t p = r.between(1, 3) == 1 ? r.between(1, 40) : q + r.between(1, 400);
        ShiftRegisterOutput want = stage(p, r.reg(), r.between(0, 1), r.between(0, q + 1));
        want.clockAccumulator = ri - 1;
        if (ri < kOutputClockHz && r.between(0, 1))
            want.clockAccumulator = r.between(ri, kOutputClockHz - 1);
        ShiftRegisterOutput got = want;
        SCOPED_TRACE(testing::Message()
                     << "ri " << ri << " period " << p << " reg " << want.shiftRegister << " bit "
                     << want.outputBit << " counter " << want.counter << " acc "
                     << want.clockAccumulator);
        const int32_t count = r.between(1, ri < 100 ? 3 : 200);
        expectSameSpan(referenceSpan(want, ri, 0.5f, count), shippedSpan(got, ri, 0.5f, count),
                       want, got);
        if (testing::Test::HasFatalFailure()) return;
    }
}

TEST(OutputStage, StereoPairGetsTheSameSamplesInBothBuffers)
{
    // The render loop hands both channels to the stage, which writes them in one pass; long
    // spans reach the wide stores for the constant stretches as well.
    for (uint32_t seed = 1; seed <= 200; ++seed) {
        SCOPED_TRACE(testing::Message() << "seed " << seed);
        RandomStage r(seed * 104729u);
        const int32_t ri = r.rate();
        const float gain = r.gain();
        ShiftRegisterOutput want = r.state(ri);
        ShiftRegisterOutput got = want;
        const OutputStageRate rate = outputStageRate(ri);
        for (int span = 0; span < 4; ++span) {
            const int32_t count = r.spanLength(ri);
            const std::vector<float> a = referenceSpan(want, ri, gain, count);
            std::vector<float> left(static_cast<size_t>(count) + 1, -99.0f);
            std::vector<float> right(left);
            renderSamples(got, rate, gain, left.data(), right.data(), count);
            EXPECT_EQ(bitsOf(left[static_cast<size_t>(count)]), bitsOf(-99.0f)); // nothing past it
            left.pop_back();
            expectSameSpan(a, left, want, got);
            ASSERT_EQ(0, std::memcmp(left.data(), right.data(), left.size() * sizeof(float)));
            if (testing::Test::HasFatalFailure()) return;
            want.period = got.period = r.period();
            if (r.between(0, 1)) want.shiftRegister = got.shiftRegister = r.reg();
        }
    }
}

// Constant stretches of 32 samples or more take 32-byte stores in two forms: up to 64 samples
// the first and the last 32, overlapping; longer ones a loop from the first 32-byte boundary and
// the last 16. Lengths around both limits, from every start within a 32-byte line, write exactly
// their samples in one buffer and in a pair, and nothing before or past them.
TEST(OutputStage, WideFillsWriteExactlyTheirStretch)
{
    const int32_t lengths[] = {31, 32, 33, 40, 47, 48, 63, 64, 65, 66, 72, 79, 80, 81, 96, 97, 200};
    constexpr size_t kGuard = 40;
    const int32_t ri = 48000;
    const OutputStageRate rate = outputStageRate(ri);
    for (const int32_t count : lengths) {
        for (int32_t start = 0; start < 8; ++start) {
            for (const bool pair : {false, true}) {
                SCOPED_TRACE(testing::Message() << count << " samples from float " << start
                                                << (pair ? ", a pair" : ", one buffer"));
                // A stopped timer: the whole span is one stretch at the high level.
                ShiftRegisterOutput want = stage(0, 0x0F, 1);
                ShiftRegisterOutput got = want;
                const std::vector<float> a = referenceSpan(want, ri, 0.5f, count);
                const size_t first = kGuard + static_cast<size_t>(start);
                const size_t end = first + static_cast<size_t>(count);
                const size_t size = end + kGuard;
                std::vector<float> left(size, -99.0f);
                std::vector<float> right(size, -99.0f);
                float* l = left.data() + first;
                float* r = pair ? right.data() + first : l;
                renderSamples(got, rate, 0.5f, l, r, count);
                for (const std::vector<float>* buffer : {&left, &right}) {
                    const std::vector<float>& b = *buffer;
                    const bool written = buffer == &left || pair;
                    for (size_t i = 0; i < size; ++i) {
                        const bool inside = written && i >= first && i < end;
                        const float expected = inside ? a[i - first] : -99.0f;
                        ASSERT_EQ(bitsOf(expected), bitsOf(b[i])) << "float " << i;
                    }
                }
                EXPECT_EQ(0, std::memcmp(&want, &got, sizeof want));
            }
        }
    }
}

// One rate's set-up kept across spans, as the render loop keeps it: a span that starts from the
// state the last one left goes on with that span's walk from level change to level change, which
// must give what the sub-step walk gives whatever happened to the state in between.
TEST(OutputStage, ContinuedSpansMatchSubStepWalk)
{
    using Change = void (*)(ShiftRegisterOutput&, int32_t);
    const auto none = [](ShiftRegisterOutput&, int32_t) {};
    const auto reloadPeriod = [](ShiftRegisterOutput& s, int32_t i) { s.period = 90 + 37 * i; };
    const auto reloadPattern = [](ShiftRegisterOutput& s, int32_t i) {
        s.shiftRegister = (0x33 << (i & 3)) & 0xFF;
    };
    const auto flipBit = [](ShiftRegisterOutput& s, int32_t) { s.outputBit ^= 1; };
    const auto setCounter = [](ShiftRegisterOutput& s, int32_t i) { s.counter = (i * 53) % 400; };
    const auto setAccumulator = [](ShiftRegisterOutput& s, int32_t i) {
        s.clockAccumulator = (s.clockAccumulator + 1 + i) % 1000;
    };
    const auto everyOther = [](ShiftRegisterOutput& s, int32_t i) {
        if (i % 2 != 0) s.shiftRegister = rotateForTest(s.shiftRegister);
    };
    struct Row {
        const char* name;
        int32_t ri, period, reg, bit;
        Change between;
    };
    const Row rows[] = {
        {"held square, 192 kHz", 192000, 142, 0x0F, 0, none},
        {"held square, 96 kHz", 96000, 142, 0x0F, 1, none},
        {"held square, 44.1 kHz", 44100, 1136, 0x0F, 0, none},
        {"one edge pair in 8 shifts", 192000, 60, 0x01, 0, none},
        {"changes close to a sample apart", 192000, 3, 0x0F, 0, none},
        {"every shift a change", 48000, 11, 0x55, 1, none},
        {"period reloaded", 192000, 142, 0x0F, 0, reloadPeriod},
        {"pattern reloaded", 96000, 142, 0x0F, 0, reloadPattern},
        {"level set from outside", 192000, 142, 0x0F, 0, flipBit},
        {"counter set from outside", 192000, 142, 0x3C, 0, setCounter},
        {"accumulator set from outside", 192000, 142, 0x0F, 0, setAccumulator},
        {"register rotated every other span", 192000, 77, 0x17, 0, everyOther},
    };
    // Spans as a host's blocks and a tick's splits leave them: empty, single samples, shorter
    // than a level change's spacing and many spacings long.
    const int32_t lengths[] = {512, 512, 1,   0,    512, 37, 475, 2, 2, 1024, 3,
                               511, 513, 300, 4096, 64,  64, 64,  1, 7, 512,  512};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        ShiftRegisterOutput want = stage(row.period, row.reg, row.bit, 5, 0);
        ShiftRegisterOutput got = want;
        const OutputStageRate rate = outputStageRate(row.ri);
        int32_t i = 0;
        for (const int32_t count : lengths) {
            SCOPED_TRACE(testing::Message() << "span " << i << ", " << count << " samples");
            const std::vector<float> a = referenceSpan(want, row.ri, 0.5f, count);
            std::vector<float> b(static_cast<size_t>(count), -99.0f);
            renderSamples(got, rate, 0.5f, b.data(), count);
            expectSameSpan(a, b, want, got);
            if (testing::Test::HasFatalFailure()) return;
            row.between(want, i);
            row.between(got, i);
            ++i;
        }
    }

    // Two stages taking turns on one set-up, and a stage put back to a state it left earlier:
    // each span goes on only from the state it was derived from.
    for (uint32_t seed = 1; seed <= 100; ++seed) {
        SCOPED_TRACE(testing::Message() << "seed " << seed);
        RandomStage r(seed * 7919u);
        const int32_t ri = r.rate();
        const OutputStageRate rate = outputStageRate(ri);
        ShiftRegisterOutput want[2] = {r.state(ri), r.state(ri)};
        ShiftRegisterOutput got[2] = {want[0], want[1]};
        ShiftRegisterOutput savedWant = want[0];
        ShiftRegisterOutput savedGot = got[0];
        for (int32_t span = 0; span < 24; ++span) {
            const int32_t which = r.between(0, 3) == 0 ? 1 : 0;
            if (span == 12) {
                want[0] = savedWant;
                got[0] = savedGot;
            }
            if (span == 4) {
                savedWant = want[0];
                savedGot = got[0];
            }
            const int32_t count = r.spanLength(ri);
            const std::vector<float> a = referenceSpan(want[which], ri, 1.0f, count);
            std::vector<float> b(static_cast<size_t>(count), -99.0f);
            renderSamples(got[which], rate, 1.0f, b.data(), count);
            expectSameSpan(a, b, want[which], got[which]);
            if (testing::Test::HasFatalFailure()) return;
        }
    }
}

// A span ends after ceil((count * clock - acc) / ri) sub-steps, its last sample complete. Rates
// whose quotient's multiplier is exact (powers of two), has the largest excess (just below a
// power of two, the top of the range) or does not exist (ri = 1), with span lengths that put the
// dividend on each residue around a multiple of ri: one sub-step too few or too many moves the
// timer's end state and the next span's first sample.
TEST(OutputStage, SpanEndsOnEveryResidueOfTheRate)
{
    struct Row {
        int32_t ri, period, reg;
    };
    const Row rows[] = {
        {1, 2, 0x0F},      {2, 4, 0x0F},       {3, 3, 0x33},        {1024, 600, 0x0F},
        {32767, 40, 0x01}, {32768, 40, 0x0F},  {44100, 1136, 0x0F}, {65535, 31, 0x17},
        {65536, 31, 0x55}, {96000, 142, 0x0F}, {131071, 9, 0x3C},   {192000, 142, 0x0F},
        {262144, 5, 0x0F}, {499999, 3, 0x33},  {500000, 2, 0x0F},
    };
    for (const Row& row : rows) {
        const OutputStageRate rate = outputStageRate(row.ri);
        const int32_t longest = row.ri < 100 ? 4 : 700;
        for (const int32_t acc : {0, row.ri / 3, row.ri - 1}) {
            for (const int32_t residue : {0, 1, row.ri - 1}) {
                // The shortest span whose dividend count * clock - acc lies `residue` past a
                // multiple of ri, if one is short enough.
                int32_t count = 1;
                while (count <= longest &&
                       (int64_t{count} * kOutputClockHz - acc) % row.ri != residue % row.ri)
                    ++count;
                if (count > longest) continue;
                SCOPED_TRACE(testing::Message() << "ri " << row.ri << " acc " << acc << " count "
                                                << count << " residue " << residue);
                ShiftRegisterOutput want = stage(row.period, row.reg, 0, row.period / 2, acc);
                ShiftRegisterOutput got = want;
                // The span, then one that goes on from its end state.
                for (const int32_t n : {count, 3}) {
                    const std::vector<float> a = referenceSpan(want, row.ri, 0.5f, n);
                    std::vector<float> b(static_cast<size_t>(n), -99.0f);
                    renderSamples(got, rate, 0.5f, b.data(), n);
                    expectSameSpan(a, b, want, got);
                    if (testing::Test::HasFatalFailure()) return;
                }
            }
        }
    }
}

// Tones whose level changes lie a few samples apart: the stretch before a change and the
// change's sample go out in whole 4- and 8-sample stores, which may reach past the change's
// sample but never past the span. Every span length up to a few dozen samples, so that a change
// falls on each of the span's last samples; the samples match the sub-step walk and the guard
// samples after the span keep their poison, in both buffers.
TEST(OutputStage, ShortStretchesNearTheSpanEndStayInsideIt)
{
    constexpr int32_t kGuard = 8;
    struct Tone {
        int32_t ri;
        int32_t period;
        int32_t reg;
    };
    const Tone tones[] = {
        {44100, 12, 0x05}, {44100, 20, 0x0F},  {44100, 34, 0x01}, {44100, 45, 0x09},
        {44100, 90, 0x03}, {44100, 250, 0x0F}, {96000, 6, 0x0F},  {96000, 11, 0x05},
        {96000, 40, 0x07}, {48000, 15, 0x0B},  {22050, 30, 0x0D}, {192000, 3, 0x0F},
    };
    for (const Tone& tone : tones) {
        const OutputStageRate rate = outputStageRate(tone.ri);
        for (int32_t count = 1; count <= 48; ++count) {
            for (int32_t counter = 0; counter < tone.period; counter += 1 + tone.period / 5) {
                SCOPED_TRACE(testing::Message()
                             << "ri " << tone.ri << " period " << tone.period << " reg " << tone.reg
                             << " count " << count << " counter " << counter);
                ShiftRegisterOutput want = stage(tone.period, tone.reg, 0, counter, 0);
                ShiftRegisterOutput got = want;
                const std::vector<float> a = referenceSpan(want, tone.ri, 0.5f, count);
                std::vector<float> left(static_cast<size_t>(count + kGuard), -99.0f);
                std::vector<float> right(left);
                renderSamples(got, rate, 0.5f, left.data(), right.data(), count);
                for (int32_t i = count; i < count + kGuard; ++i) {
                    ASSERT_EQ(bitsOf(left[static_cast<size_t>(i)]), bitsOf(-99.0f)) << i;
                    ASSERT_EQ(bitsOf(right[static_cast<size_t>(i)]), bitsOf(-99.0f)) << i;
                }
                left.resize(static_cast<size_t>(count));
                right.resize(static_cast<size_t>(count));
                expectSameSpan(a, left, want, got);
                ASSERT_EQ(0, std::memcmp(left.data(), right.data(), left.size() * sizeof(float)));
            }
        }
    }
}

// Tones whose level changes within a sample take each sample in closed form: the number of
// shifts in the sample, the bits they emit (cyclically, past eight shifts too) and how long each
// is held. Two groups: the highest rates (1 to 8 sub-steps a sample) with periods 1 to 3, and
// rates from the lowest that take the closed form (63 and 64 sub-steps) up to 48 kHz with periods
// up to a whole sample, some of them spread enough for the other paths. Counters up to past a
// sample and a far one, accumulators at the edges of a sample, both levels and a negative gain,
// in one buffer and in a pair; the irregular states (a negative counter, an accumulator at or
// past the rate, a register outside 8 bits) go on as the sub-step walk does, and become regular
// within the span.
TEST(OutputStage, DenseTonesSampleBySampleMatchTheWalk)
{
    struct Tone {
        int32_t period;
        int32_t reg;
    };
    struct Group {
        std::vector<int32_t> rates;
        std::vector<Tone> tones;
        std::vector<int32_t> counters;
    };
    const Group groups[] = {
        {{62500, 62501, 83334, 96000, 100000, 125000, 166667, 192000, 250000, 499999, 500000},
         {{1, 0x33},
          {1, 0x07},
          {1, 0x5B},
          {1, 0x01},
          {2, 0x55},
          {2, 0x01},
          {2, 0xFE},
          {3, 0x55},
          {3, 0x6D},
          {3, 0x80}},
         {0, 1, 2, 3, 6, 7, 40, INT32_MAX, -1, -9}},
        {{7812, 7813, 22050, 44100, 48000},
         {{1, 0x55},
          {2, 0x33},
          {3, 0x0F},
          {5, 0x5B},
          {7, 0x01},
          {10, 0xAA},
          {11, 0x55},
          {21, 0x33},
          {64, 0x55}},
         {0, 1, 5, 12, 40, 70, INT32_MAX, -1, -9}},
    };
    for (const Group& group : groups) {
        for (int32_t ri : group.rates) {
            const OutputStageRate rate = outputStageRate(ri);
            for (const Tone& tone : group.tones) {
                for (int32_t counter : group.counters) {
                    for (int32_t acc : {0, 1, ri / 2, ri - 1, ri, 499999}) {
                        for (int32_t bit : {0, 1}) {
                            for (int32_t reg : {tone.reg, tone.reg | 0x100}) {
                                SCOPED_TRACE(testing::Message()
                                             << "ri " << ri << " period " << tone.period << " reg "
                                             << reg << " counter " << counter << " acc " << acc
                                             << " bit " << bit);
                                const float gain = bit != 0 ? 0.5f : -1.25f;
                                ShiftRegisterOutput want =
                                    stage(tone.period, reg, bit, counter, acc);
                                ShiftRegisterOutput mono = want;
                                ShiftRegisterOutput pair = want;
                                const std::vector<float> a = referenceSpan(want, ri, gain, 97);
                                const std::vector<float> b = shippedSpan(mono, ri, gain, 97);
                                expectSameSpan(a, b, want, mono);
                                std::vector<float> left(97, -99.0f);
                                std::vector<float> right(97, -99.0f);
                                renderSamples(pair, rate, gain, left.data(), right.data(), 97);
                                expectSameSpan(a, left, want, pair);
                                expectSameSpan(a, right, want, pair);
                                if (testing::Test::HasFailure()) return;
                            }
                        }
                    }
                }
            }
        }
    }
}
