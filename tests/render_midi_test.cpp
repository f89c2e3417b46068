// The renderer's MIDI file reader and its tick-to-frame clock, on files built in memory.
#include "tools/render/midi_file.h"
#include "tools/render/song_render.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

void be32(Bytes& out, uint32_t v)
{
    for (int s = 24; s >= 0; s -= 8) out.push_back(uint8_t(v >> s));
}

Bytes chunk(const char* id, const Bytes& body)
{
    Bytes out(id, id + 4);
    be32(out, uint32_t(body.size()));
    out.insert(out.end(), body.begin(), body.end());
    return out;
}

Bytes header(int format, int tracks, uint16_t division)
{
    return chunk("MThd", {0, uint8_t(format), uint8_t(tracks >> 8), uint8_t(tracks),
                          uint8_t(division >> 8), uint8_t(division)});
}

Bytes smf(int format, uint16_t division, const std::vector<Bytes>& tracks)
{
    Bytes out = header(format, int(tracks.size()), division);
    for (const Bytes& t : tracks) {
        const Bytes c = chunk("MTrk", t);
        out.insert(out.end(), c.begin(), c.end());
    }
    return out;
}

Bytes cat(const std::vector<Bytes>& parts)
{
    Bytes out;
    for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

const Bytes kEndOfTrack = {0x00, 0xFF, 0x2F, 0x00};

Bytes tempo(uint32_t micros, uint8_t delta = 0)
{
    return {delta, 0xFF, 0x51, 0x03, uint8_t(micros >> 16), uint8_t(micros >> 8), uint8_t(micros)};
}

midi::Song parse(const Bytes& b)
{
    return midi::parseMidi(b.data(), b.size(), "t.mid");
}

std::vector<int64_t> framesOf(const midi::Song& song, int64_t rate)
{
    const midi::FrameClock clock(song, rate, "t.mid");
    std::vector<int64_t> frames;
    for (const midi::ChannelEvent& e : song.events) frames.push_back(clock.frameAt(e.tick));
    return frames;
}

} // namespace

TEST(MidiReader, ReadsChannelMessagesWithRunningStatusAcrossMetaEvents)
{
    // Note on, running-status note on, a text meta event, then more running status: meta
    // events leave running status alone; a one-byte program change takes one data byte.
    const Bytes track = cat({{0x00, 0x90, 60, 100, 0x10, 62, 90},
                             {0x00, 0xFF, 0x01, 0x03, 'a', 'b', 'c'},
                             {0x08, 64, 0},
                             {0x00, 0xC3, 5, 0x00, 0xE1, 0x00, 0x40},
                             kEndOfTrack});
    const midi::Song song = parse(smf(0, 96, {track}));
    ASSERT_EQ(song.events.size(), 5u);
    struct Expect {
        uint64_t tick;
        uint8_t status, d1, d2, size;
    };
    const Expect expected[] = {{0, 0x90, 60, 100, 3},
                               {16, 0x90, 62, 90, 3},
                               {24, 0x90, 64, 0, 3},
                               {24, 0xC3, 5, 0, 2},
                               {24, 0xE1, 0, 0x40, 3}};
    for (size_t i = 0; i < song.events.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(song.events[i].tick, expected[i].tick);
        EXPECT_EQ(song.events[i].status, expected[i].status);
        EXPECT_EQ(song.events[i].data1, expected[i].d1);
        EXPECT_EQ(song.events[i].data2, expected[i].d2);
        EXPECT_EQ(song.events[i].size, expected[i].size);
    }
    EXPECT_EQ(song.endTick, 24u);
}

TEST(MidiReader, KeepsDataBytesAbove127ForIntakeToMask)
{
    // A damaged note on whose velocity byte has its top bit set is one event, not a new status.
    const Bytes track = cat({{0x00, 0x90, 60, 0xE4, 0x00, 0xB0, 0x87, 0x10}, kEndOfTrack});
    const midi::Song song = parse(smf(0, 96, {track}));
    ASSERT_EQ(song.events.size(), 2u);
    EXPECT_EQ(song.events[0].data2, 0xE4);
    EXPECT_EQ(song.events[1].data1, 0x87);
}

TEST(MidiReader, SkipsOddChunksAndIgnoresWhatFollowsTheDeclaredTracks)
{
    const Bytes note = cat({{0x00, 0x90, 60, 100}, kEndOfTrack});
    const Bytes file = cat({chunk("MThd", {0, 1, 0, 1, 0, 96, 0xAA, 0xBB}), // 8-byte header
                            chunk("XFIH", {1, 2, 3}),
                            chunk("MTrk", note),
                            chunk("MTrk", {0x00, 0x90}), // a broken extra track
                            {'J', 'U', 'N'}});           // and a torn chunk header
    const midi::Song song = parse(file);
    EXPECT_EQ(song.events.size(), 1u);
}

