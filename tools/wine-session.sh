#!/bin/sh
# start: create the prefix if missing, then keep one persistent wineserver (+ services and desktop)
#        running with its output on /dev/null: test processes then start in ~0.2 s and never hold
#        ctest's output pipes open (a server started by a test lingers 3 s and keeps them open).
#        With KEEPALIVE_EXE (a program that attaches to the desktop and sleeps), the desktop stays up
#        between tests too; otherwise every GUI test waits ~1 s for the desktop to close.
# stop:  end this prefix's wineserver and its wine processes (only this WINEPREFIX).
set -e
HERE="$(cd "$(dirname "$0")" && pwd)"
WINE_GRAPHICS="${WINE_GRAPHICS:-null}"
: "${WINEPREFIX:=${XDG_CACHE_HOME:-$HOME/.cache}/velnor/wine64-$WINE_GRAPHICS}"
export WINEPREFIX WINE_GRAPHICS
case "$1" in
start)
    "$HERE/wine-run.sh" --ensure-prefix
    # A lingering server exits within 3 s. One still there after that is persistent (a session
    # already running in this prefix): reuse it rather than wait for it forever.
    timeout 6 wineserver -w 2>/dev/null || true
    wineserver -p 2>/dev/null || true         # persistent until 'stop'
    "$HERE/wine-run.sh" wineboot </dev/null >/dev/null 2>&1
    if [ -n "$KEEPALIVE_EXE" ]; then
        "$HERE/wine-run.sh" "$KEEPALIVE_EXE" </dev/null >/dev/null 2>&1 &
    fi
    ;;
stop)
    wineserver -k 2>/dev/null || true
    wineserver -w 2>/dev/null || true
    ;;
*) echo "usage: $0 start|stop" >&2; exit 2 ;;
esac
