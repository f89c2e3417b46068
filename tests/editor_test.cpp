// The editor's logic through a recording view: what each control does, what idle reloads and
// repaints, and which program an edit box's text may reach.
#include "editor/gui.h"
#include "instrument/instrument.h"
#include "tests/factory_bank.h"
#include "tests/fake_host.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#if defined(__linux__)
#include <sys/mman.h>
#endif

namespace {

// What the view saw; outlives the view so that a destroyed editor can still be checked.
struct ViewLog {
    int creates = 0;
    int destroys = 0;
    std::vector<EditorControl> invalidated;
    std::vector<std::string> messages;
};

// A window system double: keeps each control's text, and like a native edit control reports a
// change of an edit box's text back to the editor before setText returns.
class RecordingView final : public EditorView {
public:
    RecordingView(GUI& gui, ViewLog& log) : gui_(gui), log_(log) {}

    bool create(void*) override
    {
        ++log_.creates;
        created_ = true;
        // The initial texts are written directly, not through setText, so opening sends no change
        // notification. Until the first idle the boxes hold these table texts whatever the program
        // contains.
        for (const EditorControlLayout& item : kEditorControls) texts_[item.id] = item.text;
        return true;
    }
    void destroy() override
    {
        // A destroy without a window is not counted, so destroys equals the number of windows
        // really closed even if the editor calls this twice.
        if (!created_) return;
        ++log_.destroys;
        created_ = false;
        // A marker that would show up in a program or in a comparison if a closed box were still
        // read. Reopening must go through create to replace it.
        for (std::string& t : texts_) t = "<destroyed>";
    }
    bool isCreated() const override { return created_; }
    void setText(EditorControl c, const char* text) override
    {
        texts_[c] = text;
        // The text is stored before the echo, because the editor reads the box back through
        // getText when notified. An editor that loads a program therefore receives its own loads
        // as if they were typing, and must cope with that.
        if (c >= kVolumeEdit && c <= kWaveEdit) gui_.command(c, kEditChanged);
    }
    int getText(EditorControl c, char* buffer, int size) override
    {
        // One byte is kept for the terminator: 1024 characters read into a 1024-byte buffer give
        // 1023 copied and the return value 1023.
        const int n = std::min<int>(int(texts_[c].size()), size - 1);
        std::memcpy(buffer, texts_[c].data(), size_t(n));
        buffer[n] = 0;
        return n;
    }
    void invalidate(EditorControl c) override { log_.invalidated.push_back(c); }
    bool chooseLogFile(VELNOR& effect) override
    {
        // Counted before the chooser runs, because a chooser may destroy the effect and this view
        // with it; no member may be touched after that call.
        ++dialogs;
        return chooser ? chooser(effect) : false;
    }
    void showMessage(const char* text) override
    {
        // Recorded before onMessage, which may destroy this view. The log lies outside the view,
        // so the entry can still be checked afterwards.
        log_.messages.emplace_back(text);
        if (onMessage) onMessage();
    }

    // The user types into a box: its whole new contents, then the change notification.
    void type(EditorControl edit, const std::string& contents)
    {
        // The box must change before the notification, since the editor fetches the new contents
        // with getText while handling it.
        texts_[edit] = contents;
        gui_.command(edit, kEditChanged);
    }
    const std::string& text(EditorControl c) const { return texts_[c]; }

    std::function<bool(VELNOR&)> chooser; // the save dialog's answer; unset: cancelled
    std::function<void()> onMessage;      // runs while the notice is up
    int dialogs = 0;

private:
    GUI& gui_;
    ViewLog& log_;
    bool created_ = false;
    std::string texts_[kNumEditorControls];
};

int parentWindow; // any non-null pointer stands for the host's window

struct EditorFixture : ::testing::Test, EffectFixture {
    ViewLog log;
    RecordingView* view = nullptr;

