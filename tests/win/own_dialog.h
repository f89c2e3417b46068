// Finds this process's visible common dialog with a given title: other test programs may show a
// dialog with the same title on the shared wine desktop at the same time.
#pragma once

#include <windows.h>

#include <cstring>

inline HWND findOwnDialog(const char* title)
{
    struct Search {
        const char* title;
        HWND found;
    } search{title, nullptr};
    EnumWindows(
        [](HWND window, LPARAM data) CALLBACK -> BOOL {
            Search& s = *reinterpret_cast<Search*>(data);
            DWORD process = 0;
            GetWindowThreadProcessId(window, &process);
            char className[16] = {}, text[64] = {};
            GetClassNameA(window, className, sizeof className);
            GetWindowTextA(window, text, sizeof text);
            if (process == GetCurrentProcessId() && IsWindowVisible(window) &&
                std::strcmp(className, "#32770") == 0 &&
                (!s.title || std::strcmp(text, s.title) == 0)) {
                s.found = window;
                return FALSE;
            }
            return TRUE;
        },
        reinterpret_cast<LPARAM>(&search));
    return search.found;
}
