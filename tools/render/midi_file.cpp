/*
 * Turns the bytes of a Standard MIDI File into one tick-ordered Song and converts its ticks into
 * sample frames and microseconds. readMidiFile loads the file and passes it to parseMidi, which
 * checks the header, then walks the chunks and gives each track to a TrackReader that appends to
 * the song's shared event and tempo lists. A FrameClock is then built from the finished Song and
 * relies on its tempos being sorted and its division being non-zero, both of which parseMidi
 * ensures. Malformed input ends in a MidiFileError carrying a byte offset, or -1 where no byte is
 * to blame.
 */
#include "tools/render/midi_file.h"

#include "tools/render/bounded_read.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <limits>

namespace midi {

namespace {

// The caller must have checked that four bytes are there. Each byte is widened before the shift,
// because a top byte of 0x80 or more shifted by 24 would not fit a signed int.
uint32_t be32(const uint8_t* p)
{
    return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | p[3];
}

uint16_t be16(const uint8_t* p)
{
    return uint16_t((p[0] << 8) | p[1]);
}

std::string hex2(unsigned value)
{
    char text[8];
    std::snprintf(text, sizeof text, "0x%02X", value & 0xFFu);
    return text;
}

// Reads one track chunk's events; every read is checked against the chunk's end.
class TrackReader {
public:
    // begin and end are offsets from the start of the file, not of the chunk, so error offsets and
    // position() are file positions.
    TrackReader(const std::string& name, const uint8_t* file, size_t begin, size_t end, int track)
        : name_(name), file_(file), pos_(begin), end_(end), track_(track)
    {
    }

    // Answers whether the track ended with an end-of-track event (or only with its data).
    bool read(std::vector<ChannelEvent>& events, std::vector<TempoChange>& tempos,
              uint64_t& endTick)
    {
        uint64_t tick = 0;
        uint8_t running = 0; // running status: the last channel status, 0 for none
        while (pos_ < end_) {
            // Errors in the body of an event point here, at its delta time, rather than at the
            // byte where the data ran out.
            const size_t eventStart = pos_;
            tick += readVarLen("delta time");
            if (pos_ >= end_) fail(eventStart, "ends inside an event");
            uint8_t status = file_[pos_];
            if ((status & kStatusBit) == 0) {
                if (running == 0)
                    fail(pos_, "data byte " + hex2(status) + " without a status (running status)");
                // pos_ stays on this byte, so it is read below as the first data byte. In 90 3C 40
                // 00 3E 40 the second event has delta 0 and takes status 0x90 again, with 3E and
                // 40 as its data.
                status = running;
            } else {
                ++pos_;
            }
            // Done for every kind of event, end-of-track included, so silence before the end of a
            // track counts towards the song's length.
            endTick = std::max(endTick, tick);
            if (status < kSystemExclusive) {
                running = status;
                ChannelEvent e;
                e.tick = tick;
                e.track = track_;
                e.status = status;
                const bool oneByte = (status & kKindMask) == kProgramChange ||
                                     (status & kKindMask) == kChannelPressure;
                // The size counts the status byte as well as the data bytes.
                e.size = oneByte ? 2 : 3;
                e.data1 = byte(eventStart);
                if (!oneByte) e.data2 = byte(eventStart);
                events.push_back(e);
            } else if (status == kMetaEvent) {
                const uint8_t type = byte(eventStart);
                const uint64_t length = readVarLen("meta event length");
                const size_t payload = pos_;
                // Skipping first proves that the whole payload lies inside the track, so the tempo
                // bytes can then be read through p without further checks.
                skip(length, eventStart);
                if (type == kMetaEndOfTrack)
                    return true; // end of track: anything after it is not played
                if (type == kMetaTempo) {
                    if (length < 3)
                        fail(eventStart, "tempo event with " + std::to_string(length) +
                                             " data bytes (3 expected)");
                    const uint8_t* p = file_ + payload;
                    // Microseconds per quarter note, high byte first: 07 A1 20 gives 500000.
                    tempos.push_back({tick, (uint32_t(p[0]) << 16) | (uint32_t(p[1]) << 8) | p[2]});
                }
            } else if (status == kSystemExclusive || status == kSystemExclusiveEscape) {
                running = 0; // system exclusive cancels running status
                skip(readVarLen("system exclusive length"), eventStart);
            } else {
                // System common and real-time bytes (0xF1..0xFE) carry a fixed number of data
                // bytes.
                static const int kDataBytes[16] = {-1, 1, 2, 1, -1, -1, 0, -1,
                                                   0,  0, 0, 0, 0,  0,  0, -1};
                // The low four bits of the status pick the entry: 0xF2 takes slot 2 and skips two
                // data bytes.
                const int n = kDataBytes[status - kSystemExclusive];
                if (n < 0) fail(eventStart, "undefined status byte " + hex2(status));
                skip(uint64_t(n), eventStart);
            }
        }
        return false;
    }

