#!/bin/bash
# Lists the program names that Ardour 7 (headless, Debian's `ardour`) shows for a Linux build, and
# fails unless all 128 presets carry our names rather than Ardour's "Preset N" fallback.
#   tools/hosts/ardour-program-names.sh [PLUGIN.so]      (default build/dev/bin/velnor.so)
# Needs: apt-get install --no-install-recommends ardour (not part of tools/setup.sh).
set -euo pipefail
ROOT="$(cd "$(dirname "$0")/../.." && pwd)"
PLUGIN="$(readlink -f "${1:-$ROOT/build/dev/bin/velnor.so}")"
command -v ardour7-lua >/dev/null || { echo "ardour7-lua not found: install Debian's ardour" >&2; exit 2; }
WORK="$(mktemp -d "${TMPDIR:-/tmp}/velnor-ardour.XXXXXX")"
trap 'rm -rf "$WORK"' EXIT
export HOME="$WORK/home" LXVST_PATH="$WORK/vst" # Ardour keeps its caches under HOME
mkdir -p "$HOME/.local/share" "$LXVST_PATH"
cp "$PLUGIN" "$LXVST_PATH/"
# Ardour trusts its scan cache only when it is newer than the library.
touch -d "@$(($(date +%s) - 60))" "$LXVST_PATH/$(basename "$PLUGIN")"
LD_LIBRARY_PATH=/usr/lib/ardour7 /usr/lib/ardour7/ardour-vst-scanner -f -v \
    "$LXVST_PATH/$(basename "$PLUGIN")" >"$WORK/scan.log" 2>&1 || true
ID="$(grep -o '<VST2Info [^>]*>' "$WORK/scan.log" | sed 's/.* id="\([^"]*\)".*/\1/' | head -n1)"
[ -n "$ID" ] || { cat "$WORK/scan.log" >&2; echo "the scanner found no VST2 plug-in" >&2; exit 1; }
ardour7-lua "$ROOT/tools/hosts/ardour_program_names.lua" "$WORK/session" "$ID" >"$WORK/lua.log" 2>&1 \
    || { cat "$WORK/lua.log" >&2; exit 1; }
grep -E '^(preset|loaded)' "$WORK/lua.log"
named="$(grep -cE '^preset [0-9]+: [0-9]{3} ' "$WORK/lua.log" || true)"
echo "$named of 128 presets named by the plug-in"
[ "$named" -eq 128 ]
