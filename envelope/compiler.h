// The envelope step language compiler. Pure: no state outside its arguments, no allocation.
#pragma once

#include "envelope/compiled_envelope.h"

// Compiles a zero-terminated text into `envelope`. Answers nullptr on success or for an empty
// text (success is told by `envelope.error` alone), otherwise one of the fixed failure messages.
// A failure leaves the one-step failed state with `error` set.
const char* compileEnvelope(const char* text, CompiledEnvelope& envelope, bool holdLastStep);
