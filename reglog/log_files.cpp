/*
 * Turns register log elements into assembler, C header or binary files, and works out the names of
 * those files. completeLogPath settles the name and kind, numberedLogPath derives the name of each
 * further file, and a file is then written as header, records and markers, end. Each write
 * function finds its kind's row in kLogKinds and hands that row's function a fresh LogSink, which
 * remembers the first failure. The row's counter parses the same format back, so the two must
 * change together. The caller opens and closes the stream.
 */
#include "reglog/log_files.h"

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstring>
#include <iterator>
#include <string>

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

const char* rangeText(bool expandedRange)
{
    return expandedRange ? "16-bit range" : "8-bit range";
}

unsigned hex(int32_t value)
{
    return static_cast<unsigned>(value);
}

// A text kind's record line, as printf formats: the duration and the pattern, then the period in
// two bytes (Expanded range) or whole (a Standard-range period prints more digits after a range
// switch). Pattern 0 has no period.
struct TextRecord {
    // head takes two values, wide the low and then the high period byte, whole the undivided
    // period.
    const char* head;
    const char* wide;
    const char* whole;
};

// The format is a template argument so that each instance has the plain signature a kLogKinds row
// stores.
template <const TextRecord& line>
void writeTextRecord(LogSink& out, int32_t duration, int32_t pattern, int32_t period,
                     bool expandedRange)
{
    out.format(line.head, hex(duration), hex(pattern));
    if (pattern != 0) {
        // In the assembler kind, duration 3, pattern 1 and period 300 (0x12c) give ".byte
        // $03,$01,$2c,$01" in the expanded range: low byte first.
        if (expandedRange)
            out.format(line.wide, hex(period & 255), hex(period / 256));
        else
            out.format(line.whole, hex(period));
    }
    out.text("\r\n");
}

// A text kind's fixed line (its marker, its end).
template <const char* line> void writeLine(LogSink& out)
{
    out.text(line);
}

// Assembler source: one ".byte" line per element.
void writeAssemblerHeader(LogSink& out, const char*, bool expandedRange)
{
    out.format(";%s\r\n", rangeText(expandedRange));
}

// A record has at least two "$" values and the marker and end lines just one, which is how
// countTextRecords tells them apart.
constexpr TextRecord kAssemblerRecord = {"\t.byte $%2.2x,$%2.2x", ",$%2.2x,$%2.2x", ",$%2.2x"};
constexpr char kAssemblerMarker[] = "\t.byte $ff\r\n";
constexpr char kAssemblerEnd[] = "\t.byte $00\r\n";

// C header: one array named after the file.
void writeCHeaderHeader(LogSink& out, const char* logPath, bool expandedRange)
{
    char arrayName[kLogPathCapacity];
    // For "logs/take.one.h" the array becomes take_data, since logArrayName stops at the first
    // dot.
    logArrayName(logPath, arrayName, sizeof arrayName);
    out.format("const unsigned char %s_data[]={\r\n//%s\r\n", arrayName, rangeText(expandedRange));
}

constexpr TextRecord kCHeaderRecord = {"0x%2.2x,0x%2.2x,", "0x%2.2x,0x%2.2x,", "0x%2.2x,"};
constexpr char kCHeaderMarker[] = "0xff,\r\n";
constexpr char kCHeaderEnd[] = "0x00\r\n};\r\n";

// Binary: the bytes alone, a period's low 8 bits in the Standard range.
void writeBinaryHeader(LogSink&, const char*, bool) {}

void writeBinaryRecord(LogSink& out, int32_t duration, int32_t pattern, int32_t period,
                       bool expandedRange)
{
    // A first byte of 0 or 255 means end or marker, so durations must stay within 1 to 254.
    // flushLogRun splits longer runs accordingly: 300 ticks become records of 254 and 46.
    out.put(duration & 255);
    out.put(pattern & 255);
    // The reader skips period bytes after pattern 0 as well; writing them here would shift
    // everything that follows.
    if (pattern != 0) {
        out.put(period & 255);
        if (expandedRange) out.put((period / 256) & 255);
    }
}

void writeBinaryMarker(LogSink& out)
{
    out.put(255);
}

void writeBinaryEnd(LogSink& out)
{
    out.put(0);
}

