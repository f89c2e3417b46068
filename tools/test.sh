#!/usr/bin/env bash
# Runs every test of the project, from set-up to the last fuzz run, and says which stage failed.
#   tools/test.sh                 all stages
#   tools/test.sh dev win64       only the named stages (setup always runs first)
# Stages: dev (native build + ctest), format (clang-format check), lint (clang-tidy), asan, tsan, win64 (mingw build,
# ctest under wine), win32 (the same for 32-bit Windows, under 32-bit wine), lmms (the 32-bit DLL
# rendered by LMMS, a third-party host), x11 (the Linux editor's window tests, dev and asan builds,
# on an Xvfb of its own), fuzz (libFuzzer targets built with clang, every fuzz/run-*.sh for a
# bounded time), package (the .deb and the Windows zip built and checked, tests/package/).
# Builds go to build/<preset>; full logs to build/test-logs/.
# Environment: JOBS (default: number of cores), FUZZ_SECONDS (per fuzz script, default 20),
# WINEPREFIX (default: the project's prefix, see tools/wine-run.sh), WINE32PREFIX (the same for
# win32), LMMS_WINEPREFIX and XVFB_DISPLAY (see tools/lmms/check-render.sh).
set -uo pipefail

ROOT="$(cd "$(dirname "$0")/.." && pwd)"
cd "$ROOT"
JOBS="${JOBS:-$(nproc)}"
export FUZZ_SECONDS="${FUZZ_SECONDS:-20}"
LOGS="$ROOT/build/test-logs"
mkdir -p "$LOGS"

