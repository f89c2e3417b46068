// The editor on Win32: one window class per editor object, a child window in the host's frame,
// standard "static", "edit" and owner-drawn "button" controls. All decisions are the GUI's.
#include "editor/editor_view.h"
#include "editor/gui.h"
#include "plugin/velnor.h"

#include <windows.h>

#include <cstring>

namespace {

// Puts the editor's controls on screen as Win32 child windows and carries their messages back to
// the GUI. makeEditorView builds a view whose constructor registers the window class. create then
// makes the frame and its controls, and destroy takes them down. While the window lives, its user
// data points to the GUI, and editorWindowProc uses that pointer to reach the GUI and the view.
// Handles from messages are turned into control ids by find, and the GUI answers by id.
constexpr COLORREF kErrorLabelColour = 0x0080FFFF; // light yellow

// The module that holds this code (the plug-in DLL, or a test program that links it): the
// handle DllMain records, and valid in a program without DllMain as well.
HINSTANCE moduleInstance()
{
    HMODULE module = nullptr;
    // The address flag makes the call take a code address in place of a module name. The other
    // flag leaves the reference count alone, so no FreeLibrary has to follow.
    GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS |
                           GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                       reinterpret_cast<LPCSTR>(&moduleInstance), &module);
    return module;
}

LRESULT CALLBACK editorWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);

class Win32EditorView final : public EditorView {
public:
    // Runs inside the GUI's constructor, so className must already be filled in. The GUI owns this
    // view, which keeps gui_ valid for the view's whole life.
    explicit Win32EditorView(GUI& gui) : gui_(gui)
    {
        WNDCLASSA wc{};
        wc.style = CS_GLOBALCLASS;
        wc.lpfnWndProc = editorWindowProc;
        wc.cbClsExtra = 0;
        wc.cbWndExtra = 0;
        wc.hInstance = moduleInstance();
        wc.hIcon = nullptr;
        wc.hCursor = LoadCursorA(nullptr, reinterpret_cast<LPCSTR>(IDC_ARROW));
        wc.hbrBackground = GetSysColorBrush(COLOR_BTNFACE);
        wc.lpszMenuName = nullptr;
        wc.lpszClassName = gui_.className;
        RegisterClassA(&wc); // a failure shows as an empty frame at open
    }

    ~Win32EditorView() override
    {
        // The window has to go first: Windows refuses to unregister a class that still has one.
        destroy();
        UnregisterClassA(gui_.className, moduleInstance());
    }

    bool create(void* parentWindow) override
    {
        destroy();
        HINSTANCE instance = moduleInstance();
        window_ =
            CreateWindowExA(0, gui_.className, "KORAV", WS_CHILD | WS_VISIBLE, 0, 0,
                            gui_.rect.right - gui_.rect.left, gui_.rect.bottom - gui_.rect.top,
                            static_cast<HWND>(parentWindow), nullptr, instance, nullptr);
        if (window_ == nullptr) return false;
        // Set before the controls are made, so their messages already reach the GUI. A control
        // still being created is not in controls_ yet, so find answers kNoControl for it and
        // nothing is stored.
        SetWindowLongPtrA(window_, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(&gui_));
        bool complete = true;
        for (const EditorControlLayout& item : kEditorControls) {
            HWND control =
                CreateWindowExA(0, item.className, item.text, item.style, item.x, item.y,
                                item.width, item.height, window_, nullptr, instance, nullptr);
            // Indexed by id, not by position in the table: kVolumeEdit has id 6 but is entry 22,
            // after the 16 channel buttons.
            controls_[item.id] = control;
            if (control == nullptr)
                complete = false;
            else if (item.kind == EditorControlClass::edit)
                SendMessageA(control, EM_LIMITTEXT, kEditTextLimit, 0);
        }
        // A missing control gives false but leaves the window up with a null slot. GUI::open then
        // sees isCreated and keeps the editor open.
        return complete;
    }

    void destroy() override
    {
        if (window_ == nullptr) return;
        // Notifications that the teardown itself causes (a button losing the focus) must not
        // act: from here on the window's messages go to the default procedure.
        SetWindowLongPtrA(window_, GWLP_USERDATA, 0);
        // Labels, edit boxes, channel buttons, mode buttons: the order of the ids.
        for (HWND& control : controls_) {
            if (control != nullptr) DestroyWindow(control);
            control = nullptr;
        }
        DestroyWindow(window_);
        window_ = nullptr;
    }

    bool isCreated() const override { return window_ != nullptr; }

