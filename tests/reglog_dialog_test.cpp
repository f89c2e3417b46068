// The real save dialog, driven from the test side by a watchdog thread (Windows builds only).
#if defined(_WIN32)

#include "plugin/velnor.h"
#include "reglog/log_files.h"

#include "tests/fake_host.h"
#include "tests/win/own_dialog.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <commdlg.h>
#include <cstring>
#include <string>
#include <thread>

namespace {

constexpr int kFileNameBox = 0x47c; // cmb13: the dialog's file-name combo box
constexpr int kFilterBox = 0x470;   // cmb1: the file-type list

struct DialogSeen {
    bool found = false;
    std::string initialName; // the file-name box as the dialog opened
};

// Waits for the dialog by its title, reads its file name, then picks filter `filter` (1-based; 0
// leaves it), types `name` and saves, or cancels when name is null. The wait is bounded so that a
// missing dialog fails instead of hanging.
std::thread answerDialog(DialogSeen& seen, const char* name, int filter = 0)
{
    return std::thread([&seen, name, filter] {
        HWND dialog = nullptr;
        for (int i = 0; i < 2000 && !dialog; ++i) {
            dialog = findOwnDialog("Save RIR log file");
            if (!dialog) Sleep(5);
        }
        if (!dialog) {
            // A dialog under another title would block the test: cancel whatever opened.
            if (HWND other = findOwnDialog(nullptr)) PostMessageA(other, WM_COMMAND, IDCANCEL, 0);
            return;
        }
        seen.found = true;
        char fileSpec[kLogPathCapacity] = {};
        SendMessageA(dialog, CDM_GETSPEC, sizeof fileSpec, reinterpret_cast<LPARAM>(fileSpec));
        seen.initialName = fileSpec;
        if (filter > 0) {
            HWND list = GetDlgItem(dialog, kFilterBox);
            SendMessageA(list, CB_SETCURSEL, filter - 1, 0);
            // The dialog takes the chosen type from the end of a selection, not from a change.
            SendMessageA(dialog, WM_COMMAND, MAKEWPARAM(kFilterBox, CBN_SELENDOK),
                         reinterpret_cast<LPARAM>(list));
        }
        if (name) {
            SendMessageA(dialog, CDM_SETCONTROLTEXT, kFileNameBox, reinterpret_cast<LPARAM>(name));
            PostMessageA(dialog, WM_COMMAND, IDOK, 0);
        } else {
            PostMessageA(dialog, WM_COMMAND, IDCANCEL, 0);
        }
    });
}

std::string tempFolder()
{
    char folder[MAX_PATH];
    GetTempPathA(sizeof folder, folder);
    return folder;
}

TEST(LogDialog, SavingCompletesTheNameWithTheChosenFilter)
{
    struct Case {
        int filter; // 0: the dialog's own first choice
        const char* appended;
        int32_t logType;
    };
    const Case cases[] = {{0, ".s", kLogTypeAssembler},
                          {2, ".h", kLogTypeCHeader},
                          {3, ".bin", kLogTypeBinary},
                          {allLogFilesFilter(), "", kLogTypeCHeader}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.filter);
        EffectFixture fixture;
        VELNOR& fx = fixture.fx();
        const std::string previous = tempFolder() + "velnor_previous_log.h";
        std::snprintf(fx.logPath, sizeof fx.logPath, "%s", previous.c_str());
        const std::string chosen =
            tempFolder() + "velnor_dialog_" + std::to_string(GetCurrentProcessId());

        DialogSeen seen;
        std::thread watchdog = answerDialog(seen, chosen.c_str(), c.filter);
        const bool answered = fx.chooseLogFile(nullptr);
        watchdog.join();

        ASSERT_TRUE(seen.found);
        EXPECT_EQ(seen.initialName, "velnor_previous_log.h"); // opens with the previous path
        ASSERT_TRUE(answered);
        EXPECT_STREQ(fx.logPath, (chosen + c.appended).c_str());
        EXPECT_EQ(fx.logType, c.logType);
    }
}

TEST(LogDialog, CancellingChangesNothing)
{
    EffectFixture fixture;
    VELNOR& fx = fixture.fx();
    const std::string previous = tempFolder() + "velnor_previous_log.bin";
    std::snprintf(fx.logPath, sizeof fx.logPath, "%s", previous.c_str());
    fx.logType = kLogTypeBinary;

    DialogSeen seen;
    std::thread watchdog = answerDialog(seen, nullptr);
    EXPECT_FALSE(fx.chooseLogFile(nullptr));
    watchdog.join();

    ASSERT_TRUE(seen.found);
    EXPECT_STREQ(fx.logPath, previous.c_str());
    EXPECT_EQ(fx.logType, kLogTypeBinary);
    char message[kLogErrorSize];
    EXPECT_FALSE(fx.takeLogError(message, sizeof message));
}

} // namespace

#endif
