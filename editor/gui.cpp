#include "editor/gui.h"

#include "plugin/velnor.h"

#include <cstdio>
#include <cstring>
#include <mutex>
#include <set>

const EditorControlLayout kEditorControls[kNumEditorControls] = {
    {kMidiChannelLabel, EditorControlClass::label, "static", "MIDI channel:", 10, 14, 100, 25,
     kLabelStyle},
    {kVolumeLabel, EditorControlClass::label, "static", "Volume:", 10, 54, 60, 25, kLabelStyle},
    {kArpLabel, EditorControlClass::label, "static", "Arp:", 10, 84, 60, 25, kLabelStyle},
    {kPitchLabel, EditorControlClass::label, "static", "Pitch:", 10, 114, 60, 25, kLabelStyle},
    {kWaveLabel, EditorControlClass::label, "static", "Wave:", 10, 144, 60, 25, kLabelStyle},
    {kRangeLabel, EditorControlClass::label, "static", "Range:", 10, 184, 60, 25, kLabelStyle},
#define VELNOR_CHANNEL_BUTTON(i, caption)                                                          \
    {                                                                                              \
        EditorControl(kChannelButton1 + (i)), EditorControlClass::button, "button", caption,       \
            110 + 30 * (i), 10, 24, 24, kButtonStyle                                               \
    }
    VELNOR_CHANNEL_BUTTON(0, "1"),
    VELNOR_CHANNEL_BUTTON(1, "2"),
    VELNOR_CHANNEL_BUTTON(2, "3"),
    VELNOR_CHANNEL_BUTTON(3, "4"),
    VELNOR_CHANNEL_BUTTON(4, "5"),
    VELNOR_CHANNEL_BUTTON(5, "6"),
    VELNOR_CHANNEL_BUTTON(6, "7"),
    VELNOR_CHANNEL_BUTTON(7, "8"),
    VELNOR_CHANNEL_BUTTON(8, "9"),
    VELNOR_CHANNEL_BUTTON(9, "10"),
    VELNOR_CHANNEL_BUTTON(10, "11"),
    VELNOR_CHANNEL_BUTTON(11, "12"),
    VELNOR_CHANNEL_BUTTON(12, "13"),
    VELNOR_CHANNEL_BUTTON(13, "14"),
    VELNOR_CHANNEL_BUTTON(14, "15"),
    VELNOR_CHANNEL_BUTTON(15, "16"),
#undef VELNOR_CHANNEL_BUTTON
    {kVolumeEdit, EditorControlClass::edit, "edit", "0", 80, 50, 505, 25, kEditStyle},
    {kArpEdit, EditorControlClass::edit, "edit", "0", 80, 80, 505, 25, kEditStyle},
    {kPitchEdit, EditorControlClass::edit, "edit", "0", 80, 110, 505, 25, kEditStyle},
    {kWaveEdit, EditorControlClass::edit, "edit", "0", 80, 140, 505, 25, kEditStyle},
    {kStandardButton, EditorControlClass::button, "button", "Standard", 80, 180, 80, 24,
     kButtonStyle},
    {kExpandedButton, EditorControlClass::button, "button", "Expanded", 174, 180, 80, 24,
     kButtonStyle},
    {kAcButton, EditorControlClass::button, "button", "AC", 557, 180, 24, 24, kButtonStyle},
    {kLogButton, EditorControlClass::button, "button", "Log start", 473, 180, 70, 24, kButtonStyle},
    {kMultiButton, EditorControlClass::button, "button", "Multi", 409, 180, 50, 24, kButtonStyle},
};

