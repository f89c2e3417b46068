// The save dialog for a log file (UI thread, inside the editor's window procedure; modal).
#include "plugin/velnor.h"
#include "reglog/log_files.h"

#include <windows.h>

#include <commdlg.h>
#include <cstring>

bool VELNOR::chooseLogFile(void* owner)
{
    // The dialog fills a copy that starts as the previous path, so a refused completion leaves
    // logPath as a cancel does.
    char chosen[kLogPathCapacity];
    std::memcpy(chosen, logPath, sizeof chosen);
    chosen[kLogPathCapacity - 1] = 0;

    OPENFILENAMEA dialog;
    std::memset(&dialog, 0, sizeof dialog);
    dialog.lStructSize = sizeof dialog;
    dialog.hwndOwner = static_cast<HWND>(owner);
    dialog.lpstrFilter = "ASM file\0*.s\0C header\0*.h\0Binary file\0*.bin\0All\0*.*\0";
    dialog.nFilterIndex = 1;
    dialog.lpstrFile = chosen;
    dialog.nMaxFile = kLogPathCapacity;
    dialog.lpstrTitle = "Save RIR log file";
    dialog.Flags = OFN_OVERWRITEPROMPT;
    if (!GetSaveFileNameA(&dialog)) return false;

    if (!completeLogPath(chosen, static_cast<int>(dialog.nFilterIndex), logPath, logType)) {
        std::snprintf(logError, sizeof logError,
                      "Cannot use log file name \"%s\": too long once its extension is added",
                      chosen);
        logErrorPending.store(1);
        return false;
    }
    return true;
}
