// The one-bit output stage and the tick clock: a timer clocked at 500 kHz rotates an 8-bit
// register once every `period` sub-steps; the bit that leaves it is the output level.
#pragma once

#include <cstdint>

constexpr int32_t kOutputClockHz = 500000;

struct ShiftRegisterOutput {
    float tickPhase;
    int32_t outputBit;
    int32_t counter;
    int32_t period; // sub-steps per shift; 0 or less stops the timer
    int32_t pattern;
    int32_t lastPattern;
    int32_t shiftRegister; // 0..255
    int32_t clockAccumulator;
};
