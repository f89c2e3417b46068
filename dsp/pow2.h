// A single-precision power of two that is correctly rounded for every float argument, computed
// with basic IEEE operations only, so the period formula gives the same bits on every C runtime
// (their powf implementations disagree in the last place for a small share of arguments).
#pragma once

// 2^x rounded to nearest, ties to even; NaN for NaN, 0 below the subnormals, inf from 128 up.
float pow2f(float x);