TEST(MidiReader, StopsATrackAtEndOfTrackAndAcceptsATrackWithout)
{
    const Bytes stopped =
        cat({{0x00, 0x90, 60, 100}, {0x10, 0xFF, 0x2F, 0x00}, {0x00, 0x90, 61, 1}});
    const Bytes open = {0x20, 0x90, 62, 100}; // no end-of-track event
    const midi::Song song = parse(smf(1, 96, {stopped, open}));
    ASSERT_EQ(song.events.size(), 2u);
    EXPECT_EQ(song.events[0].data1, 60);
    EXPECT_EQ(song.events[1].data1, 62);
    EXPECT_EQ(song.endTick, 32u);
}

TEST(MidiReader, MergesByTickThenTrackThenPosition)
{
    const Bytes t0 = cat({{0x00, 0x90, 1, 1, 0x00, 0x90, 2, 1, 0x10, 0x90, 5, 1}, kEndOfTrack});
    const Bytes t1 = cat({{0x00, 0x91, 3, 1, 0x08, 0x91, 4, 1, 0x08, 0x91, 6, 1}, kEndOfTrack});
    const midi::Song song = parse(smf(1, 96, {t0, t1}));
    std::vector<int> keys;
    for (const midi::ChannelEvent& e : song.events) keys.push_back(e.data1);
    EXPECT_THAT(keys, testing::ElementsAre(1, 2, 3, 4, 5, 6));
}

TEST(MidiReader, AcceptsMetaAndSysexEventsOfAnyLength)
{
    Bytes longMeta = {0x00, 0xFF, 0x7F, 0x81, 0x80, 0x00}; // length 16384 as three bytes
    longMeta.resize(longMeta.size() + 16384, 0x55);
    const Bytes sysex = {0x00, 0xF0, 0x03, 0x7E, 0x7F, 0xF7, 0x00, 0xF7, 0x01, 0xF8};
    const Bytes track = cat({longMeta, sysex, {0x05, 0x90, 60, 100}, kEndOfTrack});
    const midi::Song song = parse(smf(0, 96, {track}));
    ASSERT_EQ(song.events.size(), 1u);
    EXPECT_EQ(song.events[0].tick, 5u);
}

struct BadFile {
    const char* name;
    Bytes bytes;
    int64_t offset;
    const char* message;
};

