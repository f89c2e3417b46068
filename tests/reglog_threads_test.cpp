// The log's hand-over between the user-interface thread (start, stop, drain), the audio thread
// (ticks, controllers 15, 20, 21, 22) and the log's writer. Meant for the ThreadSanitizer build;
// in the others it still checks that every file is finished exactly once.
#include "plugin/velnor.h"
#include "reglog/log_files.h"

#include "tests/fake_host.h"
#include "tests/reglog/log_script.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <thread>

#if !defined(_WIN32)
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

using namespace reglog_test;

namespace {

// Walks an Expanded-range record stream; answers "" when it is well formed and ends with
// exactly one end byte, otherwise what is wrong where.
std::string checkStream(const std::string& data)
{
    size_t i = 0;
    bool afterRecord = false;
    while (i < data.size()) {
        const unsigned char first = static_cast<unsigned char>(data[i]);
        if (first == 0) {
            if (i + 1 != data.size()) return "bytes after the end at " + std::to_string(i);
            return "";
        }
        if (first == 255) {
            if (!afterRecord) return "marker without a record at " + std::to_string(i);
            afterRecord = false;
            ++i;
            continue;
        }
        if (i + 1 >= data.size()) return "record cut short at " + std::to_string(i);
        const unsigned char pattern = static_cast<unsigned char>(data[i + 1]);
        if (pattern > 15) return "pattern out of range at " + std::to_string(i);
        i += pattern != 0 ? 4 : 2;
        if (i > data.size()) return "period cut short";
        afterRecord = true;
    }
    return "no end byte";
}

// Lets the audio side run ahead of the editor's side by a bounded number of steps, as a real
// audio thread is bounded by its sample clock: a loop that spins freely while the editor's thread
// is descheduled would fill the log's ring, which is a test of its own below.
class Pace {
public:
    explicit Pace(long slack) : slack_(slack) {}
    // Audio side, before each step; false once done.
    bool next()
    {
        while (steps_.load() >= allowed_.load()) {
            if (done_.load()) return false;
            std::this_thread::yield();
        }
        return !done_.load();
    }
    void stepped() { steps_.fetch_add(1); }
    // Editor side: lets `count` more steps happen and waits for them.
    void run(long count, const std::function<void()>& meanwhile = {})
    {
        const long until = steps_.load() + count;
        allowed_.store(until + slack_);
        while (steps_.load() < until) {
            if (meanwhile) meanwhile();
            std::this_thread::yield();
        }
    }
    void finish() { done_.store(true); }

private:
    long slack_;
    std::atomic<long> steps_{0};
    std::atomic<long> allowed_{0};
    std::atomic<bool> done_{false};
};

// The writer either as the effect's own thread or, as in the command-line renderer, whoever calls
// drainLog: here the editor's thread between its other calls.
class LogThreadsByWriter : public testing::TestWithParam<bool> {};

TEST_P(LogThreadsByWriter, StartAndStopWhileTheAudioThreadCaptures)
{
    const bool writerThread = GetParam();
    TempDir dir("threads");
    EffectFixture fixture;
    VELNOR& fx = fixture.fx();
    fx.logWriterThread = writerThread;
    Pace pace(100);

    // The render loop's share: a tick under its condition, and a controller now and then.
    std::thread audio([&] {
        static const int32_t kControllers[] = {20, 22, 15, 22, 20, 15, 21, 15};
        int32_t step = 0;
        while (pace.next()) {
            const int32_t pattern = 1 + step % 15;
            const int32_t period = 100 + (step / 3) % 7;
            if (fx.logging.load() && (!fx.acMode.load() || fx.captureOn.load()))
                fx.logTick(period, step % 5 == 0 ? 0 : pattern);
            if (step % 3 == 0) fx.logController(kControllers[(step / 3) % 8]);
            ++step;
            pace.stepped();
        }
    });

    // The editor's share: choose a file, start, let the audio thread run a while, stop.
    constexpr int kLogs = 150;
    int started = 0;
    for (int i = 0; i < kLogs; ++i) {
        fx.acMode.store(static_cast<uint8_t>(i % 3 != 0));
        setLogFile(fx, dir.file("log" + std::to_string(i) + ".bin"), kLogTypeBinary);
        if (fx.startLog()) ++started;
        pace.run(20 + i % 40, [&] {
            if (!writerThread) fx.drainLog();
        });
        if (i % 2 == 0) fx.drainLog();
        fx.stopLog();
        char message[kLogErrorSize];
        EXPECT_FALSE(fx.takeLogError(message, sizeof message)) << message;
    }
    pace.finish();
    audio.join();

    EXPECT_EQ(started, kLogs);
    EXPECT_EQ(fx.logging.load(), 0);
    EXPECT_EQ(fx.logFile, nullptr);
    size_t files = 0;
    for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
        SCOPED_TRACE(entry.path().filename().string());
        EXPECT_EQ(checkStream(readFile(entry.path())), "");
        ++files;
    }
    EXPECT_GT(files, static_cast<size_t>(kLogs)); // controller 15 split some logs
}

