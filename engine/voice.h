// One of the 128 voice slots. Its envelopes are one program's row of the bank's published
// envelopes.
#pragma once

#include "envelope/published_envelope.h"
#include "plugin/program_bank.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <utility>

// One cache line a slot: at 76 bytes every other slot straddled two lines.
struct alignas(64) Voice {
    int32_t channel;
    int32_t note; // -1 when the slot is free
    int32_t key;
    // bank.envelopes[program], indexed by EnvelopeKind: one pointer for the four, whose index
    // lines lie at fixed offsets from it.
    const PublishedEnvelope* envelopes;
    int32_t volumePos;
    int32_t arpPos;
    int32_t pitchPos;
    int32_t wavePos;
    int32_t arpOffset;
    int32_t volume;
    int32_t wave;
    float pitchOffset; // hundredths of a semitone

    const PublishedEnvelope* volumeEnvelope() const { return &envelopes[kVolume]; }
    const PublishedEnvelope* arpEnvelope() const { return &envelopes[kArp]; }
    const PublishedEnvelope* pitchEnvelope() const { return &envelopes[kPitch]; }
    const PublishedEnvelope* waveEnvelope() const { return &envelopes[kWave]; }
};

// Which slots are in use (note >= 0), overall and per channel: bitmaps over the 128 slots, bit
// i % 64 of word i / 64. Kept by the voice pool beside the slots, so that applying a record and
// running a tick visit only slots in use, still in ascending slot order.
//
// Beside them, per channel, how many slots in use hold each note and each key of 0..127 (a
// note or key outside that range is not counted: no MIDI key looks for it). A note on whose key
// no slot of its channel holds as its note, and a note off whose key none holds, have nothing to
// walk: most do not, and a walk over the channel's slots ends after a number of them that varies
// from record to record, so its exit mispredicts.
struct VoiceIndex {
    static constexpr size_t kChannels = 16;
    uint64_t inUse[2];
    uint64_t ofChannel[kChannels][2];
    uint8_t noteCount[kChannels][128];
    uint8_t keyCount[kChannels][128];

    static bool counted(int32_t value) { return static_cast<uint32_t>(value) <= 127; }

    void take(int32_t slot, int32_t channel, int32_t note, int32_t key)
    {
        const uint64_t bit = uint64_t{1} << (slot & 63);
        inUse[slot >> 6] |= bit;
        ofChannel[channel][slot >> 6] |= bit;
        add(noteCount[channel], note, 1);
        add(keyCount[channel], key, 1);
    }
    // A slot in use on the channel gets another note and key.
    void retag(int32_t channel, int32_t fromNote, int32_t fromKey, int32_t note, int32_t key)
    {
        moveNote(channel, fromNote, note);
        add(keyCount[channel], fromKey, -1);
        add(keyCount[channel], key, 1);
    }
    void moveNote(int32_t channel, int32_t from, int32_t to)
    {
        add(noteCount[channel], from, -1);
        add(noteCount[channel], to, 1);
    }
    // The counts of a slot that is freed without free() (all notes off clears the bits at once).
    void uncount(int32_t channel, int32_t note, int32_t key)
    {
        add(noteCount[channel], note, -1);
        add(keyCount[channel], key, -1);
    }
    // Whether so many slots are in use that walking all 128 beats walking the bits (measured:
    // 128 voices ticking at every sample).
    bool dense() const { return ones(inUse[0]) + ones(inUse[1]) > 16; }
    // Set bits by halving sums: a baseline x86-64 build has no popcount opcode, and the
    // builtin there is a library call.
    static int32_t ones(uint64_t x)
    {
        x = x - ((x >> 1) & 0x5555555555555555u);
        x = (x & 0x3333333333333333u) + ((x >> 2) & 0x3333333333333333u);
        x = (x + (x >> 4)) & 0x0F0F0F0F0F0F0F0Fu;
        return static_cast<int32_t>((x * 0x0101010101010101u) >> 56);
    }
    // Every slot free, in one 16-byte store for inUse and one per channel, written out: the
    // assignment of an empty index, and a loop, compiled to a string store, whose start-up took
    // longer than the stores themselves.
    void clear() { clearWords(std::make_index_sequence<kChannels>{}); }
    void free(int32_t slot, int32_t channel, int32_t note, int32_t key)
    {
        const uint64_t bit = ~(uint64_t{1} << (slot & 63));
        inUse[slot >> 6] &= bit;
        ofChannel[channel][slot >> 6] &= bit;
        uncount(channel, note, key);
    }

private:
    // Without a branch on the value: one outside 0..127 adds 0 to some count.
    static void add(uint8_t (&counts)[128], int32_t value, int32_t delta)
    {
        counts[value & 127] =
            static_cast<uint8_t>(counts[value & 127] + (counted(value) ? delta : 0));
    }

    template <size_t... C> void clearWords(std::index_sequence<C...>)
    {
        using Words = uint64_t __attribute__((vector_size(16)));
        const Words zero = {};
        std::memcpy(inUse, &zero, sizeof zero);
        (std::memcpy(ofChannel[C], &zero, sizeof zero), ...);
    }
};

// Calls f(slot) for every set bit of the 128-bit set, lowest first; f may clear bits as it goes
// (the words are read once each).
template <class F> inline void forEachSlot(const uint64_t (&set)[2], F&& f)
{
    for (int32_t word = 0; word < 2; ++word) {
        for (uint64_t bits = set[word]; bits != 0; bits &= bits - 1)
            f(word * 64 + __builtin_ctzll(bits));
    }
}

// The lowest slot of the set, or -1 when it is empty.
inline int32_t lowestSlot(const uint64_t (&set)[2])
{
    if (set[0] != 0) return __builtin_ctzll(set[0]);
    if (set[1] != 0) return 64 + __builtin_ctzll(set[1]);
    return -1;
}

// Calls f(slot) for each slot in use, ascending: by the literal walk over all slots (which the
// straightforward render loop takes, and which is the faster one when many are in use), or
// through the index.
template <class F>
inline void forEachVoiceInUse(const Voice* voices, const VoiceIndex& index, bool scan, F&& f)
{
    if (scan || index.dense()) {
        for (int32_t i = 0; i < 128; ++i)
            if (voices[i].note >= 0) f(i);
    } else {
        forEachSlot(index.inUse, f);
    }
}
