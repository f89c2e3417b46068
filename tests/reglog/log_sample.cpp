// Writes one log session in each file kind and range into a folder, for the checks that feed
// the text kinds to a real C compiler and a real assembler: song16.{s,h,bin}, song8.{s,h,bin}.
#include "plugin/velnor.h"
#include "reglog/log_files.h"

#include "tests/fake_host.h"
#include "tests/reglog/log_script.h"

#include <cstdio>
#include <string>

using namespace reglog_test;

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <output folder>\n", argv[0]);
        return 2;
    }
    const std::string folder = argv[1];
    // Runs, silence, markers (one before the first tick), a long run split at 254, and periods
    // whose high byte is not zero in the 16-bit range.
    const std::vector<Step> session = {
        controller(22),   ticks(3, 238, 15), ticks(2, 0, 0), controller(22), ticks(300, 142, 15),
        ticks(1, 253, 1), ticks(7, 200, 8),  controller(22), ticks(1, 0, 0), ticks(5, 142, 3)};
    const std::vector<Step> wide = {ticks(4, 2711, 15), ticks(2, 65535, 7), ticks(1, 256, 15)};

    struct Kind {
        int32_t type;
        const char* extension;
    };
    const Kind kinds[] = {
        {kLogTypeAssembler, ".s"}, {kLogTypeCHeader, ".h"}, {kLogTypeBinary, ".bin"}};
    for (bool expandedRange : {true, false}) {
        for (const Kind& kind : kinds) {
            EffectFixture fixture;
            VELNOR& fx = fixture.fx();
            const std::string path =
                folder + "/" + (expandedRange ? "song16" : "song8") + kind.extension;
            setLogFile(fx, path, kind.type);
            std::vector<Step> steps = {expanded(expandedRange), start()};
            steps.insert(steps.end(), session.begin(), session.end());
            if (expandedRange) steps.insert(steps.end(), wide.begin(), wide.end());
            steps.push_back(stop());
            if (!play(fx, steps)) {
                std::fprintf(stderr, "cannot create %s\n", path.c_str());
                return 1;
            }
        }
    }
    return 0;
}
