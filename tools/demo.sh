#!/usr/bin/env bash
# Builds the plug-in for Linux (velnor.so) and Windows x64 (velnor.dll), loads each the way a host
# does and prints what it answers (identity, configuration, the level of one note), then renders
# the demo song to a WAV file and a register log and says where they are.
#   tools/demo.sh            both targets
#   tools/demo.sh --linux    the Linux build only (no mingw, no wine)
# Environment: JOBS (default: number of cores), WINEPREFIX (see tools/wine-run.sh).
set -euo pipefail

ROOT="$(cd "$(dirname "$0")/.." && pwd)"
cd "$ROOT"
JOBS="${JOBS:-$(nproc)}"
WINDOWS=1
[ "${1:-}" = --linux ] && WINDOWS=0
mkdir -p build/test-logs

tools/setup.sh

build() { # preset, targets...
    local preset="$1" log="build/test-logs/demo-$1-build.log"
    shift
    echo "building $preset: $*"
    if ! { cmake --preset "$preset" && cmake --build --preset "$preset" -j"$JOBS" --target "$@"; } \
        >"$log" 2>&1; then
        tail -n 30 "$log"
        echo "demo: the $preset build failed (full log: $log)" >&2
        exit 1
    fi
}

build dev velnor velnor-info
echo
echo "== Linux: build/dev/bin/velnor.so"
build/dev/bin/velnor-info build/dev/bin/velnor.so

if [ "$WINDOWS" = 1 ]; then
    build win64 velnor velnor-info wine-keepalive
    echo
    echo "== Windows x64 under wine: build/win64/bin/velnor.dll"
    KEEPALIVE_EXE="$ROOT/build/win64/bin/wine-keepalive.exe" tools/wine-session.sh start \
        >build/test-logs/demo-wine-session.log 2>&1
    rc=0
    (cd build/win64/bin && "$ROOT/tools/wine-run.sh" velnor-info.exe velnor.dll) | tr -d '\r' ||
        rc=$?
    tools/wine-session.sh stop >>build/test-logs/demo-wine-session.log 2>&1 || true
    [ "$rc" -eq 0 ] || { echo "demo: velnor-info failed under wine (exit $rc)" >&2; exit 1; }
fi

echo
tools/render-demo.sh build/demo
