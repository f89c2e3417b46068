#!/usr/bin/python3
"""Draws the cookbook pictures of docs/envelopes.md from the built tools.

    /usr/bin/python3 tools/doc_pictures.py BUILD_BIN_DIR      (tools/make-doc-pictures.sh runs it)

For every recipe: its four envelopes tick by tick as the compiler made them (velnor-envelope on
the demo bank; the steps are written to docs/pictures/recipes.json, which a test regenerates),
and the output of one note rendered by velnor-render over its first ticks.
"""
import json
import os
import struct
import subprocess
import sys
import tempfile


# Imported in main(): the test that checks the pictures' data imports this file without it.
plt = None

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
BANK = os.path.join(ROOT, "examples", "demo_bank.fxb")
OUT = os.path.join(ROOT, "docs", "pictures")

# (picture name, program number 0..127 as a program change sends it, key played).
RECIPES = [
    ("kick", 3, 36),
    ("snare", 4, 38),
    ("hihat", 11, 42),
    ("bass", 10, 45),
    ("arpeggio", 8, 60),
    ("vibrato", 7, 72),
    ("slide", 12, 50),
    ("echo", 15, 60),
]
RATE, TICK_RATE = 44100, 60
TICKS = 48  # envelope and output panels
NOTE_TICKS = 40  # the note is held for ticks 1 to 40; its note off comes before tick 41
ZOOM_TICKS = 4  # the zoomed output panel


def recipe_programs():
    return [str(program) for _, program, _ in RECIPES]


def envelope_data(binary):
    """The pictures' data: the compiled envelopes of the recipes' programs, as JSON text."""
    return subprocess.run([os.path.join(binary, "velnor-envelope"), "--state", BANK]
                          + recipe_programs(), check=True, capture_output=True, text=True).stdout


def walk(envelope, ticks, volume=False):
    """The step index that playback reads at each tick, None once a Volume envelope has ended."""
    steps, loop = envelope["steps"], envelope["loop"]
    positions, p, last = [], 0, None
    for _ in range(ticks):
        if p >= len(steps):
            if volume and last == 0 and not envelope["explicitLoop"]:
                positions.extend([None] * (ticks - len(positions)))
                break
            p = loop
        positions.append(p)
        last = steps[p]
        p += 1
    return positions


def note_song(program, key):
    """A Standard MIDI File: program change and one note held for 130 ticks at 96 a beat and
    120 bpm (40.6 envelope ticks: it sounds at ticks 1 to 40)."""
    events = bytes([0x00, 0xC0, program, 0x00, 0x90, key, 100, 0x81, 0x02, 0x80, key, 0,
                    0x00, 0xFF, 0x2F, 0x00])
    return (b"MThd" + struct.pack(">IHHH", 6, 0, 1, 96) + b"MTrk" + struct.pack(">I", len(events))
            + events)


def render_note(binary, program, key, folder, log=None):
    mid, wav = os.path.join(folder, "note.mid"), os.path.join(folder, "note.wav")
    with open(mid, "wb") as f:
        f.write(note_song(program, key))
    subprocess.run([os.path.join(binary, "velnor-render"), "-q", "--state", BANK, "--tail", "0.2"]
                   + (["--log", log] if log else []) + [mid, wav], check=True)
    return read_wav_left(wav)


def sounding_ticks(entry):
    """The ticks of a held note at which playback gives the voice a volume and a wave."""
    volume = walk(entry["volume"], NOTE_TICKS, volume=True)
    wave = walk(entry["wave"], NOTE_TICKS)
    return sum(1 for v, w in zip(volume, wave) if v is not None
               and entry["volume"]["steps"][v] != 0 and entry["wave"]["steps"][w] & 15 != 0)