namespace {

// Window class names of the live editors. Two objects may share the low 32 bits of their
// addresses (64-bit process); the later one then takes the next free number.
std::mutex& classNameMutex()
{
    static std::mutex m;
    return m;
}

std::set<uint32_t>& classNamesInUse()
{
    static std::set<uint32_t> names;
    return names;
}

uint32_t claimClassNumber(uint32_t wanted)
{
    std::lock_guard<std::mutex> lock(classNameMutex());
    std::set<uint32_t>& used = classNamesInUse();
    while (used.count(wanted) != 0) ++wanted;
    used.insert(wanted);
    return wanted;
}

void releaseClassNumber(uint32_t number)
{
    std::lock_guard<std::mutex> lock(classNameMutex());
    classNamesInUse().erase(number);
}

bool isChannelButton(EditorControl c)
{
    return c >= kChannelButton1 && c < kChannelButton1 + kNumChannels;
}

bool isEdit(EditorControl c)
{
    return c >= kVolumeEdit && c <= kWaveEdit;
}

constexpr const char* kLogStartCaption = "Log start";
constexpr const char* kLogStopCaption = "Log stop";

// Painted by every repaint, in this order; "MIDI channel:", "Range:" and the log button are not.
constexpr EditorControl kRepaintOrder[] = {kStandardButton, kExpandedButton, kMultiButton,
                                           kAcButton,       kVolumeLabel,    kArpLabel,
                                           kPitchLabel,     kWaveLabel};

} // namespace

GUI::GUI(VELNOR* effect) : AEffEditor(effect), plugin(effect)
{
    const uint32_t number =
        claimClassNumber(uint32_t(reinterpret_cast<uintptr_t>(this) & 0xffffffffu));
    std::snprintf(className, sizeof className, "KORAV%08x", unsigned(number));
}

GUI::~GUI()
{
    if (isOpen()) close(); // the window procedure must not reach a destroyed editor
    view_.reset();         // unregisters the window class
    unsigned number = 0;
    std::sscanf(className + 5, "%8x", &number);
    releaseClassNumber(number);
}

void GUI::setView(std::unique_ptr<EditorView> view)
{
    if (isOpen()) return;
    view_ = std::move(view);
}

bool GUI::getRect(ERect** r)
{
    *r = &rect;
    return true;
}

bool GUI::open(void* ptr)
{
    if (isOpen()) close(); // a second open without close: one window only
    AEffEditor::open(ptr);
    if (view_ && !view_->create(ptr) && !view_->isCreated()) {
        AEffEditor::close(); // no window at all (no X display): the host hears of it
        return false;
    }
    loadedProgram = -1; // the new boxes hold "0" until the first idle loads them
    refreshButtons.store(1);
    refreshTexts.store(1);
    return true;
}

void GUI::close()
{
    if (view_) view_->destroy();
    AEffEditor::close();
}

bool GUI::isOn(EditorControl control) const
{
    if (isChannelButton(control)) return control - kChannelButton1 == plugin->selectedChannel();
    switch (control) {
    case kStandardButton:
        return !plugin->expandedRangeOn();
    case kExpandedButton:
        return plugin->expandedRangeOn();
    case kAcButton:
        return plugin->acModeOn();
    case kMultiButton:
        return plugin->multiModeOn(plugin->selectedChannel());
    default:
        return false; // the log button and everything that is not a button
    }
}

bool GUI::labelHighlighted(EditorControl control) const
{
    if (control < kVolumeLabel || control > kWaveLabel) return false;
    return plugin->envelopeError(plugin->selectedProgram(), control - kVolumeLabel);
}

bool GUI::command(EditorControl control, int code)
{
    if (code == kEditChanged) {
        if (isEdit(control)) storeEditText(control);
        return true;
    }
    if (isChannelButton(control)) {
        const int32_t channel = control - kChannelButton1;
        if (channel != plugin->selectedChannel()) {
            plugin->selectChannel(channel);
            refreshButtons.store(1);
            refreshTexts.store(1);
        }
        return true;
    }
    switch (control) {
    case kStandardButton:
    case kExpandedButton:
    case kAcButton:
    case kMultiButton:
        if (code != kButtonClicked) return true;
        if (control == kStandardButton) {
            plugin->setExpandedRange(false);
        } else if (control == kExpandedButton) {
            plugin->setExpandedRange(true);
        } else if (control == kAcButton) {
            plugin->setAcMode(!plugin->acModeOn());
        } else {
            const int32_t channel = plugin->selectedChannel();
            plugin->setMultiMode(channel, !plugin->multiModeOn(channel));
        }
        // A reload that another thread asked for stays pending: only idle clears refreshTexts.
        refreshButtons.store(1);
        return true;
    case kLogButton:
        if (code != kButtonClicked) return false;
        runLogCommand();
        return true;
    default:
        return false;
    }
}