INSTANTIATE_TEST_SUITE_P(Writer, LogThreadsByWriter, testing::Values(true, false),
                         [](const testing::TestParamInfo<bool>& param) {
                             return param.param ? "OwnThread" : "DrainedByTheEditor";
                         });

// The same hand-over with the host's calls on the audio side: notes and log controllers go
// through processEvents, ticks come from processReplacing (one per 64-frame block at 3840 Hz).
TEST(LogThreads, StartAndStopWhileTheHostRenders)
{
    TempDir dir("render");
    EffectFixture fixture;
    fixture.host.sampleRate.store(3840);
    VELNOR& fx = fixture.fx();
    Pace pace(100);

    std::thread audio([&] {
        static const int kControllers[] = {20, 22, 15, 21, 20, 15, 22, 21};
        long block = 0;
        while (pace.next()) {
            const int key = 48 + static_cast<int>(block % 24);
            const std::array<int, 3> note = {block % 4 == 3 ? 0x80 : 0x90, key, 100};
            const std::array<int, 3> log = {0xB0 | static_cast<int>(block % 16),
                                            kControllers[block % 8], 1};
            renderBlock(fx, {note, log}, 64, static_cast<int32_t>(block % 64));
            ++block;
            pace.stepped();
        }
    });

    constexpr int kLogs = 60;
    for (int i = 0; i < kLogs; ++i) {
        fx.acMode.store(static_cast<uint8_t>(i % 2));
        setLogFile(fx, dir.file("log" + std::to_string(i) + ".bin"), kLogTypeBinary);
        EXPECT_TRUE(fx.startLog());
        pace.run(10 + i % 30);
        fx.stopLog();
    }
    pace.finish();
    audio.join();

    size_t files = 0;
    for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
        SCOPED_TRACE(entry.path().filename().string());
        EXPECT_EQ(checkStream(readFile(entry.path())), "");
        ++files;
    }
    EXPECT_GT(files, static_cast<size_t>(kLogs));
    char message[kLogErrorSize];
    EXPECT_FALSE(fx.takeLogError(message, sizeof message)) << message;
}

#if !defined(_WIN32)
// A writer that cannot write (a stalled disk: here a pipe that nobody reads) never holds up the
// audio thread: the ring fills, the audio thread stops the log, and once the writer can go on it
// finishes the file with what the ring held and the end byte, and says why the log stopped.
TEST(LogThreads, AStalledWriterStopsTheLogNotTheAudioThread)
{
    TempDir dir("stalled");
    const std::string path = dir.file("stalled.bin");
    ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
    const int reader = ::open(path.c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(reader, 0);
    EffectFixture fixture;
    VELNOR& fx = fixture.fx();
    setLogFile(fx, path, kLogTypeBinary);
    ASSERT_TRUE(fx.startLog());
    fx.refreshPending.store(0);

    // Every tick changes: one record per tick, 4 bytes each; the pipe holds 64 KiB.
    const int32_t kTicks = 3 * static_cast<int32_t>(kLogQueueCapacity);
    std::thread audio([&] {
        for (int32_t t = 0; t < kTicks; ++t)
            if (fx.logging.load()) fx.logTick(100 + t % 2, 15);
    });
    audio.join(); // the writer is still stuck in its pipe
    EXPECT_EQ(fx.logging.load(), 0);
    EXPECT_EQ(fx.captureOn.load(), 0);
    EXPECT_EQ(fx.refreshPending.load(), 1);

    std::string received;
    std::thread drain([&] {
        ::fcntl(reader, F_SETFL, 0); // blocking reads until the writer closes its end
        char buffer[65536];
        ssize_t n;
        while ((n = ::read(reader, buffer, sizeof buffer)) != 0)
            if (n > 0) received.append(buffer, static_cast<size_t>(n));
    });
    fx.stopLog();
    drain.join();
    ::close(reader);

    EXPECT_EQ(checkStream(received), "");
    EXPECT_GT(received.size(), 4u * 1000u);
    EXPECT_LT(received.size(), 4u * static_cast<size_t>(kTicks));
    char message[kLogErrorSize];
    ASSERT_TRUE(fx.takeLogError(message, sizeof message));
    EXPECT_NE(std::strstr(message, "Log stopped"), nullptr) << message;
    EXPECT_NE(std::strstr(message, "stalled.bin"), nullptr) << message;
}
#endif

#if defined(__linux__)
size_t threadCount()
{
    size_t n = 0;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/task")) {
        (void)entry;
        ++n;
    }
    return n;
}

