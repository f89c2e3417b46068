#!/usr/bin/env bash
# Renders the demo song through the instrument with the demo bank: a WAV file and an assembler
# register log, and says where they are. Builds velnor-render (preset dev) when needed.
#   tools/render-demo.sh [OUTPUT_DIR]      default: build/demo
# Environment: JOBS (default: number of cores), BUILD_DIR (default: build/dev, the dev preset's).
set -euo pipefail

ROOT="$(cd "$(dirname "$0")/.." && pwd)"
cd "$ROOT"
JOBS="${JOBS:-$(nproc)}"
OUT="${1:-build/demo}"
BUILD="${BUILD_DIR:-build/dev}"
mkdir -p "$OUT" build/test-logs

log=build/test-logs/render-demo-build.log
if ! { cmake --preset dev -B "$BUILD" && cmake --build "$BUILD" -j"$JOBS" --target velnor-render; } \
    >"$log" 2>&1; then
    tail -n 30 "$log"
    echo "render-demo: building velnor-render failed (full log: $log)" >&2
    exit 1
fi

echo "== Rendering examples/demo_song.mid with the bank examples/demo_bank.fxb"
"$BUILD/bin/velnor-render" --state examples/demo_bank.fxb --log "$OUT/demo_song.s" \
    examples/demo_song.mid "$OUT/demo_song.wav"
echo "WAV file:     $OUT/demo_song.wav (32-bit float, 44100 Hz, stereo)"
echo "register log: $OUT/demo_song.s (assembler source, 16-bit range)"
