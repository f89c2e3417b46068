/* Holds the wine desktop open for a test session: without a desktop user, the desktop
   (explorer.exe) closes 1 s after each GUI test exits, and ctest waits for it (its pipes). */
#include <windows.h>
int main(void)
{
    GetDesktopWindow(); /* attach this process to the desktop */
    Sleep(INFINITE);    /* ended by 'wineserver -k' */
    return 0;
}
