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

// ri, the sample rate truncated to an integer, must lie in 1..kOutputClockHz so that every
// sample gets at least one sub-step and ends; the render loop clamps it before calling. Both
// functions clamp it the same way as well, so that a careless caller gets neither an endless
// sample nor 0 / 0. They touch only outputBit, counter, shiftRegister and clockAccumulator.

// One output sample, clocked sub-step by sub-step: the share of sub-steps with the level
// high, times gain. The slow, obviously right form; the shipped path must match it exactly.
float renderSampleReference(ShiftRegisterOutput& s, int32_t ri, float gain);

// `count` consecutive samples into out[0..count), bit-identical (every sample and the final
// state) to `count` calls of renderSampleReference. The caller guarantees that period and
// the register are not reloaded inside the span (no tick falls in it). Jumps from one level
// change to the next and fills the constant stretches in between; where changes lie at least a
// sample apart, each one's sample follows from its absolute sub-step, not from the one before.
void renderSamples(ShiftRegisterOutput& s, int32_t ri, float gain, float* out, int32_t count);

// What renderSamples derives from the rate alone (its divisions), for a caller that renders
// many spans at one rate: set up once, then handed to each span.
struct OutputStageRate {
    int32_t ri; // clamped into 1..kOutputClockHz
    int64_t subSteps, subStepsRemainder;
    double inverse;
    uint64_t smallMultiplier;
    // floor(d / ri) as the high half of d * rateMultiplier for 0 <= d < rateQuotientLimit (0
    // where the product has no high half or the rate has no such multiplier).
    uint64_t rateMultiplier;
    int64_t rateQuotientLimit;
    float unit, zero; // q / q and 0 / q in float32
    // Where the last span's walk from level change to level change stopped, for a span that
    // starts from the state it left (a held note's blocks without a tick): valid only while
    // outputBit, counter, period, shiftRegister and clockAccumulator are still the ones it left.
    // A cache, so written even where the set-up is handed over read-only: one renderer at a time.
    struct ChangeWalk {
        bool valid = false;
        int32_t bit = 0, counter = 0, period = 0, reg = 0, acc = 0; // the state it left
        double periodInverse = 1.0; // 1 / period, as the period's Divider has it
        int32_t changes = 0;        // level changes in the register's cycle of 8 shifts
        int32_t next = 0;           // the next of them, as an index into the cycle's ascending list
        int64_t nextX = 0;          // where it lies, from this span's start
        int64_t level = 0;          // the level before it
        int64_t gapX[8]{};          // from each change of the cycle to the one after it
    };
    mutable ChangeWalk walk{};
};
OutputStageRate outputStageRate(int32_t ri);
// The same into a kept set-up, its caches reset (out of line: the set-up is large and rarely
// changes, so the render loop's code need not hold its copy).
void resetOutputStageRate(OutputStageRate& rate, int32_t ri);
void renderSamples(ShiftRegisterOutput& s, const OutputStageRate& rate, float gain, float* out,
                   int32_t count);
// The same samples into two buffers in one pass (a stereo pair with equal channels); `second`
// may be `out` itself.
void renderSamples(ShiftRegisterOutput& s, const OutputStageRate& rate, float gain, float* out,
                   float* second, int32_t count);
