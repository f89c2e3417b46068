// Register log capture: run-length records of the tick stream, AC-mode controllers, start/stop.
//
// Thread hand-over. The log members (logFileIndex … logType, logFile) belong to one thread at a
// time, and the audio thread never waits for the other:
// - The audio thread touches them only inside its log section: logTick and logController (15, 20,
//   21) set logBusy, read logging, work only while it reads 1, and clear logBusy. Both are safe to
//   call from the render loop as they are; nothing else is needed around them.
// - logging is 0 (idle), 1 (running) or, only inside an audio section, 2 (the audio thread is
//   closing). Whoever moves it away from 1 owns the close, so every file is finished exactly once:
//   stopLog on the UI thread (or the destructor) swaps 1 for 0, waits until the audio thread has
//   left its section, then flushes and closes; controller 21 and a failed controller 15 swap 1
//   for 2 inside the section, close there, and store 0 last. A stopLog that finds 2 waits for 0.
// - Hence once logging reads 0 the audio thread has let go of the members: the UI thread may then
//   choose a new logPath/logType, and startLog resets the members, opens the file and only then
//   sets logging to 1.
// - logMarker is set by controller 22 in any state, outside the section; startLog clears it.
// All flags use sequentially consistent operations: the section flag against logging is a
// Dekker pair (store own flag, then read the other's).
//
// Failures: a file that cannot be created (missing folder, permission, a numbered name over
// 260 bytes) is never written. startLog answers false; at controller 15 the log stops cleanly with
// refreshPending set. The reason goes to logError, published by logErrorPending for takeLogError.
#include "plugin/velnor.h"
#include "reglog/log_files.h"

#include <cerrno>
#include <cstring>
#include <thread>

namespace {

constexpr int32_t kMaxRunTicks = 254;

void describeErrno(int error, char* out, size_t size)
{
#if defined(_WIN32)
    std::snprintf(out, size, "%s", std::strerror(error)); // the CRT's buffer is per thread
#elif defined(__GLIBC__) && defined(_GNU_SOURCE)
    const char* text = strerror_r(error, out, size);
    if (text != out) std::snprintf(out, size, "%s", text);
#else
    if (strerror_r(error, out, size) != 0) std::snprintf(out, size, "error %d", error);
#endif
}

// Writes the user's message. With logging clear the caller is the UI thread's start and no audio
// writer can be active, so the newest reason replaces an untaken one; the audio thread (controller
// 15, logging set) writes only into a free buffer, since a reader may be copying a pending one.
void recordLogError(VELNOR& fx, const char* path, int error)
{
    if (fx.logging.load() && fx.logErrorPending.load()) return;
    char reason[160];
    describeErrno(error, reason, sizeof reason);
    std::snprintf(fx.logError, sizeof fx.logError, "Cannot create log file \"%s\": %s", path,
                  reason);
    fx.logErrorPending.store(1);
}

constexpr uint8_t kLogIdle = 0;
constexpr uint8_t kLogRunning = 1;
constexpr uint8_t kLogClosing = 2;

// Audio thread, inside its section: ends the running log unless the UI thread's stopLog has taken
// it already.
void finishLogFromAudio(VELNOR& fx)
{
    uint8_t running = kLogRunning;
    if (!fx.logging.compare_exchange_strong(running, kLogClosing)) return;
    fx.flushLogRun();
    fx.closeLogFile();
    fx.captureOn.store(0);
    fx.refreshPending.store(1);
    fx.logging.store(kLogIdle); // last: from here on the UI thread may reuse the members
}

void waitWhileAudioCloses(const VELNOR& fx)
{
    while (fx.logging.load() == kLogClosing) std::this_thread::yield();
}

} // namespace

void VELNOR::logTick(int32_t period, int32_t pattern)
{
    logBusy.store(1);
    // The render loop tests the same condition; testing it here too keeps a late AC switch or a
    // stop that raced the render loop's test from capturing.
    if (logging.load() == kLogRunning && (!acMode.load() || captureOn.load())) {
        logPeriod = period;
        logPattern = pattern;
        if (period != logLastPeriod || pattern != logLastPattern || logMarker.load()) {
            flushLogRun();
            logLastPeriod = period;
            logLastPattern = pattern;
            logCount = 0;
        }
        ++logCount;
    }
    logBusy.store(0);
}

