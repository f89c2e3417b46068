// The state chunk: tagged little-endian float32 values. The reader is written for damaged and
// hostile data: it never reads past the last whole float, keeps every channel program within
// 0..127 and cuts texts at their buffers' limits.
#include "plugin/chunk_format.h"
#include "plugin/velnor.h"

#include <cstdint>
#include <cstring>
#include <mutex>

namespace {

using namespace chunk;

constexpr int kNameLimit = kProgramNameSize - 1;
constexpr int kTextLimit = kEnvelopeTextSize - 1;

// Truncates toward zero; not-a-number and values outside the 64-bit range give INT64_MIN,
// whose low 32 bits are zero (a text terminator, an invalid program number).
int64_t truncate64(float f)
{
    if (!(f >= -9223372036854775808.0f && f < 9223372036854775808.0f)) return INT64_MIN;
    return static_cast<int64_t>(f);
}

// Sequential float writer; memcpy keeps it free of alignment and aliasing assumptions.
class FloatWriter {
public:
    explicit FloatWriter(unsigned char* out) : out_(out) {}
    void put(float f)
    {
        std::memcpy(out_ + 4 * count_, &f, 4);
        ++count_;
    }
    void putText(const char* text, int limit)
    {
        const size_t n = strnlen(text, static_cast<size_t>(limit));
        for (size_t i = 0; i < n; ++i) put(static_cast<float>(static_cast<signed char>(text[i])));
        put(0.0f);
    }
    int32_t bytes() const { return static_cast<int32_t>(4 * count_); }

private:
    unsigned char* out_;
    size_t count_ = 0;
};

// Bounded float reader over the whole floats of the received data.
class FloatReader {
public:
    FloatReader(const unsigned char* data, int32_t byteSize)
        : data_(data), count_(byteSize > 0 ? static_cast<size_t>(byteSize) / 4 : 0)
    {
    }
    size_t remaining() const { return count_ - pos_; }
    float at(size_t offset) const
    {
        float f;
        std::memcpy(&f, data_ + 4 * (pos_ + offset), 4);
        return f;
    }
    float take()
    {
        const float f = at(0);
        ++pos_;
        return f;
    }
    void skip(size_t n) { pos_ += n; }

    // Reads a text of at most `limit` characters into `out` (limit + 1 bytes). A text that the
    // data cuts short before its terminator or its limit is dropped and answers false: the walk
    // ends there and the buffer keeps its previous contents. `out` may be null (no current
    // program): the text is passed over the same way. `copied`, when given, receives the number
    // of bytes written (a text may hold zero bytes before its terminating value).
    bool takeText(char* out, int limit, size_t* copied = nullptr)
    {
        char text[kEnvelopeTextSize];
        int i = 0;
        for (;;) {
            if (remaining() == 0) return false;
            const int64_t c = truncate64(take());
            text[i] = static_cast<char>(static_cast<uint8_t>(c));
            if (static_cast<uint32_t>(c) == 0) break;
            if (++i == limit) {
                text[limit] = 0;
                break;
            }
        }
        if (out) std::memcpy(out, text, static_cast<size_t>(i) + 1);
        if (copied) *copied = static_cast<size_t>(i) + 1;
        return true;
    }

private:
    const unsigned char* data_;
    size_t count_;
    size_t pos_ = 0;
};

} // namespace

int32_t VELNOR::getChunk(void** data, bool /*isPreset*/)
{
    std::lock_guard<std::mutex> lock(hostStateMutex);
    const int32_t size = writeStateChunk(chunkBuffer);
    if (data) *data = chunkBuffer;
    return size;
}

