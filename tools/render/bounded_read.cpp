/*
 * Reads a whole file into memory under a byte limit and words the reason when it cannot. The limit
 * is tested against the size a regular file reports, then again after each chunk, which also
 * catches a file that grows while being read.
 */
#include "tools/render/bounded_read.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <sys/stat.h>

namespace render {

std::string sizeText(size_t bytes)
{
    // 4194464 bytes give mib 4 and rest 160, so "4 MiB 160 bytes"; an exact multiple drops the
    // second part.
    const size_t mib = bytes >> 20, rest = bytes & ((size_t(1) << 20) - 1);
    if (mib == 0) return std::to_string(bytes) + " bytes";
    return std::to_string(mib) + " MiB" + (rest ? " " + std::to_string(rest) + " bytes" : "");
}

bool readFileUpTo(const std::string& path, size_t limit, const char* kind,
                  std::vector<uint8_t>& bytes, std::string& problem)
{
    bytes.clear();
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) {
        problem = std::string("cannot open: ") + std::strerror(errno);
        return false;
    }
    const std::string tooLarge = "larger than " + sizeText(limit) + ", the limit for " + kind;
    // A regular file says its size: refuse it without reading.
    struct stat st;
    if (::fstat(fileno(f), &st) == 0 && S_ISREG(st.st_mode)) {
        if (uint64_t(st.st_size) > limit) {
            std::fclose(f);
            problem = tooLarge;
            return false;
        }
        bytes.reserve(size_t(st.st_size));
    }
    uint8_t buffer[65536];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0) {
        bytes.insert(bytes.end(), buffer, buffer + n);
        // Exactly `limit` bytes still pass; the vector overshoots by at most one buffer.
        if (bytes.size() > limit) {
            std::fclose(f);
            bytes.clear();
            problem = tooLarge;
            return false;
        }
    }
    const bool failed = std::ferror(f) != 0;
    // Saved before fclose, which may change errno.
    const int error = errno;
    std::fclose(f);
    if (failed) {
        problem = std::string("cannot read: ") + std::strerror(error);
        return false;
    }
    return true;
}

} // namespace render
