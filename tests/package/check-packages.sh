#!/usr/bin/env bash
# Checks the packages that tools/package.sh made: prints PASS:/FAIL: lines and exits non-zero
# on any failure.
#   tests/package/check-packages.sh [PACKAGES_DIR] [LINUX_BUILD_DIR]
# - the .deb: lintian without errors (warnings listed), its files extracted into a scratch root,
#   velnor-render --help and the demo rendered from there, the plug-in loaded from /usr/lib/lxvst
#   by velnor-info, the manual page formatted without warnings;
# - with CI set (a throw-away machine, as root): apt-get install of the .deb, the same runs from
#   the installed files, then apt-get purge, after which none of its files remains;
# - cmake --install of the Linux build into a prefix;
# - the Windows zip: the DLL(s) by architecture, the README and the demo bank.
set -uo pipefail
ROOT="$(cd "$(dirname "$0")/../.." && pwd)"
PACKAGES="$(cd "${1:-$ROOT/build/packages}" && pwd)"
BUILD="$(cd "${2:-$ROOT/build/package-linux}" && pwd)"
WORK="$(mktemp -d)"
trap 'rm -rf "$WORK"' EXIT
failures=0

pass() { echo "PASS: $*"; }
fail() {
    echo "FAIL: $*"
    failures=$((failures + 1))
}
check() { # check NAME COMMAND...: passes when the command succeeds
    local name="$1"
    shift
    if "$@" >"$WORK/out" 2>&1; then pass "$name"; else
        fail "$name"
        tail -n 20 "$WORK/out"
    fi
}

# Renders the demo with the given renderer and data folder; the song is 30.538 s long.
render_demo() {
    local render="$1" data="$2" out
    out="$("$render" --state "$data/demo_bank.fxb" --log "$WORK/demo.s" "$data/demo_song.mid" \
        "$WORK/demo.wav")" || return 1
    echo "$out"
    grep -q '0:30.538' <<<"$out" && [ -s "$WORK/demo.wav" ] && [ -s "$WORK/demo.s" ]
}

plugin_loads() { # the host's view of the plug-in: its name and vendor
    "$BUILD/bin/velnor-info" "$1" | grep -q 'VELNOR' && "$BUILD/bin/velnor-info" "$1" | grep -q 'Orvik'
}

# Every file a package must hold, relative to the root it is installed in.
INSTALLED=(usr/lib/vst/velnor.so usr/lib/lxvst/velnor.so usr/bin/velnor-render
    usr/share/man/man1/velnor-render.1.gz usr/share/doc/velnor/copyright
    usr/share/doc/velnor/changelog.Debian.gz usr/share/doc/velnor/envelopes.md
    usr/share/doc/velnor/register-log.md usr/share/doc/velnor/renderer.md
    usr/share/doc/velnor/pictures/kick.png usr/share/velnor/demo_bank.fxb
    usr/share/velnor/demo_song.mid)
has_files() {
    local root="$1" f
    for f in "${INSTALLED[@]}"; do
        [ -e "$root/$f" ] || { echo "missing: $f"; return 1; }
    done
}

debs=("$PACKAGES"/velnor_*_amd64.deb)
deb="${debs[0]}"
if [ ! -e "$deb" ]; then
    fail "no velnor_*_amd64.deb in $PACKAGES"
