// The save dialog for a log file (UI thread, inside the editor's window procedure; modal).
#include "plugin/velnor.h"
#include "reglog/log_files.h"

#include <windows.h>

#include <commdlg.h>
#include <cstring>
#include <string>

namespace {

constexpr const char* kDialogTitle = "Save RIR log file";

bool isExistingFile(const char* path)
{
    const DWORD attributes = GetFileAttributesA(path);
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

// "ASM file\0*.s\0...All\0*.*\0"; c_str() adds the list's closing terminator.
std::string dialogFilters()
{
    std::string filters;
    for (const LogKind& kind : logKinds()) {
        filters.append(kind.filterText).push_back('\0');
        filters.append("*").append(kind.defaultExtension).push_back('\0');
    }
    filters.append("All").push_back('\0');
    filters.append("*.*").push_back('\0');
    return filters;
}

} // namespace

bool VELNOR::chooseLogFile(void* owner)
{
    // The dialog and the prompt work on copies that start as the previous path: a refused name
    // leaves logPath as a cancel does, and a host that closes the effect inside either modal loop
    // finds nothing of it written afterwards.
    char chosen[kLogPathCapacity];
    std::memcpy(chosen, logPath, sizeof chosen);
    chosen[kLogPathCapacity - 1] = 0;

    OPENFILENAMEA dialog;
    std::memset(&dialog, 0, sizeof dialog);
    dialog.lStructSize = sizeof dialog;
    dialog.hwndOwner = static_cast<HWND>(owner);
    const std::string filters = dialogFilters();
    dialog.lpstrFilter = filters.c_str();
    dialog.nFilterIndex = kFirstLogFilter;
    dialog.lpstrFile = chosen;
    dialog.nMaxFile = kLogPathCapacity;
    dialog.lpstrTitle = kDialogTitle;
    dialog.Flags = OFN_OVERWRITEPROMPT;
    ModalFrames::Frame frame(modalFrames_);
    const BOOL saved = GetSaveFileNameA(&dialog);
    if (!frame.alive() || !saved) return false;

    char completed[kLogPathCapacity];
    int32_t completedType = logType;
    if (!completeLogPath(chosen, static_cast<int>(dialog.nFilterIndex), completed, completedType)) {
        char text[kLogErrorSize];
        unusableLogNameText(chosen, text, sizeof text);
        reportLogError(text, true);
        return false;
    }
    // The dialog asked about the name as typed; an added extension names another file, which
    // the user chose to be asked about as well.
    if (std::strcmp(completed, chosen) != 0 && isExistingFile(completed)) {
        char question[kLogPathCapacity + 64];
        replaceLogFileQuestion(completed, question, sizeof question);
        const int answer = MessageBoxA(static_cast<HWND>(owner), question, kDialogTitle,
                                       MB_YESNO | MB_ICONWARNING);
        if (!frame.alive() || answer != IDYES) return false;
    }
    std::memcpy(logPath, completed, std::strlen(completed) + 1);
    logType = completedType;
    return true;
}