    EditorFixture() : EffectFixture(createInstrument)
    {
        auto v = std::make_unique<RecordingView>(gui(), log);
        // The editor owns the view from the next line on; this pointer is for the tests and
        // dangles once the effect or its view is gone.
        view = v.get();
        gui().setView(std::move(v));
    }
    GUI& gui() { return instrumentEditor(fx()); }
    // Brings the editor to a settled state: the first idle performs the initial load and lowers
    // both flags, and the repaints it caused are forgotten, so a test sees just the effects of its
    // own actions.
    void openAndIdle()
    {
        gui().open(&parentWindow);
        gui().idle();
        log.invalidated.clear();
    }
    void click(EditorControl c, int code = kButtonClicked) { gui().command(c, code); }
    int32_t currentProgram()
    {
        // Goes through the selected channel, so the answer follows channel clicks as well as
        // program changes.
        return fx().bank.channelProgram[fx().bank.selectedChannel.load()].load();
    }
    std::string boxes()
    {
        // Joins the four boxes in one string, for example "4/0/0/14", so that a single comparison
        // covers them all.
        return view->text(kVolumeEdit) + "/" + view->text(kArpEdit) + "/" + view->text(kPitchEdit) +
               "/" + view->text(kWaveEdit);
    }
    std::string programTexts(int p)
    {
        // Uses the same order and separators as boxes(), so what is shown and what is stored can
        // be compared directly.
        return std::string(fx().bank.volumeText[p]) + "/" + fx().bank.arpText[p] + "/" +
               fx().bank.pitchText[p] + "/" + fx().bank.waveText[p];
    }
    // One render block: the queue is applied and the programs are synced afterwards.
    void renderBlock()
    {
        // The samples are discarded; the block is rendered for what it does to the queue and the
        // programs.
        float left[64], right[64];
        float* outputs[2] = {left, right};
        fx().processReplacing(nullptr, outputs, 64);
    }
    void midiProgramChange(int channel, int program)
    {
        VstMidiEvent event{};
        event.type = kVstMidiType;
        event.byteSize = sizeof event;
        // 0xC0 is the MIDI program change status with the zero-based channel in its low four bits:
        // channel 7 gives 0xC7, which users know as channel 8. The message has a single data byte,
        // the program.
        event.midiData[0] = char(0xC0 | channel);
        event.midiData[1] = char(program);
        VstEvents list{};
        list.numEvents = 1;
        // The list holds a pointer to the event, and both live on this stack frame, so they are
        // gone by the time a later renderBlock applies the change.
        list.events[0] = reinterpret_cast<VstEvent*>(&event);
        fx().processEvents(&list);
    }
    // Until `done`, the user appends "1" to what the Volume box shows, three keystrokes between
    // idles; `trim` keeps the text short. Answers the number of keystrokes.
    int appendOnesUntil(const std::atomic<bool>& done,
                        const std::function<void(std::string&)>& trim)
    {
        int keystrokes = 0;
        while (!done.load()) {
            // One idle per round lets a due reload through, while three keystrokes without an idle
            // leave room for a program change to land between what is shown and what is typed.
            gui().idle();
            for (int k = 0; k < 3; ++k, ++keystrokes) {
                // Read afresh for each keystroke, so that after a reload the user continues from
                // the newly loaded text, not from the old one.
                std::string shown = view->text(kVolumeEdit);
                trim(shown);
                view->type(kVolumeEdit, shown + "1");
            }
        }
        return keystrokes;
    }
    // Buttons first, texts second: (1, 0) means repaint only, (1, 1) means repaint and reload the
    // boxes.
    std::pair<int, int> flags() { return {gui().buttonsRefreshDue(), gui().textsRefreshDue()}; }
    std::string tempPath(const char* name)
    {
        // The running test's name is part of the path, so tests do not share a file. It can be
        // called only while a test is running, when current_test_info is set.
        return ::testing::TempDir() + "velnor_editor_" +
               ::testing::UnitTest::GetInstance()->current_test_info()->name() + name;
    }
};

using Flags = std::pair<int, int>;

TEST_F(EditorFixture, OpenShowsInitialTextsUntilTheFirstIdleLoadsTheSelectedProgram)
{
    // Chosen before the open so that the selected program differs from the initial texts and a
    // load at the wrong moment would be visible.
    fx().bank.channelProgram[0].store(2); // "Solo"
    fx().logging.store(1);                // the caption is corrected by idle, not by open
    gui().open(&parentWindow);
    EXPECT_EQ(log.creates, 1);
    EXPECT_EQ(flags(), Flags(1, 1));
    EXPECT_EQ(boxes(), "0/0/0/0");
    EXPECT_EQ(view->text(kLogButton), "Log start");

    // Taken after the open, so that only the display update made by idle is counted.
    const int displays = host.updateDisplayCalls.load();
    gui().idle();
    EXPECT_EQ(boxes(), factoryBoxes(2));
    EXPECT_EQ(view->text(kLogButton), "Log stop");
    EXPECT_EQ(flags(), Flags(0, 0));
    EXPECT_EQ(host.updateDisplayCalls.load(), displays + 1);
    // The flag was raised by hand with no log file behind it, so it is lowered again before the
    // effect is torn down.
    fx().logging.store(0);
}

TEST_F(EditorFixture, RepaintInvalidatesButtonsAndEnvelopeLabelsInOrder)
{
    openAndIdle();
    // Two clicks switch the mode on and off again: a repaint is due although the setting ends up
    // where it began.
    click(kAcButton);
    click(kAcButton);
    log.invalidated.clear();
    gui().idle();
    std::vector<EditorControl> expected = {kStandardButton, kExpandedButton, kMultiButton,
                                           kAcButton,       kVolumeLabel,    kArpLabel,
                                           kPitchLabel,     kWaveLabel};
    // After the eight fixed controls come the channel buttons in ascending order. The comparison
    // is exact, so a missing, repeated or reordered repaint fails.
    for (int c = 0; c < kNumChannels; ++c) expected.push_back(EditorControl(kChannelButton1 + c));
    EXPECT_EQ(log.invalidated, expected); // caption unchanged: the log button is left alone
}

TEST_F(EditorFixture, LogCaptionChangeRepaintsTheLogButtonFirst)
{
    openAndIdle();
    fx().logging.store(1);
    // Setting logging directly schedules nothing, so the repaint is requested by hand; the idle
    // then finds that the caption no longer matches.
    gui().refreshButtons.store(1);
    gui().idle();
    ASSERT_FALSE(log.invalidated.empty());
    EXPECT_EQ(log.invalidated.front(), kLogButton);
    // The caption change must not make the log button repaint a second time along with the other
    // buttons.
    EXPECT_EQ(std::count(log.invalidated.begin(), log.invalidated.end(), kLogButton), 1);
    fx().logging.store(0);
}

TEST_F(EditorFixture, SelectingAChannelReloadsTheBoxesAndMovesTheOnButton)
{
    fx().bank.channelProgram[4].store(3); // channel 5 plays "Kick"
    openAndIdle();
    EXPECT_TRUE(gui().isOn(kChannelButton1));

    // Button index 4 is channel 5. The selection changes at once, while the boxes wait for the
    // next idle.
    click(EditorControl(kChannelButton1 + 4));
    EXPECT_EQ(fx().bank.selectedChannel.load(), 4);
    EXPECT_EQ(flags(), Flags(1, 1));
    gui().idle();
    EXPECT_EQ(boxes(), factoryBoxes(3));
    // Exactly one channel button may be on, so the loop also checks that the first one went off.
    for (int c = 0; c < kNumChannels; ++c)
        EXPECT_EQ(gui().isOn(EditorControl(kChannelButton1 + c)), c == 4) << "channel " << c + 1;
}

TEST_F(EditorFixture, ClickingTheSelectedChannelChangesNothing)
{
    openAndIdle();
    const int displays = host.updateDisplayCalls.load();
    // Channel 1 is selected already. No flag is raised, so the idle that follows neither repaints
    // nor tells the host to update its display.
    click(kChannelButton1);
    EXPECT_EQ(flags(), Flags(0, 0));
    gui().idle();
    EXPECT_TRUE(log.invalidated.empty());
    EXPECT_EQ(host.updateDisplayCalls.load(), displays);
}

// Which notifications act: channel buttons take all four, mode buttons only a click; the log
// button leaves the others to the default procedure.
TEST_F(EditorFixture, NotificationCodesPerControl)
{
    struct Case {
        EditorControl control;
        int code;
        // The expected return value of command: true means the editor consumed the notification,
        // false leaves it to the caller.
        bool handled;
    };
    // None of these rows may change a setting, not even the handled ones: a mode button swallows
    // focus changes and double clicks. An edit change is consumed even from a control that is no
    // edit box.
    const Case cases[] = {
        {kStandardButton, kButtonDoubleClicked, true},
        {kStandardButton, kButtonSetFocus, true},
        {kExpandedButton, kButtonKillFocus, true},
        {kAcButton, kButtonDoubleClicked, true},
        {kAcButton, kButtonSetFocus, true},
        {kMultiButton, kButtonKillFocus, true},
        {kMultiButton, kButtonDoubleClicked, true},
        {kLogButton, kButtonDoubleClicked, false},
        {kLogButton, kButtonSetFocus, false},
        {kMidiChannelLabel, kButtonClicked, false},
        {kNoControl, kButtonClicked, false},
        {kNoControl, kEditChanged, true},
        {kLogButton, kEditChanged, true},
    };
    openAndIdle();
    fx().expandedRange.store(0); // "Expanded" on a kill-focus would show as a change
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << "control " << c.control << " code " << c.code);
        EXPECT_EQ(gui().command(c.control, c.code), c.handled);
        EXPECT_EQ(fx().expandedRange.load(), 0);
        EXPECT_EQ(fx().acMode.load(), 0);
        // Channel 0 is the selected one, so its flag is the one a wrongly accepted Multi
        // notification would flip.
        EXPECT_EQ(fx().multiMode[0].load(), 0);
        EXPECT_EQ(view->dialogs, 0);
        EXPECT_EQ(flags(), Flags(0, 0));
    }

    // Every code gets a channel of its own, 1 to 4, because selecting the current channel again
    // does nothing and would hide whether the code was accepted.
    const int channelCodes[] = {kButtonClicked, kButtonDoubleClicked, kButtonSetFocus,
                                kButtonKillFocus};
    for (int i = 0; i < 4; ++i) {
        SCOPED_TRACE(::testing::Message() << "channel code " << channelCodes[i]);
        EXPECT_TRUE(gui().command(EditorControl(kChannelButton1 + 1 + i), channelCodes[i]));
        EXPECT_EQ(fx().bank.selectedChannel.load(), 1 + i);
        EXPECT_EQ(flags(), Flags(1, 1));
        // Lowers the flags, so that the (1, 1) expected in the next round can come only from that
        // round's notification.
        gui().idle();
    }
}

