#!/bin/sh
# A screenshot of the open editor: the Windows build's test host shows it in a wine virtual
# desktop on a private X server (Xvfb), and the host window is cut out of the screen.
#   tools/screenshot-editor.sh [BIN_DIR] [OUT.png]
#     BIN_DIR  holds velnor.dll, editor_host.exe, wine-keepalive.exe (default build/editor-win64/bin)
#     OUT.png  default docs/editor.png
# Settings (environment): WINEPREFIX, default a prefix of its own (x11 driver, virtual desktop),
# so that stopping its server at the end touches no other test session.
set -e
ROOT="$(cd "$(dirname "$0")/.." && pwd)"
BIN="$(cd "${1:-$ROOT/build/editor-win64/bin}" && pwd)"
OUT="${2:-$ROOT/docs/editor.png}"
case "$OUT" in /*) ;; *) OUT="$(pwd)/$OUT" ;; esac

if [ -z "$VELNOR_SCREENSHOT_INNER" ]; then
    export VELNOR_SCREENSHOT_INNER=1
    exec xvfb-run -a -s "-screen 0 1024x768x24" "$0" "$BIN" "$OUT"
fi

export WINE_GRAPHICS=x11
: "${WINEPREFIX:=${XDG_CACHE_HOME:-$HOME/.cache}/velnor/wine64-x11-screenshot}"
export WINEPREFIX
[ -f "$BIN/wine-keepalive.exe" ] && export KEEPALIVE_EXE="$BIN/wine-keepalive.exe"
"$ROOT/tools/wine-session.sh" start

work="$(mktemp -d)"
trap '"$ROOT/tools/wine-session.sh" stop; rm -rf "$work"' EXIT
(cd "$BIN" && "$ROOT/tools/wine-run.sh" ./editor_host.exe --show 6 >"$work/host.log" 2>&1) &
host=$!
i=0
until grep -q READY "$work/host.log" 2>/dev/null; do
    i=$((i + 1))
    if [ $i -gt 600 ] || ! kill -0 $host 2>/dev/null; then
        echo "screenshot-editor: the host did not show the editor" >&2
        cat "$work/host.log" >&2
        exit 1
    fi
    sleep 0.1
done
sleep 1.5 # the virtual desktop draws the frame after the host's first paint
import -window root "$work/screen.png"
wait $host || true

# The host window: its frame at (40, 40) on the virtual desktop, which fills the screen.
mkdir -p "$(dirname "$OUT")"
convert "$work/screen.png" -crop "${VELNOR_SCREENSHOT_CROP:-620x260+30+30}" +repage "$OUT"
echo "screenshot-editor: wrote $OUT"
