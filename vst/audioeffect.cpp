/*
 * Connects the C record that a host holds to virtual methods on a C++ object. The host calls a
 * function pointer in the record, a small static function finds the object through the record's
 * object field, and the call continues as a virtual one. Requests by opcode go through
 * AudioEffectX::dispatcher first, which passes what it does not know to AudioEffect::dispatcher;
 * unknown opcodes end there with 0. Calls in the other direction go through callHost. The object
 * owns both the record and its editor, and lives until the host sends effClose.
 */
#include "vst/audioeffect.h"

namespace {

// The constructor stores this as an AudioEffect pointer, so the cast back must name that same
// type; a derived class could have a different address.
AudioEffect* objectOf(AEffect* e)
{
    return static_cast<AudioEffect*>(e->object);
}

intptr_t VSTCALLBACK dispatchProc(AEffect* e, int32_t opcode, int32_t index, intptr_t value,
                                  void* ptr, float opt)
{
    AudioEffect* effect = objectOf(e);
    // The request runs before the delete, so that an overridden close() still finds a whole
    // object. The delete requires that the effect was created with new.
    if (opcode == effClose) {
        effect->dispatcher(opcode, index, value, ptr, opt);
        delete effect; // the record dies with it: the host must not touch it again
        return 0;
    }
    return effect->dispatcher(opcode, index, value, ptr, opt);
}

void VSTCALLBACK processReplacingProc(AEffect* e, float** inputs, float** outputs, int32_t frames)
{
    objectOf(e)->processReplacing(inputs, outputs, frames);
}

void VSTCALLBACK processDoubleProc(AEffect* e, double** inputs, double** outputs, int32_t frames)
{
    objectOf(e)->processDoubleReplacing(inputs, outputs, frames);
}

void VSTCALLBACK setParameterProc(AEffect* e, int32_t index, float value)
{
    objectOf(e)->setParameter(index, value);
}

float VSTCALLBACK getParameterProc(AEffect* e, int32_t index)
{
    return objectOf(e)->getParameter(index);
}

} // namespace

// The record starts zeroed, so fields not set here stay 0. The identity, channel counts and flags
// are defaults which a derived class replaces through the setters.
AudioEffect::AudioEffect(audioMasterCallback master, int32_t programs, int32_t params)
    : numPrograms(programs), numParams(params), audioMaster(master)
{
    cEffect.magic = kEffectMagic;
    cEffect.dispatcher = dispatchProc;
    cEffect.process = processReplacingProc; // outputs are written, never accumulated
    cEffect.setParameter = setParameterProc;
    cEffect.getParameter = getParameterProc;
    cEffect.numPrograms = programs;
    cEffect.numParams = params;
    cEffect.numInputs = 1;
    cEffect.numOutputs = 2;
    cEffect.flags = effFlagsCanReplacing;
    cEffect.ioRatio = 1.0f;
    cEffect.object = this;
    cEffect.uniqueID = vstFourCC('N', 'o', 'E', 'f');
    cEffect.version = 1;
    cEffect.processReplacing = processReplacingProc;
    // The pointer is filled in even though the double-precision flag is off; a derived class that
    // overrides processDoubleReplacing turns the flag on with canDoubleReplacing.
    cEffect.processDoubleReplacing = processDoubleProc;
}

AudioEffect::~AudioEffect()
{
    delete editor;
}

// Takes ownership of the editor, which the destructor deletes. The flag follows the pointer, so
// passing null also tells the host that there is no editor.
void AudioEffect::setEditor(AEffEditor* newEditor)
{
    editor = newEditor;
    setFlag(effFlagsHasEditor, editor != nullptr);
}

intptr_t AudioEffect::callHost(int32_t opcode, int32_t index, intptr_t value, void* ptr, float opt)
{
    // Without a callback the answer is 0, the same as from a host that does not handle the
    // request, so callers need only one fallback.
    if (!audioMaster) return 0;
    return audioMaster(&cEffect, opcode, index, value, ptr, opt);
}

int32_t AudioEffect::getMasterVersion()
{
    const intptr_t v = callHost(audioMasterVersion);
    // An answer of 0 counts as version 1.
    return v ? int32_t(v) : 1;
}

void AudioEffect::masterIdle()
{
    callHost(audioMasterIdle);
}

bool AudioEffect::updateDisplay()
{
    return callHost(audioMasterUpdateDisplay) != 0;
}

