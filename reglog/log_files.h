// The register log's files: name completion, numbered names, and the kinds of rendering of the
// record stream (assembler source, C header, binary), one table row each. Plain functions on a
// FILE*, no effect state, so the save dialog, the command-line renderer and the tests share them.
//
// Every kind is written through a stream opened in binary mode; the text kinds end their lines in
// CR LF themselves, so a file has the same bytes on every platform.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <vector>

// The log kinds' logType values (kept in the chunk: never renumber one).
constexpr int32_t kLogTypeAssembler = 1;
constexpr int32_t kLogTypeCHeader = 2;
constexpr int32_t kLogTypeBinary = 3;
// A new effect's kind, and the kind of a name whose extension no row claims.
constexpr int32_t kDefaultLogType = kLogTypeCHeader;
constexpr size_t kLogPathCapacity = 260; // bytes, terminator included
// The save dialog lists one filter per kind in table order (numbered from 1), then "All". It opens
// with the first, which the renderer and the Linux dialog programs also take as chosen.
constexpr int kFirstLogFilter = 1;

// Where a kind's writers put their bytes: every write is tried, and the errno of the first one
// that failed is kept.
class LogSink {
public:
    explicit LogSink(std::FILE* file) : file_(file) {}
    void put(int byte);
    void text(const char* s);
    __attribute__((format(printf, 2, 3))) void format(const char* printfFormat, ...);
    // True when the stream took every write; otherwise false with errno set to the first failure's.
    bool finish() const;

private:
    void check(bool written);

    std::FILE* file_;
    bool failed_ = false;
    int error_ = 0;
};

// One log kind: everything the dialogs, the writer and the renderer know of it.
struct LogKind {
    int32_t logType;
    const char* name;
    const char* filterText;       // the save dialog's filter
    const char* defaultExtension; // with its ".": added to a name without one, and the filter
    const char* extensions[5];    // exact case, without ".", that choose this kind; null-ended
    void (*writeHeader)(LogSink& out, const char* logPath, bool expandedRange);
    // expandedRange selects the period's width; pattern 0 writes no period.
    void (*writeRecord)(LogSink& out, int32_t duration, int32_t pattern, int32_t period,
                        bool expandedRange);
    void (*writeMarker)(LogSink& out);
    void (*writeEnd)(LogSink& out);
    // Records in a file of this kind (the renderer's summary).
    int64_t (*countRecords)(const std::vector<uint8_t>& bytes, bool expandedRange);
};

struct LogKindTable {
    const LogKind* begin() const;
    const LogKind* end() const;
};
LogKindTable logKinds();
// The save dialog's "All" filter, after one filter per kind.
int allLogFilesFilter();
// The row of logType; an unknown value has the default kind's.
const LogKind& logKind(int32_t logType);

// Completes a name chosen in the save dialog: appends the default extension of filter filterIndex
// (none for "All" or any other index) when the file-name part has no ".", then picks the kind
// from the extension. Answers false and leaves logPath and logType alone when the completed name
// does not fit. chosen may be logPath itself. Both "\" and "/" separate folders.
bool completeLogPath(const char* chosen, int filterIndex, char (&logPath)[kLogPathCapacity],
                     int32_t& logType);

// What the save dialogs of both editors show: a chosen name that no longer fits once completed,
// and the question before an existing file under the completed name is replaced.
void unusableLogNameText(const char* chosen, char* out, size_t size);
void replaceLogFileQuestion(const char* completed, char* out, size_t size);

// The name of file `index` of a log: logPath itself for 0, otherwise "_<index>" inserted before the
// extension of the file-name part (or appended when it has none). False when it does not fit.
bool numberedLogPath(const char* logPath, int32_t index, char* out, size_t size);

// The C array's name: the file-name part of logPath up to its first ".".
void logArrayName(const char* logPath, char* out, size_t size);

// The kind's rendering of one element, through a LogSink on file. False once a write to the
// stream has failed (errno tells why); the stream buffers, so a full disk may show only at a later
// element or at fclose.
bool writeLogHeaderTo(std::FILE* file, int32_t logType, const char* logPath, bool expandedRange);
bool writeLogRecordTo(std::FILE* file, int32_t logType, int32_t duration, int32_t pattern,
                      int32_t period, bool expandedRange);
bool writeLogMarkerTo(std::FILE* file, int32_t logType);
bool writeLogEndTo(std::FILE* file, int32_t logType);
