// The factory chunk's size, counted from the factory table in the chunk's layout, so that a new
// factory preset changes it in one place. Header-only: the host tests use it without linking the
// instrument.
#pragma once

#include "plugin/chunk_format.h"
#include "plugin/factory_presets.h"

#include <cstdint>
#include <cstring>
#include <vector>

inline size_t factoryChunkSize()
{
    size_t floats = 2 + kNumChannels; // start tag, channel-programs tag, one per channel
    for (int p = 0; p < kNumPrograms; ++p) {
        // index tag, number, name tag, the name and its 0; each text's tag, text and 0
        floats += 3 + factoryProgramName(p).size() + 1;
        for (const char* text : factoryPreset(p).texts) floats += 1 + std::strlen(text) + 1;
    }
    floats += 2 + 1 + kNumChannels + 2 + 1; // tick rate, multi per channel, gain, end tag
    return 4 * floats;
}

// A size as the preset files' headers store it: four bytes, most significant first.
inline std::vector<uint8_t> bigEndian32(size_t value)
{
    return {uint8_t(value >> 24), uint8_t(value >> 16), uint8_t(value >> 8), uint8_t(value)};
}