void GUI::storeEditText(EditorControl edit)
{
    if (!view_) return;
    const int32_t program = plugin->selectedProgram();
    if (program != loadedProgram) {
        // The box still shows another program's text (or the initial "0"): reload, never store.
        refreshTexts.store(1);
        refreshButtons.store(1);
        return;
    }
    char text[kEnvelopeTextSize];
    const int n = view_->getText(edit, text, kEnvelopeTextSize);
    if (!plugin->storeEnvelopeText(program, edit - kVolumeEdit, text, size_t(n), loadedStateLoads))
        refreshTexts.store(1); // a state load came after the boxes were loaded: reload instead
    refreshButtons.store(1);
}

void GUI::runLogCommand()
{
    if (plugin->logRunning()) {
        plugin->stopLog();
        return;
    }
    if (!view_) return;
    // A dialog that does not block answers later, through logFileChosen.
    if (view_->startLogFileDialog(*plugin)) return;
    ModalFrames::Frame frame(plugin->modalFrames()); // the host may close the effect in the dialog
    const bool chosen = view_->chooseLogFile(*plugin);
    if (!frame.alive()) return; // this editor is gone with its effect: touch nothing
    if (!chosen) {              // cancelled, or a name that cannot be used
        showLogError();
        return;
    }
    if (plugin->logRunning()) return; // started meanwhile
    plugin->startLog();
    showLogError(); // a file that could not be created, at once rather than at the next idle
}

void GUI::logFileChosen(bool chosen)
{
    if (!chosen) {
        showLogError();
        return;
    }
    if (plugin->logRunning()) return;
    plugin->startLog();
    showLogError();
}

bool GUI::showLogError()
{
    char text[kLogErrorSize];
    if (!view_ || !plugin->takeLogError(text, sizeof text)) return true;
    ModalFrames::Frame frame(plugin->modalFrames());
    view_->showMessage(text);
    return frame.alive();
}

bool GUI::buttonsRefreshDue() const
{
    return refreshButtons.load() != 0 || plugin->currentRefreshVersion() != seenRefreshVersion;
}

bool GUI::textsRefreshDue() const
{
    return refreshTexts.load() != 0 || plugin->currentRefreshVersion() != seenRefreshVersion;
}

void GUI::idle()
{
    if (!isOpen() || !view_) return;
    view_->pollEvents();
    if (!isOpen()) return;
    const int32_t program = plugin->selectedProgram();

    const uint32_t version = plugin->currentRefreshVersion();
    if (version != seenRefreshVersion) {
        seenRefreshVersion = version;
        refreshButtons.store(1);
        refreshTexts.store(1);
    }
    if (refreshTexts.exchange(0) != 0) {
        loadedProgram = program;
        // A copy from one moment: setText calls back into storeEditText, which takes the lock.
        char texts[kNumEnvelopeKinds][kEnvelopeTextSize];
        loadedStateLoads = plugin->copyEnvelopeTexts(program, texts);
        for (int k = 0; k < kNumEnvelopeKinds; ++k) {
            // Each load reports a change, which stores the same text back and recompiles.
            view_->setText(EditorControl(kVolumeEdit + k), texts[k]);
        }
    }

    if (refreshButtons.exchange(0) != 0) {
        const char* wanted = plugin->logRunning() ? kLogStopCaption : kLogStartCaption;
        char caption[16];
        view_->getText(kLogButton, caption, sizeof caption);
        if (std::strcmp(caption, wanted) != 0) {
            view_->setText(kLogButton, wanted);
            view_->invalidate(kLogButton);
        }
        for (EditorControl c : kRepaintOrder) view_->invalidate(c);
        for (int ch = 0; ch < kNumChannels; ++ch)
            view_->invalidate(EditorControl(kChannelButton1 + ch));
        plugin->updateDisplay();
    }
    showLogError(); // also failures of the log's writer: the next numbered file, a full disk
}
