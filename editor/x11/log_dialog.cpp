/*
 * Runs a desktop dialog program as a child process and reads its answer without blocking. start()
 * and ask() build an argument list in the syntax of the program at hand and give it to spawn(),
 * which leaves a process id and a non-blocking pipe behind. poll() and pollAnswer() go through
 * reap(), which collects output until the child has ended and turns its exit status into a result.
 * question_ records which of the two was launched, so that just the matching poll call reports the
 * end.
 */
#include "editor/x11/log_dialog.h"

#include "reglog/log_files.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace {

constexpr const char* kTitle = "Save RIR log file";

bool isProgram(const std::string& path)
{
    return access(path.c_str(), X_OK) == 0;
}

std::string programName(const std::string& program)
{
    const size_t slash = program.rfind('/');
    return slash == std::string::npos ? program : program.substr(slash + 1);
}

bool isKdialog(const std::string& program)
{
    return programName(program) == "kdialog";
}

// The program's name, the title and the window to stay above, in the program's own syntax.
std::vector<std::string> commonArgs(const std::string& program, unsigned long transientFor)
{
    const std::string attach = std::to_string(transientFor);
    // This first entry becomes the child's argv[0]; spawn() passes the full path separately.
    std::vector<std::string> args = {programName(program)};
    if (isKdialog(program)) {
        args.insert(args.end(), {"--title", kTitle});
        if (transientFor != 0) args.insert(args.end(), {"--attach", attach});
    } else {
        args.push_back(std::string("--title=") + kTitle);
        if (transientFor != 0) args.push_back("--attach=" + attach);
    }
    return args;
}

} // namespace

std::string LogDialog::findProgram(const char* searchPath)
{
    if (searchPath == nullptr) return {};
    // The names form the outer loop, so a zenity in the last folder wins over a kdialog in the
    // first.
    for (const char* name : {"zenity", "kdialog"}) {
        const char* folder = searchPath;
        while (true) {
            const char* stop = std::strchr(folder, ':');
            std::string dir(folder, stop ? size_t(stop - folder) : std::strlen(folder));
            if (dir.empty()) dir = "."; // an empty entry is the working folder, as for execvp
            std::string candidate = dir + "/" + name;
            if (isProgram(candidate)) return candidate;
            if (stop == nullptr) break;
            folder = stop + 1;
        }
    }
    return {};
}

bool LogDialog::start(const std::string& program, const char* previousPath,
                      unsigned long transientFor)
{
    const std::string previous = previousPath ? previousPath : "";
    std::vector<std::string> args = commonArgs(program, transientFor);
    if (isKdialog(program)) {
        std::string filters;
        for (const LogKind& kind : logKinds())
            filters.append("*")
                .append(kind.defaultExtension)
                .append("|")
                .append(kind.filterText)
                .append("\n");
        // kdialog takes its filters as one argument with a "pattern|text" entry per line, and
        // wants a start path before them, hence "." when there is no previous one.
        args.insert(args.end(),
                    {"--getsavefilename", previous.empty() ? "." : previous, filters + "*|All"});
    } else {
        args.insert(args.end(), {"--file-selection", "--save", "--confirm-overwrite"});
        for (const LogKind& kind : logKinds())
            args.push_back(std::string("--file-filter=") + kind.filterText + " | *" +
                           kind.defaultExtension);
        args.emplace_back("--file-filter=All | *");
        if (!previous.empty()) args.push_back("--filename=" + previous);
    }
    question_ = false;
    return spawn(program, args);
}

bool LogDialog::ask(const std::string& program, const std::string& question,
                    unsigned long transientFor)
{
    std::vector<std::string> args = commonArgs(program, transientFor);
    if (isKdialog(program)) {
        args.insert(args.end(),
                    {"--warningyesno", question, "--yes-label", "Yes", "--no-label", "No"});
    } else {
        // No markup: a path may hold "<" or "&". No icon option: its name differs by version.
        args.insert(args.end(), {"--question", "--text=" + question, "--no-markup",
                                 "--ok-label=Yes", "--cancel-label=No"});
    }
    question_ = true;
    return spawn(program, args);
}

bool LogDialog::spawn(const std::string& program, std::vector<std::string>& args)
{
    // A child still running is ended first, because pid_ and output_ can describe just one.
    cancel();
    std::vector<char*> argv;
    argv.reserve(args.size() + 1);
    // argv points into the strings of args, which must stay unchanged until posix_spawn has
    // returned.
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);

    int pipeEnds[2];
    // Both ends close on exec. The copy that dup2 makes as descriptor 1 lacks that flag, so the
    // child keeps its standard output alone.
    if (pipe2(pipeEnds, O_CLOEXEC) != 0) return false;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, pipeEnds[1], 1);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
