// The register log's save dialog on Linux: X11 has none of its own, so a dialog program that
// desktops ship (zenity, else kdialog) runs as a child process. The editor polls it from idle, so
// the host's user-interface thread never waits for the user.
#pragma once

#include <string>
#include <sys/types.h>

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
    bool running() const { return pid_ > 0; }
    // Never waits. True once, when the program has ended: chosen is the path it printed, empty
    // when the user cancelled or the program failed.
    bool poll(std::string& chosen);
    // Ends a running dialog: killed and reaped, nothing left behind.
    void cancel();

private:
    void drain();
    void finish();

    pid_t pid_ = -1;
    int output_ = -1; // the read end of the child's standard output
    std::string printed_;
};
