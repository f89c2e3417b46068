// The instrument as hosts get it: the effect with its editor wired in. It sits above both, so
// that the effect knows its editor only as an AEffEditor and the editor never creates an effect.
#pragma once

#include "plugin/velnor.h"

class GUI;

// A new effect with its editor attached: the editor shows this platform's view and is offered to
// hosts where there is one (no window system: neither). Null when the effect could not be
// allocated; constructed() answers false when the editor could not. Exceptions from a member's
// storage (std::bad_alloc) pass to the caller.
VELNOR* createInstrument(audioMasterCallback master);

// The editor that createInstrument attached to effect.
GUI& instrumentEditor(VELNOR& effect);
