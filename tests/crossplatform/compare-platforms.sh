#!/bin/sh
# compare-platforms.sh [NATIVE_BUILD [WIN64_BUILD]]
# Runs render_scenarios from a native build and from a win64 build (under wine, through
# tools/wine-run.sh) and compares their lines. Defaults: build/dev and build/win64 under the
# source tree; both must already have the render_scenarios target built.
set -e
root="$(cd "$(dirname "$0")/../.." && pwd)"
native="${1:-$root/build/dev}"
win="${2:-$root/build/win64}"
native_exe="$native/bin/render_scenarios"
win_exe="$win/bin/render_scenarios.exe"
for exe in "$native_exe" "$win_exe"; do
    if [ ! -f "$exe" ]; then
        echo "missing $exe: build the render_scenarios target there first" >&2
        exit 2
    fi
done
expected="$(mktemp)"
trap 'rm -f "$expected"' EXIT
"$native_exe" >"$expected"
sh "$root/tests/crossplatform/compare.sh" "$expected" "$root/tools/wine-run.sh" "$win_exe"
