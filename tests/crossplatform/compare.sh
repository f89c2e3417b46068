#!/bin/sh
# compare.sh EXPECTED COMMAND [ARGS...]
# Runs COMMAND (render_scenarios, perhaps behind an emulator) and compares its lines with the
# file EXPECTED. Exit 0 when equal, 1 when not (the differing scenes are shown), 77 (skip) when
# EXPECTED does not exist.
expected="$1"
shift
if [ ! -f "$expected" ]; then
    echo "no native scene hashes at $expected: run the native build's crossplatform_native_hashes test first" >&2
    exit 77
fi
actual="$(mktemp)"
trap 'rm -f "$actual"' EXIT
# Windows' text-mode stdout ends lines with CR LF.
if ! "$@" | tr -d '\r' >"$actual"; then
    echo "render_scenarios failed" >&2
    exit 1
fi
if ! [ -s "$actual" ]; then
    echo "render_scenarios printed nothing" >&2
    exit 1
fi
if diff -u "$expected" "$actual"; then
    echo "all $(wc -l <"$actual") scenes match"
    exit 0
fi
echo "scene output differs between the platforms (- native, + this build)" >&2
echo "native hashes: $expected, written $(date -r "$expected" '+%F %T'); if the engine changed since, rerun the native tests first" >&2
exit 1
