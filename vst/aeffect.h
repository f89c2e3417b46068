// The VST 2.4 binary interface as a host sees it: records, opcodes and constants.
// Written from the published binary facts; layouts are checked at compile time.
#pragma once

#include <cstddef>
#include <cstdint>

#if defined(_WIN32)
// Both sides of the binary interface must use the same calling convention, so every function
// pointer type below carries this macro, and so must each function stored in the record.
#define VSTCALLBACK __cdecl
#else
#define VSTCALLBACK
#endif

// Packs four characters with the first in the highest byte: 'V','s','t','P' gives 0x56737450. The
// uint8_t casts keep a negative char from spreading its sign over the other bytes, and the shifts
// are done unsigned to avoid signed overflow.
constexpr int32_t vstFourCC(char a, char b, char c, char d)
{
    return int32_t((uint32_t(uint8_t(a)) << 24) | (uint32_t(uint8_t(b)) << 16) |
                   (uint32_t(uint8_t(c)) << 8) | uint32_t(uint8_t(d)));
}

constexpr int32_t kEffectMagic = vstFourCC('V', 's', 't', 'P');

// Declared ahead because the function types take a pointer to the record, while the record itself
// holds those function types.
struct AEffect;

using audioMasterCallback = intptr_t(VSTCALLBACK*)(AEffect* effect, int32_t opcode, int32_t index,
                                                   intptr_t value, void* ptr, float opt);
using AEffectDispatcherProc = intptr_t(VSTCALLBACK*)(AEffect* effect, int32_t opcode, int32_t index,
                                                     intptr_t value, void* ptr, float opt);
using AEffectProcessProc = void(VSTCALLBACK*)(AEffect* effect, float** inputs, float** outputs,
                                              int32_t sampleFrames);
using AEffectProcessDoubleProc = void(VSTCALLBACK*)(AEffect* effect, double** inputs,
                                                    double** outputs, int32_t sampleFrames);
using AEffectSetParameterProc = void(VSTCALLBACK*)(AEffect* effect, int32_t index, float value);
using AEffectGetParameterProc = float(VSTCALLBACK*)(AEffect* effect, int32_t index);

// The record shared between host and plug-in. Order, types and padding are the contract, so no
// member may be added, removed or moved; a plug-in's own data belongs in the object behind the
// object pointer.
struct AEffect {
    int32_t magic;
    // Takes all requests that have no function pointer of their own, told apart by opcode; the
    // meaning of index, value, ptr and opt changes with each one.
    AEffectDispatcherProc dispatcher;
    AEffectProcessProc process; // deprecated accumulating call
    AEffectSetParameterProc setParameter;
    AEffectGetParameterProc getParameter;
    int32_t numPrograms;
    int32_t numParams;
    int32_t numInputs;
    int32_t numOutputs;
    int32_t flags;
    intptr_t resvd1;
    intptr_t resvd2;
    int32_t initialDelay;
    int32_t realQualities;
    int32_t offQualities;
    float ioRatio;
    void* object; // the C++ object behind the record
    void* user;
    int32_t uniqueID;
    int32_t version;
    AEffectProcessProc processReplacing;
    AEffectProcessDoubleProc processDoubleReplacing;
    // Fills the record to its full size: 136 + 56 = 192 bytes with 64-bit pointers, 88 + 56 = 144
    // with 32-bit ones.
    char future[56];
};

static_assert(sizeof(void*) == 8 || sizeof(void*) == 4, "the interface has 64- and 32-bit layouts");
static_assert(sizeof(intptr_t) == sizeof(void*), "VstIntPtr is pointer-sized");

// The sheet's offsets: the first number for 64-bit targets, the second for 32-bit ones.
constexpr size_t vstLayout(size_t offset64, size_t offset32)
{
    // Chosen at compile time by pointer size. The dispatcher, for example, sits at 8 on 64-bit
    // targets because four padding bytes follow magic, and at 4 on 32-bit ones.
    return sizeof(void*) == 8 ? offset64 : offset32;
}
static_assert(sizeof(AEffect) == vstLayout(192, 144));
static_assert(offsetof(AEffect, dispatcher) == vstLayout(8, 4));
static_assert(offsetof(AEffect, process) == vstLayout(16, 8));
static_assert(offsetof(AEffect, setParameter) == vstLayout(24, 12));
static_assert(offsetof(AEffect, getParameter) == vstLayout(32, 16));
static_assert(offsetof(AEffect, numPrograms) == vstLayout(40, 20));
static_assert(offsetof(AEffect, numParams) == vstLayout(44, 24));
static_assert(offsetof(AEffect, numInputs) == vstLayout(48, 28));
static_assert(offsetof(AEffect, numOutputs) == vstLayout(52, 32));
static_assert(offsetof(AEffect, flags) == vstLayout(56, 36));
static_assert(offsetof(AEffect, resvd1) == vstLayout(64, 40));
static_assert(offsetof(AEffect, resvd2) == vstLayout(72, 44));
static_assert(offsetof(AEffect, initialDelay) == vstLayout(80, 48));
// This also pins the two quality fields, which have no check of their own: initialDelay at 80 plus
// three 4-byte fields gives 92.
static_assert(offsetof(AEffect, ioRatio) == vstLayout(92, 60));
static_assert(offsetof(AEffect, object) == vstLayout(96, 64));
static_assert(offsetof(AEffect, user) == vstLayout(104, 68));
static_assert(offsetof(AEffect, uniqueID) == vstLayout(112, 72));
static_assert(offsetof(AEffect, version) == vstLayout(116, 76));
static_assert(offsetof(AEffect, processReplacing) == vstLayout(120, 80));
static_assert(offsetof(AEffect, processDoubleReplacing) == vstLayout(128, 84));
static_assert(offsetof(AEffect, future) == vstLayout(136, 88));

