#include "instrument/instrument.h"

#include "editor/editor_view.h"
#include "editor/gui.h"

#include <memory>
#include <new>

VELNOR* createInstrument(audioMasterCallback master)
{
    std::unique_ptr<VELNOR> effect(new (std::nothrow) VELNOR(master));
    if (effect == nullptr) return nullptr;
    std::unique_ptr<GUI> gui(new (std::nothrow) GUI(effect.get()));
    if (gui != nullptr) gui->setView(makeEditorView(*gui)); // registers the window class
    // Hosts are offered an editor only where a window system can show it.
    const bool offered = gui != nullptr && gui->view() != nullptr;
    effect->attachEditor(gui.release(), offered);
    return effect.release();
}

GUI& instrumentEditor(VELNOR& effect)
{
    return static_cast<GUI&>(*effect.gui);
}