TEST(MidiReader, RefusesMalformedFilesNamingTheByteOffset)
{
    const Bytes eot = kEndOfTrack;
    const std::vector<BadFile> cases = {
        {"not MIDI", {'R', 'I', 'F', 'F', 0, 0, 0, 0}, 0, "not a Standard MIDI File"},
        {"empty", {}, 0, "not a Standard MIDI File"},
        {"header cut", {'M', 'T', 'h', 'd', 0, 0, 0, 6, 0, 1}, 10, "inside the header"},
        {"header length 5", cat({chunk("MThd", {0, 0, 0, 1, 0}), chunk("MTrk", eot)}), 4,
         "below 6"},
        {"format 2", smf(2, 96, {eot}), 8, "format 2"},
        {"format 7", smf(7, 96, {eot}), 8, "unknown format 7"},
        {"division 0", smf(0, 0, {eot}), 12, "division of 0"},
        {"SMPTE 23 fps", smf(0, 0xE928, {eot}), 12, "23 frames per second"},
        {"SMPTE 0 ticks", smf(0, 0xE700, {eot}), 12, "0 ticks per frame"},
        {"track count above the tracks", cat({header(1, 2, 96), chunk("MTrk", eot)}), 26,
         "after 1 of 2 tracks"},
        {"track longer than the file",
         cat({header(0, 1, 96), {'M', 'T', 'r', 'k', 0, 0, 0, 9}, eot}), 14, "truncated file"},
        {"note cut by the track end", smf(0, 96, {{0x00, 0x90, 60}}), 22, "ends inside an event"},
        {"delta cut", smf(0, 96, {{0x00, 0x90, 60, 1, 0x81}}), 26, "ends inside a delta time"},
        {"delta of five bytes", smf(0, 96, {{0x81, 0x81, 0x81, 0x81, 0x01, 0x90, 60, 1}}), 22,
         "longer than four bytes"},
        {"running status at the start", smf(0, 96, {{0x00, 60, 100}}), 23, "without a status"},
        {"running status after sysex",
         smf(0, 96, {{0x00, 0x90, 60, 1, 0x00, 0xF0, 0x01, 0xF7, 0x00, 61, 1}}), 31,
         "without a status"},
        {"meta longer than its track", smf(0, 96, {{0x00, 0xFF, 0x01, 0x05, 'a'}}), 22,
         "ends inside an event"},
        {"tempo of two bytes", smf(0, 96, {{0x00, 0xFF, 0x51, 0x02, 0x07, 0xA1}}), 22,
         "tempo event with 2"},
        {"undefined status", smf(0, 96, {{0x00, 0xF4}}), 22, "undefined status byte 0xF4"},
        {"second track broken", smf(1, 96, {eot, {0x00, 0x90}}), 34, "track 2 ends inside"},
        // A track length that falls on an event boundary before the end-of-track event: the
        // rest of the track is where the next chunk header is looked for.
        {"track length short of its end",
         cat({header(1, 2, 96),
              {'M', 'T', 'r', 'k', 0, 0, 0, 8, 0x00, 0x90, 60, 100, 0x10, 0x80, 60, 0},
              eot,
              chunk("MTrk", eot)}),
         18, "track 1 declares 8 bytes, but its end-of-track event ends 12 bytes in"},
        {"track length short, no end anywhere",
         cat({header(1, 2, 96), {'M', 'T', 'r', 'k', 0, 0, 0, 4, 0x00, 0x90, 60, 100, 0x10, 0xF4}}),
         26, "track 1 ends without an end-of-track event and what follows it is no chunk"},
    };
    for (const BadFile& c : cases) {
        SCOPED_TRACE(c.name);
        try {
            parse(c.bytes);
            ADD_FAILURE() << "accepted";
        } catch (const midi::MidiFileError& e) {
            EXPECT_EQ(e.offset(), c.offset);
            EXPECT_THAT(e.what(), testing::StartsWith("t.mid: "));
            EXPECT_THAT(e.what(), testing::HasSubstr(c.message));
        }
    }
}

TEST(MidiReader, EveryTruncationOfAGoodFileIsAnErrorNotAShorterSong)
{
    const Bytes good =
        smf(1, 96,
            {cat({tempo(400000), {0x60, 0x90, 60, 100, 0x30, 0x80, 60, 0}, kEndOfTrack}),
             cat({{0x10, 0xC1, 3, 0x10, 0xE1, 0, 0x50}, kEndOfTrack})});
    EXPECT_NO_THROW(parse(good));
    for (size_t n = 0; n < good.size(); ++n) {
        SCOPED_TRACE(n);
        const Bytes cut(good.begin(), good.begin() + long(n));
        EXPECT_THROW(parse(cut), midi::MidiFileError);
    }
}

// Frames by the rule frame = floor((2 × rate × Σ(Δticks × tempo) + PPQN × 10^6) / (2 × PPQN ×
// 10^6)): the expected columns are worked out by hand from the events' times.
TEST(FrameClock, PlacesEventsOnTheFramesOfTheTempoMap)
{
    // PPQN 96, 120 bpm until tick 192, then 240 bpm (from track 1), then 60 bpm (from track 2,
    // where the notes are). Tempo 250000 at tick 192 (delta 0x81 0x40) in track 1.
    const Bytes t0 = cat({{0x81, 0x40, 0xFF, 0x51, 0x03, 0x03, 0xD0, 0x90}, kEndOfTrack});
    const Bytes t1 = cat({{0x00, 0x90, 60, 1}, // tick 0: 0 s
                          {0x60, 0x90, 61, 1}, // tick 96: 0.5 s
                          {0x60, 0x90, 62, 1}, // tick 192: 1 s, where the tempo changes
                          {0x30, 0x90, 63, 1}, // tick 240: 1.125 s, a half frame
                          {0x30, 0xFF, 0x51, 0x03, 0x0F, 0x42, 0x40}, // tick 288: 60 bpm
                          {0x00, 0x90, 64, 1},                        // tick 288: 1.25 s
                          {0x01, 0x90, 65, 1},                        // tick 289: 1.25 + 1/96 s
                          kEndOfTrack});
    const midi::Song song = parse(smf(1, 96, {t0, t1}));
    ASSERT_EQ(song.tempos.size(), 2u);
    // 44100 Hz: 1.125 s is 49612.5 frames (rounded up); tick 289 is 55125 + 459.375.
    EXPECT_THAT(framesOf(song, 44100), testing::ElementsAre(0, 22050, 44100, 49613, 55125, 55584));
    // 48000 Hz: 1.125 s is 54000 exactly; 1.25 + 1/96 s is 60500 exactly.
    EXPECT_THAT(framesOf(song, 48000), testing::ElementsAre(0, 24000, 48000, 54000, 60000, 60500));
}

