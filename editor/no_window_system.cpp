#include "editor/editor_view.h"

#if !defined(_WIN32) && !defined(VELNOR_X11_EDITOR)
// No window system backend on this platform yet: the editor object exists but shows nothing.
std::unique_ptr<EditorView> makeEditorView(GUI& /*gui*/)
{
    return nullptr;
}
#endif