void VELNOR::flushLogRun()
{
    if (logCount <= 0 || logLastPeriod < 0) {
        logCount = 0;
        return; // a pending marker waits for the first record
    }
    while (logCount > 0) {
        const int32_t duration = logCount < kMaxRunTicks ? logCount : kMaxRunTicks;
        writeLogRecord(duration, logLastPattern, logLastPeriod);
        if (logMarker.load()) {
            writeLogMarker();
            logMarker.store(0);
        }
        logCount -= kMaxRunTicks;
    }
    logCount = 0;
}

void VELNOR::logController(int32_t number)
{
    if (number == 15 || number == 20 || number == 21) {
        logBusy.store(1);
        if (logging.load() == kLogRunning && acMode.load()) {
            if (number == 15) {
                flushLogRun();
                closeLogFile();
                ++logFileIndex;
                if (!openLogFile()) finishLogFromAudio(*this);
            } else if (number == 20) {
                captureOn.store(1);
            } else if (captureOn.load()) {
                captureOn.store(0);
                finishLogFromAudio(*this);
            }
        }
        logBusy.store(0);
    }
    if (number == 22) logMarker.store(1);
}

bool VELNOR::startLog()
{
    waitWhileAudioCloses(*this);
    if (logging.load() != kLogIdle) return false;
    logFileIndex = 0;
    logCount = 0;
    logPeriod = 0;
    logLastPeriod = -1;
    logPattern = 0;
    logLastPattern = -1;
    captureOn.store(0);
    logMarker.store(0);
    if (!openLogFile()) return false;
    logging.store(kLogRunning);
    refreshPending.store(1);
    return true;
}

void VELNOR::stopLog()
{
    uint8_t running = kLogRunning;
    if (!logging.compare_exchange_strong(running, kLogIdle)) {
        waitWhileAudioCloses(*this); // a controller 21 is finishing it: done once that is over
        return;
    }
    while (logBusy.load()) std::this_thread::yield(); // the audio thread leaves its section
    flushLogRun();
    closeLogFile();
    captureOn.store(0);
    refreshPending.store(1);
}

bool VELNOR::openLogFile()
{
    logFile = nullptr;
    char name[kLogPathCapacity];
    if (!numberedLogPath(logPath, logFileIndex, name, sizeof name)) {
        char longName[kLogPathCapacity + 16];
        numberedLogPath(logPath, logFileIndex, longName, sizeof longName);
        recordLogError(*this, longName, ENAMETOOLONG);
        return false;
    }
    errno = 0;
    std::FILE* file = std::fopen(name, "wb");
    if (!file) {
        recordLogError(*this, name, errno != 0 ? errno : ENOENT);
        return false;
    }
    logFile = file;
    writeLogHeaderTo(logFile, logType, logPath, expandedRange.load() != 0);
    return true;
}

void VELNOR::writeLogRecord(int32_t duration, int32_t pattern, int32_t period)
{
    if (!logFile) return;
    writeLogRecordTo(logFile, logType, duration, pattern, period, expandedRange.load() != 0);
}

void VELNOR::writeLogMarker()
{
    if (!logFile) return;
    writeLogMarkerTo(logFile, logType);
}

void VELNOR::closeLogFile()
{
    if (!logFile) return;
    writeLogEndTo(logFile, logType);
    std::fclose(logFile);
    logFile = nullptr;
}

bool VELNOR::takeLogError(char* out, size_t size)
{
    if (!logErrorPending.load()) return false;
    if (size > 0) std::snprintf(out, size, "%s", logError);
    logErrorPending.store(0);
    return true;
}

#if !defined(_WIN32)
// No save dialog outside Windows: the command-line renderer sets logPath with completeLogPath.
bool VELNOR::chooseLogFile(void* /*owner*/)
{
    return false;
}
#endif
