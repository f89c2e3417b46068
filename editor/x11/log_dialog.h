// The register log's save dialog on Linux: X11 has none of its own, so a dialog program that
// desktops ship (zenity, else kdialog) runs as a child process, for the file name and for the
// question about replacing a file. The editor polls it from idle, so the host's user-interface
// thread never waits for the user. One child at a time.
#pragma once

#include <string>
#include <sys/types.h>
#include <vector>

class LogDialog {
public:
    LogDialog() = default;
    LogDialog(const LogDialog&) = delete;
    LogDialog& operator=(const LogDialog&) = delete;
    ~LogDialog() { cancel(); }

    // The first of zenity and kdialog found in the folders of searchPath (a PATH value); empty
    // when neither is installed.
    static std::string findProgram(const char* searchPath);

    // Runs program (a path from findProgram) with the four filters, offering previousPath.
    // transientFor is the X window to keep the dialog above (0: none). False when it cannot start.
    bool start(const std::string& program, const char* previousPath, unsigned long transientFor);
    // Runs program's Yes/No question under the dialog's title. False when it cannot start.
    bool ask(const std::string& program, const std::string& question, unsigned long transientFor);
    bool running() const { return pid_ > 0; }
    // Never waits. True once, when the save dialog has ended: chosen is the path it printed,
    // empty when the user cancelled or the program failed.
    bool poll(std::string& chosen);
    // Never waits. True once, when the question has ended: yes only for the answer Yes.
    bool pollAnswer(bool& yes);
    // Ends a running dialog: killed and reaped, nothing left behind.
    void cancel();

private:
    enum class Exit { running, succeeded, failed, unknown };
    bool spawn(const std::string& program, std::vector<std::string>& args);
    Exit reap();
    void drain();
    void finish();

    pid_t pid_ = -1;
    int output_ = -1;       // the read end of the child's standard output
    bool question_ = false; // the running child asks Yes/No rather than for a path
    std::string printed_;
};
