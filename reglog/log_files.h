// The register log's files: name completion, numbered names, and the three renderings of the
// record stream (assembler source, C header, binary). Plain functions on a FILE*, no effect state,
// so the save dialog, the command-line renderer and the tests share them.
//
// Every kind is written through a stream opened in binary mode; the text kinds end their lines in
// CR LF themselves, so a file has the same bytes on every platform.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

constexpr int32_t kLogTypeAssembler = 1;
constexpr int32_t kLogTypeCHeader = 2;
constexpr int32_t kLogTypeBinary = 3;
constexpr size_t kLogPathCapacity = 260; // bytes, terminator included

// Completes a name chosen in the save dialog: appends the default extension of filterIndex
// (1 ".s", 2 ".h", 3 ".bin", 4 or any other nothing) when the file-name part has no ".", then
// picks the kind from the extension (exact case: s S asm ASM → 1, bin BIN → 3, anything else 2).
// Answers false and leaves logPath and logType alone when the completed name does not fit.
// chosen may be logPath itself. Both "\" and "/" separate folders.
bool completeLogPath(const char* chosen, int filterIndex, char (&logPath)[kLogPathCapacity],
                     int32_t& logType);

// The name of file `index` of a log: logPath itself for 0, otherwise "_<index>" inserted before the
// extension of the file-name part (or appended when it has none). False when it does not fit.
bool numberedLogPath(const char* logPath, int32_t index, char* out, size_t size);

// The C array's name: the file-name part of logPath up to its first ".".
void logArrayName(const char* logPath, char* out, size_t size);

// The kind's rendering of one element. expandedRange selects the range text in the header and the
// period's width in a record (pattern 0 writes no period). False once a write to the stream has
// failed (errno tells why); the stream buffers, so a full disk may show only at a later element
// or at fclose.
bool writeLogHeaderTo(std::FILE* file, int32_t logType, const char* logPath, bool expandedRange);
bool writeLogRecordTo(std::FILE* file, int32_t logType, int32_t duration, int32_t pattern,
                      int32_t period, bool expandedRange);
bool writeLogMarkerTo(std::FILE* file, int32_t logType);
bool writeLogEndTo(std::FILE* file, int32_t logType);
