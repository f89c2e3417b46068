#include "plugin/velnor.h"

// Placeholder until the sound engine lands: silence, queue emptied, programs synced.
int32_t VELNOR::processEvents(VstEvents* /*events*/)
{
    return 1;
}

void VELNOR::processReplacing(float** /*inputs*/, float** outputs, int32_t sampleFrames)
{
    updateSampleRate();
    for (int32_t n = 0; n < sampleFrames; ++n) outputs[0][n] = outputs[1][n] = 0.0f;
    eventQueue.clear();
    syncProgramChanges();
}

void VELNOR::applyEvent(const QueuedEvent& /*event*/) {}
void VELNOR::releaseNote(int32_t /*channel*/, int32_t /*key*/) {}
void VELNOR::stepVoices() {}
