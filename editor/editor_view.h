// The seam between the editor's logic (GUI) and a window system. The GUI decides what every
// control does and shows; an EditorView only creates, reads and repaints the controls. All calls
// run on the host's user-interface thread.
#pragma once

#include <cstdint>
#include <memory>

class GUI;
class VELNOR;

// The 31 controls. The window procedure tells them apart by these ids only.
enum EditorControl : int {
    kNoControl = -1,
    kMidiChannelLabel = 0,
    kVolumeLabel,
    kArpLabel,
    kPitchLabel,
    kWaveLabel,
    kRangeLabel,
    kVolumeEdit,
    kArpEdit,
    kPitchEdit,
    kWaveEdit,
    kChannelButton1,                        // channel buttons: kChannelButton1 + channel (0..15)
    kStandardButton = kChannelButton1 + 16, // "Standard" (8-bit range)
    kExpandedButton,                        // "Expanded" (16-bit range)
    kAcButton,
    kLogButton,
    kMultiButton,
    kNumEditorControls
};

// Window-system notification codes that the GUI acts on.
enum EditorNotification : int {
    kButtonClicked = 0,
    kButtonDoubleClicked = 5,
    kButtonSetFocus = 6,
    kButtonKillFocus = 7,
    kEditChanged = 0x0300,
};

enum class EditorControlClass { label, edit, button };

struct EditorControlLayout {
    EditorControl id;
    EditorControlClass kind;
    const char* className; // "static", "edit" or "button"
    const char* text;
    int x, y, width, height;
    uint32_t style;
};

constexpr uint32_t kLabelStyle = 0x50000000;  // WS_CHILD | WS_VISIBLE
constexpr uint32_t kButtonStyle = 0x5000400B; // ... | BS_NOTIFY | BS_OWNERDRAW
constexpr uint32_t kEditStyle = 0x50800080;   // ... | WS_BORDER | ES_AUTOHSCROLL
constexpr int kEditTextLimit = 1024;          // typing limit of each edit box
constexpr int kEditorWidth = 595;
constexpr int kEditorHeight = 215;

// The controls in the order in which they are created: labels, channel buttons, edit boxes,
// then "Standard", "Expanded", "AC", "Log start", "Multi".
extern const EditorControlLayout kEditorControls[kNumEditorControls];

class EditorView {
public:
    virtual ~EditorView() = default;

    // Creates the editor window inside the host's window and every control of kEditorControls,
    // limiting each edit box to kEditTextLimit characters. False when the window system failed.
    virtual bool create(void* parentWindow) = 0;
    // Destroys the controls and the window; nothing when none exist.
    virtual void destroy() = 0;
    virtual bool isCreated() const = 0;

    // Setting an edit box's text reports kEditChanged back to GUI::command before returning,
    // as a native edit control does.
    virtual void setText(EditorControl control, const char* text) = 0;
    // Copies at most size - 1 characters and a terminator; answers the number copied.
    virtual int getText(EditorControl control, char* buffer, int size) = 0;
    // Whole control, background erased.
    virtual void invalidate(EditorControl control) = 0;

    // The save dialog for a register log (owned by the editor window); true when a path and a
    // log type were chosen.
    virtual bool chooseLogFile(VELNOR& effect) = 0;
    // A modal notice owned by the editor window.
    virtual void showMessage(const char* text) = 0;

    // A view whose save dialog does not block: starts it (or tells why it cannot) and answers
    // true; the outcome reaches GUI::logFileChosen from a later idle. False: only chooseLogFile.
    virtual bool startLogFileDialog(VELNOR& /*effect*/) { return false; }
    // Called by every idle first: a view whose events the host's loop does not deliver services
    // them here, never waiting.
    virtual void pollEvents() {}
};

// The window system's view for this platform, its window class registered for gui.className;
// null on a platform without one (the editor then shows nothing and is not offered to hosts).
// Declared here and defined by the one backend the build links (editor/win32/, editor/x11/ or
// editor/no_window_system.cpp); the editor never calls it: createInstrument does.
std::unique_ptr<EditorView> makeEditorView(GUI& gui);
