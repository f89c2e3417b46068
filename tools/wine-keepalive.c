/* Holds the wine desktop open for a test session: without a desktop user, the desktop
   (explorer.exe) closes 1 s after each GUI test exits, and ctest waits for it (its pipes).
   With a file name argument, creates that file once the desktop is held, so the session can
   wait for it: a test that started the desktop itself would hand it the test's output pipes. */
#include <stdio.h>
#include <windows.h>
int main(int argc, char** argv)
{
    GetDesktopWindow(); /* attach this process to the desktop */
    if (argc > 1) {
        FILE* ready = fopen(argv[1], "w");
        if (ready) fclose(ready);
    }
    Sleep(INFINITE); /* ended by 'wineserver -k' */
    return 0;
}