    void setText(EditorControl control, const char* text) override
    {
        if (HWND h = handle(control)) SetWindowTextA(h, text);
    }

    int getText(EditorControl control, char* buffer, int size) override
    {
        if (size <= 0) return 0;
        // Callers compare the result as a string, as GUI::idle does with the log button's caption,
        // so a missing control must read as empty text.
        buffer[0] = 0;
        HWND h = handle(control);
        if (h == nullptr) return 0;
        const int n = GetWindowTextA(h, buffer, size);
        return n < 0 ? 0 : (n > size - 1 ? size - 1 : n);
    }

    void invalidate(EditorControl control) override
    {
        if (HWND h = handle(control)) InvalidateRect(h, nullptr, TRUE);
    }

    bool chooseLogFile(VELNOR& effect) override { return effect.chooseLogFile(window_); }

    void showMessage(const char* text) override
    {
        MessageBoxA(window_, text, "VELNOR", MB_OK | MB_ICONWARNING);
    }

    EditorControl find(HWND control) const
    {
        // Slots of controls that were not created are null too, so a null handle would otherwise
        // match the first of them.
        if (control == nullptr) return kNoControl;
        for (int i = 0; i < kNumEditorControls; ++i)
            if (controls_[i] == control) return EditorControl(i);
        return kNoControl;
    }

private:
    HWND handle(EditorControl control) const
    {
        // Rejects kNoControl (-1), which would index before the array.
        if (control < 0 || control >= kNumEditorControls) return nullptr;
        return controls_[control];
    }

    GUI& gui_;
    HWND window_ = nullptr;
    HWND controls_[kNumEditorControls]{};
};

LRESULT drawButton(GUI& gui, const Win32EditorView& view, const DRAWITEMSTRUCT& item)
{
    const bool on = gui.isOn(view.find(item.hwndItem));
    // COLOR_BTNSHADOW is the index right after COLOR_BTNFACE (16 after 15), so adding 1 picks the
    // darker face.
    const COLORREF colour = GetSysColor(COLOR_BTNFACE + (on ? 1 : 0));
    HDC dc = item.hDC;
    SetDCBrushColor(dc, colour);
    SetBkColor(dc, colour);
    // The stock DC brush takes the colour set above, so there is no brush to create or delete for
    // each paint.
    SelectObject(dc, GetStockObject(DC_BRUSH));
    RECT r = item.rcItem;
    RoundRect(dc, r.left, r.top, r.right, r.bottom, 5, 5);
    char caption[64];
    GetWindowTextA(item.hwndItem, caption, sizeof caption);
    r.top += 4;
    DrawTextA(dc, caption, -1, &r, DT_CENTER);
    return 1;
}

LRESULT CALLBACK editorWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    GUI* gui = reinterpret_cast<GUI*>(GetWindowLongPtrA(window, GWLP_USERDATA));
    auto* view = gui ? dynamic_cast<Win32EditorView*>(gui->view()) : nullptr;
    // Also taken for messages during the frame's own creation and after destroy has cleared the
    // user data.
    if (view == nullptr) return DefWindowProcA(window, message, wParam, lParam);
    switch (message) {
    case WM_DRAWITEM:
        return drawButton(*gui, *view, *reinterpret_cast<const DRAWITEMSTRUCT*>(lParam));
    case WM_KEYDOWN:
        return 0;
    case WM_COMMAND:
        // The log command can open a modal dialog in which the host closes the effect. Neither gui
        // nor view may be used once command has returned.
        if (gui->command(view->find(reinterpret_cast<HWND>(lParam)), HIWORD(wParam))) return 0;
        return DefWindowProcA(window, message, wParam, lParam);
    case WM_CTLCOLORSTATIC: {
        const bool error = gui->labelHighlighted(view->find(reinterpret_cast<HWND>(lParam)));
        // Colours only the cells behind the text; the returned brush fills the rest of the label.
        // A COLORREF is 0x00BBGGRR, so the error colour is red 255, green 255, blue 128.
        SetBkColor(reinterpret_cast<HDC>(wParam),
                   error ? kErrorLabelColour : GetSysColor(COLOR_BTNFACE));
        return reinterpret_cast<LRESULT>(GetSysColorBrush(COLOR_BTNFACE));
    }
    default:
        return DefWindowProcA(window, message, wParam, lParam);
    }
}

} // namespace

std::unique_ptr<EditorView> makeEditorView(GUI& gui)
{
    return std::make_unique<Win32EditorView>(gui);
}