TEST_F(EditorFixture, RangeButtonsSetTheModeAndRepaintEvenWhenUnchanged)
{
    struct Case {
        uint8_t before;
        EditorControl button;
        uint8_t after;
    };
    // Rows one and three press the button that is on already; they expect the same repaint as the
    // rows that change the mode.
    const Case cases[] = {{0, kStandardButton, 0},
                          {1, kStandardButton, 0},
                          {1, kExpandedButton, 1},
                          {0, kExpandedButton, 1}};
    openAndIdle();
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << "button " << c.button << " from " << int(c.before));
        // Stored directly, which raises no flag, so the flags checked below come from the click
        // alone.
        fx().expandedRange.store(c.before);
        log.invalidated.clear();
        click(c.button);
        EXPECT_EQ(fx().expandedRange.load(), c.after);
        EXPECT_EQ(flags(), Flags(1, 0));
        gui().idle();
        // Eight fixed controls and 16 channel buttons. The log button is not among them, as its
        // caption did not change.
        EXPECT_EQ(log.invalidated.size(), 24u);
        EXPECT_EQ(gui().isOn(kStandardButton), c.after == 0);
        EXPECT_EQ(gui().isOn(kExpandedButton), c.after == 1);
    }
}

TEST_F(EditorFixture, AcAndMultiToggle)
{
    openAndIdle();
    click(kAcButton);
    EXPECT_EQ(fx().acMode.load(), 1);
    // The on state is read from the effect, so it is right immediately, before any idle repaints
    // the button.
    EXPECT_TRUE(gui().isOn(kAcButton));
    EXPECT_EQ(flags(), Flags(1, 0));
    click(kAcButton);
    EXPECT_EQ(fx().acMode.load(), 0);
    EXPECT_FALSE(gui().isOn(kAcButton));

    click(EditorControl(kChannelButton1 + 2));
    gui().idle();
    click(kMultiButton);
    // The flag is kept per channel: the toggle must reach channel index 2 and leave the others at
    // 0.
    for (int c = 0; c < kNumChannels; ++c) EXPECT_EQ(fx().multiMode[c].load(), c == 2) << c;
    EXPECT_TRUE(gui().isOn(kMultiButton));
    click(EditorControl(kChannelButton1 + 3));
    EXPECT_FALSE(gui().isOn(kMultiButton)); // shows the newly selected channel's flag
    // Back on the channel whose flag is still 1, so this click must clear it, not set another one.
    click(EditorControl(kChannelButton1 + 2));
    click(kMultiButton);
    EXPECT_EQ(fx().multiMode[2].load(), 0);
}

