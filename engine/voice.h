// One of the 128 voice slots. Envelope references point at the bank's published envelopes.
#pragma once

#include "envelope/published_envelope.h"

#include <cstdint>

struct Voice {
    int32_t channel;
    int32_t note; // -1 when the slot is free
    int32_t key;
    const PublishedEnvelope* volumeEnvelope;
    const PublishedEnvelope* arpEnvelope;
    const PublishedEnvelope* pitchEnvelope;
    const PublishedEnvelope* waveEnvelope;
    int32_t volumePos;
    int32_t arpPos;
    int32_t pitchPos;
    int32_t wavePos;
    int32_t arpOffset;
    int32_t volume;
    int32_t wave;
    float pitchOffset; // hundredths of a semitone
};
