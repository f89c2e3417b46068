// The portable 128-bit type that stands in for unsigned __int128 on 32-bit targets: the same
// sums, products and quotients modulo 2^128. Where the native type exists (64-bit builds) it is
// the reference; everywhere, products divide back exactly.
#include "tools/render/wide_uint.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace {

using midi::PortableUint128;

// Operands that reach every carry and borrow path, then pseudo-random ones.
std::vector<PortableUint128> operands()
{
    std::vector<PortableUint128> v = {
        {0, 0},
        {0, 1},
        {0, 0xffffffffu},
        {0, 0x100000000u},
        {0, UINT64_MAX},
        {1, 0},
        {1, UINT64_MAX},
        {UINT64_MAX, UINT64_MAX},
        {0x8000000000000000u, 0},
        {0, 1000000u},
        {0, 48000u * 2u},
    };
    uint64_t x = 0x9e3779b97f4a7c15u;
    for (int i = 0; i < 200; ++i) {
        x ^= x << 13, x ^= x >> 7, x ^= x << 17;
        const uint64_t hi = (i % 3 == 0) ? 0 : x >> (i % 64);
        x ^= x << 13, x ^= x >> 7, x ^= x << 17;
        v.emplace_back(hi, x >> (i % 17));
    }
    return v;
}

#if defined(__SIZEOF_INT128__)
__extension__ using Native = unsigned __int128;

Native native(PortableUint128 a)
{
    return (Native(a.high()) << 64) | a.low();
}

TEST(PortableUint128, MatchesTheNativeType)
{
    const auto v = operands();
    for (const PortableUint128 a : v)
        for (const PortableUint128 b : v) {
            ASSERT_TRUE(native(a + b) == native(a) + native(b));
            ASSERT_TRUE(native(a - b) == native(a) - native(b));
            ASSERT_TRUE(native(a * b) == native(a) * native(b));
            ASSERT_EQ(a < b, native(a) < native(b));
            ASSERT_EQ(a == b, native(a) == native(b));
            if (!(b == 0)) {
                ASSERT_TRUE(native(a / b) == native(a) / native(b));
            }
        }
}
#endif

TEST(PortableUint128, ProductsOfSixtyFourBitNumbersDivideBackExactly)
{
    for (const PortableUint128 a : operands())
        for (const PortableUint128 b : operands()) {
            const PortableUint128 x(a.low()), y(b.low());
            if (y == 0) continue;
            const PortableUint128 remainder((a.high() ^ a.low()) % b.low());
            const PortableUint128 p = x * y + remainder;
            ASSERT_TRUE(p / y == x);
            ASSERT_TRUE(p - (p / y) * y == remainder);
        }
    // 2^64 * 2^63 / 2^63 and a carry across the halves
    EXPECT_TRUE(PortableUint128(1, 0) * PortableUint128(0x8000000000000000u) ==
                PortableUint128(0x8000000000000000u, 0));
    EXPECT_TRUE(PortableUint128(0, UINT64_MAX) + 1 == PortableUint128(1, 0));
    EXPECT_EQ(int64_t(PortableUint128(7) * 6 / 4), 10);
}

} // namespace