TEST_F(EditorFixture, TypingStoresIntoTheProgramAndRecompiles)
{
    openAndIdle();
    view->type(kArpEdit, "0 12 7");
    EXPECT_STREQ(fx().bank.arpText[0], "0 12 7");
    // "0 12 7" holds three values, so the compiled envelope has length 3. It is ready when the
    // keystroke returns, without a block or an idle.
    EXPECT_EQ(fx().bank.envelopes[0][kArp].read().length, 3);
    // Typing asks for a repaint, as a label colour may change, but not for a reload, which would
    // rewrite the box under the user's hands.
    EXPECT_EQ(flags(), Flags(1, 0));
    EXPECT_STREQ(fx().bank.arpText[1], "0"); // another program using the same text is untouched
}

TEST_F(EditorFixture, FailingTextHighlightsOnlyItsLabel)
{
    openAndIdle();
    // The first and last labels belong to no envelope and must stay plain whatever is typed; the
    // loops below check them together with the others.
    const EditorControl labels[] = {kMidiChannelLabel, kVolumeLabel, kArpLabel,
                                    kPitchLabel,       kWaveLabel,   kRangeLabel};
    for (EditorControl l : labels) EXPECT_FALSE(gui().labelHighlighted(l)) << l;

    view->type(kPitchEdit, "0 | 1 |"); // a second loop point
    EXPECT_TRUE(fx().bank.envelopeError(0, kPitch));
    EXPECT_STREQ(fx().bank.pitchText[0], "0 | 1 |"); // stored all the same
    for (EditorControl l : labels) EXPECT_EQ(gui().labelHighlighted(l), l == kPitchLabel) << l;
    gui().idle();
    // Searched for, not compared by position, since the repaint order has its own test.
    EXPECT_NE(std::find(log.invalidated.begin(), log.invalidated.end(), kPitchLabel),
              log.invalidated.end());

    // With one loop point left the text compiles again, and the highlight goes without waiting for
    // an idle.
    view->type(kPitchEdit, "0 | 1");
    EXPECT_FALSE(gui().labelHighlighted(kPitchLabel));

    // The colour follows the selected channel's program, not the program last edited.
    view->type(kWaveEdit, "");
    EXPECT_TRUE(gui().labelHighlighted(kWaveLabel));
    // Channel 2 gets a program whose Wave text was not touched, so selecting it must drop the
    // highlight at once.
    fx().bank.channelProgram[1].store(5);
    click(EditorControl(kChannelButton1 + 1));
    EXPECT_FALSE(gui().labelHighlighted(kWaveLabel));
}

TEST_F(EditorFixture, ABoxOf1024CharactersStoresTheFirst1023)
{
    openAndIdle();
    std::string longText;
    while (longText.size() < 1024) longText += "1 ";
    // The loop adds two characters a round, so 512 rounds make exactly 1024, the last one a space.
    longText.resize(1024);
    view->type(kVolumeEdit, longText);
    // 1023 characters and the terminator fill 1024 bytes, so just the final space is lost.
    EXPECT_EQ(std::strlen(fx().bank.volumeText[0]), 1023u);
    EXPECT_EQ(std::string(fx().bank.volumeText[0]), longText.substr(0, 1023));
}

TEST_F(EditorFixture, ProgramChangeFromTheHostReloadsAfterTheNextBlockAndIdle)
{
    openAndIdle();
    fx().setProgram(4); // "Snare" on the selected channel
    // No block has run since the change, so no flag is up and this idle must leave the boxes
    // alone.
    gui().idle();
    EXPECT_EQ(boxes(), factoryBoxes(0)); // nothing pending yet
    renderBlock();
    EXPECT_EQ(flags(), Flags(1, 1));
    gui().idle();
    EXPECT_EQ(boxes(), factoryBoxes(4));
    // Loading the boxes echoes every text back as an edit change. The stored texts must come out
    // of that unchanged.
    EXPECT_EQ(programTexts(4), factoryBoxes(4));
}

TEST_F(EditorFixture, MidiProgramChangeReloadsAfterTheNextBlockAndIdle)
{
    openAndIdle();
    midiProgramChange(0, 5); // "Short arp"
    renderBlock();
    // An assertion, not an expectation: if the block did not apply the queued change, the
    // comparison of the boxes would mean nothing.
    ASSERT_EQ(currentProgram(), 5);
    gui().idle();
    EXPECT_EQ(boxes(), factoryBoxes(5));

    // On another channel: the same texts again, and the bank recompiled with them.
    midiProgramChange(7, 6);
    renderBlock();
    // Channel 8 is not the selected one, yet its change raises both flags. The reload then writes
    // the same program 5 into the boxes.
    EXPECT_EQ(flags(), Flags(1, 1));
    gui().idle();
    EXPECT_EQ(boxes(), factoryBoxes(5));
}

TEST_F(EditorFixture, KeystrokeAfterAProgramChangeNeverReachesTheNewProgram)
{
    openAndIdle(); // the boxes hold program 0
    const std::string before0 = programTexts(0), before3 = programTexts(3);
    fx().setProgram(3); // lands while the boxes still show program 0
    // Neither a block nor an idle has run since setProgram, so the boxes still hold program 0
    // while the channel already names program 3. The keystroke belongs to neither: it is dropped
    // and a reload is requested.
    view->type(kVolumeEdit, "4 9");
    EXPECT_EQ(programTexts(3), before3);
    EXPECT_EQ(programTexts(0), before0);
    EXPECT_EQ(flags(), Flags(1, 1)); // reload instead
    gui().idle();
    EXPECT_EQ(boxes(), before3);
    // After the reload, boxes and program agree again, so the very same keystroke is now stored.
    view->type(kVolumeEdit, "4 9");
    EXPECT_STREQ(fx().bank.volumeText[3], "4 9");
}

