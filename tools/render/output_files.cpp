/*
 * Writes outputs so that a target is replaced only by finished data: bytes go to a temporary file
 * or folder beside the target, and commit renames them into place. The constructors first refuse
 * targets that a rename should not replace. Each object owns its temporary, and its destructor
 * removes what is left if commit was not reached or threw. refuseSameFiles compares the paths of a
 * whole run and has to come before the first write, as its message says that nothing was written.
 */
#include "tools/render/output_files.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <random>
#include <sys/stat.h>
#include <unistd.h>

namespace render {

namespace {

std::string reason(int error)
{
    return std::strerror(error);
}

// stat follows symbolic links, so what a link points to is judged. A path that does not exist
// passes both tests and only needs a file name.
void refuseFolderTarget(const std::string& target)
{
    struct stat st;
    if (::stat(target.c_str(), &st) == 0 && S_ISDIR(st.st_mode))
        throw OutputError("cannot write " + target + ": it is a folder");
    // The rename would put a plain file in place of a device or a pipe (as root, even /dev/null).
    if (::stat(target.c_str(), &st) == 0 && !S_ISREG(st.st_mode))
        throw OutputError("cannot write " + target + ": it is not a regular file");
    if (target.empty() || target.back() == '/')
        throw OutputError("cannot write \"" + target + "\": no file name");
}

// Makes "DIR/.velnor-render-NAME.RANDOM.tmp" beside the target with `create` (answers false and
// sets errno when the name is taken or cannot be made), and answers its path. Hidden, and
// recognisable as the renderer's when a killed run leaves it behind.
template <typename Create>
std::string createTemporary(const std::string& target, const Create& create)
{
    static const char kLetters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    std::random_device random;
    // Staying in the target's folder keeps the later rename within one file system. Cutting the
    // name to 100 bytes limits the temporary's name to 126.
    const std::string prefix =
        folderOf(target) + ".velnor-render-" + fileNameOf(target).substr(0, 100) + ".";
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::string name = prefix;
        for (int i = 0; i < 6; ++i) name += kLetters[random() % (sizeof kLetters - 1)];
        name += ".tmp";
        if (create(name)) return name;
        // Only a taken name is worth another try. create must leave errno as its failing call set
        // it, since this test and the message read it.
        if (errno != EEXIST) break;
    }
    throw OutputError("cannot write " + target + ": " + reason(errno));
}

} // namespace

// A missing target passes through ENOENT. AT_EACCESS tests the effective user, as open does, not
// the real one.
void refuseToReplace(const std::string& target)
{
    // rename() would replace a file its owner made read-only, given a writable folder: refuse
    // what opening the file for writing would refuse. Root may write any file, so replaces it.
    if (::faccessat(AT_FDCWD, target.c_str(), W_OK, AT_EACCESS) != 0 && errno != ENOENT)
        throw OutputError("cannot replace " + target + ": " + reason(errno) +
                          " (you could not write to the existing file)");
}

namespace {

// Holds two ways to match: resolved catches outputs that do not exist yet, while device and inode
// catch hard and symbolic links to one existing file.
struct Identity {
    std::string resolved; // the folder resolved, the name as given
    bool exists = false;
    dev_t device = 0;
    ino_t inode = 0;
};

Identity identityOf(const std::string& path)
{
    Identity id;
    struct stat st;
    if (::stat(path.c_str(), &st) == 0) {
        id.exists = true;
        id.device = st.st_dev;
        id.inode = st.st_ino;
    }
    const std::string folder = folderOf(path);
    // An empty folder means the working directory, so "a.wav" and "./a.wav" resolve alike. If
    // realpath fails, the folder stays as written.
    char* real = ::realpath(folder.empty() ? "." : folder.c_str(), nullptr);
    id.resolved = (real ? std::string(real) + "/" : folder) + fileNameOf(path);
    std::free(real);
    return id;
}

bool sameFile(const Identity& a, const Identity& b)
{
    return a.resolved == b.resolved ||
           (a.exists && b.exists && a.device == b.device && a.inode == b.inode);
}

} // namespace