intptr_t AudioEffect::dispatcher(int32_t opcode, int32_t index, intptr_t value, void* ptr,
                                 float opt)
{
    switch (opcode) {
    case effOpen:
        open();
        return 0;
    case effClose:
        close();
        return 0;
    case effSetProgram:
        // The range is checked at full pointer width before narrowing: on a 64-bit target
        // 4294967296 would otherwise turn into program 0. Values outside the range are ignored.
        if (value >= 0 && value < numPrograms) setProgram(int32_t(value));
        return 0;
    case effGetProgram:
        return getProgram();
    case effSetProgramName:
        setProgramName(static_cast<char*>(ptr));
        return 0;
    case effGetProgramName:
        getProgramName(static_cast<char*>(ptr));
        return 0;
    case effGetParamLabel:
        getParameterLabel(index, static_cast<char*>(ptr));
        return 0;
    case effGetParamDisplay:
        getParameterDisplay(index, static_cast<char*>(ptr));
        return 0;
    case effGetParamName:
        getParameterName(index, static_cast<char*>(ptr));
        return 0;
    case effSetSampleRate:
        setSampleRate(opt);
        return 0;
    case effSetBlockSize:
        setBlockSize(int32_t(value));
        return 0;
    case effMainsChanged:
        if (value)
            resume();
        else
            suspend();
        return 0;
    case effEditGetRect:
        // The host may ask without checking the flag first, so each editor request copes with a
        // missing editor.
        if (!editor) return 0;
        return editor->getRect(static_cast<ERect**>(ptr)) ? 1 : 0;
    case effEditOpen:
        if (!editor) return 0;
        return editor->open(ptr) ? 1 : 0;
    case effEditClose:
        if (editor) editor->close();
        return 0;
    case effEditIdle:
        if (editor) editor->idle();
        return 0;
    case effGetChunk:
        return getChunk(static_cast<void**>(ptr), index != 0);
    case effSetChunk:
        return setChunk(ptr, int32_t(value), index != 0);
    default:
        return 0;
    }
}

intptr_t AudioEffectX::dispatcher(int32_t opcode, int32_t index, intptr_t value, void* ptr,
                                  float opt)
{
    switch (opcode) {
    case effProcessEvents:
        return processEvents(static_cast<VstEvents*>(ptr));
    case effGetProgramNameIndexed:
        // The arguments swap places here: value carries the category and index the program.
        return getProgramNameIndexed(int32_t(value), index, static_cast<char*>(ptr)) ? 1 : 0;
    case effGetPlugCategory:
        return getPlugCategory();
    case effGetEffectName:
        return getEffectName(static_cast<char*>(ptr)) ? 1 : 0;
    case effGetVendorString:
        return getVendorString(static_cast<char*>(ptr)) ? 1 : 0;
    case effGetProductString:
        return getProductString(static_cast<char*>(ptr)) ? 1 : 0;
    case effGetVendorVersion:
        return getVendorVersion();
    case effCanDo:
        // A null question is answered with 0, so canDo can read its text without a check.
        return ptr ? canDo(static_cast<char*>(ptr)) : 0;
    case effGetTailSize:
        return getGetTailSize();
    case effGetVstVersion:
        return getVstVersion();
    case effStartProcess:
        return startProcess();
    case effStopProcess:
        return stopProcess();
    case effSetProcessPrecision:
        return setProcessPrecision(int32_t(value)) ? 1 : 0;
    case effGetNumMidiInputChannels:
        return getNumMidiInputChannels();
    case effGetNumMidiOutputChannels:
        return getNumMidiOutputChannels();
    default:
        // Shared requests, open and close among them, are handled in the base class. An override
        // further down has to forward in the same way or they are lost.
        return AudioEffect::dispatcher(opcode, index, value, ptr, opt);
    }
}

// Asks the host for MIDI at each switch-on, provided isSynth was called earlier. A synth that
// overrides resume must call this one or wantEvents itself.
void AudioEffectX::resume()
{
    if (cEffect.flags & effFlagsIsSynth) wantEvents();
}

int32_t AudioEffectX::getPlugCategory()
{
    return (cEffect.flags & effFlagsIsSynth) ? kPlugCategSynth : kPlugCategUnknown;
}

bool AudioEffectX::wantEvents(int32_t filter)
{
    // The filter travels in value, and any nonzero answer counts as true.
    return callHost(audioMasterWantMidi, 0, filter);
}

double AudioEffectX::updateSampleRate()
{
    const intptr_t answer = callHost(audioMasterGetSampleRate);
    // With no usable answer the rate last stored stays in force.
    if (answer <= 0) return sampleRate.load();
    // The host's answer is this call's rate even if setSampleRate stores another one meanwhile.
    const float rate = float(answer);
    if (sampleRate.load() != rate) sampleRate.store(rate); // a host's rate seldom changes
    return rate;
}

int32_t AudioEffectX::updateBlockSize()
{
    const intptr_t size = callHost(audioMasterGetBlockSize);
    // A zero or negative answer leaves the known size unchanged.
    if (size > 0) blockSize = int32_t(size);
    return blockSize;
}

bool AudioEffectX::sizeWindow(int32_t width, int32_t height)
{
    // The width travels in index and the height in value.
    return callHost(audioMasterSizeWindow, width, height) != 0;
}