ALL_STAGES=(dev format lint asan tsan x11 win64 win32 lmms fuzz package)
if [ $# -gt 0 ]; then STAGES=("$@"); else STAGES=("${ALL_STAGES[@]}"); fi

passed=0
failed=0
declare -a summary=()
started=$SECONDS

note() { printf '\n==== %s\n' "$*"; }

# Adds the counts from a ctest run's closing line; a run without one counts as one failure.
count_ctest() {
    local log="$1" line p f t
    line="$(grep -E '[0-9]+% tests passed, [0-9]+ tests? failed out of [0-9]+' "$log" | tail -n1)"
    if [ -z "$line" ]; then
        failed=$((failed + 1))
        return 1
    fi
    f="$(sed -E 's/.* ([0-9]+) tests? failed out of.*/\1/' <<<"$line")"
    t="$(sed -E 's/.*failed out of ([0-9]+).*/\1/' <<<"$line")"
    p=$((t - f))
    passed=$((passed + p))
    failed=$((failed + f))
    [ "$f" -eq 0 ]
}

# Configures and builds a preset; the log keeps the compiler's output.
build_preset() {
    local preset="$1" log="$LOGS/$1-build.log"
    if ! { cmake --preset "$preset" && cmake --build --preset "$preset" -j"$JOBS"; } >"$log" 2>&1
    then
        echo "build of preset $preset failed; from $log:"
        grep -E 'error|Error' "$log" | head -n 30 | grep . || tail -n 30 "$log"
        failed=$((failed + 1))
        return 1
    fi
    echo "built preset $preset"
}

# Runs a preset's tests; extra arguments go to ctest.
run_ctest() {
    local preset="$1" log="$LOGS/$1-ctest.log"
    shift
    ctest --preset "$preset" -j"$JOBS" "$@" 2>&1 | tee "$log"
    count_ctest "$log"
}

stage_dev() { build_preset dev && run_ctest dev -E '^(clang_format|x11\..*)$'; }

stage_format() {
    [ -f build/dev/CTestTestfile.cmake ] || build_preset dev || return 1
    cmake --preset dev >/dev/null 2>&1 # picks up files added since the build
    run_ctest dev -R '^clang_format$'
}

# Files whose findings are listed but not yet failures (say why beside each); none today.
LINT_PENDING=()

# clang-tidy (.clang-tidy) on every first-party .cpp that the dev build compiles, several at once.
# -idirafter finds GCC's quadmath.h, which clang lacks, without shadowing clang's own headers.
stage_lint() {
    [ -f build/dev/compile_commands.json ] || build_preset dev || return 1
    local log="$LOGS/lint.log" f rel bad=0 pending=0
    grep -oE '"file": "[^"]+"' build/dev/compile_commands.json | sed -E 's/"file": "(.*)"/\1/' |
        grep "^$ROOT/" | grep -v "^$ROOT/build/" | sort -u |
        xargs -P "$JOBS" -n 2 clang-tidy-14 -p build/dev --quiet \
            --extra-arg=-idirafter/usr/lib/gcc/x86_64-linux-gnu/12/include >"$log" 2>&1
    while read -r f; do
        rel="${f#"$ROOT"/}"
        if printf '%s\n' "${LINT_PENDING[@]}" | grep -qxF "$rel"; then
            pending=$((pending + 1))
            grep -E "^$f:[0-9]+:[0-9]+: (warning|error): " "$log" | sed "s|^$ROOT/|pending: |"
        else
            bad=$((bad + 1))
            grep -E -A3 "^$f:[0-9]+:[0-9]+: (warning|error): " "$log" | grep -v "warnings.* generated" |
                sed "s|^$ROOT/||"
        fi
    done < <(grep -oE "^$ROOT/[^:]+:[0-9]+:[0-9]+: (warning|error): " "$log" | cut -d: -f1 | sort -u)
    echo "clang-tidy: $bad file(s) with findings, $pending pending file(s) listed (full log: $log)"
    if [ "$bad" -gt 0 ]; then
        failed=$((failed + 1))
        return 1
    fi
    passed=$((passed + 1))
}

stage_asan() { build_preset asan && run_ctest asan -E '^(clang_format|x11\..*)$'; }

stage_tsan() { build_preset tsan && run_ctest tsan -E '^(clang_format|x11\..*)$'; }

# The X11 editor's tests (x11.*) need an X server: a private Xvfb on a display number it picks
# itself, stopped at the end. They run in the dev build and under AddressSanitizer.
stage_x11() {
    build_preset dev || return 1
    build_preset asan || return 1
    local number="$LOGS/x11-display" xvfb rc=0 preset log
    rm -f "$number"
    Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp 3>"$number" >"$LOGS/x11-xvfb.log" 2>&1 &
    xvfb=$!
    for _ in $(seq 100); do
        [ -s "$number" ] && break
        sleep 0.1
    done
    if [ ! -s "$number" ]; then
        echo "Xvfb did not start; see $LOGS/x11-xvfb.log"
        kill "$xvfb" 2>/dev/null
        failed=$((failed + 1))
        return 1
    fi
    export VELNOR_X11_TEST_DISPLAY=":$(head -n1 "$number")"
    for preset in dev asan; do
        log="$LOGS/x11-$preset-ctest.log"
        ctest --preset "$preset" -R '^x11\.' 2>&1 | tee "$log"
        count_ctest "$log" || rc=1
    done
    unset VELNOR_X11_TEST_DISPLAY
    kill "$xvfb" 2>/dev/null
    wait "$xvfb" 2>/dev/null
    return $rc
}

# A Windows preset: build, then its tests under wine in one wine session.
wine_stage() {
    local preset="$1"
    build_preset "$preset" || return 1
    local keepalive="$ROOT/build/$preset/bin/wine-keepalive.exe" rc=0
    local session="$LOGS/$preset-wine-session.log"
    if ! KEEPALIVE_EXE="$keepalive" tools/wine-session.sh start >"$session" 2>&1; then
        echo "the wine session did not start; see $session"
        failed=$((failed + 1))
        return 1
    fi
    # The desktop tests (windows, input, save dialogs) run after the others, one at a time: a test
    # watching for a dialog by its title can otherwise meet another process's dialog.
    run_ctest "$preset" -E '^editor_win\.' || rc=1
    local desktop="$LOGS/$preset-desktop-ctest.log"
    ctest --preset "$preset" -R '^editor_win\.' --no-tests=ignore 2>&1 | tee "$desktop"
    if grep -q 'tests passed' "$desktop"; then count_ctest "$desktop" || rc=1; fi
    tools/wine-session.sh stop >>"$session" 2>&1 || true
    return $rc
}

stage_win64() { wine_stage win64; }

# 32-bit: its own prefix (WINE32PREFIX; WINEPREFIX is the win64 stage's), the 32-bit loader.
stage_win32() {
    local -x WINEARCH=win32
    local -x WINEPREFIX="${WINE32PREFIX:-${XDG_CACHE_HOME:-$HOME/.cache}/velnor/wine32-null}"
    wine_stage win32
}

# LMMS renders the 32-bit DLL (tools/lmms/check-render.sh starts and stops its own Xvfb); it
# skips with a message where LMMS's i386 packages are not installed.
stage_lmms() {
    [ -f build/win32/bin/velnor.dll ] || build_preset win32 || return 1
    [ -x build/dev/bin/velnor-render ] || build_preset dev || return 1
    local log="$LOGS/lmms.log" work="$ROOT/build/lmms" rc=0
    rm -rf "$work"
    tools/lmms/check-render.sh build/win32/bin/velnor.dll build/dev/bin/velnor-render "$work" \
        >"$log" 2>&1 </dev/null || rc=$?
    case $rc in
    0)
        grep -E '^(==|LMMS|saved project|  note )' "$log"
        passed=$((passed + 1))
        ;;
    77) cat "$log" ;;
    *)
        echo "FAILED: the LMMS render check (exit $rc); the end of $log:"
        tail -n 40 "$log"
        failed=$((failed + 1))
        return 1
        ;;
    esac
}

