// The plug-in's editor object. createInstrument (instrument/) makes exactly one per effect, which
// keeps it for its whole life. What the controls do and show is decided here; the window system
// sits behind an EditorView, which createInstrument installs.
// Everything but the two refresh flags is used on the host's user-interface thread only.
#pragma once

#include "editor/editor_view.h"
#include "vst/audioeffect.h"

#include <atomic>
#include <cstdint>
#include <memory>

class VELNOR;

class GUI : public AEffEditor {
public:
    explicit GUI(VELNOR* effect);
    ~GUI() override;

    bool getRect(ERect** rect) override;
    bool open(void* ptr) override;
    void close() override;
    void idle() override;

    // Window system side: whether a button is drawn "on" (COLOR_BTNSHADOW).
    bool isOn(EditorControl control) const;
    // Whether a label's text cell is drawn light yellow: its envelope failed to compile.
    bool labelHighlighted(EditorControl control) const;
    // A notification from a control. False: not handled here, the default procedure answers.
    bool command(EditorControl control, int code);

    // The outcome of a save dialog that EditorView::startLogFileDialog started: true when
    // logPath and logType were set. Starts the log as the log command does after a modal dialog.
    void logFileChosen(bool chosen);

    EditorView* view() const { return view_.get(); }
    // Installs the window system's view (createInstrument) or a test's in its place; only while
    // the editor is closed. Without one the editor shows nothing.
    void setView(std::unique_ptr<EditorView> view);

    VELNOR* plugin;
    // "KORAV%08x", unique among the live editors of the process for this object's whole life.
    char className[32]{};
    ERect rect{0, 0, kEditorHeight, kEditorWidth};
    // Set here and by idle when the effect's refreshVersion has moved on (user-interface thread).
    std::atomic<uint8_t> refreshButtons{0};
    std::atomic<uint8_t> refreshTexts{0};
    // What the next idle refreshes: the flags, or both for a version it has not seen yet.
    bool buttonsRefreshDue() const;
    bool textsRefreshDue() const;
    // The program whose texts the edit boxes were last loaded from; -1 before the first load.
    int32_t loadedProgram = -1;
    // The effect's stateLoads when the boxes were last loaded.
    uint32_t loadedStateLoads = 0;

private:
    void storeEditText(EditorControl edit);
    void runLogCommand();
    // A register log failure waiting to be told, as a notice (user-interface thread only).
    // False when the host closed the effect while the notice was up: touch nothing then.
    bool showLogError();

    std::unique_ptr<EditorView> view_;
    // The effect's refreshVersion when idle last took it.
    uint32_t seenRefreshVersion = 0;
};
