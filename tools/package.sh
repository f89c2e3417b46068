#!/usr/bin/env bash
# Builds the packages into build/packages/:
#   velnor_<version>_amd64.deb   Debian 12: apt-get install ./build/packages/velnor_*.deb
#   velnor-<version>-windows.zip x64/velnor.dll (and x86/velnor.dll when build/win32 has one),
#                                README-Windows.txt, the guides and the demo
#   tools/package.sh             both;   tools/package.sh deb | zip   one of them
# Release builds without tests, in build/package-linux and build/package-win64.
set -euo pipefail
ROOT="$(cd "$(dirname "$0")/.." && pwd)"
cd "$ROOT"
JOBS="${JOBS:-$(nproc)}"
KINDS=("$@")
[ ${#KINDS[@]} -gt 0 ] || KINDS=(deb zip)
OUT="$ROOT/build/packages"
mkdir -p "$OUT"
COMMON=(-DCMAKE_BUILD_TYPE=Release -DVELNOR_TESTS=OFF -DVELNOR_BENCH=OFF)

for kind in "${KINDS[@]}"; do
    case "$kind" in
    deb)
        dir=build/package-linux
        # Debian's hardening flags; they change no sample (no floating-point option among them).
        cmake -S . -B "$dir" "${COMMON[@]}" -DCMAKE_INSTALL_PREFIX=/usr \
            -DCMAKE_CXX_FLAGS="-D_FORTIFY_SOURCE=2" -DCMAKE_C_FLAGS="-D_FORTIFY_SOURCE=2" \
            -DCMAKE_EXE_LINKER_FLAGS="-Wl,-z,relro,-z,now" \
            -DCMAKE_SHARED_LINKER_FLAGS="-Wl,-z,relro,-z,now" >/dev/null
        ;;
    zip)
        # The 32-bit DLL joins the zip when its toolchain exists (or build/win32 has one).
        x86=("$ROOT"/cmake/mingw-w64-i686*.cmake)
        other=()
        if [ -e "${x86[0]}" ]; then
            cmake -S . -B build/package-win32 "${COMMON[@]}" -DCMAKE_TOOLCHAIN_FILE="${x86[0]}" \
                >/dev/null
            cmake --build build/package-win32 -j"$JOBS" --target velnor >/dev/null
            other=(-DVELNOR_OTHER_WINDOWS_DLL="$ROOT/build/package-win32/bin/velnor.dll")
        fi
        dir=build/package-win64
        cmake -S . -B "$dir" "${COMMON[@]}" "${other[@]}" \
            -DCMAKE_TOOLCHAIN_FILE="$ROOT/cmake/mingw-w64-x86_64.cmake" >/dev/null
        ;;
    *)
        echo "package.sh: unknown kind '$kind' (deb, zip)" >&2
        exit 2
        ;;
    esac
    rm -rf "$dir/packages"
    if ! { cmake --build "$dir" -j"$JOBS" && (cd "$dir" && cpack -B "$ROOT/$dir/packages"); } \
        >"$dir/package.log" 2>&1; then
        tail -n 30 "$dir/package.log"
        echo "package.sh: building the $kind failed; see $dir/package.log" >&2
        exit 1
    fi
    for f in "$dir"/packages/*.deb "$dir"/packages/*.zip; do
        [ -e "$f" ] || continue
        cp "$f" "$OUT/"
        echo "$OUT/$(basename "$f")"
    done
done