TEST_F(EditorFixture, KeystrokeAfterAChannelSwitchWaitsForTheReload)
{
    fx().bank.channelProgram[1].store(6);
    openAndIdle();
    // The click selects program 6 without an idle, so the boxes still come from program 0. Both
    // programs are checked below, as the text must not land in either.
    click(EditorControl(kChannelButton1 + 1));
    view->type(kArpEdit, "5"); // the box still shows channel 1's program
    EXPECT_STREQ(fx().bank.arpText[6], "0");
    EXPECT_STREQ(fx().bank.arpText[0], "0");
}

// A host loads a state (same channel programs) while the boxes still show the texts from before:
// a keystroke there must not write the old text over the loaded one.
TEST_F(EditorFixture, KeystrokeAfterAStateLoadNeverOverwritesTheLoadedText)
{
    // Written straight into the bank to give the saved state a text of its own, which the editor
    // has not seen.
    std::snprintf(fx().bank.volumeText[0], kEnvelopeTextSize, "8*3 0");
    void* data = nullptr;
    const int32_t size = fx().getChunk(&data, false);
    // Copied out before the bank changes, as the pointer getChunk hands out is not the test's own
    // buffer.
    const std::vector<unsigned char> state(static_cast<unsigned char*>(data),
                                           static_cast<unsigned char*>(data) + size);
    // The boxes must load something other than what the state holds, otherwise an overwrite could
    // not be told from the loaded text.
    std::snprintf(fx().bank.volumeText[0], kEnvelopeTextSize, "4");
    openAndIdle();
    // The channel has program 0 before and after the load, so comparing program numbers cannot
    // reveal that the boxes are stale; the load itself has to make the editor refuse the
    // keystroke.
    fx().setChunk(const_cast<unsigned char*>(state.data()), size, false);
    view->type(kVolumeEdit, "4 9");
    EXPECT_STREQ(fx().bank.volumeText[0], "8*3 0");
    EXPECT_EQ(flags(), Flags(1, 1)); // reload instead
    gui().idle();
    EXPECT_EQ(view->text(kVolumeEdit), "8*3 0");
    // Shows that the refusal ends with the reload: editing goes on from the loaded text.
    view->type(kVolumeEdit, "8*3 0 9");
    EXPECT_STREQ(fx().bank.volumeText[0], "8*3 0 9");
}

TEST_F(EditorFixture, PendingReloadSurvivesModeButtonsAndTyping)
{
    openAndIdle();
    // Stored without any command to the editor; it is the next block that notices the difference
    // and raises the flags.
    fx().bank.channelProgram[9].store(2); // another channel: same boxes, but a reload is due
    renderBlock();
    ASSERT_EQ(flags(), Flags(1, 1));
    // The click and the keystroke both ask for a repaint alone. Neither may lower the text flag
    // that is already up.
    click(kAcButton);
    view->type(kWaveEdit, "14");
    EXPECT_TRUE(gui().textsRefreshDue());
    gui().idle();
    // The 14 survives the reload because it was stored in program 0: the boxes still matched that
    // program when it was typed.
    EXPECT_EQ(boxes(), "4/0/0/14");
}

// The audio thread changes the selected channel's program between blocks while the user keeps
// appending to what the Volume box shows and the host idles. A program may only ever receive
// its own text with characters appended, never another program's; and once the changes stop,
// one block and one idle show the program that the channel has.
TEST_F(EditorFixture, TypingWhileTheAudioThreadChangesProgramsStaysConsistent)
{
    openAndIdle();
    // Program 5 is never chosen in this test, so any change to it would be a stray write.
    const std::string untouched = programTexts(5);
    std::atomic<bool> done{false};
    std::thread audio([&] {
        for (int i = 0; i < 2000; ++i) {
            // Even rounds choose program 4 and odd rounds 3, so every block switches the channel
            // to a different program.
            midiProgramChange(0, i % 2 ? 3 : 4);
            renderBlock();
            std::this_thread::yield();
        }
        done.store(true);
    });
    const int keystrokes = appendOnesUntil(done, [](std::string& shown) {
        // Cuts from the end and leaves at least 101 characters, so the short preset text at the
        // front survives: 901 becomes 101. The checks below depend on that beginning.
        if (shown.size() > 900) shown.resize(shown.size() - 800); // keep within the box
    });
    audio.join();
    // With the audio thread gone, this block brings over its last change and the idle loads it;
    // without both, the boxes could still show the program before.
    renderBlock();
    gui().idle();

    // If the audio thread had finished before the first keystroke, the checks below would pass
    // without having tested anything.
    EXPECT_GT(keystrokes, 0);
    const int32_t p = currentProgram();
    EXPECT_TRUE(p == 3 || p == 4) << p;
    EXPECT_EQ(boxes(), programTexts(p));
    EXPECT_EQ(programTexts(5), untouched);
    // Program 0 is included because the boxes start with it, so early keystrokes may have reached
    // it.
    for (const int q : {0, 3, 4}) {
        const std::string preset = factoryPreset(q).texts[kVolume];
        const std::string v = fx().bank.volumeText[q];
        // A text must begin with its own preset and continue with nothing but ones. For the preset
        // "4", "411" passes and "611" fails; not finding any other character is the good outcome.
        EXPECT_EQ(v.compare(0, preset.size(), preset), 0) << "program " << q << ": " << v;
        EXPECT_EQ(v.find_first_not_of('1', preset.size()), std::string::npos)
            << "program " << q << ": " << v;
    }
}

