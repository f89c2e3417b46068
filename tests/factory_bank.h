// Expectations drawn from the factory table, for tests that start from a new effect's bank.
#pragma once

#include "plugin/factory_presets.h"

#include <string>

// A program's four texts as the editor tests show the boxes: "Volume/Arp/Pitch/Wave".
inline std::string factoryBoxes(int program)
{
    const FactoryPreset& preset = factoryPreset(program);
    std::string s;
    for (const char* text : preset.texts) s += (s.empty() ? "" : "/") + std::string(text);
    return s;
}