int32_t VELNOR::setChunk(void* data, int32_t byteSize, bool /*isPreset*/)
{
    if (byteSize < 0 || byteSize > kChunkBufferSize) return 0;
    if (data == nullptr && byteSize > 0) return 0; // nothing to read: refused like a bad size
    std::lock_guard<std::mutex> lock(hostStateMutex);
    // The host may hand back the block our own getChunk gave it, which is chunkBuffer itself.
    if (byteSize > 0 && data != chunkBuffer)
        std::memmove(chunkBuffer, data, static_cast<size_t>(byteSize));
    readStateChunk(chunkBuffer, byteSize);
    refreshPending.store(1);
    return 0;
}

int32_t VELNOR::writeStateChunk(void* buffer)
{
    FloatWriter w(static_cast<unsigned char*>(buffer));
    w.put(kTagStart);
    w.put(kTagChannelPrograms);
    for (const auto& program : bank.channelProgram) w.put(static_cast<float>(program.load()));

    static const float kTextTags[kNumEnvelopeKinds] = {kTagVolume, kTagArp, kTagPitch, kTagWave};
    for (int p = 0; p < kNumPrograms; ++p) {
        w.put(kTagProgramIndex);
        w.put(static_cast<float>(p));
        w.put(kTagName);
        w.putText(bank.programName[p], kNameLimit);
        for (int k = 0; k < kNumEnvelopeKinds; ++k) {
            w.put(kTextTags[k]);
            w.putText(bank.text(p, k), kTextLimit);
        }
    }

    w.put(kTagTickRate);
    w.put(tickRate.load());
    w.put(kTagMulti);
    for (const auto& multi : multiMode) w.put(multi.load() ? 1.0f : 0.0f);
    w.put(kTagGain);
    w.put(outputGain.load());
    w.put(kTagEnd);
    return w.bytes();
}

void VELNOR::readStateChunk(const void* data, int32_t byteSize)
{
    FloatReader r(static_cast<const unsigned char*>(data), data ? byteSize : 0);
    int32_t current = -1; // no current program

    // A payload that the end of the data cuts short is dropped and ends the walk.
    while (r.remaining() > 0) {
        const float tag = r.take();
        if (tag == kTagEnd) break;

        if (tag == kTagChannelPrograms || tag == kTagMulti) {
            if (r.remaining() < kNumChannels) break;
            for (int c = 0; c < kNumChannels; ++c) {
                const float f = r.at(static_cast<size_t>(c));
                if (tag == kTagMulti) {
                    multiMode[c].store(f != 0.0f ? 1 : 0);
                } else {
                    const int64_t p = truncate64(f);
                    if (p >= 0 && p < kNumPrograms) bank.channelProgram[c].store(int32_t(p));
                }
            }
            r.skip(kNumChannels);
        } else if (tag == kTagProgramIndex) {
            if (r.remaining() < 1) break;
            const int64_t p = truncate64(r.take());
            current = (p >= 0 && p < kNumPrograms) ? static_cast<int32_t>(p) : -1;
        } else if (tag == kTagName) {
            // Through the bank's name versions: a host may be reading this name meanwhile.
            char name[kProgramNameSize];
            size_t copied = 0;
            if (!r.takeText(current >= 0 ? name : nullptr, kNameLimit, &copied)) break;
            if (current >= 0) bank.storeName(current, name, copied);
        } else if (tag == kTagVolume || tag == kTagArp || tag == kTagPitch || tag == kTagWave) {
            const int kind = tag == kTagVolume  ? kVolume
                             : tag == kTagArp   ? kArp
                             : tag == kTagPitch ? kPitch
                                                : kWave;
            if (!r.takeText(current >= 0 ? bank.text(current, kind) : nullptr, kTextLimit)) break;
        } else if (tag == kTagTickRate || tag == kTagGain) {
            if (r.remaining() < 1) break;
            // Stored unchecked, bits and all: the engine guards its use of both.
            (tag == kTagTickRate ? tickRate : outputGain).store(r.take());
        }
        // Any other value, the start tag included, is passed over by itself.
    }

    ++stateLoads;
    bank.compileAll(); // setChunk holds hostStateMutex
}