def read_wav_left(path):
    data = open(path, "rb").read()
    at, fmt, samples = 12, None, None
    while at + 8 <= len(data):
        name, size = data[at:at + 4], struct.unpack("<I", data[at + 4:at + 8])[0]
        body = data[at + 8:at + 8 + size]
        if name == b"fmt ":
            fmt = struct.unpack("<HHIIHH", body[:16])
        elif name == b"data":
            samples = body
        at += 8 + size + (size & 1)
    channels, bits = fmt[1], fmt[5]
    assert bits == 32, "velnor-render writes 32-bit float by default"
    values = struct.unpack("<%df" % (len(samples) // 4), samples)
    return values[::channels]


def draw(name, key, entry, wave):
    kinds = [("volume", "Volume"), ("arp", "Arp (semitones)"),
             ("pitch", "Pitch (hundredths, sum)"), ("wave", "Wave")]
    fig, axes = plt.subplots(6, 1, figsize=(9, 12), constrained_layout=True)
    fig.suptitle("%s: %s, key %d" % (entry["name"], name, key))
    volume = walk(entry["volume"], TICKS, volume=True)
    end = next((t for t, p in enumerate(volume, start=1) if p is None), NOTE_TICKS + 1)
    span = min(TICKS, max(12, end + 3))  # a short sound gets a close-up
    ticks = list(range(1, span + 1))
    for ax, (kind, label) in zip(axes, kinds):
        env = entry[kind]
        positions = walk(env, span)
        positions = positions[:end - 1]
        values = [env["steps"][p] for p in positions]
        x = ticks[:len(values)]
        colours = ["tab:red" if env["absolute"][p] else "tab:blue" for p in positions]
        ax.bar(x, values, color=colours, width=0.8)
        if kind == "pitch":
            total, sums = 0.0, []
            for v in values:
                total += v
                sums.append(total)
            ax.plot(x, sums, color="tab:orange", marker=".", label="running sum")
            ax.legend(loc="upper right", fontsize="small")
        first_loop = next((t for t, p in zip(x, positions) if p == env["loop"]
                           and t > env["loop"] + 1), None)
        if first_loop is not None:
            ax.axvspan(first_loop - 0.5, x[-1] + 0.5, color="0.92", zorder=0)
            ax.axvline(env["loop"] + 0.5, color="tab:green", linestyle="--")
            ax.text(env["loop"] + 0.6, ax.get_ylim()[1], " loop point", va="top",
                    color="tab:green", fontsize="small",
                    bbox=dict(facecolor="white", edgecolor="none", pad=1))
        ax.axvline(end - 0.5, color="black", linestyle=":")
        low, high = ax.get_ylim()
        ax.set_ylim(min(low, -1), max(high, 1))
        ax.set_xlim(0.3, span + 0.7)
        ax.set_ylabel(label)
        ax.set_title('"%s"' % env["text"], fontsize="small", loc="left")
    axes[3].set_xlabel("tick (1/60 s); grey: the loop repeating; red: absolute (#) step;"
                       " dotted: the voice ends (envelope or note off)")
    for out, width in ((axes[4], span), (axes[5], ZOOM_TICKS)):
        frames = min(len(wave), width * RATE // TICK_RATE)
        out.plot([i * TICK_RATE / RATE for i in range(frames)], wave[:frames], linewidth=0.6)
        for t in range(1, width + 1):
            out.axvline(t, color="0.8", linewidth=0.5, zorder=0)
        out.set_xlim(0, width)
        out.set_ylim(-0.05, 0.55)
        out.set_ylabel("output")
    axes[4].set_xlim(0.3, span + 0.7)
    axes[5].set_xlabel("time in ticks since the note on, which came at sample 0 (the first"
                       " tick is at sample 735)")
    fig.savefig(os.path.join(OUT, name + ".png"), dpi=72)
    plt.close(fig)


def main():
    global plt
    import matplotlib

    matplotlib.use("Agg")
    import matplotlib.pyplot

    plt = matplotlib.pyplot
    binary = sys.argv[1]
    os.makedirs(OUT, exist_ok=True)
    data = envelope_data(binary)
    with open(os.path.join(OUT, "recipes.json"), "w") as f:
        f.write(data)
    entries = json.loads(data)
    with tempfile.TemporaryDirectory() as folder:
        for (name, program, key), entry in zip(RECIPES, entries):
            draw(name, key, entry, render_note(binary, program, key, folder))
            print("docs/pictures/%s.png: %s" % (name, entry["name"]))


if __name__ == "__main__":
    main()
