#include "editor/editor_view.h"

// No window system backend on this platform yet (the build links this one only then): the editor
// object exists but shows nothing.
std::unique_ptr<EditorView> makeEditorView(GUI& /*gui*/)
{
    return nullptr;
}
