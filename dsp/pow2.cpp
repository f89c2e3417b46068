#include "dsp/pow2.h"

#include "dsp/float_bits.h"

#include <cstdint>
#include <cstring>

// Method: x = k + f with k the nearest integer and |f| <= 0.5, both exact in double. 2^f comes
// from a degree-16 Taylor polynomial in f (truncation below 2^-66) evaluated in double, which
// is within kFastError (relative) of the true value with a wide margin. Rounding that double to
// float is the correctly rounded answer unless it lies within that error of the midpoint between
// two floats. In that rare case (about one argument in 2^20) 2^f is recomputed in double-double
// arithmetic (about 100 bits) and compared with the midpoint exactly. 2^x is irrational for a
// non-integer x, so it never is a midpoint; integer x are exact powers of two.

namespace {

// ln(2)^n / n!, rounded to double.
constexpr double kTaylor[17] = {
    0x1.0000000000000p+0,  0x1.62e42fefa39efp-1,  0x1.ebfbdff82c58fp-3,  0x1.c6b08d704a0c0p-5,
    0x1.3b2ab6fba4e77p-7,  0x1.5d87fe78a6731p-10, 0x1.430912f86c787p-13, 0x1.ffcbfc588b0c7p-17,
    0x1.62c0223a5c824p-20, 0x1.b5253d395e7c4p-24, 0x1.e4cf5158b8ecap-28, 0x1.e8cac7351bb25p-32,
    0x1.c3bd650fc2986p-36, 0x1.816193166d0f9p-40, 0x1.314964d5878a9p-44, 0x1.c36e843b04022p-49,
    0x1.38e89ae79f8b4p-53,
};
constexpr double kLn2Hi = 0x1.62e42fefa39efp-1;
constexpr double kLn2Lo = 0x1.abc9e3b39803fp-56;
// Horner's scheme above loses well under 2^-50; the margin costs only extra slow-path calls.
constexpr double kFastError = 0x1p-46;

// 2^k exactly, for k within the double exponent range used here (-300..300).
double scale(int k)
{
    const uint64_t bits = static_cast<uint64_t>(k + 1023) << 52;
    double d;
    std::memcpy(&d, &bits, sizeof d);
    return d;
}

// Double-double arithmetic: value = hi + lo with |lo| <= ulp(hi) / 2.
struct DD {
    double hi;
    double lo;
};

DD twoSum(double a, double b)
{
    const double s = a + b;
    const double bb = s - a;
    const double err = (a - (s - bb)) + (b - bb);
    return {s, err};
}

DD quickTwoSum(double a, double b)
{
    const double s = a + b;
    return {s, b - (s - a)};
}

// Dekker's split and exact product; needs no fused multiply-add (the build forbids contraction).
void split(double a, double& hi, double& lo)
{
    const double t = 134217729.0 * a; // 2^27 + 1
    hi = t - (t - a);
    lo = a - hi;
}

DD twoProduct(double a, double b)
{
    const double p = a * b;
    double ah, al, bh, bl;
    split(a, ah, al);
    split(b, bh, bl);
    const double err = ((ah * bh - p) + ah * bl + al * bh) + al * bl;
    return {p, err};
}

DD add(DD a, DD b)
{
    DD s = twoSum(a.hi, b.hi);
    s.lo = s.lo + (a.lo + b.lo);
    return quickTwoSum(s.hi, s.lo);
}

DD mul(DD a, DD b)
{
    DD p = twoProduct(a.hi, b.hi);
    p.lo = p.lo + (a.hi * b.lo + a.lo * b.hi);
    return quickTwoSum(p.hi, p.lo);
}

DD divSmall(DD a, double n)
{
    const double q1 = a.hi / n;
    const DD p = twoProduct(q1, n);
    const double r = ((a.hi - p.hi) - p.lo) + a.lo;
    return quickTwoSum(q1, r / n);
}

// 2^f for |f| <= 0.5 to about 100 bits: exp(f ln 2) as a Taylor series (terms fall below 2^-110
// by n = 30).
DD exp2Slow(double f)
{
    DD t = twoProduct(f, kLn2Hi);
    t = add(t, DD{f * kLn2Lo, 0.0});
    DD sum{1.0, 0.0};
    DD term{1.0, 0.0};
    for (int n = 1; n <= 30; ++n) {
        term = divSmall(mul(term, t), static_cast<double>(n));
        sum = add(sum, term);
    }
    return sum;
}

// The finite float next to r (r >= 0) in the direction of `up`, as a double; 2^128 stands for
// the one past the largest.
double neighbour(float r, bool up)
{
    const uint32_t b = bitsOf(r);
    if (up) {
        if (b >= 0x7F7FFFFFu) return 0x1p128;
        return static_cast<double>(floatOf(b + 1));
    }
    return static_cast<double>(floatOf(b - 1));
}

} // namespace

float pow2f(float x)
{
    if (x != x) return x;
    if (x >= 128.0f) return floatOf(0x7F800000u);
    if (x < -150.0f) return 0.0f;

    // Nearest integer by truncation toward zero plus a correction; |x| < 2^8 fits in int.
    const double xd = static_cast<double>(x);
    int k = static_cast<int>(xd);
    double f = xd - static_cast<double>(k);
    if (f > 0.5) {
        k = k + 1;
        f = f - 1.0;
    } else if (f < -0.5) {
        k = k - 1;
        f = f + 1.0;
    }

    if (f == 0.0) {
        if (k >= -126) return floatOf(static_cast<uint32_t>(k + 127) << 23);
        if (k >= -149) return floatOf(1u << (k + 149)); // subnormal
        return 0.0f; // 2^-150 is a tie between 0 and the smallest subnormal: even wins
    }

    double p = kTaylor[16];
    for (int i = 15; i >= 0; --i) p = p * f + kTaylor[i];
    const double y = p * scale(k);

    // r: y rounded to float; at the top, FLT_MAX with infinity (2^128) as the upper neighbour.
    constexpr double kFloatMax = 0x1.fffffep127;
    const float r = y >= kFloatMax ? floatOf(0x7F7FFFFFu) : static_cast<float>(y);
    const double rd = static_cast<double>(r);
    if (rd == y) return r;

    const bool up = y > rd;
    const double other = neighbour(r, up);
    const double mid = rd * 0.5 + other * 0.5; // exact: both halves and their sum fit a double
    const double gap = y > mid ? y - mid : mid - y;
    bool beyondMid = up ? y > mid : y < mid;
    if (gap <= kFastError * y) {
        // Near a midpoint: decide on which side the true value lies, in unscaled terms.
        const DD z = exp2Slow(f);
        const double m = mid * scale(-k);
        const double side = (z.hi - m) + z.lo; // z.hi - m is exact this close to m
        beyondMid = up ? side > 0.0 : side < 0.0;
    }
    if (!beyondMid) return r;
    return other >= 0x1p128 ? floatOf(0x7F800000u) : static_cast<float>(other);
}