// A host saves and loads the state on its own thread while the user types and the audio thread
// renders (ThreadSanitizer checks the pairs). Every saved Volume text of program 0 is whole: one
// of the two loaded texts with the user's keystrokes appended.
TEST_F(EditorFixture, TypingWhileTheHostSavesAndLoadsTheStateStaysWhole)
{
    // Goes through the dispatcher, the entry a host uses, so the whole path of a save or load
    // takes part in the race.
    AEffect* e = fx().getAeffect();
    auto saveWithVolume = [&](const char* volume) {
        std::snprintf(fx().bank.volumeText[0], kEnvelopeTextSize, "%s", volume);
        void* data = nullptr;
        const intptr_t size = e->dispatcher(e, effGetChunk, 0, 0, &data, 0.0f);
        const auto* bytes = static_cast<const unsigned char*>(data);
        return std::vector<unsigned char>(bytes, bytes + size);
    };
    // Neither text contains a "1". The trimming and the final check both rely on this to tell the
    // loaded part from the typed part.
    const std::string loadedTexts[] = {"4 4 2", "8*3 0"};
    const std::vector<unsigned char> states[] = {saveWithVolume(loadedTexts[0].c_str()),
                                                 saveWithVolume(loadedTexts[1].c_str())};
    // Building the states left the second text in the bank; loading the first state makes the
    // starting point definite before the boxes are filled.
    e->dispatcher(e, effSetChunk, 0, intptr_t(states[0].size()),
                  const_cast<unsigned char*>(states[0].data()), 0.0f);
    openAndIdle();

    std::atomic<bool> hostDone{false};
    std::vector<std::vector<unsigned char>> saved;
    std::thread audio([&] {
        for (int block = 0; !hostDone.load(); ++block) {
            if (block % 8 == 0) {
                VstMidiEvent note{};
                note.type = kVstMidiType;
                note.byteSize = sizeof note;
                // Sent at every eighth block: 0, 16 and 32 are note offs, 8, 24 and 40 note ons.
                // The key cycles with the block number, so block 8 starts 56, block 24 starts 48
                // and block 40 starts 64.
                note.midiData[0] = char(block % 16 ? 0x90 : 0x80);
                note.midiData[1] = char(48 + block % 24);
                note.midiData[2] = 100;
                VstEvents list{};
                list.numEvents = 1;
                list.events[0] = reinterpret_cast<VstEvent*>(&note);
                fx().processEvents(&list);
            }
            renderBlock();
        }
    });
    std::thread chunks([&] {
        for (int round = 0; round < 200; ++round) {
            const std::vector<unsigned char>& given = states[round % 2];
            // Load and save follow each other on one thread, as from a host. The user's keystrokes
            // and the audio blocks may fall between the two.
            e->dispatcher(e, effSetChunk, 0, intptr_t(given.size()),
                          const_cast<unsigned char*>(given.data()), 0.0f);
            void* data = nullptr;
            const intptr_t size = e->dispatcher(e, effGetChunk, 0, 0, &data, 0.0f);
            const auto* bytes = static_cast<const unsigned char*>(data);
            if (round % 10 == 0) saved.emplace_back(bytes, bytes + size);
            std::this_thread::yield();
        }
        // Ends both the audio loop and the typing loop, so it must come after the last round.
        hostDone.store(true);
    });
    const int keystrokes = appendOnesUntil(hostDone, [](std::string& shown) {
        // The first "1" is where the typing begins: "4 4 2" followed by ones is cut back to "4 4
        // 2". A text longer than 40 characters must contain one, since both loaded texts are far
        // shorter.
        if (shown.size() > 40) shown.resize(shown.find('1')); // back to the loaded text
    });
    chunks.join();
    audio.join();

    EXPECT_GT(keystrokes, 0);
    ASSERT_FALSE(saved.empty());
    // A separate effect decodes the saved states, so the live bank stays as the race left it for
    // the last comparison.
    auto reader = std::make_unique<VELNOR>(&FakeHost::callback);
    for (const std::vector<unsigned char>& state : saved) {
        reader->readStateChunk(state.data(), int32_t(state.size()));
        const std::string v = reader->bank.volumeText[0];
        const bool whole = std::any_of(
            std::begin(loadedTexts), std::end(loadedTexts), [&](const std::string& loaded) {
                // A text cut short fails the first test, because its beginning cannot equal the
                // whole loaded text; a mixture of two texts fails one of the two.
                return v.compare(0, loaded.size(), loaded) == 0 &&
                       v.find_first_not_of('1', loaded.size()) == std::string::npos;
            });
        EXPECT_TRUE(whole) << v;
    }
    // All threads are joined; one block and one idle settle whatever change was still on its way.
    renderBlock();
    gui().idle();
    EXPECT_EQ(boxes(), programTexts(currentProgram()));
}

TEST_F(EditorFixture, IdleWhileClosedDoesNothingAndKeepsTheFlags)
{
    openAndIdle();
    gui().close();
    EXPECT_EQ(log.destroys, 1);
    fx().setProgram(2);
    // The block raises the flags whether or not a window is open.
    renderBlock();
    const int displays = host.updateDisplayCalls.load();
    gui().idle();
    // A closed editor must not use up the flags, and it must not ask the host for a display update
    // either.
    EXPECT_EQ(flags(), Flags(1, 1));
    EXPECT_EQ(host.updateDisplayCalls.load(), displays);
    // The closed boxes hold marker texts by now; none of them may have been written into the newly
    // chosen program.
    EXPECT_STREQ(fx().bank.volumeText[2], "6");
}

TEST_F(EditorFixture, ReopeningBuildsFreshControlsAndReloads)
{
    fx().bank.channelProgram[0].store(1);
    openAndIdle();
    view->type(kVolumeEdit, "3");
    gui().close();
    gui().open(&parentWindow);
    EXPECT_EQ(log.creates, 2);
    // The typed 3 is not shown yet: the new controls start from the layout table, not from what
    // the old ones held.
    EXPECT_EQ(boxes(), "0/0/0/0");
    EXPECT_EQ(flags(), Flags(1, 1));
    gui().idle();
    // The 3 comes back from the program, where typing had stored it, and 15 is that program's own
    // Wave text.
    EXPECT_EQ(boxes(), "3/0/0/15");

    ERect* r = nullptr;
    EXPECT_TRUE(gui().getRect(&r));
    EXPECT_EQ(r->top, 0);
    EXPECT_EQ(r->left, 0);
    // With top and left at 0, bottom and right are the height and width of the editor.
    EXPECT_EQ(r->bottom, 215);
    EXPECT_EQ(r->right, 595);
}

