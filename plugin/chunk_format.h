// The state chunk's format constants: its largest size and the item tags, float32 values that
// readers compare for exact equality. One table for the plug-in and for tools that check state
// files.
#pragma once

#include <cstdint>

// The bank's dimensions, which fix the chunk's layout: a program per channel, then every program.
constexpr int kNumPrograms = 128;
constexpr int kNumChannels = 16;

namespace chunk {

constexpr int32_t kMaxBytes = 4194304;

constexpr float kTagStart = 137699520.0f;
constexpr float kTagChannelPrograms = 150251600.0f;
constexpr float kTagProgramIndex = 150202704.0f;
constexpr float kTagName = 145973456.0f;
constexpr float kTagVolume = 160688960.0f;
constexpr float kTagArp = 169124032.0f;
constexpr float kTagPitch = 141895744.0f;
constexpr float kTagWave = 181431232.0f;
constexpr float kTagTickRate = 173238592.0f;
constexpr float kTagMulti = 143910608.0f;
constexpr float kTagGain = 164782272.0f;
constexpr float kTagEnd = 145991616.0f;

// A tag's bit pattern, for switches over raw little-endian chunk words.
constexpr uint32_t bits(float tag)
{
    return __builtin_bit_cast(uint32_t, tag);
}

static_assert(bits(kTagStart) == 0x4D03520C && bits(kTagEnd) == 0x4D0B3A7C);

} // namespace chunk
