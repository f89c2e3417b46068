// The factory bank: the presets that open it, from program 1 on, and the program every other one
// starts as. Plain data without a link dependency, so that the host tests and the tools read the
// same table the effect installs. A new factory preset is one row of kFactoryPresets.
#pragma once

#include <cstddef>
#include <cstdio>
#include <iterator>
#include <string>

struct FactoryPreset {
    const char* name; // without its number: the bank shows "001 Default"
    // In the EnvelopeKind order: Volume, Arp, Pitch, Wave.
    const char* texts[4];
};

inline constexpr FactoryPreset kFactoryPresets[] = {
    {"Default", {"4", "0", "0", "15"}},
    {"Bass", {"2", "0", "0", "15"}},
    {"Solo", {"6", "12 0", "0*16 x4 | 8 -8", "15"}},
    {"Kick", {"8*3 0", "#64", "| -800", "15"}},
    {"Snare", {"8 8 8 0 8 0", "#64 -12 0", "| -240", "15"}},
    {"Short arp", {"4 4 4 0", "12 0", "0", "15"}},
    {"Truu", {"4 0 4 0 4 0 4 0", "0", "| -100", "15"}},
};
inline constexpr int kNumFactoryPresets = int(std::size(kFactoryPresets));

// Every program after the presets.
inline constexpr FactoryPreset kDefaultProgram = {"default", {"2", "0", "0", "15"}};

// What a new effect holds in program `program` (from 0).
inline constexpr const FactoryPreset& factoryPreset(int program)
{
    return program < kNumFactoryPresets ? kFactoryPresets[program] : kDefaultProgram;
}

// A program's name as the bank stores it: the number from 1 in three digits, then the name.
inline void formatProgramName(int program, const char* name, char* out, size_t size)
{
    std::snprintf(out, size, "%3.3i %s", program + 1, name);
}

inline std::string factoryProgramName(int program)
{
    char name[64];
    formatProgramName(program, factoryPreset(program).name, name, sizeof name);
    return name;
}