TEST_F(EditorFixture, EffectDestroyedWithTheEditorOpenClosesItFirst)
{
    openAndIdle();
    effect.reset();
    // Checked through the log, since the view pointer dangles once the effect has taken the editor
    // and its view along.
    EXPECT_EQ(log.destroys, 1);
}

TEST_F(EditorFixture, LogButtonCancelledDialogChangesNothing)
{
    openAndIdle();
    click(kLogButton);
    EXPECT_EQ(view->dialogs, 1);
    EXPECT_EQ(fx().logging.load(), 0);
    EXPECT_EQ(flags(), Flags(0, 0));
    // A block and an idle give a wrongly started log the chance to show in the caption.
    renderBlock();
    gui().idle();
    EXPECT_EQ(view->text(kLogButton), "Log start");
}

TEST_F(EditorFixture, LogButtonStartsAndStopsALogAndTheCaptionFollowsLazily)
{
    const std::string path = tempPath(".bin");
    std::remove(path.c_str());
    // The parameter hides the fixture's fx() inside the lambda: the path and type are written to
    // the effect the editor passed in.
    view->chooser = [&](VELNOR& fx) {
        std::snprintf(fx.logPath, sizeof fx.logPath, "%s", path.c_str());
        fx.logType = kLogTypeBinary;
        return true;
    };
    openAndIdle();
    click(kLogButton);
    ASSERT_EQ(fx().logging.load(), 1);
    EXPECT_EQ(flags(), Flags(0, 0)); // the log command writes no refresh flag
    gui().idle();
    EXPECT_EQ(view->text(kLogButton), "Log start");
    // The caption is compared only when a repaint is due, and it is the block that notices the
    // changed log state and raises the flag.
    renderBlock();
    gui().idle();
    EXPECT_EQ(view->text(kLogButton), "Log stop");

    click(kLogButton);
    EXPECT_EQ(view->dialogs, 1); // stopping asks nothing
    EXPECT_EQ(fx().logging.load(), 0);
    renderBlock();
    gui().idle();
    EXPECT_EQ(view->text(kLogButton), "Log start");

    std::FILE* f = std::fopen(path.c_str(), "rb");
    ASSERT_NE(f, nullptr);
    std::vector<unsigned char> bytes(64);
    // Shrinks the buffer to what was read, so that back() is the last byte of the file. That holds
    // only while the whole log fits into 64 bytes.
    bytes.resize(std::fread(bytes.data(), 1, bytes.size(), f));
    std::fclose(f);
    EXPECT_FALSE(bytes.empty());
    EXPECT_EQ(bytes.back(), 0x00); // the end element: the file was finished
    std::remove(path.c_str());
    EXPECT_TRUE(log.messages.empty());
}

TEST_F(EditorFixture, LogThatStartedDuringTheDialogIsNotStartedTwice)
{
    const std::string path = tempPath(".s");
    view->chooser = [&](VELNOR& fx) {
        std::snprintf(fx.logPath, sizeof fx.logPath, "%s", path.c_str());
        fx.logType = kLogTypeAssembler;
        // The dialog still answers true, so the editor has to look at logging again after the
        // dialog closes and not rely on its state at the click.
        fx.logging.store(1); // as if a log was running by the time the dialog closed
        return true;
    };
    openAndIdle();
    click(kLogButton);
    // Starting a log would have opened a file, so a null pointer here shows that the answer was
    // ignored.
    EXPECT_EQ(fx().logFile, nullptr); // startLog was not called
    fx().logging.store(0);
}

TEST_F(EditorFixture, LogFileThatCannotBeCreatedIsToldToTheUser)
{
    // The folders in this path do not exist and opening a file does not create them, so starting
    // the log must fail.
    const std::string path = tempPath("/no/such/folder/x.h");
    view->chooser = [&](VELNOR& fx) {
        std::snprintf(fx.logPath, sizeof fx.logPath, "%s", path.c_str());
        fx.logType = kLogTypeCHeader;
        return true;
    };
    openAndIdle();
    click(kLogButton);
    EXPECT_EQ(fx().logging.load(), 0);
    // The notice is shown while the click is being handled. The idle afterwards must not repeat
    // it, so the pending error has to be used up by then.
    ASSERT_EQ(log.messages.size(), 1u);
    EXPECT_NE(log.messages[0].find("no/such/folder"), std::string::npos) << log.messages[0];
    gui().idle();
    EXPECT_EQ(log.messages.size(), 1u); // told once
}

TEST_F(EditorFixture, RefusedLogFileNameIsToldWhenTheDialogCloses)
{
    view->chooser = [&](VELNOR& fx) {
        // The answer is false, as for a cancel, but an error is pending, and that makes the editor
        // speak up.
        fx.reportLogError("name too long", true);
        return false;
    };
    openAndIdle();
    click(kLogButton);
    EXPECT_EQ(fx().logging.load(), 0);
    EXPECT_EQ(log.messages, std::vector<std::string>{"name too long"});
}

