// A single-precision power of two that is correctly rounded for every float argument, computed
// with basic IEEE operations only, so the period formula gives the same bits on every C runtime
// (their powf implementations disagree in the last place for a small share of arguments).
#pragma once

#include "dsp/float_bits.h"

#include <cstdint>
#include <cstring>

// 2^x rounded to nearest, ties to even; NaN for NaN, 0 below the subnormals, inf from 128 up.
// The whole method (pow2.cpp), for every argument; pow2f below runs its common case inline, as
// the tick's period waits on it, and calls this for the rest.
float pow2fExact(float x);

namespace pow2_detail {

constexpr int kStepsPerUnit = 64;

// 2^(j/64) for j = -32..32, each within 2^-53 of the truth (filled in pow2.cpp).
struct StepTable {
    double value[kStepsPerUnit + 1];
};
extern const StepTable kSteps;

// ln(2)^n / n!, rounded to double.
constexpr double kTaylor[7] = {
    0x1.0000000000000p+0, 0x1.62e42fefa39efp-1,  0x1.ebfbdff82c58fp-3,  0x1.c6b08d704a0c0p-5,
    0x1.3b2ab6fba4e77p-7, 0x1.5d87fe78a6731p-10, 0x1.430912f86c787p-13,
};

// 2^k exactly, for k within the double exponent range used here (-300..300).
inline double scale(int k)
{
    const uint64_t bits = static_cast<uint64_t>(k + 1023) << 52;
    double d;
    std::memcpy(&d, &bits, sizeof d);
    return d;
}

// x = k + f with k the nearest integer and |f| <= 0.5, both exact in double (|x| < 2^8).
inline void splitNearest(float x, int& k, double& f)
{
    const double xd = static_cast<double>(x);
    k = static_cast<int>(xd);
    f = xd - static_cast<double>(k);
    if (f > 0.5) {
        k = k + 1;
        f = f - 1.0;
    } else if (f < -0.5) {
        k = k - 1;
        f = f + 1.0;
    }
}

// 2^(k + f) for f != 0 to some 2^-51 (relative): 2^(j/64) from the table times a degree-6
// Taylor polynomial in f - j/64, evaluated in double.
inline double approx(int k, double f)
{
    // f = j / 64 + r: 64 f is exact, so are its nearest integer and the remainder.
    const double s = f * kStepsPerUnit;
    const int j = static_cast<int>(s < 0.0 ? s - 0.5 : s + 0.5);
    const double rest = (s - static_cast<double>(j)) / kStepsPerUnit;
    double p = kTaylor[6];
    for (int i = 5; i >= 0; --i) p = p * rest + kTaylor[i];
    return (kSteps.value[j + kStepsPerUnit / 2] * p) * scale(k);
}

} // namespace pow2_detail

// pow2fExact's result. Inline for |x| <= 100, where 2^x is a normal float: an integer x is its
// power of two, and the approximation rounded to float is the answer unless it lies within 2^10
// double units in the last place of a midpoint between two floats. That window is much wider
// than pow2fExact's (its kFastError, under 2^7 such units), so outside it both give the same
// bits; the rest, and the rare near-midpoint case, go to pow2fExact.
inline float pow2f(float x)
{
    if (x >= -100.0f && x <= 100.0f) {
        int k = 0;
        double f = 0.0;
        pow2_detail::splitNearest(x, k, f);
        if (f == 0.0) return floatOf(static_cast<uint32_t>(k + 127) << 23);
        const double y = pow2_detail::approx(k, f);
        uint64_t bits;
        std::memcpy(&bits, &y, sizeof bits);
        // The 29 bits rounding to float drops; the midpoint is 2^28.
        const uint64_t dropped = bits & ((uint64_t{1} << 29) - 1);
        constexpr uint64_t kWindow = uint64_t{1} << 10;
        if (dropped - ((uint64_t{1} << 28) - kWindow) > 2 * kWindow) return static_cast<float>(y);
    }
    return pow2fExact(x);
}