// A host may close the effect while a log runs (after its last block): the file is finished and
// no writer thread is left behind.
TEST(LogThreads, ClosingTheEffectWithALogRunningEndsTheWriter)
{
    TempDir dir("closing");
    std::thread([] {}).join(); // a sanitizer's own helper thread starts with the first thread
    const size_t before = threadCount();
    {
        EffectFixture fixture;
        fixture.host.sampleRate.store(3840);
        VELNOR& fx = fixture.fx();
        setLogFile(fx, dir.file("song.bin"), kLogTypeBinary);
        ASSERT_TRUE(fx.startLog());
        EXPECT_EQ(threadCount(), before + 1);
        std::thread audio([&] {
            renderBlock(fx, {{0x90, 60, 100}});
            renderBlock(fx, {});
            renderBlock(fx, {{0x80, 60, 0}});
        });
        audio.join();
    }
    EXPECT_EQ(threadCount(), before);
    EXPECT_EQ(readFile(dir.file("song.bin")), bytes({0x02, 0x0F, 0xEE, 0x00, 0x01, 0x00, 0x00}));
}
#endif

} // namespace

// Every writer of the log's error text claims it through reportLogError.
TEST(LogErrorClaim, TheWriterKeepsAnUntakenReasonAndTheUserInterfaceReplacesIt)
{
    struct Case {
        const char* pending; // null: none waiting
        bool replacePending;
        const char* taken;
    };
    const Case cases[] = {
        {nullptr, false, "new"},
        {nullptr, true, "new"},
        {"old", false, "old"},
        {"old", true, "new"},
    };
    EffectFixture f;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.pending ? c.pending : "none") + (c.replacePending ? " ui" : ""));
        if (c.pending) f.fx().reportLogError(c.pending, true);
        f.fx().reportLogError("new", c.replacePending);
        char text[kLogErrorSize];
        ASSERT_TRUE(f.fx().takeLogError(text, sizeof text));
        EXPECT_STREQ(text, c.taken);
        EXPECT_FALSE(f.fx().takeLogError(text, sizeof text));
    }
}

// The writer is inside its text (the claim reads 2) when the dialog refuses a name: the user
// interface's reason waits for it, then replaces the whole of it.
TEST(LogErrorClaim, TheUserInterfaceWaitsWhileTheWriterHoldsTheClaim)
{
    EffectFixture f;
    VELNOR& fx = f.fx();
    fx.logErrorPending.store(2);
    std::atomic<bool> reported{false};
    std::thread dialog([&] {
        fx.reportLogError("Cannot use log file name", true);
        reported.store(true);
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(reported.load());
    std::snprintf(fx.logError, sizeof fx.logError, "Cannot write log file"); // the writer's text
    fx.logErrorPending.store(1);
    dialog.join();
    char text[kLogErrorSize];
    ASSERT_TRUE(fx.takeLogError(text, sizeof text));
    EXPECT_STREQ(text, "Cannot use log file name");
}

// The writer reports failures while the user-interface thread reports its own and takes them:
// every reason taken is one whole text (ThreadSanitizer checks the buffer's hand-over).
TEST(LogErrorClaim, ReasonsFromBothThreadsAtOnceStayWhole)
{
    EffectFixture f;
    VELNOR& fx = f.fx();
    const std::string writerText(400, 'w'), dialogText(300, 'u');
    std::atomic<bool> done{false};
    std::thread writer([&] {
        while (!done.load()) fx.reportLogError(writerText.c_str(), false);
    });
    int taken = 0, torn = 0;
    char text[kLogErrorSize];
    for (int round = 0; round < 20000; ++round) {
        fx.reportLogError(dialogText.c_str(), true);
        for (int k = 0; k < 2; ++k) {
            if (!fx.takeLogError(text, sizeof text)) continue;
            ++taken;
            if (text != writerText && text != dialogText) ++torn;
        }
    }
    done.store(true);
    writer.join();
    EXPECT_GT(taken, 0);
    EXPECT_EQ(torn, 0);
}
