/*
 * Drives an effect through scripted steps, direct calls or rendered blocks, then compares the log
 * files left in a temporary folder, and the effect's log state, with expected values. The stream
 * tables fix the bytes of a capture, and the later tables fix the text forms, the file names and
 * the choice of kind. A log file is read only after the log has ended, through stopLog, a drain or
 * the effect's closing, because until then a run may still be pending. Where an effect writes into
 * a temporary folder, the folder is declared before the fixture, so the effect closes first.
 */
#include "plugin/velnor.h"
#include "reglog/log_files.h"

#include "tests/fake_host.h"
#include "tests/reglog/log_script.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#if defined(__linux__)
#include <sys/wait.h>
#endif

using namespace reglog_test;

namespace {

// Works only inside a running test, because GoogleTest's current_test_info() is null outside one.
// The result is the bare test name without its suite, for example WritesTheRecordStream.
std::string testTag()
{
    return ::testing::UnitTest::GetInstance()->current_test_info()->name();
}

// Shows a byte string as hex so a mismatch reads like the stream tables.
std::string hexOf(const std::string& data)
{
    std::string out;
    // Holds exactly two hex digits, the space and the terminator, so one byte per cell is the
    // limit.
    char cell[4];
    // The unsigned type matters: a signed char holding 0xEE would be widened to a negative int and
    // print as FFFFFFEE, cut to "FFF" by the small cell.
    for (unsigned char c : data) {
        std::snprintf(cell, sizeof cell, "%02X ", c);
        out += cell;
    }
    return out;
}

// One script and the bytes it must leave. A record is a count, the pattern and the period, so
// ticks(3, 238, 15) gives 03 0F EE, followed by the high byte 00 in the expanded range. Pattern 0
// has no period: ticks(2, 0, 0) gives 02 00. A count ends at 254, because 255 is the marker and 0
// ends the stream; 300 ticks therefore become FE (254) and 2E (46).
struct StreamCase {
    const char* name;
    // Played in order on one fresh effect, so a setting affects only what comes after it. Rows
    // that set nothing rely on the effect starting with the expanded range and with AC mode off.
    std::vector<Step> steps;
    // The list is also the exact number of files allowed. Stopping and starting again reuses the
    // first name, so such a row lists one file; only controller 15 in AC mode adds another.
    std::vector<std::string> files; // song.bin, song_1.bin, … in order
};

// Binary files carry the record stream unchanged, so these rows pin the capture itself.
const StreamCase kStreamCases[] = {
    {"no tick captured", {start(), stop()}, {bytes({0x00})}},
    {"expanded run then silence",
     {start(), ticks(3, 238, 15), ticks(2, 0, 0), stop()},
     {bytes({0x03, 0x0F, 0xEE, 0x00, 0x02, 0x00, 0x00})}},
    {"standard run then silence",
     {expanded(false), start(), ticks(3, 238, 15), ticks(2, 0, 0), stop()},
     {bytes({0x03, 0x0F, 0xEE, 0x02, 0x00, 0x00})}},
    {"254 ticks fill one record",
     {expanded(false), start(), ticks(254, 142, 15), stop()},
     {bytes({0xFE, 0x0F, 0x8E, 0x00})}},
    {"255 ticks spill one",
     {expanded(false), start(), ticks(255, 142, 15), stop()},
     {bytes({0xFE, 0x0F, 0x8E, 0x01, 0x0F, 0x8E, 0x00})}},
    {"300 ticks become 254 and 46",
     {expanded(false), start(), ticks(300, 142, 15), stop()},
     {bytes({0xFE, 0x0F, 0x8E, 0x2E, 0x0F, 0x8E, 0x00})}},
    {"508 ticks become two full records",
     {expanded(false), start(), ticks(508, 142, 15), stop()},
     {bytes({0xFE, 0x0F, 0x8E, 0xFE, 0x0F, 0x8E, 0x00})}},
    {"a pattern change alone ends a run",
     {start(), ticks(2, 238, 15), ticks(1, 238, 3), stop()},
     {bytes({0x02, 0x0F, 0xEE, 0x00, 0x01, 0x03, 0xEE, 0x00, 0x00})}},
    {"marker splits an equal run",
     {start(), ticks(3, 238, 15), controller(22), ticks(2, 238, 15), stop()},
     {bytes({0x03, 0x0F, 0xEE, 0x00, 0xFF, 0x02, 0x0F, 0xEE, 0x00, 0x00})}},
    {"marker follows the first record of a long run",
     {expanded(false), start(), ticks(300, 142, 15), controller(22), ticks(1, 142, 15), stop()},
     {bytes({0xFE, 0x0F, 0x8E, 0xFF, 0x2E, 0x0F, 0x8E, 0x01, 0x0F, 0x8E, 0x00})}},
    {"marker before the first tick follows a one-tick record",
     {start(), controller(22), ticks(3, 238, 15), stop()},
     {bytes({0x01, 0x0F, 0xEE, 0x00, 0xFF, 0x02, 0x0F, 0xEE, 0x00, 0x00})}},
    {"marker pending at stop follows the last record",
     {start(), ticks(2, 238, 15), controller(22), stop()},
     {bytes({0x02, 0x0F, 0xEE, 0x00, 0xFF, 0x00})}},
    {"marker set while idle is discarded by the start",
     {controller(22), start(), ticks(2, 238, 15), stop()},
     {bytes({0x02, 0x0F, 0xEE, 0x00, 0x00})}},
    {"AC mode captures only between 20 and 21",
     {acMode(true), start(), ticks(4, 100, 1), controller(20), ticks(3, 238, 15), controller(21),
      ticks(5, 238, 15), stop()},
     {bytes({0x03, 0x0F, 0xEE, 0x00, 0x00})}},
    {"AC mode ignores 21 while capture is off",
     {acMode(true), start(), controller(21), ticks(1, 238, 15), controller(20), ticks(2, 238, 15),
      stop()},
     {bytes({0x02, 0x0F, 0xEE, 0x00, 0x00})}},
    {"AC mode: a note held across 15 continues in the next file",
     {acMode(true), start(), controller(20), ticks(3, 238, 15), controller(15), ticks(2, 238, 15),
      stop()},
     {bytes({0x03, 0x0F, 0xEE, 0x00, 0x00}), bytes({0x02, 0x0F, 0xEE, 0x00, 0x00})}},
    {"AC mode: 15 twice, the marker carries over",
     {acMode(true), start(), controller(20), ticks(1, 238, 15), controller(22), controller(15),
      ticks(1, 238, 15), controller(15), stop()},
     {bytes({0x01, 0x0F, 0xEE, 0x00, 0xFF, 0x00}), bytes({0x01, 0x0F, 0xEE, 0x00, 0x00}),
      bytes({0x00})}},
    {"15, 20 and 21 do nothing with AC mode off",
     {start(), ticks(2, 238, 15), controller(15), controller(21), controller(20), ticks(1, 238, 15),
      stop()},
     {bytes({0x03, 0x0F, 0xEE, 0x00, 0x00})}},
    {"controllers do nothing while no log runs",
     {acMode(true), controller(20), controller(15), controller(21), start(), ticks(2, 238, 15),
      stop()},
     {bytes({0x00})}},
    {"AC switched on pauses, the pending run resumes",
     {start(), ticks(2, 238, 15), acMode(true), ticks(3, 238, 15), acMode(false), ticks(1, 238, 15),
      stop()},
     {bytes({0x03, 0x0F, 0xEE, 0x00, 0x00})}},
    {"range switch changes the pending run's width",
     {start(), ticks(2, 238, 15), ticks(1, 300, 15), expanded(false), ticks(1, 300, 15), stop()},
     {bytes({0x02, 0x0F, 0xEE, 0x00, 0x02, 0x0F, 0x2C, 0x00})}},
    {"a second log starts from scratch",
     {start(), ticks(2, 238, 15), controller(22), stop(), start(), ticks(1, 238, 15), stop()},
     {bytes({0x01, 0x0F, 0xEE, 0x00, 0x00})}},
};

// Runs each row twice, once per way of writing, with a new effect each time so that no pending
// run, marker or setting reaches the next row.
TEST(LogCapture, WritesTheRecordStream)
{
    // The same bytes from the plug-in's writer thread and from drainLog's caller (the renderer).
    for (const bool writerThread : {true, false})
        for (const StreamCase& c : kStreamCases) {
            SCOPED_TRACE(std::string(c.name) + (writerThread ? ", writer thread" : ", drained"));
            // A new folder for each row keeps the file count below free of files from earlier
            // rows.
            TempDir dir(testTag());
            EffectFixture fixture;
            VELNOR& fx = fixture.fx();
            // Chosen before the script runs, since the script's own start() opens the log.
            fx.logWriterThread = writerThread;
            setLogFile(fx, dir.file("song.bin"), kLogTypeBinary);
            ASSERT_TRUE(play(fx, c.steps));
            // Each script ends with stop(), so a log still running here would mean that the files
            // read below are unfinished.
            EXPECT_EQ(fx.logging.load(), 0);
            for (size_t i = 0; i < c.files.size(); ++i) {
                // File 0 keeps the chosen name and later ones take their number before the
                // extension, so index 1 reads song_1.bin.
                const std::string name = i == 0 ? "song.bin" : "song_" + std::to_string(i) + ".bin";
                SCOPED_TRACE(name);
                EXPECT_EQ(hexOf(readFile(dir.file(name))), hexOf(c.files[i]));
            }
            // The loop looks only at expected names; this count catches a file too many, such as a
            // song_1.bin in a row where controller 15 must do nothing.
            EXPECT_EQ(dir.fileCount(), c.files.size());
        }
}

// All phases run on one effect and build on each other, so their order matters: controller 21 can
// stop the log in the fourth phase only because the first set AC mode and the second turned
// capture on.
TEST(LogCapture, StartAndStopShowThemselves)
{
    TempDir dir(testTag());
    EffectFixture fixture;
    VELNOR& fx = fixture.fx();
    setLogFile(fx, dir.file("song.bin"), kLogTypeBinary);

    struct Phase {
        const char* name;
        std::vector<Step> steps;
        uint8_t logging;
        // The AC mode switch. Both a start and a stop reset it to 0, which is why controller 20
        // sent just before start() still leaves 0.
        uint8_t captureOn;
        // Expected to be 1 only when the phase started or stopped a log. Turning capture on or
        // moving to the next file leaves it at 0.
        uint8_t refreshPending;
    };
    const Phase phases[] = {
        {"start", {acMode(true), start()}, 1, 0, 1},
        {"20 turns capture on, nothing to show", {controller(20)}, 1, 1, 0},
        {"15 keeps the log running", {controller(15)}, 1, 1, 0},
        {"21 stops the log", {controller(21)}, 0, 0, 1},
        {"a stop while idle does nothing", {stop()}, 0, 0, 0},
        {"start again with capture cleared", {controller(20), start()}, 1, 0, 1},
        {"the log button stops", {stop()}, 0, 0, 1},
    };
    for (const Phase& p : phases) {
        SCOPED_TRACE(p.name);
        // Makes the value read after play belong to this phase alone. The first phase leaves 1,
        // which would otherwise still be there when the second expects 0.
        fx.refreshPending.store(0);
        ASSERT_TRUE(play(fx, p.steps));
        EXPECT_EQ(fx.logging.load(), p.logging);
        EXPECT_EQ(fx.captureOn.load(), p.captureOn);
        EXPECT_EQ(fx.refreshPending.load(), p.refreshPending);
        EXPECT_EQ(fx.logFile != nullptr, p.logging != 0); // a file is open exactly while logging
    }
}

// A second start must be refused without touching the open file or the pending run. The ticks on
// either side of it are equal, so they must merge into one record with count 2.
TEST(LogCapture, StartWhileRunningKeepsTheLog)
{
    TempDir dir(testTag());
    EffectFixture fixture;
    VELNOR& fx = fixture.fx();
    setLogFile(fx, dir.file("song.bin"), kLogTypeBinary);
    ASSERT_TRUE(fx.startLog());
    fx.logTick(238, 15);
    // Opening the file again here would empty it and begin a new run, and the count below would be
    // 01 instead of 02.
    EXPECT_FALSE(fx.startLog());
    fx.logTick(238, 15);
    fx.stopLog();
    EXPECT_EQ(hexOf(readFile(dir.file("song.bin"))), hexOf(bytes({0x02, 0x0F, 0xEE, 0x00, 0x00})));
}

// Covers an effect that is closed without stopLog. The inner scope ends the effect while the
// folder lives on, so the file can still be read afterwards.
TEST(LogCapture, ClosingTheEffectFinishesTheFile)
{
    TempDir dir(testTag());
    {
        EffectFixture fixture;
        VELNOR& fx = fixture.fx();
        setLogFile(fx, dir.file("song.s"), kLogTypeAssembler);
        ASSERT_TRUE(fx.startLog());
        // Three equal ticks form a run that nothing has ended yet, so the record reaches the file
        // only if closing writes the pending run before the end byte.
        for (int i = 0; i < 3; ++i) fx.logTick(238, 15);
    }
    EXPECT_EQ(readFile(dir.file("song.s")),
              ";16-bit range\r\n\t.byte $03,$0f,$ee,$00\r\n\t.byte $00\r\n");
}

// Through the host's calls: at 3840 Hz and 60 ticks per second a tick falls exactly on the last
// sample of every 64-frame block, so each block below is one tick after its MIDI.
TEST(LogCapture, RecordsWhatTheRenderLoopPlays)
{
    TempDir dir(testTag());
    EffectFixture fixture;
    fixture.host.sampleRate.store(3840);
    VELNOR& fx = fixture.fx();
    setLogFile(fx, dir.file("song.bin"), kLogTypeBinary);
    // With AC mode on and no controller 20 yet, the first block's tick sounds but must not be
    // recorded.
    fx.acMode.store(1);
    ASSERT_TRUE(fx.startLog());

    const std::array<int, 3> noteOn = {0x90, 60, 100}, noteOff = {0x80, 60, 0};
    // The controllers come on different channels (status 0xB0, 0xB5 and 0xBF) and with values 127,
    // 0 and 1, so the log must react to the controller number whatever these channels and values
    // are.
    const std::array<int, 3> capture = {0xB0, 20, 127}, marker = {0xB5, 22, 0};
    const std::array<int, 3> nextFile = {0xB0, 15, 1}, end = {0xBF, 21, 0};
    renderBlock(fx, {noteOn});  // AC mode, capture off: not recorded
    renderBlock(fx, {capture}); // key 60 on program "Default": period 238, pattern 15
    renderBlock(fx, {});
    renderBlock(fx, {});
    renderBlock(fx, {marker});   // the marker ends the run of three
    renderBlock(fx, {nextFile}); // one tick in the first file, the run goes on in "_1"
    renderBlock(fx, {noteOff});  // silence
    renderBlock(fx, {});
    // Taken just before the block that stops the log, so that the updates caused by the earlier
    // start are not counted as the reaction to the stop.
    const int updatesBefore = fixture.host.updateDisplayCalls.load();
    // Both events precede the block's tick. If the stop came too late, the new note would add a
    // record after the two silent ticks of the second file.
    renderBlock(fx, {end, noteOn}); // stops before the tick
    renderBlock(fx, {});
    // Controller 21 ended the log from the render side and no stopLog call follows, so the files
    // may be read only after this drain.
    fx.drainLog(); // the writer has finished the files

    EXPECT_EQ(fx.logging.load(), 0);
    EXPECT_GT(fixture.host.updateDisplayCalls.load(), updatesBefore); // the button follows
    // Three ticks come from the capture block and the two empty blocks, giving 03 0F EE 00. The
    // marker FF follows, then the marker block's own tick as 01 0F EE 00, and 00 ends the file
    // when controller 15 arrives.
    EXPECT_EQ(hexOf(readFile(dir.file("song.bin"))),
              hexOf(bytes({0x03, 0x0F, 0xEE, 0x00, 0xFF, 0x01, 0x0F, 0xEE, 0x00, 0x00})));
    // The tick of the block with controller 15 opens this file with count 01. The note-off block
    // and the empty one after it make two silent ticks, 02 00, and the stop adds 00.
    EXPECT_EQ(hexOf(readFile(dir.file("song_1.bin"))),
              hexOf(bytes({0x01, 0x0F, 0xEE, 0x00, 0x02, 0x00, 0x00})));
    EXPECT_EQ(dir.fileCount(), 2u);
}

// One script with its three renderings. The rows must agree record by record, because the kinds
// differ only in how the same stream is written out.
struct KindCase {
    const char* name;
    std::vector<Step> steps;
    // Starts with the range in force when the log started, then has one line per record, marker
    // and end byte. Lines end in CR LF on every platform, so the text must be compared without
    // newline conversion.
    const char* assembler;
    // The array name comes from the file name song. Each line but the end byte has a trailing
    // comma, so the end byte has to be known as the last item when it is written.
    const char* cHeader;
    // A std::string, because the stream contains zero bytes at which a C string would end. Periods
    // are stored low byte first: 4660 is 0x1234 and appears as 34 12.
    std::string binary;
};

const KindCase kKindCases[] = {
    {"expanded with marker and silence",
     {start(), ticks(3, 238, 15), controller(22), ticks(2, 0, 0), stop()},
     ";16-bit range\r\n\t.byte $03,$0f,$ee,$00\r\n\t.byte $ff\r\n\t.byte $02,$00\r\n"
     "\t.byte $00\r\n",
     "const unsigned char song_data[]={\r\n//16-bit range\r\n0x03,0x0f,0xee,0x00,\r\n0xff,\r\n"
     "0x02,0x00,\r\n0x00\r\n};\r\n",
     bytes({0x03, 0x0F, 0xEE, 0x00, 0xFF, 0x02, 0x00, 0x00})},
    {"standard with marker and silence",
     {expanded(false), start(), ticks(3, 238, 15), controller(22), ticks(2, 0, 0), stop()},
     ";8-bit range\r\n\t.byte $03,$0f,$ee\r\n\t.byte $ff\r\n\t.byte $02,$00\r\n\t.byte $00\r\n",
     "const unsigned char song_data[]={\r\n//8-bit range\r\n0x03,0x0f,0xee,\r\n0xff,\r\n"
     "0x02,0x00,\r\n0x00\r\n};\r\n",
     bytes({0x03, 0x0F, 0xEE, 0xFF, 0x02, 0x00, 0x00})},
    {"empty log",
     {start(), stop()},
     ";16-bit range\r\n\t.byte $00\r\n",
     "const unsigned char song_data[]={\r\n//16-bit range\r\n0x00\r\n};\r\n",
     bytes({0x00})},
    {"high byte of a long period",
     {start(), ticks(1, 65535, 1), ticks(1, 4660, 8), stop()},
     ";16-bit range\r\n\t.byte $01,$01,$ff,$ff\r\n\t.byte $01,$08,$34,$12\r\n\t.byte $00\r\n",
     "const unsigned char song_data[]={\r\n//16-bit range\r\n0x01,0x01,0xff,0xff,\r\n"
     "0x01,0x08,0x34,0x12,\r\n0x00\r\n};\r\n",
     bytes({0x01, 0x01, 0xFF, 0xFF, 0x01, 0x08, 0x34, 0x12, 0x00})},
    {"switch to standard with a pending period above 255",
     {start(), ticks(2, 300, 15), expanded(false), stop()},
     ";16-bit range\r\n\t.byte $02,$0f,$12c\r\n\t.byte $00\r\n",
     "const unsigned char song_data[]={\r\n//16-bit range\r\n0x02,0x0f,0x12c,\r\n0x00\r\n};\r\n",
     bytes({0x02, 0x0F, 0x2C, 0x00})},
    {"switch to expanded keeps the header's range text",
     {expanded(false), start(), ticks(1, 142, 15), expanded(true), ticks(1, 238, 15), stop()},
     ";8-bit range\r\n\t.byte $01,$0f,$8e,$00\r\n\t.byte $01,$0f,$ee,$00\r\n\t.byte $00\r\n",
     "const unsigned char song_data[]={\r\n//8-bit range\r\n0x01,0x0f,0x8e,0x00,\r\n"
     "0x01,0x0f,0xee,0x00,\r\n0x00\r\n};\r\n",
     bytes({0x01, 0x0F, 0x8E, 0x00, 0x01, 0x0F, 0xEE, 0x00, 0x00})},
};

// Plays each script three times, each time with a new folder and a new effect, since one log
// writes one kind of file.
TEST(LogFiles, EachKindRendersTheSameStream)
{
    struct Kind {
        int32_t type;
        const char* fileName;
    };
    // The order must match expected[] below, because the same index k picks the kind and its text.
    const Kind kinds[] = {
        {kLogTypeAssembler, "song.s"}, {kLogTypeCHeader, "song.h"}, {kLogTypeBinary, "song.bin"}};
    for (const KindCase& c : kKindCases) {
        SCOPED_TRACE(c.name);
        const std::string expected[] = {c.assembler, c.cHeader, c.binary};
        for (int k = 0; k < 3; ++k) {
            SCOPED_TRACE(kinds[k].fileName);
            TempDir dir(testTag());
            EffectFixture fixture;
            setLogFile(fixture.fx(), dir.file(kinds[k].fileName), kinds[k].type);
            ASSERT_TRUE(play(fixture.fx(), c.steps));
            EXPECT_EQ(readFile(dir.file(kinds[k].fileName)), expected[k]);
        }
    }
}

// The new log is a single byte. If the file were opened without being emptied, the rest of the old
// text would remain behind the end byte.
TEST(LogFiles, OpeningReplacesAnExistingFile)
{
    TempDir dir(testTag());
    const std::string path = dir.file("song.bin");
    std::FILE* old = std::fopen(path.c_str(), "wb");
    ASSERT_NE(old, nullptr);
    std::fputs("an older and much longer file", old);
    // Flushes the old text to the file before the effect opens it; otherwise there might be
    // nothing yet to replace.
    std::fclose(old);

    EffectFixture fixture;
    setLogFile(fixture.fx(), path, kLogTypeBinary);
    ASSERT_TRUE(play(fixture.fx(), {start(), stop()}));
    EXPECT_EQ(hexOf(readFile(path)), hexOf(bytes({0x00})));
}

// The two names are cut at different dots. The number goes before the last one, giving my
// song.v2_1.h, while the array name ends at the first, giving "my song" in both files.
TEST(LogFiles, EveryNumberedFileDeclaresTheSameArray)
{
    TempDir dir(testTag());
    EffectFixture fixture;
    VELNOR& fx = fixture.fx();
    setLogFile(fx, dir.file("my song.v2.h"), kLogTypeCHeader);
    // Controller 15 moves on to the next file even though capture was never turned on, so both
    // files hold only their header and the end byte.
    ASSERT_TRUE(play(fx, {acMode(true), start(), controller(15), stop()}));
    const std::string expected = "const unsigned char my song_data[]={\r\n//16-bit range\r\n"
                                 "0x00\r\n};\r\n";
    EXPECT_EQ(readFile(dir.file("my song.v2.h")), expected);
    EXPECT_EQ(readFile(dir.file("my song.v2_1.h")), expected);
}

// One chosen name with the dialog's filter, and the results of completing, numbering and naming
// the array. Only the part after the last separator counts, so the dot in D:\music.old\song is not
// an extension.
struct NameCase {
    const char* chosen;
    int filter;
    // The filter's extension is added only when the name has no dot of its own. A trailing dot
    // counts as one, so "song." stays as it is, and the All filter adds nothing.
    const char* logPath;
    // A known extension wins over the filter: song.BIN with filter 1 gives 3. It matches in all
    // small or all capital letters only; song.Bin is treated like the unknown .txt and gets the
    // default type 2, even with filter 3.
    int32_t logType;
    // The number goes before the last dot of the file name, or at the end if there is none. In
    // ".hidden" that dot is the first character, which gives "_1.hidden".
    const char* second; // the name of file 1
    // The file name up to its first dot, so song.v2.s gives song and ".hidden" gives an empty
    // name.
    const char* arrayName;
};

// Backslash and slash both count as separators on every platform, even mixed in one path, so the
// Windows rows must also pass where only the slash is native.
const NameCase kNameCases[] = {
    {"D:\\music\\song", 1, "D:\\music\\song.s", 1, "D:\\music\\song_1.s", "song"},
    {"D:\\music\\song", 2, "D:\\music\\song.h", 2, "D:\\music\\song_1.h", "song"},
    {"D:\\music\\song", 3, "D:\\music\\song.bin", 3, "D:\\music\\song_1.bin", "song"},
    {"D:\\music\\song", allLogFilesFilter(), "D:\\music\\song", 2, "D:\\music\\song_1", "song"},
    {"D:\\music\\song.H", 1, "D:\\music\\song.H", 2, "D:\\music\\song_1.H", "song"},
    {"D:\\music\\song.H", 3, "D:\\music\\song.H", 2, "D:\\music\\song_1.H", "song"},
    {"D:\\music\\song.Asm", 1, "D:\\music\\song.Asm", 2, "D:\\music\\song_1.Asm", "song"},
    {"D:\\music\\song.ASM", 2, "D:\\music\\song.ASM", 1, "D:\\music\\song_1.ASM", "song"},
    {"D:\\music\\song.asm", 3, "D:\\music\\song.asm", 1, "D:\\music\\song_1.asm", "song"},
    {"D:\\music\\song.S", 3, "D:\\music\\song.S", 1, "D:\\music\\song_1.S", "song"},
    {"D:\\music\\song.BIN", 1, "D:\\music\\song.BIN", 3, "D:\\music\\song_1.BIN", "song"},
    {"D:\\music\\song.Bin", 3, "D:\\music\\song.Bin", 2, "D:\\music\\song_1.Bin", "song"},
    {"D:\\music\\song.txt", 1, "D:\\music\\song.txt", 2, "D:\\music\\song_1.txt", "song"},
    {"D:\\music\\song.", 1, "D:\\music\\song.", 2, "D:\\music\\song_1.", "song"},
    {"D:\\music\\song.v2.s", 2, "D:\\music\\song.v2.s", 1, "D:\\music\\song.v2_1.s", "song"},
    {"D:\\music.old\\song", 3, "D:\\music.old\\song.bin", 3, "D:\\music.old\\song_1.bin", "song"},
    {"D:\\music.old\\song", allLogFilesFilter(), "D:\\music.old\\song", 2, "D:\\music.old\\song_1",
     "song"},
    {"D:\\music\\my song.v2.h", 1, "D:\\music\\my song.v2.h", 2, "D:\\music\\my song.v2_1.h",
     "my song"},
    {"/home/me/music.old/song", 1, "/home/me/music.old/song.s", 1, "/home/me/music.old/song_1.s",
     "song"},
    {"/home/me/tune-2.bin", 1, "/home/me/tune-2.bin", 3, "/home/me/tune-2_1.bin", "tune-2"},
    {"D:/mixed.dir\\sub.d/song", 2, "D:/mixed.dir\\sub.d/song.h", 2, "D:/mixed.dir\\sub.d/song_1.h",
     "song"},
    {"song", 3, "song.bin", 3, "song_1.bin", "song"},
    {".hidden", 1, ".hidden", 2, "_1.hidden", ""},
};

TEST(LogFiles, CompletesNamesAndChoosesTheKind)
{
    for (const NameCase& c : kNameCases) {
        SCOPED_TRACE(std::string(c.chosen) + " with filter " + std::to_string(c.filter));
        // The old text and the type -7 are there to be overwritten; a completion that returned
        // true without setting both results would fail the comparisons below.
        char logPath[kLogPathCapacity] = "previous";
        int32_t logType = -7;
        ASSERT_TRUE(completeLogPath(c.chosen, c.filter, logPath, logType));
        EXPECT_STREQ(logPath, c.logPath);
        EXPECT_EQ(logType, c.logType);

        char name[kLogPathCapacity];
        // Number 0 stands for the first file and must give the completed name back unchanged.
        ASSERT_TRUE(numberedLogPath(logPath, 0, name, sizeof name));
        EXPECT_STREQ(name, c.logPath);
        ASSERT_TRUE(numberedLogPath(logPath, 1, name, sizeof name));
        EXPECT_STREQ(name, c.second);

        char arrayName[kLogPathCapacity];
        logArrayName(logPath, arrayName, sizeof arrayName);
        EXPECT_STREQ(arrayName, c.arrayName);
    }
}

// Numbers are written without padding and may have several digits, so the room a name needs grows
// with the count.
TEST(LogFiles, NumbersCountUp)
{
    char name[kLogPathCapacity];
    ASSERT_TRUE(numberedLogPath("D:\\music\\song.s", 2, name, sizeof name));
    EXPECT_STREQ(name, "D:\\music\\song_2.s");
    ASSERT_TRUE(numberedLogPath("D:\\music\\song.s", 12345, name, sizeof name));
    EXPECT_STREQ(name, "D:\\music\\song_12345.s");
}

// Input and output are the same buffer here, so completeLogPath must not clear or overwrite its
// result before it has finished with the chosen name.
TEST(LogFiles, CompletionMayWorkInPlace)
{
    char logPath[kLogPathCapacity] = "D:\\music\\song";
    int32_t logType = 0;
    ASSERT_TRUE(completeLogPath(logPath, 3, logPath, logType));
    EXPECT_STREQ(logPath, "D:\\music\\song.bin");
    EXPECT_EQ(logType, kLogTypeBinary);
}

// The limit is 259 characters plus the terminator. It applies to the finished name, so whether a
// choice fits depends on the extension the filter adds: 255 characters plus ".bin" just fit, 256
// do not.
TEST(LogFiles, NamesThatNoLongerFitAreRefused)
{
    const std::string base = "D:\\" + std::string(252, 'x'); // 255 characters, no "."
    struct Case {
        const char* name;
        std::string chosen;
        int filter;
        bool fits;
    };
    const Case cases[] = {
        {"259 characters with its extension", base + "", 3, true},   // 255 + ".bin"
        {"260 characters with its extension", base + "y", 3, false}, // 256 + ".bin"
        {"259 characters, filter All", base + "yyyy", allLogFilesFilter(), true},
        {"259 characters with an extension of its own", base + ".bin", 1, true},
        {"longer than the buffer already", std::string(300, 'z'), allLogFilesFilter(), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        char logPath[kLogPathCapacity] = "D:\\previous.s";
        int32_t logType = kLogTypeAssembler;
        EXPECT_EQ(completeLogPath(c.chosen.c_str(), c.filter, logPath, logType), c.fits);
        if (c.fits) {
            // Each row that fits lands exactly on the limit, so a bound that is one too small
            // fails here.
            EXPECT_EQ(std::strlen(logPath), 259u);
        } else {
            // A refusal must leave both results alone, so that the earlier choice of file and type
            // stays usable.
            EXPECT_STREQ(logPath, "D:\\previous.s");
            EXPECT_EQ(logType, kLogTypeAssembler);
        }
    }

    char name[kLogPathCapacity];
    const std::string full = base + "yyyy"; // 259 characters
    // Number 0 adds nothing, so a full name of 259 characters still fits; "_1" would make it 261.
    EXPECT_TRUE(numberedLogPath(full.c_str(), 0, name, sizeof name));
    EXPECT_FALSE(numberedLogPath(full.c_str(), 1, name, sizeof name));
    const std::string roomForOne = base + "yy"; // 257 + "_1"
    EXPECT_TRUE(numberedLogPath(roomForOne.c_str(), 1, name, sizeof name));
    // The room depends on the digits: 257 characters plus "_1" make 259, but "_10" makes 260.
    EXPECT_FALSE(numberedLogPath(roomForOne.c_str(), 10, name, sizeof name));
}

TEST(LogFailures, AFileThatCannotBeCreatedDoesNotStartTheLog)
{
    TempDir dir(testTag());
    EffectFixture fixture;
    VELNOR& fx = fixture.fx();
    // The folder is not created, and opening a file for writing does not create folders, so the
    // open must fail.
    const std::string path = dir.file("missing folder") + "/song.bin";
    setLogFile(fx, path, kLogTypeBinary);
    fx.refreshPending.store(0);

    EXPECT_FALSE(fx.startLog());
    EXPECT_EQ(fx.logging.load(), 0);
    EXPECT_EQ(fx.logFile, nullptr);
    // No log began, so there is nothing new to show. This differs from a running log that fails,
    // which asks for a refresh.
    EXPECT_EQ(fx.refreshPending.load(), 0);
    // Ticks, controllers and a stop find no log and write nothing anywhere.
    play(fx, {ticks(3, 238, 15), controller(22), controller(15), stop()});
    EXPECT_EQ(dir.fileCount(), 0u);

    char message[kLogErrorSize];
    ASSERT_TRUE(fx.takeLogError(message, sizeof message));
    EXPECT_NE(std::strstr(message, path.c_str()), nullptr) << message;
    EXPECT_NE(std::strstr(message, ": "), nullptr) << message; // the system's reason follows
    // Taking the reason also clears it, so the same failure is handed out once.
    EXPECT_FALSE(fx.takeLogError(message, sizeof message));
}

// Neither failure is taken in between. The reason from the second start must replace the waiting
// one, or the user would read about a file that is no longer chosen.
TEST(LogFailures, TheNewestStartFailureIsReported)
{
    TempDir dir(testTag());
    EffectFixture fixture;
    VELNOR& fx = fixture.fx();
    setLogFile(fx, dir.file("a") + "/first.bin", kLogTypeBinary);
    EXPECT_FALSE(fx.startLog());
    setLogFile(fx, dir.file("b") + "/second.bin", kLogTypeBinary);
    EXPECT_FALSE(fx.startLog());
    char message[kLogErrorSize];
    ASSERT_TRUE(fx.takeLogError(message, sizeof message));
    EXPECT_NE(std::strstr(message, "second.bin"), nullptr) << message;
}

// Controller 15 finishes the current file before it opens the next. When that open fails, the
// whole log must end as if stopped, with the first file complete and the reason kept.
TEST(LogFailures, AFailingNumberedFileStopsTheLogCleanly)
{
    struct Case {
        const char* name;
        std::string fileName;    // first file, in the temporary folder
        std::string blockedName; // made a folder so that it cannot be opened as a file; or empty
    };
    TempDir probe(testTag());
    // A first name just short enough that its "_1" name exceeds the 259 characters.
    const size_t room = kLogPathCapacity - 1 - probe.path().string().size() - 1;
    const Case cases[] = {
        {"the next name is a folder", "song.bin", "song_1.bin"},
        {"the next name is too long", std::string(room - 1, 'n'), ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir(testTag());
        const std::string first = dir.file(c.fileName);
        // A folder cannot be opened for writing as a file, so the open of the numbered name fails
        // even for a privileged user, whom file permissions might not stop.
        if (!c.blockedName.empty()) std::filesystem::create_directory(dir.path() / c.blockedName);
        EffectFixture fixture;
        VELNOR& fx = fixture.fx();
        setLogFile(fx, first, kLogTypeBinary);
        // The room was measured on the probe folder. This confirms that the path really in use is
        // still below the limit, so that the first file opens and only the numbered one fails.
        ASSERT_LT(std::strlen(fx.logPath), kLogPathCapacity - 1);
        ASSERT_TRUE(play(fx, {acMode(true), start(), controller(20), ticks(2, 238, 15)}));
        // Drops the request left by the start, so that the 1 expected below can come only from the
        // failure.
        fx.refreshPending.store(0);

        play(fx, {controller(15)});
        EXPECT_EQ(fx.logging.load(), 0);
        EXPECT_EQ(fx.captureOn.load(), 0);
        EXPECT_EQ(fx.logFile, nullptr);
        EXPECT_EQ(fx.refreshPending.load(), 1);
        char message[kLogErrorSize];
        ASSERT_TRUE(fx.takeLogError(message, sizeof message));
        // The reason must name the numbered file that failed, not the first one, which was written
        // in full.
        EXPECT_NE(std::strstr(message, "_1"), nullptr) << message;

        // The first file is finished; later traffic changes nothing.
        play(fx, {ticks(3, 238, 15), controller(22), controller(15), controller(21), stop()});
        EXPECT_EQ(hexOf(readFile(first)), hexOf(bytes({0x02, 0x0F, 0xEE, 0x00, 0x00})));
        // The blocking folder is an entry of its own, hence 2; in the other case only the first
        // file exists.
        EXPECT_EQ(dir.fileCount(), c.blockedName.empty() ? 1u : 2u);
    }
}

#if defined(__linux__)
// Runs this test program again with VELNOR_FULL_DIR on a fresh 64 KiB tmpfs in a private mount
// namespace. False when no such file system can be mounted here.
bool rerunOnSmallTmpfs(const std::string& mountPoint, const std::string& filter,
                       std::string& output)
{
    // Resolved here, because inside the shell command /proc/self/exe would name another program.
    const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
    // Lies beside the mount point and not in it, so the output takes no space on the small file
    // system and can still be read once the private namespace is gone.
    const std::string outputFile = mountPoint + ".out";
    // The mount point, program and filter reach the inner shell as $1, $2 and $3; they stand in
    // single quotes and so must not contain any. The word "mounted" separates a failed mount from
    // a failed test, and the variable makes the second run execute the test body instead of
    // starting yet another run.
    const std::string command =
        "unshare -m sh -c 'mount -t tmpfs -o size=64k velnor-full \"$1\" || exit 77; "
        "echo mounted; VELNOR_FULL_DIR=\"$1\" exec \"$2\" --gtest_filter=\"$3\"' sh '" +
        mountPoint + "' '" + self + "' '" + filter + "' >'" + outputFile + "' 2>&1";
    const int status = std::system(command.c_str());
    output = readFile(outputFile);
    std::remove(outputFile.c_str());
    // Without that word the mount never happened, so nothing was tested and the caller skips the
    // test.
    if (output.find("mounted") == std::string::npos) return false;
    // Once mounted, any bad exit is a real failure of the second run, so it is reported here with
    // that run's output.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << output;
    return true;
}

// A disk that fills while the log runs: the plug-in's writer finds the failed write (or fclose),
// closes the file, stops the log and gives the reason, as for a file that cannot be created.
TEST(LogFailures, AFullDiskStopsTheLogAndSaysWhy)
{
    const char* full = std::getenv("VELNOR_FULL_DIR");
    if (full == nullptr) {
        TempDir dir(testTag());
        std::string output;
        if (!rerunOnSmallTmpfs(dir.path().string(), "LogFailures.AFullDiskStopsTheLogAndSaysWhy",
                               output))
            GTEST_SKIP() << "cannot mount a small tmpfs here (unshare -m needs root): " << output;
        // The second process has already run the checks below, so this one must not go on without
        // the small file system.
        return;
    }
    const std::filesystem::path root = full;
    // Taken from the system instead of spelled out, since the wording of the error depends on the
    // C library.
    const std::string noSpace = std::strerror(ENOSPC);

    {
        SCOPED_TRACE("the disk fills while the host renders");
        EffectFixture fixture;
        fixture.host.sampleRate.store(3840); // one tick per 64-frame block
        VELNOR& fx = fixture.fx();
        const std::string path = (root / "long.s").string();
        setLogFile(fx, path, kLogTypeAssembler);
        ASSERT_TRUE(fx.startLog());
        const int updatesBefore = fixture.host.updateDisplayCalls.load();
        int blocks = 0;
        // The bound ends the loop if the log never stops, and the check after it then fails. At
        // some 22 bytes a record, 64 KiB are full after about 3000 blocks, far below 40000.
        for (; blocks < 40000 && fx.logging.load(); ++blocks) {
            // Another key every block: every tick writes a record of some 22 bytes.
            const int key = 40 + blocks % 30, last = 40 + (blocks + 29) % 30;
            renderBlock(fx, {{0x80, last, 0}, {0x90, key, 100}});
        }
        // The loop ends as soon as logging reads 0, when the writer may still be closing the file;
        // the drain comes before logFile and the reason are checked.
        fx.drainLog();
        EXPECT_EQ(fx.logging.load(), 0);
        EXPECT_EQ(fx.captureOn.load(), 0);
        EXPECT_EQ(fx.logFile, nullptr);
        // The writer may have stopped the log after the last block was rendered, so one more block
        // runs before the display updates are counted.
        renderBlock(fx, {});
        EXPECT_GT(fixture.host.updateDisplayCalls.load(), updatesBefore); // the button follows
        char message[kLogErrorSize];
        ASSERT_TRUE(fx.takeLogError(message, sizeof message));
        EXPECT_NE(std::strstr(message, path.c_str()), nullptr) << message;
        EXPECT_NE(std::strstr(message, noSpace.c_str()), nullptr) << message;
        fx.stopLog(); // nothing left to do
        // Stopping a log that has already failed must not report the failure a second time.
        EXPECT_FALSE(fx.takeLogError(message, sizeof message));
        std::filesystem::remove(path);
    }
    {
        SCOPED_TRACE("only the end of a short log does not fit: fclose tells");
        std::FILE* filler = std::fopen((root / "filler").string().c_str(), "wb");
        ASSERT_NE(filler, nullptr);
        const std::vector<char> block(4096, 'x');
        // Writes until a block no longer fits completely, which leaves the file system full for
        // the short log.
        while (std::fwrite(block.data(), 1, block.size(), filler) == block.size()) {
        }
        std::fclose(filler);

        EffectFixture fixture;
        VELNOR& fx = fixture.fx();
        const std::string path = (root / "short.bin").string();
        setLogFile(fx, path, kLogTypeBinary);
        // The start succeeds because an empty file needs no data space. The whole stream is 7
        // bytes and stays in the stdio buffer, so the lack of space appears only when closing
        // flushes it.
        ASSERT_TRUE(play(fx, {start(), ticks(3, 238, 15), ticks(2, 0, 0), stop()}));
        char message[kLogErrorSize];
        ASSERT_TRUE(fx.takeLogError(message, sizeof message));
        EXPECT_NE(std::strstr(message, path.c_str()), nullptr) << message;
        EXPECT_NE(std::strstr(message, noSpace.c_str()), nullptr) << message;
        EXPECT_EQ(fx.logFile, nullptr);
    }
}
#endif

} // namespace

// What a new row must keep: its own logType and extensions, and its filter choosing it.
TEST(LogFiles, EveryKindIsChosenByItsFilterAndItsExtensions)
{
    std::set<int32_t> types;
    std::set<std::string> extensions;
    // Counts along with the table, which ties the order of the rows to the order of the dialog's
    // filters.
    int filter = kFirstLogFilter;
    for (const LogKind& kind : logKinds()) {
        SCOPED_TRACE(kind.name);
        // insert() reports false for a value already present, so two kinds sharing a type fail
        // here; the extensions below are checked the same way.
        EXPECT_TRUE(types.insert(kind.logType).second);
        // Compares addresses: the lookup must return the table's own row, not an equal one or the
        // default.
        EXPECT_EQ(&logKind(kind.logType), &kind);
        char logPath[kLogPathCapacity];
        int32_t logType = -7;
        // The increment leaves filter at the next kind, or at All after the last. The extension
        // checks below therefore run with a filter that does not belong to this kind, and pass
        // only if the extension decides.
        ASSERT_TRUE(completeLogPath("song", filter++, logPath, logType));
        EXPECT_EQ(std::string(logPath), std::string("song") + kind.defaultExtension);
        EXPECT_EQ(logType, kind.logType);
        // Each list of extensions ends with a null pointer; a row without it would send this loop
        // past its end.
        for (const char* const* e = kind.extensions; *e; ++e) {
            EXPECT_TRUE(extensions.insert(*e).second) << *e;
            ASSERT_TRUE(
                completeLogPath((std::string("song.") + *e).c_str(), filter, logPath, logType));
            EXPECT_EQ(logType, kind.logType) << *e;
        }
    }
    char logPath[kLogPathCapacity];
    int32_t logType = -7;
    EXPECT_EQ(filter, allLogFilesFilter());
    ASSERT_TRUE(completeLogPath("song", filter, logPath, logType)); // "All" follows the kinds
    EXPECT_STREQ(logPath, "song");
    EXPECT_EQ(logType, kDefaultLogType);
    // A type that no row has falls back to the default kind, so the lookup always yields a usable
    // row.
    EXPECT_EQ(logKind(-7).logType, kDefaultLogType);
}
