#!/bin/sh
# Bounded run of the MIDI file reader fuzz target on a scratch copy of the committed seed corpus
# (the committed corpus never grows). Usage: run-midi-fuzz.sh [build dir] [seconds]
# The build dir is one configured with the "fuzz" preset; the default seconds are 60.
set -eu
here=$(cd "$(dirname "$0")" && pwd)
build=${1:-$here/../build/fuzz}
seconds=${2:-60}
binary=$build/bin/midi_fuzz
[ -x "$binary" ] || { echo "run-midi-fuzz.sh: $binary not built (target midi_fuzz)" >&2; exit 2; }

scratch=$(mktemp -d "${TMPDIR:-/tmp}/midi-fuzz.XXXXXX")
trap 'rm -rf "$scratch"' EXIT INT TERM
mkdir "$scratch/corpus" "$scratch/artifacts"
cp "$here/corpus/midi/"* "$scratch/corpus/"

# Crash inputs land in the scratch artifacts directory; copy them out before it goes.
status=0
"$binary" -max_total_time="$seconds" -max_len=65536 -timeout=20 -rss_limit_mb=4096 \
    -print_final_stats=1 -artifact_prefix="$scratch/artifacts/" "$scratch/corpus" || status=$?
if [ "$status" -ne 0 ]; then
    mkdir -p "$build/midi-fuzz-artifacts"
    cp "$scratch/artifacts/"* "$build/midi-fuzz-artifacts/" 2>/dev/null || true
    echo "run-midi-fuzz.sh: failure; inputs kept in $build/midi-fuzz-artifacts" >&2
fi
exit "$status"
