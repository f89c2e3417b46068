#include "envelope/compiler.h"

// Placeholder until the compiler lands: every text compiles to the failed state.
const char* compileEnvelope(const char* /*text*/, CompiledEnvelope& envelope, bool /*hold*/)
{
    envelope.length = 1;
    envelope.steps[0] = 0;
    envelope.absoluteFlags[0] = 0;
    envelope.loopIndex = 0;
    envelope.explicitLoop = 0;
    envelope.error = 1;
    return nullptr;
}
