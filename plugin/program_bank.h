// The 128 programs, each channel's program and the selected channel. Stored field by field.
#pragma once

#include "envelope/published_envelope.h"
#include "plugin/chunk_format.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>

constexpr int kProgramNameSize = 32;
constexpr int kEnvelopeTextSize = 1024;

enum EnvelopeKind : int { kVolume = 0, kArp = 1, kPitch = 2, kWave = 3, kNumEnvelopeKinds = 4 };

// Each channel's program, always within 0..127. Written by MIDI (audio thread), the host and
// the chunk loader. Every store also marks its channel in one mask, so that the check run after
// every block can tell from a single load that nothing was stored since its last look, and
// otherwise compares only the channels marked.
class ChannelPrograms {
public:
    class Slot {
    public:
        int32_t load(std::memory_order order = std::memory_order_seq_cst) const noexcept
        {
            return value_.load(order);
        }
        // The value first: a reader that takes the mark also sees the value.
        void store(int32_t program) noexcept
        {
            value_.store(program);
            changed_->fetch_or(bit_);
        }

    private:
        friend class ChannelPrograms;
        std::atomic<int32_t> value_{0};
        std::atomic<uint32_t>* changed_ = nullptr;
        uint32_t bit_ = 0;
    };

    ChannelPrograms() noexcept
    {
        for (size_t c = 0; c < kNumChannels; ++c) {
            slots_[c].changed_ = &changed_;
            slots_[c].bit_ = uint32_t{1} << c;
        }
    }
    ChannelPrograms(const ChannelPrograms&) = delete;
    ChannelPrograms& operator=(const ChannelPrograms&) = delete;

    Slot& operator[](size_t channel) noexcept { return slots_[channel]; }
    const Slot& operator[](size_t channel) const noexcept { return slots_[channel]; }
    Slot* begin() noexcept { return slots_; }
    Slot* end() noexcept { return slots_ + kNumChannels; }
    const Slot* begin() const noexcept { return slots_; }
    const Slot* end() const noexcept { return slots_ + kNumChannels; }

    // The channels stored since the last call (bit c for channel c), their marks cleared. A
    // plain load answers an empty mask without the locked exchange.
    uint32_t takeChanged() noexcept
    {
        if (changed_.load() == 0) return 0;
        return changed_.exchange(0);
    }

private:
    static_assert(kNumChannels <= 32, "one bit per channel");
    Slot slots_[kNumChannels];
    // Every channel at first, so that the first sync compares them all.
    std::atomic<uint32_t> changed_{(uint32_t{1} << kNumChannels) - 1};
};

struct ProgramBank {
    // Changed by the editor's channel buttons; read by host program requests on any thread.
    std::atomic<int32_t> selectedChannel{0};
    ChannelPrograms channelProgram;
    // The sync runs on both threads; each entry is a whole value.
    std::atomic<int32_t> lastSeenProgram[kNumChannels]{};
    char programName[kNumPrograms][kProgramNameSize];
    char volumeText[kNumPrograms][kEnvelopeTextSize];
    char arpText[kNumPrograms][kEnvelopeTextSize];
    char pitchText[kNumPrograms][kEnvelopeTextSize];
    char waveText[kNumPrograms][kEnvelopeTextSize];
    PublishedEnvelope envelopes[kNumPrograms][kNumEnvelopeKinds];

    // Audio thread brackets its envelope reads with these (see published_envelope.h).
    EnvelopeReaders readers;

    // The text buffer of one envelope of one program.
    char* text(int program, int kind);
    const char* text(int program, int kind) const;

    // Default contents for all programs, then the factory presets over the first ones.
    void installFactoryPrograms();
    // Compiles all 512 envelopes and publishes them; allocates nothing. Any non-audio thread.
    void compileAll();
    // Names for host requests on any thread. Writers (setProgramName, the chunk reader) are kept
    // apart by the effect's hostStateMutex. Readers take no lock: a name's version is odd while it
    // is written (the bytes are stored and loaded as atomics), and a reader copies again until it
    // has seen one version before and after its copy, so it gets a whole name from one moment.
    // Stores `count` bytes of `bytes` (at most kProgramNameSize) from the name's start.
    void storeName(int program, const char* bytes, size_t count);
    // At most size - 1 characters of the name and a terminator; size must be positive.
    void loadName(int program, char* out, size_t size) const;

    // Whether the published envelope failed to compile (the editor's label colour).
    bool envelopeError(int program, int kind) const
    {
        return envelopes[program][kind].error.load(std::memory_order_relaxed) != 0;
    }

private:
    std::mutex compileMutex_; // writers only: the audio thread never takes it
    std::atomic<uint32_t> nameVersion_[kNumPrograms]{};
};
