// Register log capture: run-length records of the tick stream, AC-mode controllers, start/stop,
// and the writer that puts the records into files.
//
// Thread hand-over. The audio thread never waits and touches no file: it hands fixed-size
// entries (record, marker, next file, stop) to the log's writer through logQueue, a bounded
// single-producer/single-consumer ring inside the effect record.
// - The capture members (logFileIndex … logLastPattern, logQueueFull) belong to one thread at a
//   time. The audio thread touches them only inside its log section: logTick and logController
//   (15, 20, 21) set logBusy, read logging, work only while it reads 1, and clear logBusy. Both
//   are safe to call from the render loop as they are; nothing else is needed around them.
// - logging is 0 (idle), 1 (running) or, only inside an audio section, 2 (the audio thread is
//   closing). Whoever moves it away from 1 owns the close and queues the stop, so every file is
//   finished exactly once: stopLog on the UI thread (or the destructor) swaps 1 for 0, waits until
//   the audio thread has left its section, then queues the pending run and the stop itself (the
//   UI thread may wait for room); controller 21 and a full ring swap 1 for 2 inside the section,
//   queue the stop and store 0 last. A stopLog that finds 2 waits for 0. The writer swaps 1 for 0
//   when a file fails (see below); it queues nothing.
// - The producer of logQueue is the audio thread while logging is 1 or 2, and the thread that
//   swapped 1 for 0 once logBusy reads 0. The audio thread keeps one slot free for its stop: an
//   entry that does not fit sets logQueueFull, nothing but the stop follows it, and the log stops
//   with the reason shown (logError). The audio thread never blocks on a slow disk.
// - The consumer of logQueue is the writer: a thread of the effect's own (logWriterThread set,
//   the plug-in in a host), started by startLog and joined by the next startLog, stopLog or the
//   destructor, so it never outlives the effect; hosts call the editor's idle only while an
//   editor is open, so idle could not be relied on. Without it (the command-line renderer, which
//   is single-threaded) whoever calls drainLog writes, after every block. The writer owns
//   logFile and the logWriter* members; it works from its own copy of logPath and logType, since
//   the dialog may choose the next log's name while the last entries of this one are written.
// - The writer sleeps a few milliseconds when the ring is empty; stopLog and drainLog wake it
//   through logWriterMutex and logWriterWake. Only the UI thread and the writer take that lock.
// - Once logging reads 0 the audio thread has let go of the capture members: the UI thread may
//   then choose a new logPath/logType, and startLog ends the last log's writer (join or drain),
//   resets the members and the ring, opens the first file and only then sets logging to 1.
// - logMarker is set by controller 22 in any state, outside the section; startLog clears it.
// All flags use sequentially consistent operations: the section flag against logging is a
// Dekker pair (store own flag, then read the other's).
//
// Failures: a file that cannot be created (missing folder, permission, a numbered name over
// 260 bytes) is never written. startLog answers false; at controller 15 the writer stops the log
// cleanly with refreshPending set. Every write and every fclose of a log file is checked: a
// failed one (a full disk) makes the writer close the file and stop the log the same way. The
// reason goes to logError, published by logErrorPending for takeLogError. Every writer of it goes
// through reportLogError, which claims the buffer (0 → 2 while it writes → 1): the writer claims
// only a free buffer, so an untaken reason is never overwritten under a reader; the UI thread's
// own reasons (a start that failed, the dialog's refused name) replace an untaken one, but wait
// while the writer holds the claim, so that two texts never mix.
#include "plugin/velnor.h"
#include "reglog/log_files.h"

#include <cerrno>
#include <chrono>
#include <cstring>
#include <system_error>
#include <thread>

