#include "reglog/log_files.h"

#include <algorithm>
#include <cstring>

namespace {

// Start of the file-name part: after the last "\" or "/", whichever platform wrote the path.
const char* fileNamePart(const char* path)
{
    const char* name = path;
    for (const char* p = path; *p; ++p)
        if (*p == '\\' || *p == '/') name = p + 1;
    return name;
}

// The last "." of the file-name part, or null when it has none (a folder's "." does not count).
const char* extensionDot(const char* path)
{
    return std::strrchr(fileNamePart(path), '.');
}

int32_t logTypeOfExtension(const char* extension)
{
    static const char* const kAssembler[] = {"s", "S", "asm", "ASM"};
    for (const char* e : kAssembler)
        if (std::strcmp(extension, e) == 0) return kLogTypeAssembler;
    if (std::strcmp(extension, "bin") == 0 || std::strcmp(extension, "BIN") == 0)
        return kLogTypeBinary;
    return kLogTypeCHeader;
}

const char* rangeText(bool expandedRange)
{
    return expandedRange ? "16-bit range" : "8-bit range";
}

unsigned hex(int32_t value)
{
    return static_cast<unsigned>(value);
}

} // namespace

bool completeLogPath(const char* chosen, int filterIndex, char (&logPath)[kLogPathCapacity],
                     int32_t& logType)
{
    static const char* const kDefaultExtension[] = {"", ".s", ".h", ".bin", ""};
    const char* appended = "";
    if (!extensionDot(chosen) && filterIndex >= 1 && filterIndex <= 4)
        appended = kDefaultExtension[filterIndex];

    const size_t chosenLength = std::strlen(chosen);
    const size_t appendedLength = std::strlen(appended);
    if (chosenLength + appendedLength >= kLogPathCapacity) return false;

    char completed[kLogPathCapacity];
    std::copy_n(chosen, chosenLength, completed); // chosen may alias logPath
    std::memcpy(completed + chosenLength, appended, appendedLength + 1);

    const char* dot = extensionDot(completed);
    logType = dot ? logTypeOfExtension(dot + 1) : kLogTypeCHeader;
    std::memcpy(logPath, completed, chosenLength + appendedLength + 1);
    return true;
}

bool numberedLogPath(const char* logPath, int32_t index, char* out, size_t size)
{
    int written;
    if (index == 0) {
        written = std::snprintf(out, size, "%s", logPath);
    } else if (const char* dot = extensionDot(logPath)) {
        written = std::snprintf(out, size, "%.*s_%i%s", static_cast<int>(dot - logPath), logPath,
                                static_cast<int>(index), dot);
    } else {
        written = std::snprintf(out, size, "%s_%i", logPath, static_cast<int>(index));
    }
    return written >= 0 && static_cast<size_t>(written) < size;
}

void logArrayName(const char* logPath, char* out, size_t size)
{
    if (size == 0) return;
    const char* name = fileNamePart(logPath);
    size_t length = std::strcspn(name, ".");
    if (length >= size) length = size - 1;
    std::memcpy(out, name, length);
    out[length] = 0;
}

bool writeLogHeaderTo(std::FILE* file, int32_t logType, const char* logPath, bool expandedRange)
{
    switch (logType) {
    case kLogTypeAssembler:
        std::fprintf(file, ";%s\r\n", rangeText(expandedRange));
        break;
    case kLogTypeBinary:
        break;
    default: {
        char arrayName[kLogPathCapacity];
        logArrayName(logPath, arrayName, sizeof arrayName);
        std::fprintf(file, "const unsigned char %s_data[]={\r\n//%s\r\n", arrayName,
                     rangeText(expandedRange));
        break;
    }
    }
    return std::ferror(file) == 0;
}

bool writeLogRecordTo(std::FILE* file, int32_t logType, int32_t duration, int32_t pattern,
                      int32_t period, bool expandedRange)
{
    // The text kinds print a Standard-range period whole (more digits after a range switch);
    // the binary kind keeps its low 8 bits.
    const int32_t low = period & 255;
    const int32_t high = period / 256;
    switch (logType) {
    case kLogTypeAssembler:
        std::fprintf(file, "\t.byte $%2.2x,$%2.2x", hex(duration), hex(pattern));
        if (pattern != 0) {
            if (expandedRange)
                std::fprintf(file, ",$%2.2x,$%2.2x", hex(low), hex(high));
            else
                std::fprintf(file, ",$%2.2x", hex(period));
        }
        std::fputs("\r\n", file);
        break;
    case kLogTypeBinary:
        std::fputc(duration & 255, file);
        std::fputc(pattern & 255, file);
        if (pattern != 0) {
            std::fputc(low, file);
            if (expandedRange) std::fputc(high & 255, file);
        }
        break;
    default:
        std::fprintf(file, "0x%2.2x,0x%2.2x,", hex(duration), hex(pattern));
        if (pattern != 0) {
            if (expandedRange)
                std::fprintf(file, "0x%2.2x,0x%2.2x,", hex(low), hex(high));
            else
                std::fprintf(file, "0x%2.2x,", hex(period));
        }
        std::fputs("\r\n", file);
        break;
    }
    return std::ferror(file) == 0;
}

bool writeLogMarkerTo(std::FILE* file, int32_t logType)
{
    switch (logType) {
    case kLogTypeAssembler:
        std::fputs("\t.byte $ff\r\n", file);
        break;
    case kLogTypeBinary:
        std::fputc(255, file);
        break;
    default:
        std::fputs("0xff,\r\n", file);
        break;
    }
    return std::ferror(file) == 0;
}

bool writeLogEndTo(std::FILE* file, int32_t logType)
{
    switch (logType) {
    case kLogTypeAssembler:
        std::fputs("\t.byte $00\r\n", file);
        break;
    case kLogTypeBinary:
        std::fputc(0, file);
        break;
    default:
        std::fputs("0x00\r\n};\r\n", file);
        break;
    }
    return std::ferror(file) == 0;
}
