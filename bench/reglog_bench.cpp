// The register log's per-tick cost on the audio thread: an equal tick (count only) and a changed
// tick (one record handed to the writer), for each file kind; and the writer's cost of putting a
// record into the file through the buffered stream. The log runs without a writer thread here and
// the benchmark drains it outside the timed part, so the audio side is measured alone.
#include "plugin/velnor.h"
#include "reglog/log_files.h"
#include "tests/fake_host.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>

namespace {

constexpr int32_t kDrainEvery = 16384; // well inside the ring

// A running log into a scratch file, removed again by finish().
std::unique_ptr<VELNOR> runningLog(int32_t logType)
{
    auto fx = std::make_unique<VELNOR>(&FakeHost::callback);
    const std::string path = (std::filesystem::temp_directory_path() /
                              ("velnor_reglog_bench_" + std::to_string(logType)))
                                 .string();
    std::snprintf(fx->logPath, sizeof fx->logPath, "%s", path.c_str());
    fx->logType = logType;
    fx->logWriterThread = false;
    if (!fx->startLog()) return nullptr;
    return fx;
}

void finish(VELNOR& fx)
{
    fx.stopLog();
    std::error_code ignored;
    std::filesystem::remove(fx.logPath, ignored);
}

void BM_EqualTick(benchmark::State& state)
{
    auto fx = runningLog(kLogTypeBinary);
    if (!fx) return state.SkipWithError("cannot create the log file");
    for (auto _ : state) {
        fx->logTick(238, 15);
        fx->logCount = 1; // a short pending run: stopLog has one record to write, not millions
    }
    finish(*fx);
}
BENCHMARK(BM_EqualTick);

void BM_ChangedTick(benchmark::State& state)
{
    auto fx = runningLog(static_cast<int32_t>(state.range(0)));
    if (!fx) return state.SkipWithError("cannot create the log file");
    int32_t period = 100;
    int32_t untilDrain = kDrainEvery;
    for (auto _ : state) {
        fx->logTick(period, 15);
        period = period == 100 ? 2711 : 100;
        if (--untilDrain == 0) {
            state.PauseTiming();
            fx->drainLog();
            untilDrain = kDrainEvery;
            state.ResumeTiming();
        }
    }
    if (fx->logging.load() == 0) state.SkipWithError("the log stopped");
    finish(*fx);
}
BENCHMARK(BM_ChangedTick)->Arg(kLogTypeAssembler)->Arg(kLogTypeCHeader)->Arg(kLogTypeBinary);

// The writer's side: per record handed over, the time to write it.
void BM_WriteRecord(benchmark::State& state)
{
    auto fx = runningLog(static_cast<int32_t>(state.range(0)));
    if (!fx) return state.SkipWithError("cannot create the log file");
    int32_t period = 100;
    for (auto _ : state) {
        state.PauseTiming();
        for (int32_t i = 0; i < kDrainEvery; ++i) {
            fx->logTick(period, 15);
            period = period == 100 ? 2711 : 100;
        }
        state.ResumeTiming();
        fx->drainLog();
    }
    state.SetItemsProcessed(state.iterations() * kDrainEvery);
    if (fx->logging.load() == 0) state.SkipWithError("the log stopped");
    finish(*fx);
}
BENCHMARK(BM_WriteRecord)->Arg(kLogTypeAssembler)->Arg(kLogTypeCHeader)->Arg(kLogTypeBinary);

} // namespace

BENCHMARK_MAIN();
