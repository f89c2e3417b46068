// The log's hand-over between the user-interface thread (start, stop) and the audio thread
// (ticks, controllers 15, 20, 21, 22). Meant for the ThreadSanitizer build; in the others it still
// checks that every file is finished exactly once.
#include "plugin/velnor.h"
#include "reglog/log_files.h"

#include "tests/fake_host.h"
#include "tests/reglog/log_script.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>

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

TEST(LogThreads, StartAndStopWhileTheAudioThreadCaptures)
{
    TempDir dir("threads");
    EffectFixture fixture;
    VELNOR& fx = fixture.fx();

    std::atomic<bool> done{false};
    std::atomic<long> audioSteps{0};

    // The render loop's share: a tick under its condition, and a controller now and then.
    std::thread audio([&] {
        static const int32_t kControllers[] = {20, 22, 15, 22, 20, 15, 21, 15};
        int32_t step = 0;
        while (!done.load()) {
            const int32_t pattern = 1 + step % 15;
            const int32_t period = 100 + (step / 3) % 7;
            if (fx.logging.load() && (!fx.acMode.load() || fx.captureOn.load()))
                fx.logTick(period, step % 5 == 0 ? 0 : pattern);
            if (step % 3 == 0) fx.logController(kControllers[(step / 3) % 8]);
            ++step;
            audioSteps.fetch_add(1);
        }
    });

    // The editor's share: choose a file, start, let the audio thread run a while, stop.
    constexpr int kLogs = 150;
    int started = 0;
    for (int i = 0; i < kLogs; ++i) {
        fx.acMode.store(static_cast<uint8_t>(i % 3 != 0));
        setLogFile(fx, dir.file("log" + std::to_string(i) + ".bin"), kLogTypeBinary);
        if (fx.startLog()) ++started;
        const long until = audioSteps.load() + 20 + i % 40;
        while (audioSteps.load() < until) std::this_thread::yield();
        fx.stopLog();
        char message[kLogErrorSize];
        EXPECT_FALSE(fx.takeLogError(message, sizeof message)) << message;
    }
    done.store(true);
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

// The same hand-over with the host's calls on the audio side: notes and log controllers go
// through processEvents, ticks come from processReplacing (one per 64-frame block at 3840 Hz).
TEST(LogThreads, StartAndStopWhileTheHostRenders)
{
    TempDir dir("render");
    EffectFixture fixture;
    fixture.host.sampleRate.store(3840);
    VELNOR& fx = fixture.fx();

    std::atomic<bool> done{false};
    std::atomic<long> blocks{0};
    std::thread audio([&] {
        static const int kControllers[] = {20, 22, 15, 21, 20, 15, 22, 21};
        long block = 0;
        while (!done.load()) {
            const int key = 48 + static_cast<int>(block % 24);
            const std::array<int, 3> note = {block % 4 == 3 ? 0x80 : 0x90, key, 100};
            const std::array<int, 3> log = {0xB0 | static_cast<int>(block % 16),
                                            kControllers[block % 8], 1};
            renderBlock(fx, {note, log}, 64, static_cast<int32_t>(block % 64));
            ++block;
            blocks.fetch_add(1);
        }
    });

    constexpr int kLogs = 60;
    for (int i = 0; i < kLogs; ++i) {
        fx.acMode.store(static_cast<uint8_t>(i % 2));
        setLogFile(fx, dir.file("log" + std::to_string(i) + ".bin"), kLogTypeBinary);
        EXPECT_TRUE(fx.startLog());
        const long until = blocks.load() + 10 + i % 30;
        while (blocks.load() < until) std::this_thread::yield();
        fx.stopLog();
    }
    done.store(true);
    audio.join();

    size_t files = 0;
    for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
        SCOPED_TRACE(entry.path().filename().string());
        EXPECT_EQ(checkStream(readFile(entry.path())), "");
        ++files;
    }
    EXPECT_GT(files, static_cast<size_t>(kLogs));
}

} // namespace
