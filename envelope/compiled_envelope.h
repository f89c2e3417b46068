// The compiled form of one envelope text: a step table that playback walks one step per tick.
#pragma once

#include <cstdint>

constexpr int kMaxEnvelopeSteps = 2048;
constexpr int32_t kEnvelopeStepMin = -32768;
constexpr int32_t kEnvelopeStepMax = 32768;

struct CompiledEnvelope {
    int32_t steps[kMaxEnvelopeSteps];
    uint8_t absoluteFlags[kMaxEnvelopeSteps];
    int32_t length;
    int32_t loopIndex;
    uint8_t explicitLoop;
    uint8_t error;
};
