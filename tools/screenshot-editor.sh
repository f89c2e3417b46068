#!/usr/bin/env bash
# A screenshot of the open editor: the Windows build's test host shows it in a wine virtual
# desktop on a private X server (Xvfb), and the host window is cut out of the screen.
#   tools/screenshot-editor.sh [--docs] [BIN_DIR [OUT.png]]
#     --docs   replace the README's picture, docs/editor.png (default: write build/editor.png)
#     BIN_DIR  holds velnor.dll, editor_host.exe, wine-keepalive.exe; without it the win64 preset
#              builds them into build/win64/bin first
#     OUT.png  where to write instead
# Settings (environment): JOBS (build jobs, default: number of cores); WINEPREFIX, default a
# prefix of its own (x11 driver, virtual desktop), so that stopping its server at the end touches
# no other test session; SCREENSHOT_DISPLAY, an X display number to use instead of a free one.
set -euo pipefail
ROOT="$(cd "$(dirname "$0")/.." && pwd)"
. "$ROOT/tools/wait-for-editor.sh"

if [ -z "${VELNOR_SCREENSHOT_INNER:-}" ]; then
    OUT="$ROOT/build/editor.png"
    if [ "${1:-}" = --docs ]; then
        OUT="$ROOT/docs/editor.png"
        shift
    fi
    if [ $# -ge 1 ]; then
        BIN="$(cd "$1" && pwd)"
    else
        "$ROOT/tools/setup.sh"
        BIN="$ROOT/build/win64/bin"
        log="$ROOT/build/test-logs/screenshot-win64-build.log"
        mkdir -p "$(dirname "$log")"
        echo "screenshot-editor: building velnor.dll and editor_host.exe (log: $log)"
        if ! (cd "$ROOT" && cmake --preset win64 &&
            cmake --build --preset win64 -j"${JOBS:-$(nproc)}" \
                --target velnor editor_host wine-keepalive) >"$log" 2>&1; then
            tail -n 30 "$log"
            echo "screenshot-editor: the win64 build failed" >&2
            exit 1
        fi
    fi
    [ $# -ge 2 ] && OUT="$2"
    case "$OUT" in /*) ;; *) OUT="$(pwd)/$OUT" ;; esac
    export VELNOR_SCREENSHOT_INNER=1 VELNOR_SCREENSHOT_BIN="$BIN" VELNOR_SCREENSHOT_OUT="$OUT"
    display=(-a)
    [ -n "${SCREENSHOT_DISPLAY:-}" ] && display=(-n "$SCREENSHOT_DISPLAY")
    exec xvfb-run "${display[@]}" -s "-screen 0 1024x768x24" "$0"
fi
BIN="$VELNOR_SCREENSHOT_BIN"
OUT="$VELNOR_SCREENSHOT_OUT"

export WINE_GRAPHICS=x11
: "${WINEPREFIX:=${XDG_CACHE_HOME:-$HOME/.cache}/velnor/wine64-x11-screenshot}"
export WINEPREFIX
[ -f "$BIN/wine-keepalive.exe" ] && export KEEPALIVE_EXE="$BIN/wine-keepalive.exe"
"$ROOT/tools/wine-session.sh" start

work="$(mktemp -d)"
trap '"$ROOT/tools/wine-session.sh" stop; rm -rf "$work"' EXIT
(cd "$BIN" && "$ROOT/tools/wine-run.sh" ./editor_host.exe --show 6 >"$work/host.log" 2>&1) &
host=$!
wait_for_editor "$work/host.log" $host 600 screenshot-editor
sleep 1.5 # the virtual desktop draws the frame after the host's first paint
import -window root "$work/screen.png"
wait $host || true

# The host window: its frame at (40, 40) on the virtual desktop, which fills the screen.
mkdir -p "$(dirname "$OUT")"
convert "$work/screen.png" -crop "${VELNOR_SCREENSHOT_CROP:-620x260+30+30}" +repage "$OUT"
echo "screenshot-editor: wrote $OUT"