void refuseSameFiles(const std::vector<RunFile>& inputs, const std::vector<RunFile>& outputs)
{
    std::vector<Identity> in, out;
    for (const RunFile& f : inputs) in.push_back(identityOf(f.path));
    for (const RunFile& f : outputs) out.push_back(identityOf(f.path));
    auto refuse = [](const RunFile& output, const RunFile& other) {
        throw OutputError(output.path + " (" + output.role + ") is the same file as " + other.path +
                          " (" + other.role + "); nothing was written");
    };
    for (size_t o = 0; o < outputs.size(); ++o) {
        for (size_t i = 0; i < inputs.size(); ++i)
            if (sameFile(out[o], in[i])) refuse(outputs[o], inputs[i]);
        for (size_t p = 0; p < o; ++p)
            if (sameFile(out[o], out[p])) refuse(outputs[o], outputs[p]);
    }
}

std::string folderOf(const std::string& path)
{
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

std::string fileNameOf(const std::string& path)
{
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

PendingFile::PendingFile(const std::string& target) : target_(target)
{
    refuseFolderTarget(target);
    refuseToReplace(target);
    temp_ = createTemporary(target, [&](const std::string& name) {
        // O_EXCL makes a taken name fail with EEXIST, so createTemporary tries another.
        fd_ = ::open(name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        return fd_ >= 0;
    });
    ::fchmod(fd_, 0644); // as the other outputs, whatever the umask
}

PendingFile::~PendingFile()
{
    if (fd_ >= 0) ::close(fd_);
    if (!committed_ && !temp_.empty()) ::unlink(temp_.c_str());
}

// The caller now owns the descriptor and must close it; commit and the destructor see -1 and leave
// it alone. write cannot be used afterwards.
int PendingFile::releaseDescriptor()
{
    const int fd = fd_;
    fd_ = -1;
    return fd;
}

void PendingFile::write(const std::vector<unsigned char>& bytes)
{
    size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd_, bytes.data() + done, bytes.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            throw OutputError("cannot write " + target_ + ": " + reason(errno));
        }
        done += size_t(n);
    }
}

void PendingFile::commit()
{
    if (fd_ >= 0) {
        // close can report a late write error, so it comes before the rename and a failure leaves
        // the old target untouched. Clearing fd_ before the throw keeps the destructor from
        // closing it twice.
        const bool failed = ::close(fd_) != 0;
        fd_ = -1;
        if (failed) throw OutputError("cannot write " + target_ + ": " + reason(errno));
    }
    if (::rename(temp_.c_str(), target_.c_str()) != 0)
        throw OutputError("cannot write " + target_ + ": " + reason(errno));
    committed_ = true;
}

PendingFolder::PendingFolder(const std::string& target) : targetDir_(folderOf(target))
{
    refuseFolderTarget(target);
    refuseToReplace(target);
    folder_ = createTemporary(
        target, [](const std::string& name) { return ::mkdir(name.c_str(), 0700) == 0; });
    // The caller writes here under the final name; other files created in the folder are moved out
    // with it by commit.
    staged_ = folder_ + "/" + fileNameOf(target);
}

PendingFolder::~PendingFolder()
{
    // After a complete commit the folder is empty and only rmdir has work; otherwise the files
    // still staged are deleted first.
    if (folder_.empty()) return;
    for (const std::string& f : files()) ::unlink((folder_ + "/" + f).c_str());
    ::rmdir(folder_.c_str());
}

std::vector<std::string> PendingFolder::files() const
{
    std::vector<std::string> names;
    if (DIR* d = ::opendir(folder_.c_str())) {
        while (const dirent* e = ::readdir(d)) {
            const std::string n = e->d_name;
            if (n != "." && n != "..") names.push_back(n);
        }
        ::closedir(d);
    }
    std::sort(names.begin(), names.end());
    return names;
}

std::vector<std::string> PendingFolder::commit()
{
    std::vector<std::string> finals;
    for (const std::string& f : files()) {
        const std::string to = targetDir_ + f;
        // Files move one at a time. If one fails, those already renamed stay at their destination
        // and the destructor deletes the rest.
        if (::rename((folder_ + "/" + f).c_str(), to.c_str()) != 0)
            throw OutputError("cannot write " + to + ": " + reason(errno));
        finals.push_back(to);
    }
    committed_ = true;
    return finals;
}

} // namespace render
