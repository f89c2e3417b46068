#!/bin/sh
# start: create the prefix if missing, then keep one persistent wineserver (+ services and desktop)
#        running with its output on /dev/null: test processes then start in ~0.2 s and never hold
#        ctest's output pipes open (a server started by a test lingers 3 s and keeps them open).
#        With KEEPALIVE_EXE (a program that attaches to the desktop and sleeps), the desktop stays up
#        between tests too; otherwise every GUI test waits ~1 s for the desktop to close.
# stop:  end this prefix's wineserver and its wine processes (only this WINEPREFIX).
set -e
HERE="$(cd "$(dirname "$0")" && pwd)"
# WINEARCH=win32: a 32-bit prefix, as in tools/wine-run.sh.
WINE_GRAPHICS="${WINE_GRAPHICS:-null}"
WINEARCH="${WINEARCH:-win64}"
: "${WINEPREFIX:=${XDG_CACHE_HOME:-$HOME/.cache}/velnor/wine${WINEARCH#win}-$WINE_GRAPHICS}"
export WINEPREFIX WINE_GRAPHICS WINEARCH
case "$1" in
start)
    "$HERE/wine-run.sh" --ensure-prefix
    # A lingering server exits within 3 s. One still there after that is persistent (a session
    # already running in this prefix): reuse it rather than wait for it forever.
    timeout 6 wineserver -w 2>/dev/null || true
    wineserver -p 2>/dev/null || true         # persistent until 'stop'
    "$HERE/wine-run.sh" wineboot </dev/null >/dev/null 2>&1
    if [ -n "$KEEPALIVE_EXE" ]; then
        # Wait until it holds the desktop: otherwise the first test may start the desktop with
        # the test's output pipes, the keepalive then keeps it alive, and ctest waits forever.
        ready="$(mktemp -u "${TMPDIR:-/tmp}/wine-keepalive.XXXXXX")"
        "$HERE/wine-run.sh" "$KEEPALIVE_EXE" "Z:$(printf '%s' "$ready" | tr / '\\')" \
            </dev/null >/dev/null 2>&1 &
        i=0
        while [ ! -e "$ready" ] && [ "$i" -lt 300 ]; do sleep 0.1; i=$((i + 1)); done
        [ -e "$ready" ] || echo "wine-session: the keepalive did not report within 30 s" >&2
        rm -f "$ready"
    fi
    ;;
stop)
    wineserver -k 2>/dev/null || true
    wineserver -w 2>/dev/null || true
    ;;
*) echo "usage: $0 start|stop" >&2; exit 2 ;;
esac