// A host may close the effect from inside the modal loop of the save dialog or of the notice;
// the editor must then return without touching the effect or itself (AddressSanitizer checks).
TEST_F(EditorFixture, HostClosingTheEffectInsideTheDialogOrTheNoticeLeavesItUntouched)
{
    // The first two close the effect while the dialog is up and differ in the answer given
    // afterwards; the third closes it while the message about the failed log is shown.
    enum class Close { inCancelledDialog, inAnsweredDialog, inNotice };
    for (Close when : {Close::inCancelledDialog, Close::inAnsweredDialog, Close::inNotice}) {
        SCOPED_TRACE(int(when));
        // Each round destroys its effect, so the next one needs a new one. The fixture's view
        // pointer is stale from here on, which is why the round uses its own reference.
        effect.reset(createInstrument(&FakeHost::callback));
        // Declared in the round but read after the effect is gone: the counts must not live in the
        // view.
        ViewLog seen;
        auto v = std::make_unique<RecordingView>(gui(), seen);
        RecordingView& closing = *v;
        gui().setView(std::move(v));
        // A pending notice: a cancelled dialog would tell it next.
        fx().reportLogError("pending", true);
        const std::string unwritable = tempPath("/no/such/folder/x.s");
        closing.chooser = [this, when, &closing, &unwritable](VELNOR& fx) {
            if (when == Close::inNotice) {
                std::snprintf(fx.logPath, sizeof fx.logPath, "%s", unwritable.c_str());
                fx.logType = kLogTypeAssembler;
                // Drops the notice set up above, so that the one message counted at the end is the
                // failure to create the log file.
                fx.logErrorPending.store(0);
                closing.onMessage = [this] { effect.reset(); };
                return true;
            }
            const bool answered = when == Close::inAnsweredDialog; // the closure dies below
            effect.reset();
            return answered;
        };
        gui().open(&parentWindow);
        // When this call returns, the editor it was made on no longer exists, so nothing after the
        // dialog or the notice may read its members.
        gui().command(kLogButton, kButtonClicked);
        EXPECT_EQ(effect, nullptr);
        EXPECT_EQ(seen.destroys, 1); // the editor's window went with the effect
        // In the two dialog cases the pending notice must stay untold, as there is no window or
        // effect left to tell it for.
        EXPECT_EQ(seen.messages.size(), when == Close::inNotice ? 1u : 0u);
    }
}

TEST(EditorClassName, EveryLiveEditorHasItsOwnName)
{
    FakeHost host;
    // There is no fixture here, so the host is installed by hand before the first effect is
    // created. The inner scope destroys both effects before it is taken away again.
    FakeHost::current() = &host;
    {
        std::unique_ptr<VELNOR> a(createInstrument(&FakeHost::callback));
        std::unique_ptr<VELNOR> b(createInstrument(&FakeHost::callback));
        const GUI& editorA = instrumentEditor(*a);
        const GUI& editorB = instrumentEditor(*b);
        for (const char* name : {editorA.className, editorB.className}) {
            // Five letters and eight hexadecimal digits make 13 characters.
            ASSERT_EQ(std::strlen(name), 13u) << name;
            EXPECT_EQ(std::string(name, 5), "KORAV");
            EXPECT_EQ(std::strspn(name + 5, "0123456789abcdef"), 8u) << name;
        }
        char expected[32];
        // The digits are the low 32 bits of the editor's address, padded with zeros: an editor at
        // 0x7f0012345678 would be called KORAV12345678.
        std::snprintf(expected, sizeof expected, "KORAV%08x",
                      unsigned(reinterpret_cast<uintptr_t>(&editorA) & 0xffffffffu));
        EXPECT_STREQ(editorA.className, expected);
        EXPECT_STRNE(editorA.className, editorB.className);
    }
    FakeHost::current() = nullptr;
}

#if defined(__linux__)
// Two editors whose addresses share their low 32 bits must still get two window classes, and a
// name is free again once its editor is gone.
TEST(EditorClassName, AddressesEqualInTheirLow32BitsGetDistinctNames)
{
    // Supplies the effect that the hand-placed editors are constructed with; its own editor is not
    // the one under test.
    EffectFixture owner;
    // Rounds up to whole pages of 4096 bytes: a size of 5000 becomes 8192.
    const size_t size = (sizeof(GUI) + 4095) & ~size_t(4095);
    void* regions[2] = {};
    // Tries up to 16 bases, 64 GiB apart, since some of these addresses may already be in use.
    for (uintptr_t base = uintptr_t(0x7e0000000000); base < uintptr_t(0x7f0000000000);
         base += uintptr_t(1) << 36) {
        // The flag makes mmap fail when the range is occupied, where plain MAP_FIXED would replace
        // the mapping that is there.
        void* first = mmap(reinterpret_cast<void*>(base), size, PROT_READ | PROT_WRITE,
                           MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED_NOREPLACE, -1, 0);
        if (first == MAP_FAILED) continue;
        void* second =
            mmap(reinterpret_cast<void*>(base + (uintptr_t(1) << 32)), size, PROT_READ | PROT_WRITE,
                 MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED_NOREPLACE, -1, 0);
        // A kernel that does not know the flag takes the address as a mere hint, so the distance
        // is checked too. Exactly 4 GiB apart means equal low 32 bits.
        if (second != MAP_FAILED && second == reinterpret_cast<char*>(first) + (1ull << 32)) {
            regions[0] = first;
            regions[1] = second;
            break;
        }
        // A pair that did not work out is released before the next base is tried.
        munmap(first, size);
        if (second != MAP_FAILED) munmap(second, size);
    }
    // Without such a pair the collision cannot be produced, so the test is skipped, not failed.
    if (!regions[0]) GTEST_SKIP() << "no two mappings 4 GiB apart";

    // Placement new puts the editors at the chosen addresses. They must be ended by explicit
    // destructor calls, as delete would hand the mapped memory to the heap.
    GUI* a = new (regions[0]) GUI(owner.effect.get());
    GUI* b = new (regions[1]) GUI(owner.effect.get());
    EXPECT_STRNE(a->className, b->className);
    // Copied, because the object holding the name is destroyed next and its memory used again.
    const std::string nameOfA = a->className;
    a->~GUI();
    // Built at the first address while the second editor still lives. It gets the first name back
    // only if the destructor gave it up.
    GUI* c = new (regions[0]) GUI(owner.effect.get());
    EXPECT_EQ(c->className, nameOfA);
    c->~GUI();
    b->~GUI();
    // The memory goes last, after the editors in it have been destroyed.
    munmap(regions[0], size);
    munmap(regions[1], size);
}
#endif

} // namespace