TEST(FrameClock, RoundsToNearestWithHalvesUp)
{
    // PPQN 1 and 1 µs per quarter: tick t is t µs; at 500 kHz a tick is half a frame.
    const Bytes track =
        cat({tempo(1),
             {0x00, 0x90, 1, 1, 0x01, 0x90, 2, 1, 0x01, 0x90, 3, 1, 0x01, 0x90, 4, 1},
             kEndOfTrack});
    const midi::Song song = parse(smf(0, 1, {track}));
    EXPECT_THAT(framesOf(song, 500000), testing::ElementsAre(0, 1, 1, 2));
    // At 300 kHz tick t is 0.3 × t frames: 0.3 → 0, 0.6 → 1, 0.9 → 1.
    EXPECT_THAT(framesOf(song, 300000), testing::ElementsAre(0, 0, 1, 1));
}

TEST(FrameClock, KeepsFullPrecisionWhereSixtyFourBitsOverflow)
{
    // The largest delta and the slowest tempo at PPQN 1: 2 × rate × Σ(Δticks × tempo) is
    // about 4 × 10^20, beyond 64 bits. Exact: 268435455 × 16777215 µs × 44100 Hz.
    const Bytes track = cat({tempo(0xFFFFFF), {0xFF, 0xFF, 0xFF, 0x7F, 0x90, 60, 1}, kEndOfTrack});
    const midi::Song song = parse(smf(0, 1, {track}));
    EXPECT_THAT(framesOf(song, 44100), testing::ElementsAre(198608730989160));
}

TEST(FrameClock, RefusesASongWhoseFramesDoNotFit)
{
    // 8000 largest deltas at the slowest tempo: 3.6 × 10^13 s, beyond int64 frames at 500 kHz.
    Bytes body = tempo(0xFFFFFF);
    for (int i = 0; i < 8000; ++i) body.insert(body.end(), {0xFF, 0xFF, 0xFF, 0x7F, 0x90, 60, 1});
    body.insert(body.end(), kEndOfTrack.begin(), kEndOfTrack.end());
    const midi::Song song = parse(smf(0, 1, {body}));
    EXPECT_THROW(midi::FrameClock(song, 500000, "t.mid"), midi::MidiFileError);
}

TEST(FrameClock, SmpteDivisionsIgnoreTempo)
{
    const Bytes track = cat({tempo(100000),
                             {0x00, 0x90, 1, 1},
                             {0x83, 0x68, 0x90, 2, 1}, // 488
                             {0x83, 0x68, 0x90, 3, 1},
                             kEndOfTrack});
    struct Case {
        uint16_t division;
        std::vector<int64_t> frames;
    };
    const Case cases[] = {
        // 25 fps × 40 ticks: 1000 ticks a second; 488 ticks = 0.488 s = 21520.8 frames.
        {0xE728, {0, 21521, 43042}},
        // 24 fps × 4 ticks: 96 a second; 488 / 96 × 44100 = 224175 exactly.
        {0xE804, {0, 224175, 448350}},
        // 30 drop-frame (29.97 fps) × 2 ticks: 488 × 1001 / 60000 × 44100 = 359038.68.
        {0xE302, {0, 359039, 718077}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.division);
        EXPECT_EQ(framesOf(parse(smf(0, c.division, {track})), 44100), c.frames);
    }
}

TEST(FrameClock, ScheduleKeepsTheMergedOrderAndTheRawBytes)
{
    const Bytes t0 = cat({{0x00, 0xC0, 3, 0x00, 0x90, 60, 0xFF}, kEndOfTrack});
    const Bytes t1 = cat({{0x00, 0xB1, 20, 0}, kEndOfTrack});
    const midi::Song song = parse(smf(1, 96, {t0, t1}));
    const midi::FrameClock clock(song, 44100, "t.mid");
    const std::vector<render::TimedMidi> events = render::scheduleSong(song, clock);
    ASSERT_EQ(events.size(), 3u);
    EXPECT_EQ(events[0].bytes[0], 0xC0);
    EXPECT_EQ(events[1].bytes[2], 0xFF);
    EXPECT_EQ(events[2].bytes[0], 0xB1);
}
