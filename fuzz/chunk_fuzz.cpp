// Chunk reader fuzz target. Any input is loaded; the state it leaves must save, reload and save
// again to the same bytes, both in a second effect and in the first one from its own buffer.
#include "plugin/velnor.h"
#include "tests/fake_host.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

[[noreturn]] void fail(const char* what)
{
    std::fprintf(stderr, "chunk_fuzz: %s\n", what);
    std::abort();
}

// The effects are large (the chunk buffer alone is 4 MB): made once, kept for the whole run.
struct Effects {
    VELNOR first{&FakeHost::callback};
    VELNOR second{&FakeHost::callback};
    std::vector<unsigned char> saved;
    Effects() { saved.reserve(kChunkBufferSize); }
};

Effects& effects()
{
    static Effects* e = new Effects; // never freed: the run ends with the process
    return *e;
}

void checkInvariants(const VELNOR& fx)
{
    for (int c = 0; c < kNumChannels; ++c) {
        const int32_t p = fx.bank.channelProgram[c].load();
        if (p < 0 || p >= kNumPrograms) fail("channel program outside the bank");
    }
    for (int p = 0; p < kNumPrograms; ++p) {
        if (std::memchr(fx.bank.programName[p], 0, kProgramNameSize) == nullptr)
            fail("name without terminator");
        for (int k = 0; k < kNumEnvelopeKinds; ++k) {
            if (std::memchr(fx.bank.text(p, k), 0, kEnvelopeTextSize) == nullptr)
                fail("text without terminator");
            const CompiledEnvelope& e = fx.bank.envelopes[p][k].read();
            if (e.length < 1 || e.length > kMaxEnvelopeSteps) fail("envelope length");
            if (e.loopIndex < 0 || e.loopIndex >= e.length) fail("envelope loop index");
            for (int i = 0; i < e.length; ++i)
                if (e.steps[i] < kEnvelopeStepMin || e.steps[i] > kEnvelopeStepMax)
                    fail("envelope step out of range");
            if (e.error && (e.length != 1 || e.steps[0] != 0 || e.absoluteFlags[0] != 0))
                fail("failed envelope not in the failed state");
        }
    }
}

int32_t save(VELNOR& fx, void** where)
{
    const int32_t size = fx.getChunk(where, false);
    if (*where != fx.chunkBuffer) fail("getChunk answered another buffer");
    if (size < 4 || size > kChunkBufferSize || size % 4 != 0) fail("chunk size");
    return size;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > static_cast<size_t>(kChunkBufferSize) + 1) return -1;
    Effects& e = effects();
    VELNOR& a = e.first;
    VELNOR& b = e.second;

    // setChunk takes a non-const block; the reader must not write into it anyway.
    std::vector<unsigned char> input(data, data + size);
    a.setChunk(input.empty() ? nullptr : input.data(), static_cast<int32_t>(size), false);
    if (size > 0 && std::memcmp(input.data(), data, size) != 0)
        fail("setChunk wrote into the host's block");
    checkInvariants(a);

    void* block = nullptr;
    const int32_t first = save(a, &block);
    e.saved.assign(a.chunkBuffer, a.chunkBuffer + first);

    b.setChunk(e.saved.data(), first, false);
    const int32_t second = save(b, &block);
    if (second != first || std::memcmp(b.chunkBuffer, e.saved.data(), first) != 0)
        fail("a saved chunk loaded into a second effect saves differently");

    // The block that our own getChunk handed out comes back as the host's data.
    save(a, &block);
    a.setChunk(block, first, false);
    const int32_t third = save(a, &block);
    if (third != first || std::memcmp(a.chunkBuffer, e.saved.data(), first) != 0)
        fail("a chunk reloaded from the effect's own buffer saves differently");
    return 0;
}
