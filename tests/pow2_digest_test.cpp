// pow2f gives the same bits on every platform: a digest over a dense sweep of the musical range
// must match the one of the correctly rounded values (pow2_tests proves, on Linux, that pow2f is
// correctly rounded on every float of that range, so this constant is the correctly rounded
// digest; under mingw/wine this test then shows the Windows build agrees bit for bit).
#include "dsp/float_bits.h"
#include "dsp/pow2.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>

namespace {

uint64_t digestOfSweep(uint32_t begin, uint32_t end, uint32_t stride, uint64_t hash)
{
    for (uint64_t b = begin; b < end; b += stride) {
        const uint32_t out = bitsOf(pow2f(floatOf(uint32_t(b))));
        for (int i = 0; i < 4; ++i) {
            hash ^= (out >> (8 * i)) & 0xFFu;
            hash *= 0x100000001B3ull; // FNV-1a
        }
    }
    return hash;
}

} // namespace

TEST(Pow2Digest, EveryPlatformGivesTheCorrectlyRoundedBits)
{
    uint64_t hash = 0xCBF29CE484222325ull;
    hash = digestOfSweep(0x32800000u, 0x41400000u, 61, hash); // 2^-26 .. 12
    hash = digestOfSweep(0x80000000u | 0x32800000u, 0x80000000u | 0x41400000u, 61, hash);
    EXPECT_EQ(hash, 0x1c7d3ecfc0066547ull) << std::hex << hash;
}
