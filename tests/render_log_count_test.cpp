// The renderer's count of register-log records, read back from finished files of each kind.
#include "reglog/log_files.h"
#include "tools/render/song_render.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

namespace {

// One finished log given as raw bytes, with the log type and range mode passed to the counter and
// the number of records it must find.
struct CountCase {
    const char* name;
    int32_t logType;
    bool expanded;
    std::string bytes;
    int64_t records;
};

} // namespace

TEST(LogRecordCount, CountsRecordsNotMarkersHeadersOrTheEnd)
{
    using namespace std::string_literals;
    // The binary strings need the s suffix because they hold zero bytes, at which a plain literal
    // would end. In Expanded a period takes two bytes, low byte first, so 05 01 00 01 is a single
    // record with period 256.
    const CountCase cases[] = {
        {"assembler", kLogTypeAssembler, true,
         ";16-bit range\r\n\t.byte $03,$0f,$ee,$00\r\n\t.byte $ff\r\n\t.byte $02,$00\r\n"
         "\t.byte $00\r\n",
         2},
        {"C header", kLogTypeCHeader, true,
         "const unsigned char song_data[]={\r\n//16-bit range\r\n0x03,0x0f,0xee,0x00,\r\n0xff,\r\n"
         "0x02,0x00,\r\n0x00\r\n};\r\n",
         2},
        {"C header, empty log", kLogTypeCHeader, false,
         "const unsigned char a_data[]={\r\n//8-bit range\r\n0x00\r\n};\r\n", 0},
        {"binary, expanded", kLogTypeBinary, true, "\x03\x0f\xee\x00\xff\x02\x00\x00"s, 2},
        {"binary, standard", kLogTypeBinary, false, "\x03\x0f\xee\xff\x02\x00\x00"s, 2},
        // Period bytes of 255 and 0 inside records are neither markers nor the end.
        {"binary, standard, period 255", kLogTypeBinary, false, "\x01\x0f\xff\xff\x01\x0f\xff\x00"s,
         2},
        {"binary, expanded, period 256", kLogTypeBinary, true,
         "\x05\x01\x00\x01\x05\x01\xff\x00\x00"s, 2},
        {"binary, empty log", kLogTypeBinary, true, "\x00"s, 0},
    };
    const std::string path = "render_log_count_test.tmp";
    for (const CountCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Binary mode writes the bytes unchanged on every platform, so the \r\n pairs stay as they
        // are.
        std::FILE* f = std::fopen(path.c_str(), "wb");
        ASSERT_NE(f, nullptr);
        std::fwrite(c.bytes.data(), 1, c.bytes.size(), f);
        // Closing flushes the bytes to disk before the counter opens the file by its path.
        std::fclose(f);
        EXPECT_EQ(render::countLogRecords(path, c.logType, c.expanded), c.records);
    }
    std::remove(path.c_str());
    // With the file gone the answer is -1, which keeps a missing file apart from an empty log's 0.
    EXPECT_EQ(render::countLogRecords(path, kLogTypeBinary, true), -1);
}
