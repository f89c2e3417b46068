#!/usr/bin/env bash
# The 32-bit DLL in a host we did not write: Debian's LMMS 1.2 (lmms:i386) with its wine VST
# bridge (lmms-vst-server:i386), under a private Xvfb.
#   tools/lmms/check-render.sh DLL VELNOR_RENDER WORK_DIR            render and check (below)
#   tools/lmms/check-render.sh --screenshot DLL OUT.png              the editor inside LMMS
# 1. LMMS renders notes with the factory bank: each at the pitch of the period formula, in order,
#    peaking at the gain, and like velnor-render's render of the same notes as a MIDI file.
# 2. A project whose VeSTige chunk holds a non-factory bank (examples/demo_bank.fxb with channel 1
#    on program 011 "Pluck bass") is opened by LMMS and saved again (File > Save, keyboard),
#    so the chunk in the file is what the plug-in gave LMMS; that file, reopened by a new LMMS,
#    renders like velnor-render with that bank.
# Exit 0 ok, 1 a check failed, 77 LMMS or its VST bridge is not installed.
# Environment: LMMS_WINEPREFIX (default ${XDG_CACHE_HOME:-$HOME/.cache}/velnor/wine32-lmms; the
# bridge runs in it), XVFB_DISPLAY (a display number; default: the first free one).
set -euo pipefail
ROOT="$(cd "$(dirname "$0")/../.." && pwd)"
HERE="$ROOT/tools/lmms"
PY=/usr/bin/python3 # Debian's Python: numpy and mido