// Elements by their first byte: 0 the end, 255 a marker, else a record's duration.
int64_t countBinaryRecords(const std::vector<uint8_t>& bytes, bool expandedRange)
{
    int64_t records = 0;
    for (size_t i = 0; i < bytes.size();) {
        const uint8_t b = bytes[i];
        if (b == 0) break;
        if (b == 255) {
            ++i;
            continue;
        }
        ++records;
        // A record cut off after its duration still counts, with its pattern taken as 0; the step
        // of 2 then ends the loop.
        const uint8_t pattern = i + 1 < bytes.size() ? bytes[i + 1] : 0;
        // The bytes carry no note of their range, so expandedRange must be the one they were
        // written with. Expanded 3,1,44,1,255,0 steps from 0 to 4, passes the marker and stops at
        // the 0: one record.
        i += 2 + (pattern == 0 ? 0 : expandedRange ? 2 : 1);
    }
    return records;
}

// Text kinds: one line per element; a record's line carries two values or more. linePrefix, when
// not empty, is what an element's line starts with.
int64_t countTextRecords(const std::vector<uint8_t>& bytes, const char* value,
                         const char* linePrefix)
{
    int64_t records = 0;
    const size_t valueLength = std::strlen(value);
    size_t lineStart = 0;
    // Running to size() inclusive also takes in a last line that has no newline.
    for (size_t i = 0; i <= bytes.size(); ++i) {
        if (i < bytes.size() && bytes[i] != '\n') continue;
        const std::string line(bytes.begin() + long(lineStart), bytes.begin() + long(i));
        lineStart = i + 1;
        // rfind from position 0 tests the start of the line only, and an empty prefix matches
        // every line.
        if (line.rfind(linePrefix, 0) != 0) continue;
        int values = 0;
        for (size_t at = line.find(value); at != std::string::npos;
             at = line.find(value, at + valueLength))
            ++values;
        if (values >= 2) ++records;
    }
    return records;
}

int64_t countAssemblerRecords(const std::vector<uint8_t>& bytes, bool)
{
    return countTextRecords(bytes, "$", "\t.byte");
}

int64_t countCHeaderRecords(const std::vector<uint8_t>& bytes, bool)
{
    // C element lines start with the value itself, so there is no prefix to ask for.
    return countTextRecords(bytes, "0x", "");
}

// In the save dialog's order. A new kind is a row here (and its tests).
const LogKind kLogKinds[] = {
    {kLogTypeAssembler,
     "assembler source",
     "ASM file",
     ".s",
     {"s", "S", "asm", "ASM"},
     writeAssemblerHeader,
     writeTextRecord<kAssemblerRecord>,
     writeLine<kAssemblerMarker>,
     writeLine<kAssemblerEnd>,
     countAssemblerRecords},
    {kLogTypeCHeader,
     "C header",
     "C header",
     ".h",
     {"h"},
     writeCHeaderHeader,
     writeTextRecord<kCHeaderRecord>,
     writeLine<kCHeaderMarker>,
     writeLine<kCHeaderEnd>,
     countCHeaderRecords},
    {kLogTypeBinary,
     "binary",
     "Binary file",
     ".bin",
     {"bin", "BIN"},
     writeBinaryHeader,
     writeBinaryRecord,
     writeBinaryMarker,
     writeBinaryEnd,
     countBinaryRecords},
};

// The comparison is exact, case included: "BIN" is listed, but "Bin" falls through to the default
// type.
int32_t logTypeOfExtension(const char* extension)
{
    for (const LogKind& kind : kLogKinds)
        for (const char* const* e = kind.extensions; *e; ++e)
            if (std::strcmp(extension, *e) == 0) return kind.logType;
    return kDefaultLogType;
}

} // namespace

bool completeLogPath(const char* chosen, int filterIndex, char (&logPath)[kLogPathCapacity],
                     int32_t& logType)
{
    const char* appended = "";
    const int kindIndex = filterIndex - kFirstLogFilter;
    // The filter matters only for a name without an extension: "take" under the C header filter
    // becomes "take.h". An index outside the table, such as allLogFilesFilter(), appends nothing.
    if (!extensionDot(chosen) && kindIndex >= 0 && kindIndex < int(std::size(kLogKinds)))
        appended = kLogKinds[kindIndex].defaultExtension;

    const size_t chosenLength = std::strlen(chosen);
    const size_t appendedLength = std::strlen(appended);
    // Equality is refused too, because the terminating zero needs a place. logPath and logType are
    // still untouched at this point.
    if (chosenLength + appendedLength >= kLogPathCapacity) return false;

    char completed[kLogPathCapacity];
    std::copy_n(chosen, chosenLength, completed); // chosen may alias logPath
    std::memcpy(completed + chosenLength, appended, appendedLength + 1);

    const char* dot = extensionDot(completed);
    // The kind follows the final extension, not the filter, so "take.bin" chosen under the C
    // header filter is written as binary.
    logType = dot ? logTypeOfExtension(dot + 1) : kDefaultLogType;
    std::memcpy(logPath, completed, chosenLength + appendedLength + 1);
    return true;
}