# Fuzz scripts are called as fuzz/run-NAME.sh BUILD_DIR SECONDS (FUZZ_SECONDS is set as well);
# each must end on its own within about that time and exit non-zero on a finding.
stage_fuzz() {
    local scripts=(fuzz/run-*.sh) rc=0 s log
    if [ ! -e "${scripts[0]}" ]; then
        echo "no fuzz scripts (fuzz/run-*.sh): nothing to run"
        return 0
    fi
    build_preset fuzz || return 1
    for s in "${scripts[@]}"; do
        log="$LOGS/$(basename "$s" .sh).log"
        if bash "$s" "$ROOT/build/fuzz" "$FUZZ_SECONDS" >"$log" 2>&1 </dev/null; then
            echo "passed: $s"
            passed=$((passed + 1))
        else
            echo "FAILED: $s (exit $?); the end of $log:"
            tail -n 30 "$log"
            failed=$((failed + 1))
            rc=1
        fi
    done
    return $rc
}

# tools/package.sh builds the packages; the check prints a PASS: or FAIL: line per check (lintian,
# the .deb's files used from a scratch root, apt-get install and purge when CI is set, the zip).
stage_package() {
    local log="$LOGS/package-build.log" check="$LOGS/package-check.log" rc p f
    if ! tools/package.sh >"$log" 2>&1; then
        echo "building the packages failed; the end of $log:"
        tail -n 30 "$log"
        failed=$((failed + 1))
        return 1
    fi
    tests/package/check-packages.sh >"$check" 2>&1 </dev/null
    rc=$?
    cat "$check"
    p="$(grep -c '^PASS:' "$check")"
    f="$(grep -c '^FAIL:' "$check")"
    [ "$rc" -ne 0 ] && [ "$f" -eq 0 ] && f=1
    passed=$((passed + p))
    failed=$((failed + f))
    [ "$f" -eq 0 ]
}

note "setup"
if ! tools/setup.sh; then
    echo "setup failed: cannot test"
    echo "0 passed, 1 failed"
    exit 1
fi

for stage in "${STAGES[@]}"; do
    if ! declare -F "stage_$stage" >/dev/null; then
        echo "unknown stage '$stage' (stages: ${ALL_STAGES[*]})"
        failed=$((failed + 1))
        summary+=("$stage: unknown")
        continue
    fi
    note "$stage"
    t0=$SECONDS
    if "stage_$stage"; then
        summary+=("$(printf '%-7s ok      %4ds' "$stage" $((SECONDS - t0)))")
    else
        summary+=("$(printf '%-7s FAILED  %4ds' "$stage" $((SECONDS - t0)))")
    fi
done

note "summary ($((SECONDS - started)) s, logs in build/test-logs)"
printf '%s\n' "${summary[@]}"
echo "$passed passed, $failed failed"
[ "$failed" -eq 0 ]
