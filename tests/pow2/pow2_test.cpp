// pow2f must be the correctly rounded 2^x for every float: checked against long double and,
// where that is too close to a rounding midpoint to decide, 113-bit quad precision.
#include "dsp/float_bits.h"
#include "dsp/pow2.h"

#include <gtest/gtest.h>

#include <quadmath.h>

#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <thread>
#include <vector>

namespace {

__extension__ using Quad = __float128;

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr uint32_t kSanitizedStride = 61; // instrumented builds check every 61st float
#else
constexpr uint32_t kSanitizedStride = 1;
#endif

float referenceQuad(float x)
{
    return static_cast<float>(exp2q(static_cast<Quad>(x)));
}

// Long double is within a few units of 2^-64 of the truth; its rounding to float is the right
// one unless it lies that close to a midpoint between floats, which quad then decides.
// Set by reference() when the value lies within 2^-46 of a midpoint: the arguments that send
// pow2f down its slow path.
thread_local bool nearMidpoint = false;

float reference(float x)
{
    nearMidpoint = false;
    const long double l = exp2l(static_cast<long double>(x));
    const float r = static_cast<float>(l);
    if (!std::isfinite(r) || r == 0.0f) return referenceQuad(x);
    const long double rl = r;
    const float other = l > rl ? std::nextafter(r, std::numeric_limits<float>::infinity())
                               : std::nextafter(r, 0.0f);
    const long double mid = (rl + static_cast<long double>(other)) / 2;
    const long double gap = std::fabs(l - mid);
    nearMidpoint = gap <= std::ldexp(l, -46);
    if (gap <= std::ldexp(l, -56)) return referenceQuad(x);
    return r;
}

struct SweepResult {
    uint64_t checked = 0;
    uint64_t wrong = 0;
    uint64_t powfDiffers = 0;
    uint64_t nearMidpoint = 0;
    uint32_t firstWrongBits = 0;
};

// Every stride-th float bit pattern in [begin, end), split across all cores.
SweepResult sweep(uint32_t begin, uint32_t end, uint32_t stride, float (*ref)(float))
{
    const unsigned threads = std::max(1u, std::thread::hardware_concurrency());
    std::vector<SweepResult> parts(threads);
    std::vector<std::thread> pool;
    const uint64_t steps = (uint64_t(end) - begin + stride - 1) / stride;
    for (unsigned t = 0; t < threads; ++t) {
        pool.emplace_back([&, t] {
            SweepResult& r = parts[t];
            for (uint64_t i = t; i < steps; i += threads) {
                const float x = floatOf(uint32_t(begin + i * stride));
                const float ours = pow2f(x);
                const float want = ref(x);
                ++r.checked;
                if (nearMidpoint) ++r.nearMidpoint;
                if (bitsOf(ours) != bitsOf(want)) {
                    if (r.wrong++ == 0) r.firstWrongBits = bitsOf(x);
                }
                if (bitsOf(std::pow(2.0f, x)) != bitsOf(want)) ++r.powfDiffers;
            }
        });
    }
    for (std::thread& th : pool) th.join();
    SweepResult total;
    for (const SweepResult& r : parts) {
        total.checked += r.checked;
        if (r.wrong != 0 && total.wrong == 0) total.firstWrongBits = r.firstWrongBits;
        total.wrong += r.wrong;
        total.powfDiffers += r.powfDiffers;
        total.nearMidpoint += r.nearMidpoint;
    }
    return total;
}

SweepResult expectSweep(uint32_t begin, uint32_t end, uint32_t stride, float (*ref)(float))
{
    const SweepResult r = sweep(begin, end, stride, ref);
    EXPECT_GT(r.checked, 0u);
    EXPECT_EQ(r.wrong, 0u) << "first wrong at x = " << std::hexfloat << floatOf(r.firstWrongBits)
                           << " of " << std::dec << r.checked;
    // Informational: where the C runtime's powf is not correctly rounded, pow2f differs from it.
    std::printf("checked %llu floats, the runtime's powf(2, x) misrounds %llu of them\n",
                static_cast<unsigned long long>(r.checked),
                static_cast<unsigned long long>(r.powfDiffers));
    return r;
}

constexpr uint32_t kSign = 0x80000000u;
constexpr uint32_t kTwoToMinus26 = 0x32800000u;
constexpr uint32_t kTwelve = 0x41400000u;

} // namespace

TEST(Pow2, SpecialAndExactValues)
{
    const float inf = std::numeric_limits<float>::infinity();
    struct Case {
        float x, expected;
    };
    const Case cases[] = {
        {0.0f, 1.0f},
        {-0.0f, 1.0f},
        {1.0f, 2.0f},
        {-1.0f, 0.5f},
        {127.0f, 0x1p127f},
        {-126.0f, 0x1p-126f},
        {-127.0f, 0x1p-127f},     // subnormal, exact
        {-149.0f, 0x1p-149f},     // the smallest subnormal
        {-150.0f, 0.0f},          // a tie between 0 and 2^-149: even wins
        {-149.99998f, 0x1p-149f}, // just above the tie
        {-150.00002f, 0.0f},
        {-1000.0f, 0.0f},
        {-inf, 0.0f},
        {128.0f, inf},
        {127.99999f, referenceQuad(127.99999f)},
        {inf, inf},
        {0.5f, 0x1.6a09e6p+0f},
        {1.0f / 12.0f, referenceQuad(1.0f / 12.0f)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hexfloat << c.x);
        EXPECT_EQ(bitsOf(pow2f(c.x)), bitsOf(c.expected));
    }
    EXPECT_TRUE(std::isnan(pow2f(std::numeric_limits<float>::quiet_NaN())));
}

TEST(Pow2, EveryFloatBelowTwelveInMagnitudeIsCorrectlyRounded)
{
    const SweepResult up = expectSweep(kTwoToMinus26, kTwelve, kSanitizedStride, reference);
    const SweepResult down =
        expectSweep(kSign | kTwoToMinus26, kSign | kTwelve, kSanitizedStride, reference);
    // Those near a midpoint took the double-double path; they were checked like all others.
    if (kSanitizedStride == 1) {
        EXPECT_GT(up.nearMidpoint + down.nearMidpoint, 20u);
    }
}

TEST(Pow2, TinyArgumentsGiveOne)
{
    // |x| < 2^-26: 2^x lies within a quarter unit of 1 on either side.
    for (uint32_t sign : {0u, kSign}) {
        for (uint32_t b = 0; b < kTwoToMinus26; b += 257) {
            ASSERT_EQ(pow2f(floatOf(sign | b)), 1.0f) << std::hexfloat << floatOf(sign | b);
        }
        ASSERT_EQ(pow2f(floatOf(sign | (kTwoToMinus26 - 1))), 1.0f);
    }
}

TEST(Pow2, TheWholeDomainOnADenseSweep)
{
    // Beyond |x| >= 12 up to the overflow and underflow ends, every 1021st float against quad.
    const uint32_t top = bitsOf(129.0f);
    const uint32_t bottom = kSign | bitsOf(151.0f);
    expectSweep(kTwelve, top, 1021 * kSanitizedStride, referenceQuad);
    expectSweep(kSign | kTwelve, bottom, 1021 * kSanitizedStride, referenceQuad);
}
