// Standard MIDI File reader and the tick-to-frame clock of the renderer.
//
// The reader is strict about structure (a truncated or malformed track is an error naming the
// byte offset) and lenient about content (data bytes above 127 are kept for intake to mask,
// unknown chunks and chunks past the declared tracks are skipped). No platform code; the fuzzer
// links it on its own.
#pragma once

#include "tools/render/wide_uint.h"

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

namespace midi {

// Status bytes: the first bit marks one, the upper four bits of a channel message its kind.
constexpr uint8_t kStatusBit = 0x80;
constexpr uint8_t kKindMask = 0xF0;
constexpr uint8_t kDataMask = 0x7F;
constexpr uint8_t kNoteOn = 0x90;
constexpr uint8_t kProgramChange = 0xC0;
constexpr uint8_t kChannelPressure = 0xD0;
constexpr uint8_t kSystemExclusive = 0xF0; // the first non-channel status
constexpr uint8_t kSystemExclusiveEscape = 0xF7;
constexpr uint8_t kMetaEvent = 0xFF;
constexpr uint8_t kMetaEndOfTrack = 0x2F;
constexpr uint8_t kMetaTempo = 0x51;
// 120 beats per minute, the tempo before a file's first tempo event.
constexpr uint32_t kDefaultMicrosPerQuarter = 500000;

// A note on that starts a note: velocity 0 stands for a note off.
constexpr bool isNoteOn(uint8_t status, uint8_t velocity)
{
    return (status & kKindMask) == kNoteOn && (velocity & kDataMask) != 0;
}

// A file that cannot be read as MIDI. what() names the file and, where there is one, the byte
// offset: "song.mid: byte 1234: track 2 ends inside an event".
class MidiFileError : public std::runtime_error {
public:
    MidiFileError(const std::string& message, int64_t offset)
        : std::runtime_error(message), offset_(offset)
    {
    }
    int64_t offset() const { return offset_; } // -1 when the fault has no position
private:
    int64_t offset_;
};

// One channel message (status 0x80..0xEF) as the file has it; data bytes are not masked.
struct ChannelEvent {
    uint64_t tick = 0;
    int32_t track = 0;
    uint8_t status = 0;
    uint8_t data1 = 0;
    uint8_t data2 = 0; // 0 for one-byte messages (program change, channel pressure)
    uint8_t size = 0;  // 2 or 3 bytes
};

struct TempoChange {
    uint64_t tick = 0;
    uint32_t microsPerQuarter = kDefaultMicrosPerQuarter;
};

struct Song {
    int format = 0;
    int declaredTracks = 0;
    // PPQN when smpteFps is 0; otherwise ticks per SMPTE frame.
    int ticksPerQuarter = 0;
    int smpteFps = 0; // 24, 25, 29 (30 drop-frame, 29.97 frames per second) or 30
    int ticksPerFrame = 0;
    // Merged over all tracks, by tick, then track, then position in the track.
    std::vector<ChannelEvent> events;
    std::vector<TempoChange> tempos; // merged the same way; only PPQN files use them
    uint64_t endTick = 0;            // the latest event of any kind, end-of-track included
};

// Parses a whole file held in memory; `name` prefixes every error message.
Song parseMidi(const uint8_t* data, size_t size, const std::string& name);

// Reads and parses a file; a missing or unreadable file is a MidiFileError as well.
Song readMidiFile(const std::string& path);

// Sample frames of song ticks: time × rate, rounded to nearest with halves up, in integers.
// Queries may come in any order; each costs a binary search over the tempo map.
class FrameClock {
public:
    // sampleRate must be positive. Throws MidiFileError when a frame would not fit in int64.
    FrameClock(const Song& song, int64_t sampleRate, const std::string& name);
    int64_t frameAt(uint64_t tick) const;
    // Song time in microseconds, rounded down (for summaries; frames come from frameAt).
    int64_t microsAt(uint64_t tick) const;

private:
    using Wide = WideUint;
    struct Segment {
        uint64_t tick;
        uint32_t tempo;
        Wide accumulated; // Σ Δticks × tempo up to `tick`
    };
    Wide scaledTime(uint64_t tick) const; // time in units of 1 / denominator_ seconds
    std::vector<Segment> segments_;
    Wide rate_ = 0;
    Wide denominator_ = 0; // PPQN × 10^6, or SMPTE ticks per second (× 1001 for drop-frame)
    Wide smpteScale_ = 0;  // SMPTE: ticks × smpteScale_ are in units of 1 / denominator_
    bool smpte_ = false;
};

} // namespace midi