namespace {

constexpr int32_t kMaxRunTicks = 254;
constexpr auto kWriterNap = std::chrono::milliseconds(4);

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

// UI thread at a start, with no writer alive: the newest reason replaces an untaken one.
void recordStartError(VELNOR& fx, const char* path, int error)
{
    char reason[160];
    describeErrno(error, reason, sizeof reason);
    char text[kLogErrorSize];
    std::snprintf(text, sizeof text, "Cannot create log file \"%s\": %s", path, reason);
    fx.reportLogError(text, true);
}

// The writer: only into a free buffer, since a reader may be copying a pending one.
void publishWriterError(VELNOR& fx, const char* format, const char* path, const char* reason)
{
    char text[kLogErrorSize];
    std::snprintf(text, sizeof text, format, path, reason);
    fx.reportLogError(text, false);
}

constexpr uint8_t kStopRequested = 0;
constexpr uint8_t kStopQueueFull = 1;

// The producer's hand-over. The audio thread keeps one slot for its stop and never waits; stopLog
// (logProducerWaits) waits for the writer to make room, or makes it itself without a thread.
void queueEntry(VELNOR& fx, const LogEntry& entry)
{
    if (fx.logProducerWaits) {
        while (!fx.logQueue.push(entry)) {
            if (fx.logWriterThread)
                std::this_thread::yield();
            else
                fx.drainLog();
        }
        return;
    }
    const bool isStop = entry.kind == LogEntryKind::stop;
    if (fx.logQueueFull && !isStop) return; // the rest of the log is lost: only the stop follows
    if (!fx.logQueue.push(entry, isStop ? 0 : 1)) fx.logQueueFull = true;
}

LogEntry stopEntry(uint8_t reason)
{
    LogEntry e;
    e.kind = LogEntryKind::stop;
    e.duration = reason;
    return e;
}

// Audio thread, inside its section: ends the running log unless another thread has taken it.
void finishLogFromAudio(VELNOR& fx)
{
    uint8_t running = kLogRunning;
    if (!fx.logging.compare_exchange_strong(running, kLogClosing)) return;
    if (!fx.logQueueFull) fx.flushLogRun();
    queueEntry(fx, stopEntry(fx.logQueueFull ? kStopQueueFull : kStopRequested));
    fx.captureOn.store(0);
    fx.refreshPending.store(1);
    fx.logging.store(kLogIdle); // last: from here on the UI thread may reuse the members
}

void waitWhileAudioCloses(const VELNOR& fx)
{
    while (fx.logging.load() == kLogClosing) std::this_thread::yield();
}

// The writer, on a failed file: closes it, reports, and stops the log unless a stop is queued
// already. True when the writer has nothing more to do.
bool failLogFile(VELNOR& fx, const char* format, const char* path, int error)
{
    char reason[160];
    describeErrno(error != 0 ? error : EIO, reason, sizeof reason);
    if (!fx.logWriterFailed) publishWriterError(fx, format, path, reason);
    fx.logWriterFailed = true;
    if (fx.logFile) {
        std::fclose(fx.logFile); // what is left cannot be written either
        fx.logFile = nullptr;
    }
    uint8_t running = kLogRunning;
    if (!fx.logging.compare_exchange_strong(running, kLogIdle)) return false; // the stop follows
    while (fx.logBusy.load()) std::this_thread::yield(); // the audio thread's last entries
    fx.captureOn.store(0);
    fx.refreshPending.store(1);
    return true;
}

constexpr const char* kCannotWrite = "Cannot write log file \"%s\": %s";

// The writer: one entry into the files. True when the log is over for the writer.
bool writeEntry(VELNOR& fx, const LogEntry& e)
{
    std::FILE* file = fx.logFile;
    switch (e.kind) {
    case LogEntryKind::record:
        errno = 0;
        if (file && !writeLogRecordTo(file, fx.logWriterType, e.duration, e.pattern, e.value,
                                      e.expandedRange != 0))
            return failLogFile(fx, kCannotWrite, fx.logWriterName, errno);
        return false;
    case LogEntryKind::marker:
        errno = 0;
        if (file && !writeLogMarkerTo(file, fx.logWriterType))
            return failLogFile(fx, kCannotWrite, fx.logWriterName, errno);
        return false;
    case LogEntryKind::nextFile:
        if (fx.logWriterFailed) return false;
        errno = 0;
        if (!fx.closeLogFile()) return failLogFile(fx, kCannotWrite, fx.logWriterName, errno);
        if (!fx.openLogFile(e.value, e.expandedRange != 0))
            return failLogFile(fx, "Cannot create log file \"%s\": %s", fx.logWriterName, errno);
        return false;
    case LogEntryKind::stop:
        errno = 0;
        if (!fx.closeLogFile()) {
            failLogFile(fx, kCannotWrite, fx.logWriterName, errno);
        } else if (e.duration == kStopQueueFull && !fx.logWriterFailed) {
            char entries[32];
            std::snprintf(entries, sizeof entries, "%u", static_cast<unsigned>(kLogQueueCapacity));
            publishWriterError(fx,
                               "Log stopped: \"%s\" could not be written as fast as the log grew "
                               "(%s entries waiting); the file ends early",
                               fx.logWriterName, entries);
        }
        return true;
    }
    return false;
}

// The writer: everything handed over so far. True once the log's last entry is written; then
// nothing more can arrive, and whatever an ended log left in the ring is dropped.
bool writeQueued(VELNOR& fx)
{
    while (const LogEntry* e = fx.logQueue.front()) {
        const bool over = writeEntry(fx, *e);
        fx.logQueue.pop();
        if (over) {
            while (fx.logQueue.front()) fx.logQueue.pop();
            return true;
        }
    }
    return false;
}

void runWriter(VELNOR& fx)
{
    std::unique_lock<std::mutex> lock(fx.logWriterMutex);
    for (;;) {
        lock.unlock();
        const bool over = writeQueued(fx);
        lock.lock();
        if (over) break;
        fx.logWriterCaughtUp.notify_all();
        fx.logWriterWake.wait_for(lock, kWriterNap, [&] { return fx.logWriterWakeRequested; });
        fx.logWriterWakeRequested = false;
    }
    fx.logWriterDone = true;
    fx.logWriterCaughtUp.notify_all();
}

// UI thread: the last log's writer has written its stop (thread joined, or entries drained).
void endWriter(VELNOR& fx)
{
    if (fx.logWriter.joinable()) {
        {
            std::lock_guard<std::mutex> lock(fx.logWriterMutex);
            fx.logWriterWakeRequested = true;
        }
        fx.logWriterWake.notify_one();
        fx.logWriter.join();
    } else if (!fx.logWriterThread) {
        fx.drainLog();
    }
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
            if (logQueueFull) finishLogFromAudio(*this);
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
                ++logFileIndex;
                LogEntry next;
                next.kind = LogEntryKind::nextFile;
                next.expandedRange = expandedRange.load() != 0 ? 1 : 0;
                next.value = logFileIndex;
                queueEntry(*this, next);
                if (logQueueFull) finishLogFromAudio(*this);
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
    endWriter(*this);
    logQueue.reset();
    logQueueFull = false;
    logProducerWaits = false;
    logFileIndex = 0;
    logCount = 0;
    logPeriod = 0;
    logLastPeriod = -1;
    logPattern = 0;
    logLastPattern = -1;
    captureOn.store(0);
    logMarker.store(0);
    std::memcpy(logWriterPath, logPath, sizeof logWriterPath);
    logWriterPath[sizeof logWriterPath - 1] = 0;
    logWriterType = logType;
    logWriterFailed = false;
    if (!openLogFile(0, expandedRange.load() != 0)) {
        recordStartError(*this, logWriterName, errno);
        return false;
    }
    if (logWriterThread) {
        logWriterDone = false;
        logWriterWakeRequested = false;
        try {
            logWriter = std::thread(runWriter, std::ref(*this));
        } catch (const std::system_error& e) {
            logWriterDone = true;
            std::fclose(logFile);
            logFile = nullptr;
            char text[kLogErrorSize];
            std::snprintf(text, sizeof text, "Cannot start the log writer: %s", e.what());
            reportLogError(text, true);
            return false;
        }
    }
    logging.store(kLogRunning);
    refreshPending.store(1);
    return true;
}

void VELNOR::stopLog()
{
    uint8_t running = kLogRunning;
    if (logging.compare_exchange_strong(running, kLogIdle)) {
        while (logBusy.load()) std::this_thread::yield(); // the audio thread leaves its section
        logProducerWaits = true;
        if (!logQueueFull) flushLogRun();
        queueEntry(*this, stopEntry(logQueueFull ? kStopQueueFull : kStopRequested));
        logProducerWaits = false;
        captureOn.store(0);
        refreshPending.store(1);
    } else {
        waitWhileAudioCloses(*this); // a controller 21 is finishing it: done once that is over
    }
    endWriter(*this);
}

void VELNOR::drainLog()
{
    if (!logWriterThread) {
        writeQueued(*this);
        return;
    }
    const uint32_t target = logQueue.pushed();
    std::unique_lock<std::mutex> lock(logWriterMutex);
    logWriterWakeRequested = true;
    logWriterWake.notify_one();
    logWriterCaughtUp.wait(lock, [&] {
        return logWriterDone || static_cast<int32_t>(logQueue.handled() - target) >= 0;
    });
}

void VELNOR::writeLogRecord(int32_t duration, int32_t pattern, int32_t period)
{
    LogEntry e;
    e.kind = LogEntryKind::record;
    e.duration = static_cast<uint8_t>(duration);
    e.pattern = static_cast<uint8_t>(pattern);
    e.expandedRange = expandedRange.load() != 0 ? 1 : 0;
    e.value = period;
    queueEntry(*this, e);
}

void VELNOR::writeLogMarker()
{
    LogEntry e;
    e.kind = LogEntryKind::marker;
    queueEntry(*this, e);
}

// Answers false with errno set and logWriterName naming the file; nothing is left open then.
bool VELNOR::openLogFile(int32_t index, bool expanded)
{
    logFile = nullptr;
    if (!numberedLogPath(logWriterPath, index, logWriterName, kLogPathCapacity)) {
        numberedLogPath(logWriterPath, index, logWriterName, sizeof logWriterName); // for the text
        errno = ENAMETOOLONG;
        return false;
    }
    errno = 0;
    std::FILE* file = std::fopen(logWriterName, "wb");
    if (!file) {
        if (errno == 0) errno = ENOENT;
        return false;
    }
    if (!writeLogHeaderTo(file, logWriterType, logWriterPath, expanded)) {
        const int error = errno;
        std::fclose(file);
        errno = error;
        return false;
    }
    logFile = file;
    return true;
}

// Answers false with errno set when the end or the close failed; the file is closed either way.
bool VELNOR::closeLogFile()
{
    if (!logFile) return true;
    errno = 0;
    const bool written = writeLogEndTo(logFile, logWriterType);
    const int writeError = errno;
    const bool closed = std::fclose(logFile) == 0;
    logFile = nullptr;
    if (!written) errno = writeError;
    return written && closed;
}

void VELNOR::reportLogError(const char* text, bool replacePending)
{
    for (;;) {
        uint8_t state = 0;
        if (logErrorPending.compare_exchange_strong(state, 2)) break;
        if (!replacePending) return; // an untaken reason stays, and a writing one is whole
        // state 1 is this thread's own untaken reason: no reader is inside it (takeLogError runs
        // here too). State 2 is the writer inside its few stores.
        if (state == 1 && logErrorPending.compare_exchange_strong(state, 2)) break;
        std::this_thread::yield();
    }
    std::snprintf(logError, sizeof logError, "%s", text);
    logErrorPending.store(1);
}

bool VELNOR::takeLogError(char* out, size_t size)
{
    if (logErrorPending.load() != 1) return false;
    if (size > 0) std::snprintf(out, size, "%s", logError);
    logErrorPending.store(0);
    return true;
}

void VELNOR::setLogFile(const char (&path)[kLogPathCapacity], int32_t type)
{
    std::memcpy(logPath, path, sizeof logPath);
    logType = type;
}

#if !defined(_WIN32)
// No save dialog outside Windows: the command-line renderer sets logPath with completeLogPath.
bool VELNOR::chooseLogFile(void* /*owner*/)
{
    return false;
}
#endif
