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

struct ProgramBank {
    // Changed by the editor's channel buttons; read by host program requests on any thread.
    std::atomic<int32_t> selectedChannel{0};
    // Always within 0..127. Written by MIDI (audio thread), the host and the chunk loader.
    std::atomic<int32_t> channelProgram[kNumChannels]{};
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
