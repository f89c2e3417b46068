// Output that appears whole or not at all: everything is written under a temporary name in the
// target's own folder (so the final rename never crosses file systems) and renamed over the
// target at commit. Whatever is not committed is removed by the destructor; a killed run leaves
// its temporaries as ".velnor-render-NAME.RANDOM.tmp" (a file, or a folder for a log).
#pragma once

#include <stdexcept>
#include <string>
#include <vector>

namespace render {

class OutputError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Throws OutputError when `target` exists and the user could not open it for writing.
void refuseToReplace(const std::string& target);

// A file of the run, as the user named it, and its role in messages ("the MIDI file").
struct RunFile {
    std::string role;
    std::string path;
};

// Throws OutputError naming both files when an output is the same file as an input or as
// another output: the same path once its folder is resolved or, for files that exist, the same
// device and inode (so "./a", "dir/../a", symbolic and hard links are all caught).
void refuseSameFiles(const std::vector<RunFile>& inputs, const std::vector<RunFile>& outputs);

// One output file. Throws OutputError naming the target when its folder cannot take the file
// or the target exists and could not be written (refuseToReplace).
class PendingFile {
public:
    explicit PendingFile(const std::string& target);
    ~PendingFile();
    PendingFile(const PendingFile&) = delete;
    PendingFile& operator=(const PendingFile&) = delete;

    const std::string& tempPath() const { return temp_; }
    const std::string& target() const { return target_; }
    // Hands the open descriptor over (to libsndfile, which closes it).
    int releaseDescriptor();
    void write(const std::vector<unsigned char>& bytes);
    void commit();

private:
    std::string target_;
    std::string temp_;
    int fd_ = -1;
    bool committed_ = false;
};

// A temporary folder beside `target` for a set of files (a register log and its numbered
// parts); commit moves each file in it into the target's folder under its own name. The
// target itself is checked as PendingFile checks; the caller checks the numbered parts.
class PendingFolder {
public:
    explicit PendingFolder(const std::string& target);
    ~PendingFolder();
    PendingFolder(const PendingFolder&) = delete;
    PendingFolder& operator=(const PendingFolder&) = delete;

    // Where the file that will become `target` is written meanwhile.
    const std::string& stagedTarget() const { return staged_; }
    // The files written so far, by name, sorted.
    std::vector<std::string> files() const;
    // Answers the final paths, in the order of files().
    std::vector<std::string> commit();

private:
    std::string folder_;    // the temporary folder
    std::string targetDir_; // the target's folder, with its trailing separator or empty
    std::string staged_;
    bool committed_ = false;
};

// The folder part of a path with its trailing "/" ("" for a bare name).
std::string folderOf(const std::string& path);
std::string fileNameOf(const std::string& path);

} // namespace render