else
    if lintian --allow-root -I --fail-on error "$deb" >"$WORK/lintian" 2>&1 &&
        ! grep -q '^E:' "$WORK/lintian"; then
        pass "lintian: no errors on $(basename "$deb")"
        grep -E '^[WI]:' "$WORK/lintian" | sed 's/^/  lintian /'
    else
        fail "lintian: errors on $(basename "$deb")"
        cat "$WORK/lintian"
    fi

    root="$WORK/root"
    check "the .deb extracts" dpkg-deb -x "$deb" "$root"
    check "the .deb holds the plug-in, renderer, manual page, guides and demo" has_files "$root"
    check "lxvst/velnor.so is the vst build" test "$root/usr/lib/lxvst/velnor.so" -ef \
        "$root/usr/lib/vst/velnor.so"
    check "velnor-render --help from the .deb" "$root/usr/bin/velnor-render" --help
    check "the demo renders from the .deb's files" render_demo "$root/usr/bin/velnor-render" \
        "$root/usr/share/velnor"
    check "the .deb's plug-in loads from /usr/lib/lxvst" plugin_loads \
        "$root/usr/lib/lxvst/velnor.so"
    manual() { zcat "$root/usr/share/man/man1/velnor-render.1.gz" |
        groff -man -ww -z -Tutf8 2>&1 | { ! grep .; }; }
    check "the manual page formats without warnings" manual

    if [ -n "${CI:-}" ] && [ "$(id -u)" -eq 0 ] && ! dpkg -s velnor >/dev/null 2>&1; then
        installed() {
            DEBIAN_FRONTEND=noninteractive apt-get -o DPkg::Lock::Timeout=600 install -y \
                "$deb" </dev/null
        }
        check "apt-get install of the .deb" installed
        dpkg -L velnor >"$WORK/files" 2>/dev/null
        check "velnor-render --help installed" velnor-render --help
        check "the demo renders from the installed files" render_demo velnor-render \
            /usr/share/velnor
        check "the installed plug-in loads from /usr/lib/vst" plugin_loads /usr/lib/vst/velnor.so
        purged() {
            DEBIAN_FRONTEND=noninteractive apt-get -o DPkg::Lock::Timeout=600 purge -y velnor \
                </dev/null || return 1
            local f left=0
            while read -r f; do
                [ -d "$f" ] && continue # shared folders such as /usr/bin stay
                if [ -e "$f" ] || [ -L "$f" ]; then
                    echo "left behind: $f"
                    left=1
                fi
            done <"$WORK/files"
            [ -d /usr/share/doc/velnor ] && { echo "left behind: /usr/share/doc/velnor"; left=1; }
            [ "$left" -eq 0 ]
        }
        check "apt-get purge removes every file of the package" purged
    else
        echo "SKIP: apt-get install (only with CI set, as root, velnor not installed already)"
    fi
fi

prefix="$WORK/prefix"
check "cmake --install into a prefix" cmake --install "$BUILD" --prefix "$prefix"
in_prefix() {
    local f
    for f in "${INSTALLED[@]}"; do
        [ -e "$prefix/${f#usr/}" ] || { echo "missing: ${f#usr/}"; return 1; }
    done
}
check "the prefix holds the plug-in, renderer, manual page, guides and demo" in_prefix
check "the demo renders from the prefix" render_demo "$prefix/bin/velnor-render" \
    "$prefix/share/velnor"

zips=("$PACKAGES"/velnor-*-windows.zip)
zip="${zips[0]}"
if [ ! -e "$zip" ]; then
    fail "no velnor-*-windows.zip in $PACKAGES"
else
    (cd "$WORK" && cmake -E tar xf "$zip")
    top="$WORK/$(basename "$zip" .zip)"
    zip_files() {
        local f
        for f in x64/velnor.dll README-Windows.txt demo/demo_bank.fxb demo/demo_song.mid \
            docs/envelopes.md docs/pictures/echo.png; do
            [ -s "$top/$f" ] || { echo "missing: $f"; return 1; }
        done
    }
    check "the zip holds x64/velnor.dll, README-Windows.txt, the demo and the guides" zip_files
    pe_kind() { # the machine field of the PE header: 8664 x64, 014c x86
        local at
        at="$(od -An -tu4 -j60 -N4 "$1" | tr -d ' ')"
        [ "$(od -An -tx2 -j$((at + 4)) -N2 "$1" | tr -d ' ')" = "$2" ]
    }
    check "x64/velnor.dll is a 64-bit DLL" pe_kind "$top/x64/velnor.dll" 8664
    if [ -e "$top/x86/velnor.dll" ]; then
        check "x86/velnor.dll is a 32-bit DLL" pe_kind "$top/x86/velnor.dll" 014c
    else
        [ -d "$top/x86" ] && fail "an empty x86 folder in the zip"
        echo "SKIP: no 32-bit DLL in the zip (no 32-bit build)"
    fi
fi

[ "$failures" -eq 0 ]
