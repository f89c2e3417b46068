#!/bin/sh
# A screenshot of the Linux editor: the X11 host test's --show mode opens the built plug-in's
# editor in a window on a private X server (Xvfb), and that window is cut out of the screen.
#   tools/screenshot-editor-linux.sh [BIN_DIR] [OUT.png]
#     BIN_DIR  holds velnor.so and x11_host_test (default build/dev/bin)
#     OUT.png  default docs/editor-linux.png
set -e
ROOT="$(cd "$(dirname "$0")/.." && pwd)"
. "$ROOT/tools/wait-for-editor.sh"
BIN="$(cd "${1:-$ROOT/build/dev/bin}" && pwd)"
OUT="${2:-$ROOT/docs/editor-linux.png}"
case "$OUT" in /*) ;; *) OUT="$(pwd)/$OUT" ;; esac

if [ -z "$VELNOR_SCREENSHOT_INNER" ]; then
    export VELNOR_SCREENSHOT_INNER=1
    exec xvfb-run -a -s "-screen 0 1024x768x24" "$0" "$BIN" "$OUT"
fi

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
VELNOR_PLUGIN="$BIN/velnor.so" "$BIN/x11_host_test" --show 5 >"$work/host.log" 2>&1 &
host=$!
wait_for_editor "$work/host.log" $host 300 screenshot-editor-linux
sleep 0.5
window="$(head -n1 "$work/host.log")"
mkdir -p "$(dirname "$OUT")"
import -window "$window" "$OUT"
kill $host 2>/dev/null || true
wait $host 2>/dev/null || true
echo "screenshot-editor-linux: wrote $OUT"
