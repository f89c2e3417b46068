#!/bin/sh
# Bounded run of one fuzz target on a scratch copy of its committed seed corpus (the committed
# corpus never grows). Usage: bounded-run.sh NAME [build dir] [seconds]
# NAME picks the binary bin/NAME_fuzz and the corpus corpus/NAME/. The build dir is one configured
# with the "fuzz" preset; the default seconds are 60. Exits non-zero on a finding.
set -eu
here=$(cd "$(dirname "$0")" && pwd)
name=$1
build=${2:-$here/../build/fuzz}
seconds=${3:-60}
binary=$build/bin/${name}_fuzz
[ -x "$binary" ] || { echo "fuzz $name: $binary not built (target ${name}_fuzz)" >&2; exit 2; }

scratch=$(mktemp -d "${TMPDIR:-/tmp}/$name-fuzz.XXXXXX")
trap 'rm -rf "$scratch"' EXIT INT TERM
mkdir "$scratch/corpus" "$scratch/artifacts"
cp "$here/corpus/$name/"* "$scratch/corpus/"

# Crash inputs land in the scratch artifacts directory; copy them out before it goes.
status=0
"$binary" -max_total_time="$seconds" -max_len=65536 -timeout=20 -rss_limit_mb=4096 \
    -print_final_stats=1 -artifact_prefix="$scratch/artifacts/" "$scratch/corpus" || status=$?
if [ "$status" -ne 0 ]; then
    mkdir -p "$build/$name-fuzz-artifacts"
    cp "$scratch/artifacts/"* "$build/$name-fuzz-artifacts/" 2>/dev/null || true
    echo "fuzz $name: failure; inputs kept in $build/$name-fuzz-artifacts" >&2
fi
exit "$status"
