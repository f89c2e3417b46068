#!/usr/bin/env bash
# Installs every Debian package that building and testing VELNOR needs (Debian 12, as root).
# Reruns are fast: when everything is installed already, nothing is asked of apt.
set -euo pipefail

# The one list. Group by purpose; append what a new test or tool needs.
PACKAGES=(
    # native build and tests
    cmake make g++ googletest libgmock-dev libbenchmark-dev
    # fuzzers, sanitizers, formatting
    clang clang-format clang-tidy libclang-rt-14-dev
    # the Windows x64 build and running it
    g++-mingw-w64-x86-64-posix gcc-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64
    wine wine64 fonts-wine
    # the Windows x86 build and 32-bit wine (i386 packages: the script enables the architecture)
    g++-mingw-w64-i686-posix gcc-mingw-w64-i686-posix binutils-mingw-w64-i686 wine32:i386
    # LMMS, a third-party host of 32-bit Windows VST instruments (its VST bridge is i386 only)
    lmms:i386 lmms-vst-server:i386 python3-numpy
    # editor screenshots and X-level input
    xvfb xauth x11-apps imagemagick xdotool
    # the Linux editor (Xlib, Xft) and its window tests (XTest input, X-Resource counts)
    libx11-dev libxft-dev fonts-dejavu-core libxtst-dev libxres-dev
    # the command-line renderer
    libsndfile1-dev libcli11-dev pkg-config
    # third-party VST2 instruments that check our interface layer
    amsynth dpf-plugins-vst
    # MIDI and audio fixtures
    midicsv python3-mido sox
    # assembling register logs in tests
    xa65
    # the register log's full-disk tests: a small tmpfs in a private mount namespace
    util-linux mount
    # quad-precision reference of the pow2 test (libquadmath; comes with g++ as well)
    libgcc-12-dev
    # the documentation's pictures (tools/make-doc-pictures.sh)
    python3-matplotlib
    # packages: dpkg-shlibdeps for CPack's .deb, lintian and groff to check it and its manual page
    dpkg-dev lintian groff-base
)

missing=()
for p in "${PACKAGES[@]}"; do
    status="$(dpkg-query -W -f='${Status}' "$p" 2>/dev/null || true)"
    [ "$status" = "install ok installed" ] || missing+=("$p")
done

if [ ${#missing[@]} -eq 0 ]; then
    echo "setup: all ${#PACKAGES[@]} packages installed"
    exit 0
fi

echo "setup: installing ${#missing[@]} packages: ${missing[*]}"
SUDO=()
if [ "$(id -u)" -ne 0 ]; then
    if command -v sudo >/dev/null; then SUDO=(sudo); else
        echo "setup: not root and no sudo: install these yourself: ${missing[*]}" >&2
        exit 1
    fi
fi
export DEBIAN_FRONTEND=noninteractive
case " ${missing[*]}" in *:i386*)
    if ! dpkg --print-foreign-architectures | grep -qx i386; then
        echo "setup: enabling the i386 architecture"
        "${SUDO[@]}" dpkg --add-architecture i386
    fi
    ;;
esac
"${SUDO[@]}" apt-get -o DPkg::Lock::Timeout=600 update
"${SUDO[@]}" apt-get -o DPkg::Lock::Timeout=600 install -y --no-install-recommends "${missing[@]}" \
    </dev/null
echo "setup: done"