screenshot=""
if [ "${1:-}" = --screenshot ]; then screenshot="$(readlink -f "$3")"; set -- "$2" x "$(mktemp -d)"; fi
[ $# -eq 3 ] || { echo "usage: $0 DLL VELNOR_RENDER WORK_DIR | --screenshot DLL OUT.png" >&2; exit 2; }
DLL="$(readlink -f "$1")"
RENDER="$2"
WORK="$(mkdir -p "$3" && cd "$3" && pwd)"

if ! command -v lmms >/dev/null || [ ! -f /usr/lib/i386-linux-gnu/lmms/libvestige.so ]; then
    echo "skipped: LMMS with its 32-bit VST bridge is not installed (lmms:i386 lmms-vst-server:i386)"
    exit 77
fi

export WINEPREFIX="${LMMS_WINEPREFIX:-${XDG_CACHE_HOME:-$HOME/.cache}/velnor/wine32-lmms}"
export WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d;winedbg.exe=d"
mkdir -p "$(dirname "$WINEPREFIX")"

# LMMS keeps its settings in HOME: a fresh one, set up so that no first-run dialog appears.
export HOME="$WORK/home"
mkdir -p "$HOME/lmms"
cat >"$HOME/.lmmsrc.xml" <<XML
<?xml version="1.0"?>
<!DOCTYPE lmms-config-file>
<lmms version="1.2.2">
  <app configured="1" nomsgaftersetup="1" nommpz="1" disablebackup="1" openlastproject="0" language="en"/>
  <mixer audiodev="Dummy (no sound output)" mididev="Dummy MIDI"/>
  <ui enableautosave="0" vstembedmethod="xembed"/>
  <paths workingdir="$HOME/lmms/"/>
</lmms>
XML

xvfb=""
lmms_pid=""
cleanup() {
    [ -n "$lmms_pid" ] && kill "$lmms_pid" 2>/dev/null && wait "$lmms_pid" 2>/dev/null
    wineserver -k 2>/dev/null || true # the bridge's processes, in this prefix only
    [ -n "$xvfb" ] && kill "$xvfb" 2>/dev/null && wait "$xvfb" 2>/dev/null
    true
}
trap cleanup EXIT
if [ -n "${XVFB_DISPLAY:-}" ]; then
    Xvfb ":$XVFB_DISPLAY" -screen 0 1024x768x24 -nolisten tcp >"$WORK/xvfb.log" 2>&1 &
    xvfb=$!
    export DISPLAY=":$XVFB_DISPLAY"
    sleep 1
else
    exec 8<> <(:)
    Xvfb -displayfd 8 -screen 0 1024x768x24 -nolisten tcp >"$WORK/xvfb.log" 2>&1 &
    xvfb=$!
    read -r -t 20 number <&8 || { echo "FAIL: Xvfb did not start"; cat "$WORK/xvfb.log"; exit 1; }
    export DISPLAY=":$number"
fi
kill -0 "$xvfb" 2>/dev/null || { echo "FAIL: Xvfb did not start"; cat "$WORK/xvfb.log"; exit 1; }

# LMMS answers a plug-in it cannot load with a silent file and exit 0: the log must name ours.
lmms_render() { # PROJECT OUT.wav
    local log="${2%.wav}.log"
    if ! timeout 240 lmms --allowroot render "$1" -f wav -a -o "$2" >"$log" 2>&1 </dev/null; then
        echo "FAIL: LMMS did not render $1; the end of $log:"; tail -n 20 "$log"; return 1
    fi
    if ! grep -q "unique ID: vlnr" "$log" || grep -q "could not be loaded" "$log"; then
        echo "FAIL: LMMS did not load $DLL; the end of $log:"; tail -n 20 "$log"; return 1
    fi
    echo "LMMS rendered $(basename "$1") -> $2"
}

lmms_window() { # NAME: waits for LMMS's main window with that project
    local w="" i
    for i in $(seq 1 120); do
        w="$(xdotool search --name "^$1 - LMMS" 2>/dev/null | head -n1)" && [ -n "$w" ] && break
        sleep 0.5
    done
    [ -n "$w" ] || { echo "FAIL: no LMMS window for $1" >&2; return 1; }
    sleep 2 # the plug-in is loaded with the project; let the window settle
    echo "$w"
}

lmms_open() { # PROJECT: LMMS with its window, in the background
    timeout 240 lmms --allowroot "$1" >"${1%.mmp}-gui.log" 2>&1 </dev/null &
    lmms_pid=$!
}

lmms_close() {
    kill "$lmms_pid" 2>/dev/null || true
    wait "$lmms_pid" 2>/dev/null || true
    lmms_pid=""
    wineserver -k 2>/dev/null || true
    wineserver -w 2>/dev/null || true
}

KEYS=69,57,64,72,76,60,81,45 # A4 first: 62500 / 142 = 440.14 Hz

if [ -n "$screenshot" ]; then
    "$PY" "$HERE/project.py" --plugin "$DLL" --keys "$KEYS" --mmp "$WORK/editor.mmp" --mid "$WORK/editor.mid"
    lmms_open "$WORK/editor.mmp"
    w="$(lmms_window editor)"
    # The track's name button opens the instrument window, VeSTige's "Show/hide GUI" the editor
    # (places in LMMS's first window size); then room for the whole editor.
    xdotool mousemove 160 190 click 1
    sleep 2
    xdotool mousemove 545 359 click 1
    sleep 3
    xdotool windowsize "$w" 1024 768
    sleep 2
    import -window root "$WORK/screen.png"
    convert "$WORK/screen.png" -crop 690x560+0+0 +repage "$screenshot"
    lmms_close
    echo "wrote $screenshot"
    exit 0
fi

rc=0
echo "== factory bank"
"$PY" "$HERE/project.py" --plugin "$DLL" --keys "$KEYS" --mmp "$WORK/factory.mmp" --mid "$WORK/factory.mid"
lmms_render "$WORK/factory.mmp" "$WORK/factory.wav" || exit 1
"$RENDER" "$WORK/factory.mid" "$WORK/factory-reference.wav" >/dev/null
"$PY" "$HERE/notes.py" "$WORK/factory.wav" --keys "$KEYS" --gain 0.5 \
    --reference "$WORK/factory-reference.wav" || rc=1

echo "== a non-factory bank, saved by LMMS and reopened"
"$PY" "$HERE/project.py" --plugin "$DLL" --keys "$KEYS" --mmp "$WORK/bank.mmp" --mid "$WORK/bank.mid" \
    --chunk "$ROOT/examples/demo_bank.fxb" --channel-program 10 --chunk-out "$WORK/bank.chunk"
before="$(md5sum <"$WORK/bank.mmp")"
lmms_open "$WORK/bank.mmp"
w="$(lmms_window bank)" || exit 1
xdotool windowfocus --sync "$w"
xdotool key ctrl+s
for i in $(seq 1 60); do [ "$(md5sum <"$WORK/bank.mmp")" != "$before" ] && break; sleep 0.5; done
sleep 1
lmms_close
if [ "$(md5sum <"$WORK/bank.mmp")" = "$before" ]; then
    echo "FAIL: LMMS did not save $WORK/bank.mmp"
    exit 1
fi
"$PY" - "$WORK/bank.mmp" "$WORK/bank.chunk" <<'PY' || rc=1
import base64, re, sys
saved = open(sys.argv[1]).read()
m = re.search(r'<vestige [^>]*chunk="([^"]*)"', saved)
given = open(sys.argv[2], "rb").read()
if 'creator="LMMS"' not in saved or not m:
    sys.exit("FAIL: the saved project has no VeSTige chunk")
chunk = base64.b64decode(m.group(1))
print(f"saved project: a {len(chunk)}-byte chunk from the plug-in,",
      "the bank given" if chunk == given else "NOT the bank given")
sys.exit(0 if chunk == given else 1)
PY
lmms_render "$WORK/bank.mmp" "$WORK/bank.wav" || exit 1
"$RENDER" --state "$WORK/bank.chunk" "$WORK/bank.mid" "$WORK/bank-reference.wav" >/dev/null
"$PY" "$HERE/notes.py" "$WORK/bank.wav" --keys "$KEYS" --gain 0.5 \
    --reference "$WORK/bank-reference.wav" || rc=1
[ $rc -eq 0 ] && echo "LMMS: all checks passed"
exit $rc