void unusableLogNameText(const char* chosen, char* out, size_t size)
{
    std::snprintf(out, size,
                  "Cannot use log file name \"%s\": too long once its extension is added", chosen);
}

void replaceLogFileQuestion(const char* completed, char* out, size_t size)
{
    std::snprintf(out, size, "%s already exists.\nDo you want to replace it?", completed);
}

bool numberedLogPath(const char* logPath, int32_t index, char* out, size_t size)
{
    int written;
    // Index 0 keeps the name as chosen; index 2 turns "take.s" into "take_2.s", and "take" into
    // "take_2".
    if (index == 0) {
        written = std::snprintf(out, size, "%s", logPath);
    } else if (const char* dot = extensionDot(logPath)) {
        written = std::snprintf(out, size, "%.*s_%i%s", static_cast<int>(dot - logPath), logPath,
                                static_cast<int>(index), dot);
    } else {
        written = std::snprintf(out, size, "%s_%i", logPath, static_cast<int>(index));
    }
    // snprintf returns the length it needed, so a result equal to size already means a cut. With a
    // non-zero size, out then holds the shortened name.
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

void LogSink::check(bool written)
{
    // Only the first failure stores errno, since later calls may overwrite it with something
    // unrelated.
    if (written || failed_) return;
    failed_ = true;
    error_ = errno;
}

void LogSink::put(int byte)
{
    check(std::fputc(byte, file_) != EOF);
}

void LogSink::text(const char* s)
{
    check(std::fputs(s, file_) != EOF);
}

void LogSink::format(const char* printfFormat, ...)
{
    std::va_list arguments;
    va_start(arguments, printfFormat);
    check(std::vfprintf(file_, printfFormat, arguments) >= 0);
    va_end(arguments);
}

bool LogSink::finish() const
{
    // Puts the first failure's errno back for a caller that reports the reason. True covers only
    // what stdio has accepted so far; buffered bytes can still fail when the file is flushed or
    // closed.
    if (failed_) errno = error_;
    return !failed_ && std::ferror(file_) == 0;
}

LogKindTable logKinds()
{
    return {};
}

int allLogFilesFilter()
{
    // This is the index just past the last kind, so it moves by itself when a row is added.
    return kFirstLogFilter + int(std::size(kLogKinds));
}

const LogKind* LogKindTable::begin() const
{
    return std::begin(kLogKinds);
}

const LogKind* LogKindTable::end() const
{
    return std::end(kLogKinds);
}

const LogKind& logKind(int32_t logType)
{
    for (const LogKind& kind : kLogKinds)
        if (kind.logType == logType) return kind;
    // An unknown type is handled as the default one. That type must keep its row in the table, or
    // this call would never end.
    return logKind(kDefaultLogType);
}

bool writeLogHeaderTo(std::FILE* file, int32_t logType, const char* logPath, bool expandedRange)
{
    // The sink lives for this one call, but ferror stays set on the stream, so finish also reports
    // an error left by an earlier write.
    LogSink out(file);
    logKind(logType).writeHeader(out, logPath, expandedRange);
    return out.finish();
}

bool writeLogRecordTo(std::FILE* file, int32_t logType, int32_t duration, int32_t pattern,
                      int32_t period, bool expandedRange)
{
    LogSink out(file);
    logKind(logType).writeRecord(out, duration, pattern, period, expandedRange);
    return out.finish();
}

bool writeLogMarkerTo(std::FILE* file, int32_t logType)
{
    LogSink out(file);
    logKind(logType).writeMarker(out);
    return out.finish();
}

bool writeLogEndTo(std::FILE* file, int32_t logType)
{
    LogSink out(file);
    logKind(logType).writeEnd(out);
    return out.finish();
}