// Single bits combined with OR in AEffect::flags. The positions are part of the interface, so the
// gaps must stay.
enum VstAEffectFlags : int32_t {
    effFlagsHasEditor = 1 << 0,
    effFlagsCanReplacing = 1 << 4,
    effFlagsProgramChunks = 1 << 5,
    effFlagsIsSynth = 1 << 8,
    effFlagsNoSoundInStop = 1 << 9,
    effFlagsCanDoubleReplacing = 1 << 12,
};

// Requests from host to plug-in. The numbers are fixed by the interface and must not be renumbered
// to close the gaps.
enum AEffectOpcodes : int32_t {
    effOpen = 0,
    effClose = 1,
    effSetProgram = 2,
    effGetProgram = 3,
    effSetProgramName = 4,
    effGetProgramName = 5,
    effGetParamLabel = 6,
    effGetParamDisplay = 7,
    effGetParamName = 8,
    // The rate travels in opt as a float, whereas the block size below travels in value.
    effSetSampleRate = 10,
    effSetBlockSize = 11,
    // A nonzero value switches processing on, 0 switches it off.
    effMainsChanged = 12,
    effEditGetRect = 13,
    effEditOpen = 14,
    effEditClose = 15,
    effEditIdle = 19,
    // For both chunk requests a nonzero index means a single program and 0 the whole bank. When
    // setting, value holds the size in bytes.
    effGetChunk = 23,
    effSetChunk = 24,
    effProcessEvents = 25,
    effCanBeAutomated = 26,
    effString2Parameter = 27,
    effGetProgramNameIndexed = 29,
    effGetInputProperties = 33,
    effGetOutputProperties = 34,
    effGetPlugCategory = 35,
    effSetBypass = 44,
    effGetEffectName = 45,
    effGetVendorString = 47,
    effGetProductString = 48,
    effGetVendorVersion = 49,
    effVendorSpecific = 50,
    effCanDo = 51,
    effGetTailSize = 52,
    effGetVstVersion = 58,
    effStartProcess = 71,
    effStopProcess = 72,
    effSetProcessPrecision = 77,
    effGetNumMidiInputChannels = 78,
    effGetNumMidiOutputChannels = 79,
};

// Requests the other way, from plug-in to host. They are numbered separately: 8 is
// audioMasterProcessEvents here but effGetParamName above, so the two sets must not be mixed.
enum AudioMasterOpcodes : int32_t {
    audioMasterAutomate = 0,
    audioMasterVersion = 1,
    audioMasterCurrentId = 2,
    audioMasterIdle = 3,
    audioMasterWantMidi = 6,
    audioMasterGetTime = 7,
    audioMasterProcessEvents = 8,
    audioMasterIOChanged = 13,
    audioMasterSizeWindow = 15,
    audioMasterGetSampleRate = 16,
    audioMasterGetBlockSize = 17,
    audioMasterGetCurrentProcessLevel = 23,
    audioMasterGetVendorString = 32,
    audioMasterGetProductString = 33,
    audioMasterGetVendorVersion = 34,
    audioMasterCanDo = 37,
    audioMasterUpdateDisplay = 42,
    audioMasterBeginEdit = 43,
    audioMasterEndEdit = 44,
};

enum VstPlugCategory : int32_t {
    kPlugCategUnknown = 0,
    kPlugCategEffect = 1,
    kPlugCategSynth = 2,
    kPlugCategGenerator = 11,
};

enum VstEventTypes : int32_t {
    kVstMidiType = 1,
    kVstSysExType = 6,
};

// The general form of an event. Read type first, then treat the same 32 bytes as the record that
// belongs to it, such as VstMidiEvent for kVstMidiType.
struct VstEvent {
    int32_t type;
    int32_t byteSize;
    // Position of the event in frames from the start of the block.
    int32_t deltaFrames;
    int32_t flags;
    char data[16];
};

// Its first four fields match VstEvent, which is what lets a VstEvent pointer refer to it.
struct VstMidiEvent {
    int32_t type;
    int32_t byteSize;
    int32_t deltaFrames;
    int32_t flags;
    int32_t noteLength;
    int32_t noteOffset;
    char midiData[4];
    char detune;
    char noteOffVelocity;
    char reserved1;
    char reserved2;
};

// A header with a pointer list of variable length. A sender allocates room for all its pointers:
// three events on a 64-bit target need 16 + 3 * 8 = 40 bytes.
struct VstEvents {
    int32_t numEvents;
    intptr_t reserved;
    VstEvent* events[2]; // really numEvents long
};

static_assert(sizeof(VstEvent) == 32 && sizeof(VstMidiEvent) == 32);
static_assert(offsetof(VstMidiEvent, midiData) == 24);
static_assert(offsetof(VstEvents, reserved) == vstLayout(8, 4));
static_assert(offsetof(VstEvents, events) == vstLayout(16, 8));

// The editor hands the host a pointer to this record, so the record has to outlive the call that
// asks for it.
struct ERect {
    int16_t top;
    int16_t left;
    int16_t bottom;
    int16_t right;
};
static_assert(sizeof(ERect) == 8);

// Text requests pass a bare pointer without a length, so whoever fills the buffer has to keep to
// these limits unaided.
constexpr int kVstMaxProgNameLen = 24;
constexpr int kVstMaxParamStrLen = 8;
constexpr int kVstMaxVendorStrLen = 64;
constexpr int kVstMaxProductStrLen = 64;
constexpr int kVstMaxEffectNameLen = 32;
constexpr int kVstVersion = 2400;
