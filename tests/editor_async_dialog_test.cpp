// The editor's logic with a view that cannot block (the X11 one): a save dialog that answers
// later through GUI::logFileChosen, events serviced at the start of idle, and an open that fails
// when there is no window system at all.
#include "editor/gui.h"
#include "instrument/instrument.h"
#include "tests/fake_host.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

namespace {

// Drives the editor through a view double whose save dialog returns at once, so a log starts only
// when the answer is delivered through logFileChosen. The fixture hands an AsyncView to the
// effect's editor and keeps a raw pointer to it, which lets a test switch the window system off,
// inject events into a poll and read the counters. Commands go in through the editor, and results
// are read from the effect's atomics and from the view. Idle services events only after a
// successful open, and logPath and logType must be filled in before a true answer.
class AsyncView final : public EditorView {
public:
    explicit AsyncView(GUI& gui) : gui_(gui) {}

    // The assignment is also the return value, so with windowSystem false the call fails and
    // isCreated keeps answering false.
    bool create(void*) override { return created_ = windowSystem; }
    void destroy() override { created_ = false; }
    bool isCreated() const override { return created_; }
    void setText(EditorControl c, const char* text) override
    {
        texts_[c] = text;
        // Relies on the four edit controls being consecutive in the enum. Each load is echoed as a
        // change before setText returns, so one full reload of the boxes adds 4 to loads.
        if (c >= kVolumeEdit && c <= kWaveEdit) {
            ++loads;
            gui_.command(c, kEditChanged);
        }
    }
    int getText(EditorControl c, char* buffer, int size) override
    {
        return std::snprintf(buffer, size_t(size), "%s", texts_[c].c_str());
    }
    void invalidate(EditorControl) override {}
    bool chooseLogFile(VELNOR&) override
    {
        // Counted so that a test can prove the blocking dialog was not used.
        ++modalDialogs;
        return false;
    }
    void showMessage(const char* text) override { messages.emplace_back(text); }
    bool startLogFileDialog(VELNOR&) override
    {
        // True reports a dialog that is still running; the test supplies the answer later by
        // calling logFileChosen itself.
        ++dialogs;
        return true;
    }
    void pollEvents() override
    {
        ++polls;
        if (onPoll) onPoll();
    }

    bool windowSystem = true;
    int dialogs = 0;
    int modalDialogs = 0;
    int polls = 0;
    int loads = 0;
    std::vector<std::string> messages;
    std::function<void()> onPoll;

private:
    GUI& gui_;
    bool created_ = false;
    std::string texts_[kNumEditorControls];
};

// Only its address matters, as a non-null parent; AsyncView ignores it.
int parentWindow;

struct AsyncEditorTest : ::testing::Test, EffectFixture {
    AsyncView* view = nullptr;
    AsyncEditorTest() : EffectFixture(createInstrument)
    {
        auto v = std::make_unique<AsyncView>(gui());
        // Taken before the move, after which the editor owns the view; the object itself does not
        // move, so the pointer stays good while the editor keeps it.
        view = v.get();
        gui().setView(std::move(v));
    }
    GUI& gui() { return instrumentEditor(fx()); }
};

TEST_F(AsyncEditorTest, OpenWithoutAnyWindowAnswersFalseAndStaysClosed)
{
    view->windowSystem = false;
    // Cleared first, so that a failed open which raised either flag would show.
    gui().refreshButtons.store(0);
    gui().refreshTexts.store(0);
    EXPECT_FALSE(gui().open(&parentWindow));
    EXPECT_FALSE(gui().isOpen());
    EXPECT_EQ(gui().refreshButtons.load(), 0); // nothing else changed
    EXPECT_EQ(gui().refreshTexts.load(), 0);
    gui().idle();
    EXPECT_EQ(view->polls, 0);
    // The same view is used again: a failed open must not prevent a later one.
    view->windowSystem = true;
    EXPECT_TRUE(gui().open(&parentWindow));
    EXPECT_TRUE(gui().isOpen());
}

TEST_F(AsyncEditorTest, IdleServicesEventsFirstSoTheirChangesShowInTheSameIdle)
{
    gui().open(&parentWindow);
    gui().idle();
    const int loadsBefore = view->loads;
    // Installed after the first idle, so the click arrives inside the second one. The flags it
    // raises must be seen by the reload later in that same pass.
    view->onPoll = [&] { gui().command(EditorControl(kChannelButton1 + 4), kButtonClicked); };
    gui().idle();
    EXPECT_EQ(view->polls, 2);
    EXPECT_EQ(fx().bank.selectedChannel.load(), 4);
    EXPECT_EQ(view->loads, loadsBefore + 4); // the channel's texts reloaded by this idle
    gui().close();
    gui().idle();
    EXPECT_EQ(view->polls, 2); // a closed editor services nothing
}

TEST_F(AsyncEditorTest, LogButtonLeavesTheDialogRunningAndTheAnswerStartsTheLog)
{
    const std::string path = ::testing::TempDir() + "velnor_async_dialog.bin";
    std::remove(path.c_str());
    gui().open(&parentWindow);
    gui().idle();
    gui().command(kLogButton, kButtonClicked);
    EXPECT_EQ(view->dialogs, 1);
    EXPECT_EQ(view->modalDialogs, 0); // the modal path is not taken
    EXPECT_EQ(fx().logging.load(), 0);

    // Plays the dialog's part: the path and type are in the effect before the answer arrives.
    std::snprintf(fx().logPath, sizeof fx().logPath, "%s", path.c_str());
    fx().logType = kLogTypeBinary;
    gui().logFileChosen(true);
    EXPECT_NE(fx().logging.load(), 0);
    EXPECT_TRUE(view->messages.empty());
    gui().logFileChosen(true); // a second answer does not start a second log
    // With a log running the same button stops it, which finishes the file so that it can be read
    // back.
    gui().command(kLogButton, kButtonClicked);
    EXPECT_EQ(fx().logging.load(), 0);
    std::FILE* f = std::fopen(path.c_str(), "rb");
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(std::fgetc(f), 0); // binary log: the end byte alone
    std::fclose(f);
    std::remove(path.c_str());
}

TEST_F(AsyncEditorTest, RefusedOrFailedAnswersAreToldAsNotices)
{
    gui().open(&parentWindow);
    gui().logFileChosen(false); // cancelled: nothing to tell
    EXPECT_TRUE(view->messages.empty());
    std::snprintf(fx().logError, sizeof fx().logError, "Cannot use log file name \"x\"");
    // The same false answer now means a refusal: the pending flag is what tells it from a plain
    // cancel.
    fx().logErrorPending.store(1);
    gui().logFileChosen(false);
    ASSERT_EQ(view->messages.size(), 1u);
    EXPECT_EQ(view->messages[0], "Cannot use log file name \"x\"");

    // The parent folder does not exist and opening a file does not create folders, so the log
    // cannot start. The notice comes from the answer itself, with no idle in between.
    std::snprintf(fx().logPath, sizeof fx().logPath, "%s",
                  (::testing::TempDir() + "missing-folder/x.s").c_str());
    fx().logType = kLogTypeAssembler;
    gui().logFileChosen(true);
    EXPECT_EQ(fx().logging.load(), 0);
    ASSERT_EQ(view->messages.size(), 2u);
    EXPECT_NE(view->messages[1].find("Cannot create log file"), std::string::npos);
}

} // namespace
