/*
 * Checks how a file dialog or a yes/no question is run as a separate program, with small shell
 * scripts named zenity and kdialog in place of the real ones. The fixture keeps the scripts in a
 * temporary folder made anew for each test. A dialog begun with start() is answered through poll()
 * with a path, one begun with ask() through pollAnswer() with a yes or no. Scripts can record
 * their arguments in a file in that folder, which is read after the dialog has ended, when it is
 * complete.
 */
#include "editor/x11/log_dialog.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

class LogDialogTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // mkdtemp overwrites the six X in place, so this must be a writable array and not a
        // pointer to a literal.
        char folder[] = "/tmp/velnor-dialog-XXXXXX";
        ASSERT_NE(mkdtemp(folder), nullptr);
        dir_ = folder;
    }
    void TearDown() override { std::system(("rm -rf '" + dir_ + "'").c_str()); }

    // Writes an executable script and returns its full path. A second call with the same name
    // overwrites the script, which lets loops swap the body between dialogs.
    std::string program(const std::string& name, const std::string& body)
    {
        // Each name gets a folder of its own, so a test can build a search path that holds one
        // program without the other, or both in a chosen order.
        const std::string folder = dir_ + "/" + name + "-bin";
        mkdir(folder.c_str(), 0755);
        std::string path = folder + "/" + name;
        // The temporary stream is flushed and closed at the end of this statement, so the script
        // is complete before it is started.
        std::ofstream(path) << "#!/bin/sh\n" << body << "\n";
        // A file made by ofstream has no execute permission; without this the script could not be
        // started.
        chmod(path.c_str(), 0755);
        return path;
    }

    // Polls as the editor's idle does; the answer and whether the dialog ended in time.
    bool waitFor(LogDialog& dialog, std::string& chosen)
    {
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (std::chrono::steady_clock::now() < end) {
            if (dialog.poll(chosen)) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        // Time ran out: ten seconds bound a dialog that never ends, so the test fails instead of
        // hanging.
        return false;
    }

    bool waitForAnswer(LogDialog& dialog, bool& yes)
    {
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (std::chrono::steady_clock::now() < end) {
            if (dialog.pollAnswer(yes)) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return false;
    }

    std::string readArgs() const
    {
        std::ifstream in(dir_ + "/args");
        return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    }
    // Builds a script body that writes each argument in brackets on its own line and then runs the
    // given command. The brackets show where an argument begins and ends even if it holds spaces
    // or line breaks.
    std::string recordingArgs(const std::string& then) const
    {
        // The raw string ends with an opening single quote, which is closed after the file name.
        return R"(for a in "$@"; do printf '[%s]\n' "$a"; done > ')" + dir_ + "/args'\n" + then;
    }

    std::string dir_;
};

TEST_F(LogDialogTest, FindsZenityBeforeKdialogAndNothingOnAnEmptyPath)
{
    const std::string kdialog = program("kdialog", "exit 0");
    const std::string zenity = program("zenity", "exit 0");
    const std::string kFolder = dir_ + "/kdialog-bin";
    const std::string zFolder = dir_ + "/zenity-bin";
    // The kdialog folder comes first here and zenity is still found, so the program's name decides
    // before the folder order does.
    EXPECT_EQ(LogDialog::findProgram((kFolder + ":" + zFolder).c_str()), zenity);
    EXPECT_EQ(LogDialog::findProgram(("/nonexistent:" + kFolder).c_str()), kdialog);
    EXPECT_EQ(LogDialog::findProgram("/nonexistent"), "");
    EXPECT_EQ(LogDialog::findProgram(nullptr), "");
}

TEST_F(LogDialogTest, ArgumentsReachTheProgramUnchangedWithoutAShell)
{
    // A previous path with shell syntax in it must arrive as one argument, never run.
    const std::string args = dir_ + "/args";
    const std::string p =
        program("zenity", R"(for a in "$@"; do printf '[%s]\n' "$a"; done > ')" + args +
                              "'\n"
                              "echo /tmp/chosen.s");
    LogDialog dialog;
    // If a shell parsed this path, the space would split it, the semicolon would begin a touch
    // command and $(id) would be replaced by output.
    const std::string previous = "/tmp/a b; touch " + dir_ + "/pwned $(id)";
    ASSERT_TRUE(dialog.start(p, previous.c_str(), 0));
    EXPECT_TRUE(dialog.running());
    std::string chosen;
    ASSERT_TRUE(waitFor(dialog, chosen));
    EXPECT_EQ(chosen, "/tmp/chosen.s");
    EXPECT_FALSE(dialog.running());
    std::ifstream in(args);
    // The extra parentheses around the first iterator keep this from being parsed as a function
    // declaration.
    const std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_NE(all.find("[--filename=" + previous + "]"), std::string::npos) << all;
    EXPECT_NE(all.find("[--file-filter=ASM file | *.s]"), std::string::npos) << all;
    EXPECT_NE(all.find("[--title=Save RIR log file]"), std::string::npos) << all;
    // A nonzero result means that the file does not exist, so the touch inside the path was not
    // executed.
    EXPECT_NE(access((dir_ + "/pwned").c_str(), F_OK), 0);
}

TEST_F(LogDialogTest, KdialogGetsItsOwnArguments)
{
    const std::string args = dir_ + "/args";
    const std::string p = program("kdialog", R"(for a in "$@"; do printf '[%s]\n' "$a"; done > ')" +
                                                 args + "'\necho /x.h");
    LogDialog dialog;
    ASSERT_TRUE(dialog.start(p, "", 77));
    std::string chosen;
    ASSERT_TRUE(waitFor(dialog, chosen));
    EXPECT_EQ(chosen, "/x.h");
    std::ifstream in(args);
    const std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // With no previous path the start folder is the dot. Both filters travel in one argument,
    // separated by a line break, so the second has no bracket of its own.
    EXPECT_NE(all.find("[--getsavefilename]\n[.]\n[*.s|ASM file\n*.h|C header\n"),
              std::string::npos)
        << all;
    EXPECT_NE(all.find("[--attach]\n[77]"), std::string::npos) << all;
}

TEST_F(LogDialogTest, CancelOrFailureAnswersAnEmptyPath)
{
    // In turn: failure without output, failure after printing a path, success without output, and
    // death by a signal. The second shows that a printed path does not count when the status is
    // nonzero.
    for (const char* body : {"exit 1", "echo /tmp/x.s; exit 1", "exit 0", "kill -9 $$"}) {
        SCOPED_TRACE(body);
        LogDialog dialog;
        ASSERT_TRUE(dialog.start(program("zenity", body), "", 0));
        // Starts with a text that is not empty, so the check passes only if poll() really clears
        // it.
        std::string chosen = "unchanged";
        ASSERT_TRUE(waitFor(dialog, chosen));
        EXPECT_EQ(chosen, "");
    }
}

TEST_F(LogDialogTest, QuestionArgumentsReachZenityAndKdialogAsOneTextEach)
{
    // Holds markup characters, shell syntax and a line break, all of which must arrive literally.
    const std::string question = "/tmp/a <b> & $(id).s already exists.\nDo you want to replace it?";
    const struct {
        const char* name;
        std::vector<std::string> args; // in this order, each as its own argument
    } cases[] = {
        {"zenity",
         {"[--title=Save RIR log file]", "[--attach=77]", "[--question]",
          "[--text=" + question + "]", "[--no-markup]", "[--ok-label=Yes]", "[--cancel-label=No]"}},
        {"kdialog",
         {"[--title]", "[Save RIR log file]", "[--attach]", "[77]", "[--warningyesno]",
          "[" + question + "]", "[--yes-label]", "[Yes]", "[--no-label]", "[No]"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        LogDialog dialog;
        ASSERT_TRUE(dialog.ask(program(c.name, recordingArgs("exit 0")), question, 77));
        EXPECT_TRUE(dialog.running());
        std::string chosen;
        EXPECT_FALSE(dialog.poll(chosen)); // a question has no path to answer
        bool yes = false;
        ASSERT_TRUE(waitForAnswer(dialog, yes));
        EXPECT_TRUE(yes);
        EXPECT_FALSE(dialog.running());
        const std::string all = readArgs();
        std::string expected;
        // Joining the arguments into one text makes the search below check their order and that
        // nothing stands between them.
        for (const std::string& a : c.args) expected += a + "\n";
        EXPECT_NE(all.find(expected), std::string::npos) << all;
    }
}

TEST_F(LogDialogTest, OnlyAnEndWithStatusZeroAnswersYes)
{
    const struct {
        const char* body;
        bool yes;
    } cases[] = {{"exit 0", true},
                 {"exit 1", false},
                 {"exit 5", false},
                 {"kill -9 $$", false},
                 {"echo yes; exit 1", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.body);
        LogDialog dialog;
        ASSERT_TRUE(dialog.ask(program("zenity", c.body), "q", 0));
        // Starts as the opposite of the expected answer, so a pollAnswer() that leaves it alone
        // fails the test.
        bool yes = !c.yes;
        ASSERT_TRUE(waitForAnswer(dialog, yes));
        EXPECT_EQ(yes, c.yes);
        EXPECT_FALSE(dialog.pollAnswer(yes)); // once
    }
}

// A host that reaps its children itself leaves no status to read: a printed path still counts,
// a question's answer cannot be known and replaces nothing.
TEST_F(LogDialogTest, ChildrenReapedByTheHost)
{
    struct sigaction ignore {};
    struct sigaction previous {};
    ignore.sa_handler = SIG_IGN;
    // While SIGCHLD is ignored the system discards ended children at once, and waitpid fails with
    // ECHILD instead of giving a status.
    sigaction(SIGCHLD, &ignore, &previous);
    LogDialog dialog;
    ASSERT_TRUE(dialog.start(program("zenity", "echo /tmp/x.s"), "", 0));
    std::string chosen;
    const bool ended = waitFor(dialog, chosen);
    ASSERT_TRUE(dialog.ask(program("zenity", "exit 0"), "q", 0));
    bool yes = true;
    const bool answered = waitForAnswer(dialog, yes);
    // The handling belongs to the whole process, so it is put back before the results are
    // asserted: a failing ASSERT leaves the test at once.
    sigaction(SIGCHLD, &previous, nullptr);
    ASSERT_TRUE(ended);
    EXPECT_EQ(chosen, "/tmp/x.s");
    ASSERT_TRUE(answered);
    EXPECT_FALSE(yes);
}

TEST_F(LogDialogTest, CancelKillsAndReapsARunningDialog)
{
    LogDialog dialog;
    // exec replaces the shell with sleep, so the process that gets killed is the sleep itself and
    // no grandchild lives on.
    ASSERT_TRUE(dialog.start(program("zenity", "exec sleep 600"), "", 0));
    std::string chosen;
    EXPECT_FALSE(dialog.poll(chosen)); // still open: poll never waits
    const auto t0 = std::chrono::steady_clock::now();
    dialog.cancel();
    // Far below the 600 seconds of the sleep, so cancel() cannot have waited for the program to
    // end by itself.
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(5));
    EXPECT_FALSE(dialog.running());
    errno = 0;
    // With WNOHANG, a child still running would give 0 and an ended but unreaped one its process
    // id. Only -1 with ECHILD proves that none is left.
    EXPECT_EQ(waitpid(-1, nullptr, WNOHANG), -1);
    EXPECT_EQ(errno, ECHILD);
    {
        LogDialog destroyedOpen; // the destructor does the same
        ASSERT_TRUE(destroyedOpen.start(program("zenity", "exec sleep 600"), "", 0));
    }
    errno = 0;
    EXPECT_EQ(waitpid(-1, nullptr, WNOHANG), -1);
    EXPECT_EQ(errno, ECHILD);
}

TEST_F(LogDialogTest, AProgramThatCannotRunDoesNotStart)
{
    LogDialog dialog;
    // The failure must be known by the time start() returns, not through a later poll.
    EXPECT_FALSE(dialog.start(dir_ + "/missing/zenity", "", 0));
    EXPECT_FALSE(dialog.running());
}

} // namespace
