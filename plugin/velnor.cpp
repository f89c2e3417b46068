/*
 * Sets up the effect object before a host can call in, tears it down, and answers the host's
 * questions about its identity. The constructor leaves the log idle and the factory programs
 * compiled, so the object is usable even if attachEditor never follows. The destructor ends the
 * log while the members its writer uses still exist.
 */
#include "plugin/velnor.h"

#include <cstring>

VELNOR::VELNOR(audioMasterCallback master) : AudioEffectX(master, kNumPrograms, 0)
{
    eventQueue.clear();
    setNumInputs(0);
    setNumOutputs(2);
    setUniqueID(vstFourCC('v', 'l', 'n', 'r'));
    isSynth();
    canProcessReplacing();
    programsAreChunks();

    bank.selectedChannel.store(0);
    for (int c = 0; c < kNumChannels; ++c) {
        bank.channelProgram[c].store(0);
        bank.lastSeenProgram[c].store(0);
        multiMode[c].store(0);
        channelBend[c] = 0.0f;
        bendRange[c] = 2.0f;
    }
    // The factory programs must be in the bank before compileAllPrograms can publish their
    // envelopes.
    bank.installFactoryPrograms();
    compileAllPrograms();
    refreshPending.store(1);
    for (Voice& v : voices) v.note = -1;

    tickRate.store(60.0f);
    outputGain.store(0.5f);
    expandedRange.store(1);
    acMode.store(0);
    logging.store(0);
    captureOn.store(0);
    logPath[0] = 0;

    output = ShiftRegisterOutput{0.0f, 0, 0, 2711, 0, 0, 0, 0};
    eventQueue.clear();
    rpnLsb = 0;
    rpnMsb = 0;
}

VELNOR::~VELNOR()
{
    stopLog(); // also ends a writer whose log controller 21 or a failed file has stopped
    // Swapping with an empty temporary frees the storage; clear() would keep it.
    std::vector<QueuedEvent>().swap(eventQueue);
    // The base deletes an installed editor; otherwise the editor object is ours to delete.
    if (getEditor() == nullptr) delete gui;
}

void VELNOR::attachEditor(AEffEditor* given, bool offerToHosts)
{
    gui = given;
    editorMissing = given == nullptr;
    if (offerToHosts) setEditor(given);
}

bool VELNOR::getEffectName(char* name)
{
    std::memcpy(name, "VELNOR", 7);
    return true;
}

bool VELNOR::getVendorString(char* text)
{
    std::memcpy(text, "Orvik", 6);
    return true;
}

bool VELNOR::getProductString(char* text)
{
    // The 14 bytes are 13 characters and the terminating zero.
    std::memcpy(text, "v1.1 20.10.22", 14);
    return true;
}

int32_t VELNOR::getVendorVersion()
{
    return 1000;
}

int32_t VELNOR::canDo(char* text)
{
    if (std::strcmp(text, "receiveVstEvents") == 0) return 1;
    if (std::strcmp(text, "receiveVstMidiEvent") == 0) return 1;
    // In VST 2, -1 is a definite no, while 0 would mean "don't know".
    return -1;
}

int32_t VELNOR::getNumMidiInputChannels()
{
    return 16;
}
