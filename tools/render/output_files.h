// Output that appears whole or not at all: everything is written under a temporary name in the
// target's own folder (so the final rename never crosses file systems) and renamed over the
// target at commit. Whatever is not committed is removed by the destructor.
#pragma once

#include <stdexcept>
#include <string>
#include <vector>

namespace render {

class OutputError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// One output file. Throws OutputError naming the target when its folder cannot take the file.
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
// parts); commit moves each file in it into the target's folder under its own name.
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