    size_t position() const { return pos_; }

private:
    // Never returning is what lets readVarLen end on a call to this without a return value.
    [[noreturn]] void fail(size_t offset, const std::string& what) const
    {
        throw MidiFileError(name_ + ": byte " + std::to_string(offset) + ": track " +
                                std::to_string(track_ + 1) + " " + what,
                            int64_t(offset));
    }

    uint8_t byte(size_t eventStart)
    {
        if (pos_ >= end_) fail(eventStart, "ends inside an event");
        return file_[pos_++];
    }

    void skip(uint64_t length, size_t eventStart)
    {
        // Comparing with the bytes left, instead of adding length to pos_, cannot wrap around, and
        // it keeps pos_ at or below end_.
        if (length > end_ - pos_) fail(eventStart, "ends inside an event");
        pos_ += size_t(length);
    }

    // A variable-length quantity of at most four bytes (28 bits).
    uint64_t readVarLen(const char* what)
    {
        const size_t start = pos_;
        uint64_t value = 0;
        for (int i = 0; i < 4; ++i) {
            if (pos_ >= end_) fail(start, std::string("ends inside a ") + what);
            const uint8_t b = file_[pos_++];
            // Seven bits per byte, high group first, with the top bit meaning that more follow: 81
            // 48 gives (1 << 7) | 72 = 200.
            value = (value << 7) | (b & 0x7Fu);
            if ((b & 0x80) == 0) return value;
        }
        fail(start, std::string(what) + " longer than four bytes");
    }

