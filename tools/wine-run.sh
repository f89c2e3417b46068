#!/bin/sh
# Run a Windows x64 (or, with WINEARCH=win32, x86) program under wine, quietly, in the project's
# test prefix.
#   tools/wine-run.sh PROGRAM.exe [ARGS...]     run it (creates the prefix on first use)
#   tools/wine-run.sh --ensure-prefix           only create the prefix if it is missing
# Settings (environment):
#   WINEARCH      win64 (default) | win32: a 32-bit prefix, run by the 32-bit loader (wine32:i386)
#   WINEPREFIX    default: ${XDG_CACHE_HOME:-$HOME/.cache}/<project>/wine64-$WINE_GRAPHICS
#                 (wine32-$WINE_GRAPHICS for win32)
#   WINE_GRAPHICS null (default: no X server needed) | x11 (needs DISPLAY, e.g. Xvfb)
#   WINE_BACKTRACE=1  let winedbg print a backtrace on a crash (exit code then unreliable)
set -e
WINE_GRAPHICS="${WINE_GRAPHICS:-null}"
WINEARCH="${WINEARCH:-win64}"
case "$WINEARCH" in
win64 | win32) ;;
*) echo "wine-run: WINEARCH must be win64 or win32, not '$WINEARCH'" >&2; exit 2 ;;
esac
: "${WINEPREFIX:=${XDG_CACHE_HOME:-$HOME/.cache}/velnor/wine${WINEARCH#win}-$WINE_GRAPHICS}"
export WINEPREFIX WINEARCH
export WINEDEBUG="${WINEDEBUG:--all}"
# mscoree,mshtml: no Mono/Gecko install attempts; winemenubuilder: no desktop menu entries;
# winedbg.exe=d: a crash exits at once with code 5 (0xC0000005 & 0xff). With winedbg enabled
# (WINE_BACKTRACE=1) you get a backtrace, but the exit code is racy: seen 0 in 4 of 12 crashes.
if [ -n "$WINE_BACKTRACE" ]; then _dbg=""; else _dbg=";winedbg.exe=d"; fi
export WINEDLLOVERRIDES="${WINEDLLOVERRIDES:-mscoree,mshtml=;winemenubuilder.exe=d$_dbg}"
# Debian's wine wrapper switches to the 32-bit loader once wine32:i386 is installed; use wine64 itself
# for win64, and the 32-bit loader itself for win32.
if [ "$WINEARCH" = win64 ]; then
    LOADER="${WINE64:-$(dpkg -L wine64 2>/dev/null | grep -m1 '/wine64$' || true)}"
    [ -x "$LOADER" ] || LOADER="$(command -v wine64 || command -v wine)"
else
    LOADER="${WINE32:-$(dpkg -L wine32:i386 2>/dev/null | grep -m1 '/lib/wine/wine$' || true)}"
    if [ ! -f "$LOADER" ] || [ ! -x "$LOADER" ]; then
        echo "wine-run: no 32-bit wine loader: install wine32:i386 (tools/setup.sh does)" >&2
        exit 2
    fi
fi
# A prefix keeps the architecture it was made with; the other loader cannot use it.
if [ -f "$WINEPREFIX/system.reg" ] && ! grep -q "^#arch=$WINEARCH\$" "$WINEPREFIX/system.reg"; then
    echo "wine-run: $WINEPREFIX is not a $WINEARCH prefix: set WINEPREFIX to another folder" >&2
    exit 2
fi

ensure_prefix() {
    [ -f "$WINEPREFIX/system.reg" ] && return 0
    mkdir -p "$(dirname "$WINEPREFIX")"
    exec 9>"$WINEPREFIX.lock"          # ctest -j: only one test creates the prefix
    flock 9
    if [ ! -f "$WINEPREFIX/system.reg" ]; then
        "$LOADER" wineboot --init </dev/null >/dev/null 2>&1
        # if winedbg runs (WINE_BACKTRACE=1) it prints a backtrace and ends the process instead of
        # waiting forever behind an invisible "Program Error" dialog
        "$LOADER" reg add 'HKCU\Software\Wine\WineDbg' /v ShowCrashDialog /t REG_DWORD /d 0 /f </dev/null >/dev/null 2>&1
        if [ "$WINE_GRAPHICS" = null ]; then
            "$LOADER" reg add 'HKCU\Software\Wine\Drivers' /v Graphics /d null /f </dev/null >/dev/null 2>&1
        else   # x11: one virtual desktop window, so no window manager is needed and hiding windows costs no 2 s wait
            "$LOADER" reg add 'HKCU\Software\Wine\Explorer' /v Desktop /d Default /f </dev/null >/dev/null 2>&1
            "$LOADER" reg add 'HKCU\Software\Wine\Explorer\Desktops' /v Default /d 1024x768 /f </dev/null >/dev/null 2>&1
        fi
        wineserver -k 2>/dev/null || true   # the desktop process read the old settings: restart this prefix's server
        wineserver -w
    fi
    flock -u 9; exec 9>&-
}

if [ "$1" = --ensure-prefix ]; then ensure_prefix; exit 0; fi
ensure_prefix
[ "$WINEARCH" = win64 ] && exec "$LOADER" "$@"
# Debian's 32-bit wine 8.0 loader now and then dies from SIGSEGV as a program exits, after the
# program has done its work (about one run in 300 of a test program, on a loaded machine). A
# crash inside the program ends with a Windows exit code instead (5, winedbg being disabled), so
# only the loader's own crash is run again.
tries=0
while :; do
    rc=0
    "$LOADER" "$@" || rc=$?
    if [ "$rc" -ne 139 ] || [ "$tries" -ge 2 ]; then exit "$rc"; fi
    tries=$((tries + 1))
    echo "wine-run: the 32-bit wine loader crashed (SIGSEGV) after $1; running it again" >&2
done
