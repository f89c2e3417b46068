// Editing a text recompiles all 512 envelopes on the user-interface thread, so a keystroke costs
// one compileAllPrograms; a project save or load costs one chunk write or read.
#include "envelope/compiler.h"
#include "plugin/velnor.h"
#include "tests/fake_host.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <memory>

namespace {

void compileOne(benchmark::State& state, const char* text)
{
    auto envelope = std::make_unique<CompiledEnvelope>();
    for (auto _ : state) {
        benchmark::DoNotOptimize(compileEnvelope(text, *envelope, false));
        benchmark::ClobberMemory();
    }
}

void BM_CompilePreset(benchmark::State& state)
{
    compileOne(state, "0*16 x4 | 8 -8");
}
void BM_CompileFullTable(benchmark::State& state)
{
    compileOne(state, "x4 7*511 | 3");
}

// The factory bank, and a bank where every text is near its longest.
void BM_CompileAllPrograms(benchmark::State& state)
{
    auto fx = std::make_unique<VELNOR>(&FakeHost::callback);
    if (state.range(0)) {
        for (int p = 0; p < kNumPrograms; ++p)
            for (int k = 0; k < kNumEnvelopeKinds; ++k) {
                char* text = fx->bank.text(p, k);
                int n = 0;
                while (n + 6 < kEnvelopeTextSize) n += std::snprintf(text + n, 7, "%d ", n % 97);
            }
    }
    for (auto _ : state) fx->compileAllPrograms();
}

void BM_ChunkSaveAndLoad(benchmark::State& state)
{
    auto fx = std::make_unique<VELNOR>(&FakeHost::callback);
    for (auto _ : state) {
        void* data = nullptr;
        const int32_t size = fx->getChunk(&data, false);
        fx->setChunk(data, size, false);
    }
}

} // namespace

BENCHMARK(BM_CompilePreset);
BENCHMARK(BM_CompileFullTable);
BENCHMARK(BM_CompileAllPrograms)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ChunkSaveAndLoad)->Unit(benchmark::kMicrosecond);
BENCHMARK_MAIN();
