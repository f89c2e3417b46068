#include "tools/render/output_files.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace render {

namespace {

std::string reason(int error)
{
    return std::strerror(error);
}

void refuseFolderTarget(const std::string& target)
{
    struct stat st;
    if (::stat(target.c_str(), &st) == 0 && S_ISDIR(st.st_mode))
        throw OutputError("cannot write " + target + ": it is a folder");
    if (target.empty() || target.back() == '/')
        throw OutputError("cannot write \"" + target + "\": no file name");
}

} // namespace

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
    std::string pattern = folderOf(target) + "." + fileNameOf(target) + ".XXXXXX";
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back(0);
    fd_ = ::mkstemp(name.data());
    if (fd_ < 0) throw OutputError("cannot write " + target + ": " + reason(errno));
    temp_ = name.data();
    ::fchmod(fd_, 0644); // mkstemp's 0600 would make the result private
}

PendingFile::~PendingFile()
{
    if (fd_ >= 0) ::close(fd_);
    if (!committed_ && !temp_.empty()) ::unlink(temp_.c_str());
}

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
    std::string pattern = targetDir_ + ".vr-XXXXXX";
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back(0);
    if (::mkdtemp(name.data()) == nullptr)
        throw OutputError("cannot write " + target + ": " + reason(errno));
    folder_ = name.data();
    staged_ = folder_ + "/" + fileNameOf(target);
}

PendingFolder::~PendingFolder()
{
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
        if (::rename((folder_ + "/" + f).c_str(), to.c_str()) != 0)
            throw OutputError("cannot write " + to + ": " + reason(errno));
        finals.push_back(to);
    }
    committed_ = true;
    return finals;
}

} // namespace render
