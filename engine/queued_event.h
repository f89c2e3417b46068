// One MIDI message waiting for its sample frame within the coming render block.
#pragma once

#include <cstdint>

struct QueuedEvent {
    enum Kind : int32_t { kNote = 0, kPitchBend = 1, kProgramChange = 2, kLogController = 3 };

    int32_t kind;
    int32_t frame; // counted down by the render loop; negative once applied
    int32_t channel;
    int32_t key;      // note: 0..127, or -1 for all notes off
    int32_t velocity; // note: 1..127 on, 0 off
    int32_t program;
    int32_t controller;
    float bend; // semitones, scaled by the channel's bend range at intake
};
