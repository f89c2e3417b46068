// The one way to set the effect's test hooks (VELNOR's TestHook members), for tests and
// benchmarks. The shipped code reads them and never includes this header.
#pragma once

#include "plugin/velnor.h"

struct VelnorTestAccess {
    static void setReferenceOutputStage(VELNOR& fx, bool on)
    {
        fx.useReferenceOutputStage.value_ = on;
    }
    static void setReferenceRenderLoop(VELNOR& fx, bool on)
    {
        fx.useReferenceRenderLoop.value_ = on;
    }
    static void setEnvelopeStepHook(VELNOR& fx, EnvelopeStepHook hook)
    {
        fx.envelopeStepHook.value_ = hook;
    }
};