#if defined(__GLIBC__) && (__GLIBC__ > 2 || (__GLIBC__ == 2 && __GLIBC_MINOR__ >= 34))
    posix_spawn_file_actions_addclosefrom_np(&actions, 3); // none of the host's descriptors
#endif
    // The host's signal mask and handlers are not the dialog's.
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t none;
    sigset_t all;
    sigemptyset(&none);
    sigfillset(&all);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setsigdefault(&attributes, &all);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    pid_t pid = -1;
    const int failed =
        posix_spawn(&pid, program.c_str(), &actions, &attributes, argv.data(), environ);
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    // Our copy of the write end has to go: while it is open, read() never reports the end of
    // output, and reap() relies on that end when the exit status is unavailable.
    close(pipeEnds[1]);
    if (failed != 0) {
        close(pipeEnds[0]);
        return false;
    }
    // Without O_NONBLOCK the read in drain() would stall the caller until the dialog printed
    // something.
    fcntl(pipeEnds[0], F_SETFL, fcntl(pipeEnds[0], F_GETFL) | O_NONBLOCK);
    pid_ = pid;
    output_ = pipeEnds[0];
    printed_.clear();
    return true;
}

void LogDialog::drain()
{
    if (output_ < 0) return;
    char buffer[512];
    while (true) {
        const ssize_t n = read(output_, buffer, sizeof buffer);
        if (n > 0) {
            // Output past the cap is still read but dropped, so that the child never blocks on a
            // full pipe. The size is tested before appending, so the last block may pass 65536 by
            // up to 511 bytes.
            if (printed_.size() < 65536) printed_.append(buffer, size_t(n));
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n == 0) { // end of output: the program closed it or ended
            close(output_);
            output_ = -1;
        }
        return;
    }
}

void LogDialog::finish()
{
    if (output_ >= 0) close(output_);
    output_ = -1;
    pid_ = -1;
}

LogDialog::Exit LogDialog::reap()
{
    if (pid_ <= 0) return Exit::running;
    // Draining comes before waitpid because it also detects the end of output, which the ECHILD
    // branch below tests through output_.
    drain();
    int status = 0;
    const pid_t reaped = waitpid(pid_, &status, WNOHANG);
    Exit exit = Exit::running;
    if (reaped == pid_) {
        // Picks up what the child printed between the first drain and its exit; finish() closes
        // the pipe afterwards.
        drain();
        exit = WIFEXITED(status) && WEXITSTATUS(status) == 0 ? Exit::succeeded : Exit::failed;
    } else if (reaped < 0 && errno == ECHILD) {
        // The host reaps its children itself (SIGCHLD ignored or handled): the end of the
        // output tells that the program is gone, but not how it ended.
        if (output_ >= 0) return Exit::running;
        exit = Exit::unknown;
    } else {
        return Exit::running;
    }
    finish();
    return exit;
}

bool LogDialog::poll(std::string& chosen)
{
    chosen.clear();
    // The end of a question is left for pollAnswer(); reaping it here would lose the answer.
    if (question_) return false;
    const Exit exit = reap();
    if (exit == Exit::running) return false;
    if (exit != Exit::failed) { // without a status, a printed line tells that a path was chosen
        // "/tmp/a.asm" followed by a newline gives "/tmp/a.asm". Without a newline, end is npos
        // and the whole output is taken.
        const size_t end = printed_.find('\n');
        chosen = printed_.substr(0, end);
    }
    printed_.clear();
    return true;
}

bool LogDialog::pollAnswer(bool& yes)
{
    yes = false;
    if (!question_) return false;
    const Exit exit = reap();
    if (exit == Exit::running) return false;
    yes = exit == Exit::succeeded; // an answer that cannot be known replaces nothing
    printed_.clear();
    return true;
}

void LogDialog::cancel()
{
    if (pid_ > 0) {
        kill(pid_, SIGKILL);
        // This wait blocks, but just until the killed child is collected. An interrupted wait is
        // repeated; any other error, such as a child already reaped elsewhere, ends the loop.
        while (waitpid(pid_, nullptr, 0) < 0 && errno == EINTR) {
        }
    }
    finish();
    printed_.clear();
}
