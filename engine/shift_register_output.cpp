/*
 * Averages the one-bit level over each sample's clock sub-steps; the state carries over, so
 * samples must be rendered in order.
 */
#include "engine/shift_register_output.h"

float renderSampleReference(ShiftRegisterOutput& s, int32_t ri, float gain)
{
    float high = 0.0f;
    float steps = 0.0f;
    int32_t acc = s.clockAccumulator;
    // Needs ri in 1..500000: 0 never ends, and more can leave steps at 0.
    while (acc < kOutputClockHz) {
        if (s.outputBit != 0) high = high + 1.0f;
        if (s.period > 0) {
            s.counter = s.counter - 1;
            if (s.counter < 0) {
                const int32_t b = s.shiftRegister & 1;
                s.counter = s.counter + s.period;
                // Bit 0 re-enters as bit 7: 1 becomes 257, then 128.
                s.shiftRegister = (s.shiftRegister | b * 256) >> 1;
                s.outputBit = b;
            }
        }
        acc = acc + ri;
        steps = steps + 1.0f;
    }
    // From 0 at ri 44100, 12 sub-steps leave 29200, so the next sample takes 11.
    s.clockAccumulator = acc - kOutputClockHz;
    return (high / steps) * gain;
}

void renderSamples(ShiftRegisterOutput& s, int32_t ri, float gain, float* out, int32_t count)
{
    for (int32_t n = 0; n < count; ++n) out[n] = renderSampleReference(s, ri, gain);
}