    // Held by reference, like the file bytes, so both must outlive the reader.
    const std::string& name_;
    const uint8_t* file_;
    size_t pos_;
    size_t end_;
    int track_;
};

} // namespace

// A null data pointer is fine when size is 0, since the size test comes before any read. Bytes
// after the last declared track are not looked at.
Song parseMidi(const uint8_t* data, size_t size, const std::string& name)
{
    auto fail = [&](size_t offset, const std::string& what) -> void {
        throw MidiFileError(name + ": byte " + std::to_string(offset) + ": " + what,
                            int64_t(offset));
    };
    if (size < 4 || std::memcmp(data, "MThd", 4) != 0)
        throw MidiFileError(name + ": not a Standard MIDI File (no MThd header)", 0);
    if (size < 14) fail(size, "file ends inside the header");
    const uint32_t headerLength = be32(data + 4);
    if (headerLength < 6) fail(4, "header length " + std::to_string(headerLength) + " below 6");
    if (headerLength > size - 8) fail(4, "file ends inside the header");

    Song song;
    song.format = be16(data + 8);
    song.declaredTracks = be16(data + 10);
    const uint16_t division = be16(data + 12);
    if (song.format > 1)
        fail(8, song.format == 2 ? "format 2 (independent sequences) is not supported"
                                 : "unknown format " + std::to_string(song.format));
    if (division & 0x8000) {
        // The high byte is a negative frame rate and the low byte the ticks per frame: 0xE728 is
        // -25 and 40, so 25 frames per second and 1000 ticks per second.
        const int fps = -int(int8_t(division >> 8));
        if (fps != 24 && fps != 25 && fps != 29 && fps != 30)
            fail(12, "SMPTE division with " + std::to_string(fps) + " frames per second");
        song.smpteFps = fps;
        song.ticksPerFrame = division & 0xFF;
        if (song.ticksPerFrame == 0) fail(12, "SMPTE division with 0 ticks per frame");
    } else {
        song.ticksPerQuarter = division;
        if (division == 0) fail(12, "division of 0 ticks per quarter note");
    }

    // Tracks are concatenated in file order, then stably sorted by tick: that is the merge
    // order by tick, then track, then position in the track.
    size_t pos = 8 + size_t(headerLength);
    int tracks = 0;
    // The last chunk when it was a track that ended at its declared length without an
    // end-of-track event. When what follows it cannot be a chunk (no four-letter ID, or too
    // little left for a header), its length was too short and the rest of it follows.
    size_t openTrack = 0;
    // Called just before a chunk error is reported, to give a better explanation if the previous
    // track is the likely cause. It returns when it has none, and the caller then throws its own
    // error.
    auto blameShortTrack = [&]() {
        if (openTrack == 0) return;
        if (size - pos >= 8 &&
            std::all_of(data + pos, data + pos + 4, [](uint8_t c) { return c >= 32 && c < 127; }))
            return;
        const uint32_t declared = be32(data + openTrack + 4);
        std::vector<ChannelEvent> events;
        std::vector<TempoChange> tempos;
        uint64_t endTick = 0;
        // Reads the last track again from its start, this time up to the end of the file, into
        // scratch lists that leave the song untouched. tracks already counts that track, hence the
        // - 1.
        TrackReader rest(name, data, openTrack + 8, size, tracks - 1);
        bool ends = false;
        try {
            // A failure here only means that no end-of-track event was found, so it is swallowed
            // and ends stays false.
            ends = rest.read(events, tempos, endTick);
        } catch (const MidiFileError&) {
        }
        const std::string track = "track " + std::to_string(tracks);
        if (ends)
            fail(openTrack + 4, track + " declares " + std::to_string(declared) +
                                    " bytes, but its end-of-track event ends " +
                                    std::to_string(rest.position() - openTrack - 8) +
                                    " bytes in (the declared length is too short)");
        fail(openTrack + 8 + declared,
             track + " ends without an end-of-track event and " + "what follows it is no chunk");
    };
    while (tracks < song.declaredTracks) {
        // pos never exceeds size, because each length is checked against what remains before pos
        // moves past it; the unsigned subtractions here rely on that.
        if (size - pos < 8) {
            blameShortTrack();
            fail(pos, "file ends after " + std::to_string(tracks) + " of " +
                          std::to_string(song.declaredTracks) + " tracks");
        }
        const uint32_t length = be32(data + pos + 4);
        const bool isTrack = std::memcmp(data + pos, "MTrk", 4) == 0;
        if (length > size - pos - 8) {
            blameShortTrack();
            fail(pos, (isTrack ? "track " + std::to_string(tracks + 1) : std::string("chunk")) +
                          " declares " + std::to_string(length) + " bytes but only " +
                          std::to_string(size - pos - 8) + " remain (truncated file)");
        }
        bool ended = true;
        if (isTrack) {
            ended = TrackReader(name, data, pos + 8, pos + 8 + length, tracks)
                        .read(song.events, song.tempos, song.endTick);
            ++tracks;
        }
        // 0 can mean "none" because the header sits at offset 0. Chunks of other kinds are
        // skipped, do not count as tracks and clear this too.
        openTrack = isTrack && !ended ? pos : 0;
        pos += 8 + size_t(length);
    }
    auto byTick = [](const auto& a, const auto& b) { return a.tick < b.tick; };
    // Stability matters: events at the same tick must keep their file order, and of several tempos
    // at one tick the last must stay last.
    std::stable_sort(song.events.begin(), song.events.end(), byTick);
    std::stable_sort(song.tempos.begin(), song.tempos.end(), byTick);
    return song;
}

Song readMidiFile(const std::string& path)
{
    std::vector<uint8_t> bytes;
    std::string problem;
    if (!render::readFileUpTo(path, render::kMaxMidiFileBytes, "a MIDI file", bytes, problem))
        throw MidiFileError(path + ": " + problem, -1);
    return parseMidi(bytes.data(), bytes.size(), path);
}

// Sets up a fraction: scaledTime(tick) / denominator_ is the time in seconds. With SMPTE timing
// the tempo events play no part.
FrameClock::FrameClock(const Song& song, int64_t sampleRate, const std::string& name)
    : rate_(Wide(sampleRate))
{
    if (song.smpteFps != 0) {
        smpte_ = true;
        // 29 stands for 30 drop-frame: 30000 / 1001 frames per second.
        const bool dropFrame = song.smpteFps == 29;
        denominator_ = Wide(dropFrame ? 30000 : song.smpteFps) * Wide(song.ticksPerFrame);
        smpteScale_ = dropFrame ? 1001 : 1;
    } else {
        denominator_ = Wide(song.ticksPerQuarter) * 1000000u;
        // 120 beats per minute until the first tempo event.
        segments_.push_back({0, kDefaultMicrosPerQuarter, 0});
        for (const TempoChange& t : song.tempos) {
            const Segment& last = segments_.back();
            // Ticks times tempo summed up to this change, with no division, so no rounding error
            // builds up from one tempo to the next. Needs the tempos in tick order, or the
            // subtraction would wrap.
            const Wide acc = last.accumulated + Wide(t.tick - last.tick) * last.tempo;
            if (t.tick == last.tick)
                segments_.back().tempo = t.microsPerQuarter; // the later event at a tick wins
            else
                segments_.push_back({t.tick, t.microsPerQuarter, acc});
        }
    }
    const Wide limit = Wide(std::numeric_limits<int64_t>::max());
    // Compares whole seconds with the limit, so an overlong song is refused here before frameAt
    // has to narrow its result to int64_t. It must follow the segment setup, which scaledTime
    // uses.
    if (scaledTime(song.endTick) / denominator_ > limit / (rate_ + 1))
        throw MidiFileError(name + ": the song is too long to render", -1);
}

FrameClock::Wide FrameClock::scaledTime(uint64_t tick) const
{
    if (smpte_) return Wide(tick) * smpteScale_;
    // Finds the last segment starting at or before tick; the one at tick 0 guarantees that it - 1
    // exists. With 480 ticks per quarter and the tempo going from 500000 to 250000 at tick 960,
    // tick 1440 gives 480000000 + 480 * 250000 = 600000000, which over 480000000 is 1.25 seconds.
    auto it = std::upper_bound(segments_.begin(), segments_.end(), tick,
                               [](uint64_t t, const Segment& s) { return t < s.tick; });
    const Segment& s = *(it - 1);
    return s.accumulated + Wide(tick - s.tick) * s.tempo;
}

int64_t FrameClock::frameAt(uint64_t tick) const
{
    const Wide n = scaledTime(tick);
    // Rounds to the nearest frame, halves upwards, by adding half the denominator with everything
    // doubled to stay in integers: 2.5 frames becomes 3.
    return int64_t((2 * rate_ * n + denominator_) / (2 * denominator_));
}

int64_t FrameClock::microsAt(uint64_t tick) const
{
    // Rounds down, unlike frameAt.
    return int64_t(scaledTime(tick) * 1000000u / denominator_);
}

} // namespace midi
