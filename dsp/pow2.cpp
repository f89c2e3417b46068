#include "dsp/pow2.h"

#include "dsp/float_bits.h"

#include <cstdint>
#include <cstring>

// Method: x = k + f with k the nearest integer and |f| <= 0.5, both exact in double, and
// f = j / 64 + r with j the nearest integer to 64 f and |r| <= 1/128, exact as well. 2^f is
// 2^(j/64) from a table (each entry within 2^-53 of the truth) times a degree-6 Taylor
// polynomial in r (truncation below 2^-64) evaluated in double: a short dependent chain, since
// the tick's period waits on it. The result is within some 2^-51 of the true value, inside
// kFastError (relative) with a wide margin. Rounding that double to
// float is the correctly rounded answer unless it lies within that error of the midpoint between
// two floats. In that rare case (about one argument in 2^20) 2^f is recomputed in double-double
// arithmetic (about 100 bits) and compared with the midpoint exactly. 2^x is irrational for a
// non-integer x, so it never is a midpoint; integer x are exact powers of two.

namespace {

using pow2_detail::approx;
using pow2_detail::kStepsPerUnit;
using pow2_detail::scale;
using pow2_detail::splitNearest;

constexpr double kLn2Hi = 0x1.62e42fefa39efp-1;
constexpr double kLn2Lo = 0x1.abc9e3b39803fp-56;
// The table entry, Horner's scheme and the product lose well under 2^-50; the margin costs only
// extra slow-path calls.
constexpr double kFastError = 0x1p-46;

// Double-double arithmetic: value = hi + lo with |lo| <= ulp(hi) / 2.
struct DD {
    double hi;
    double lo;
};

constexpr DD twoSum(double a, double b)
{
    const double s = a + b;
    const double bb = s - a;
    const double err = (a - (s - bb)) + (b - bb);
    return {s, err};
}

constexpr DD quickTwoSum(double a, double b)
{
    const double s = a + b;
    return {s, b - (s - a)};
}

// Dekker's split and exact product; needs no fused multiply-add (the build forbids contraction).
constexpr void split(double a, double& hi, double& lo)
{
    const double t = 134217729.0 * a; // 2^27 + 1
    hi = t - (t - a);
    lo = a - hi;
}

constexpr DD twoProduct(double a, double b)
{
    const double p = a * b;
    double ah = 0.0, al = 0.0, bh = 0.0, bl = 0.0;
    split(a, ah, al);
    split(b, bh, bl);
    const double err = ((ah * bh - p) + ah * bl + al * bh) + al * bl;
    return {p, err};
}

constexpr DD add(DD a, DD b)
{
    DD s = twoSum(a.hi, b.hi);
    s.lo = s.lo + (a.lo + b.lo);
    return quickTwoSum(s.hi, s.lo);
}

constexpr DD mul(DD a, DD b)
{
    DD p = twoProduct(a.hi, b.hi);
    p.lo = p.lo + (a.hi * b.lo + a.lo * b.hi);
    return quickTwoSum(p.hi, p.lo);
}

constexpr DD divSmall(DD a, double n)
{
    const double q1 = a.hi / n;
    const DD p = twoProduct(q1, n);
    const double r = ((a.hi - p.hi) - p.lo) + a.lo;
    return quickTwoSum(q1, r / n);
}

// 2^f for |f| <= 0.5 to about 100 bits: exp(f ln 2) as a Taylor series (terms fall below 2^-110
// by n = 30).
constexpr DD exp2Slow(double f)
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

// 2^(j/64) for j = -32..32: exp2Slow's 100 bits rounded once to double, at compile time.
constexpr pow2_detail::StepTable makeStepTable()
{
    pow2_detail::StepTable t{};
    for (int j = -kStepsPerUnit / 2; j <= kStepsPerUnit / 2; ++j) {
        const DD v = exp2Slow(static_cast<double>(j) / kStepsPerUnit);
        t.value[j + kStepsPerUnit / 2] = v.hi + v.lo;
    }
    return t;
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

namespace pow2_detail {
constexpr StepTable kStepsValue = makeStepTable();
const StepTable kSteps = kStepsValue;
} // namespace pow2_detail

float pow2fExact(float x)
{
    if (x != x) return x;
    if (x >= 128.0f) return floatOf(0x7F800000u);
    if (x < -150.0f) return 0.0f;

    // Nearest integer and remainder; |x| < 2^8 fits in int.
    int k = 0;
    double f = 0.0;
    splitNearest(x, k, f);

    if (f == 0.0) {
        if (k >= -126) return floatOf(static_cast<uint32_t>(k + 127) << 23);
        if (k >= -149) return floatOf(1u << (k + 149)); // subnormal
        return 0.0f; // 2^-150 is a tie between 0 and the smallest subnormal: even wins
    }

    const double y = approx(k, f);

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
