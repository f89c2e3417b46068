// What a plug-in answers to a host's identity questions, as printable lines.
#pragma once

#include "host/plugin_host.h"

#include <cstdio>
#include <string>

namespace vsthost {

// Reads the number from its highest byte down and shows each unprintable byte as a question mark:
// 0x41620043 gives "Ab?C". The check works whether char is signed or not, as bytes from 0x80 up
// fail one of its two limits.
inline std::string fourCC(int32_t id)
{
    std::string s;
    for (int shift = 24; shift >= 0; shift -= 8) {
        const char c = char((uint32_t(id) >> shift) & 0xff);
        s += (c >= 32 && c < 127) ? c : '?';
    }
    return s;
}

// Lists the known bits by name in table order, then whatever is left as one hexadecimal number.
// With the editor bit and an unlisted 0x2 set the answer is "HasEditor other 0x2"; for 0 it is
// empty.
inline std::string flagNames(int32_t flags)
{
    struct Bit {
        int32_t bit;
        const char* name;
    };
    static const Bit bits[] = {
        {effFlagsHasEditor, "HasEditor"},
        {effFlagsCanReplacing, "CanReplacing"},
        {effFlagsProgramChunks, "ProgramChunks"},
        {effFlagsIsSynth, "IsSynth"},
        {effFlagsNoSoundInStop, "NoSoundInStop"},
        {effFlagsCanDoubleReplacing, "CanDoubleReplacing"},
    };
    std::string s;
    int32_t rest = flags;
    for (const Bit& b : bits) {
        if (!(flags & b.bit)) continue;
        if (!s.empty()) s += ' ';
        s += b.name;
        // Each named bit is taken out, so that `rest` ends up holding only bits the table does not
        // know.
        rest &= ~b.bit;
    }
    if (rest) {
        char other[32];
        std::snprintf(other, sizeof other, "%sother 0x%x", s.empty() ? "" : " ", unsigned(rest));
        s += other;
    }
    return s;
}

// The name of a host request as plug-in authors know it, or its number.
inline std::string hostOpcodeName(int32_t opcode)
{
    switch (opcode) {
    case audioMasterAutomate:
        return "audioMasterAutomate";
    case audioMasterVersion:
        return "audioMasterVersion";
    case audioMasterCurrentId:
        return "audioMasterCurrentId";
    case audioMasterIdle:
        return "audioMasterIdle";
    case audioMasterWantMidi:
        return "audioMasterWantMidi";
    case audioMasterGetTime:
        return "audioMasterGetTime";
    case audioMasterProcessEvents:
        return "audioMasterProcessEvents";
    case audioMasterIOChanged:
        return "audioMasterIOChanged";
    case audioMasterSizeWindow:
        return "audioMasterSizeWindow";
    case audioMasterGetSampleRate:
        return "audioMasterGetSampleRate";
    case audioMasterGetBlockSize:
        return "audioMasterGetBlockSize";
    case audioMasterGetCurrentProcessLevel:
        return "audioMasterGetCurrentProcessLevel";
    case audioMasterGetVendorString:
        return "audioMasterGetVendorString";
    case audioMasterGetProductString:
        return "audioMasterGetProductString";
    case audioMasterGetVendorVersion:
        return "audioMasterGetVendorVersion";
    case audioMasterCanDo:
        return "audioMasterCanDo";
    case audioMasterUpdateDisplay:
        return "audioMasterUpdateDisplay";
    case audioMasterBeginEdit:
        return "audioMasterBeginEdit";
    case audioMasterEndEdit:
        return "audioMasterEndEdit";
    default:
        // An opcode without a name here stays identifiable in the output by its decimal number.
        return std::to_string(opcode);
    }
}

// Queries the identity through the dispatcher; `entryName` is the export that was called.
inline std::string describe(Instance& fx, const char* entryName)
{
    // The record is used without a null test, so `fx` must hold a live effect: after
    // Instance::close() there is none.
    const AEffect& e = *fx.effect();
    std::string out;
    char line[512];
    auto add = [&](const char* key, const std::string& value) {
        // A text answer has at most 255 characters, so with its padded key, quotes and answer
        // number it still fits the line buffer.
        std::snprintf(line, sizeof line, "%-22s %s\n", key, value.c_str());
        out += line;
    };
    auto number = [](intptr_t v) { return std::to_string(static_cast<long long>(v)); };
    // The dispatcher's return value is printed beside the text, because a plug-in may write a text
    // and still answer 0. The text is empty when no terminator was found in the host buffer.
    auto quoted = [&](int32_t opcode) {
        const Instance::TextAnswer a = fx.text(opcode);
        return '"' + a.text + "\" (answer " + number(a.result) + ")";
    };

    add("entry", entryName);
    add("effect name", quoted(effGetEffectName));
    add("vendor", quoted(effGetVendorString));
    add("product", quoted(effGetProductString));
    add("vendor version", number(fx.dispatch(effGetVendorVersion)));
    add("VST version", number(fx.dispatch(effGetVstVersion)));
    add("category", number(fx.dispatch(effGetPlugCategory)));
    char id[64];
    // The number follows the four characters because fourCC loses the value of unprintable bytes.
    std::snprintf(id, sizeof id, "'%s' (0x%08x)", fourCC(e.uniqueID).c_str(), unsigned(e.uniqueID));
    add("unique ID", id);
    add("version", number(e.version));
    add("programs", number(e.numPrograms));
    add("parameters", number(e.numParams));
    add("inputs", number(e.numInputs));
    add("outputs", number(e.numOutputs));
    // The longest content is 105 characters: 11 for the number and its space, 77 for all six
    // names, 17 for the unknown bits.
    char flags[160];
    std::snprintf(flags, sizeof flags, "0x%x %s", unsigned(e.flags), flagNames(e.flags).c_str());
    add("flags", flags);
    add("initial delay", number(e.initialDelay));
    add("MIDI input channels", number(fx.dispatch(effGetNumMidiInputChannels)));
    add("MIDI output channels", number(fx.dispatch(effGetNumMidiOutputChannels)));
    for (const char* can : {"receiveVstEvents", "receiveVstMidiEvent", "sendVstMidiEvent"}) {
        // The dispatcher takes a non-const pointer, so the question is passed in a writable copy,
        // made anew for each query. The answer is printed as the plain number, which keeps a
        // negative "no" apart from a 0.
        std::string text = can;
        add((std::string("canDo ") + can).c_str(), number(fx.dispatch(effCanDo, 0, 0, &text[0])));
    }
    add("current program", number(fx.dispatch(effGetProgram)));
    add("program name", quoted(effGetProgramName));
    return out;
}

} // namespace vsthost
