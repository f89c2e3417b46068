#!/usr/bin/python3
"""Writes the demo song's source (demo_song.csv, for csvmidi) and the demo bank (demo_bank.fxb).

    cd examples && /usr/bin/python3 make_demo.py && csvmidi demo_song.csv demo_song.mid

The bank is the factory bank with nine programs of our own (008 to 016) that show the step
language: loops, repeats, step lengths, absolute arp notes, pitch slides and wave changes. The
factory bank comes from the instrument itself: velnor-render saves a new effect's state, the
programs below replace 008 to 016 in it, and velnor-render wraps the result as a bank file. The
renderer is build/dev/bin/velnor-render (cmake --preset dev && cmake --build --preset dev), or
the one --render names. --check writes nothing and fails when the files here differ from what
the script would write.
"""
import argparse
import os
import re
import struct
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))

# ---------------------------------------------------------------------------------------------
# The bank's own programs: (name, Volume, Arp, Pitch, Wave), from program 008 (index 7) on.
# Names are numbered "%3.3i %s" like the factory's.
FIRST_DEMO_PROGRAM = 7
DEMO = [
    # A lead that swells in and then wobbles: the pitch steps sum to a vibrato around the note.
    ("Vibrato lead", "3 4 5 6 | 6", "0", "0*12 | 5 5 -5 -5 -5 -5 5 5", "15*4 | 7"),
    # A major arpeggio, two ticks a note ("x2"), looping over root, third, fifth and octave.
    ("Major arp", "5 5 4 | 4", "x2 | 0 4 7 12", "0", "3"),
    # A minor one for the minor chords.
    ("Minor arp", "5 5 4 | 4", "x2 | 0 3 7 12", "0", "3"),
    # A plucked bass: an octave blip, then the note; the wave thins from 15 to a narrow pulse.
    ("Pluck bass", "7 6 5 | 4", "12 0", "0", "15 15 7 | 3"),
    # A closed hi-hat: absolute high notes ("#") and a two-tick life.
    ("Hi-hat", "4 3 0", "#108 #104", "0", "5"),
    # A falling tom: the pitch slides down from the loop point on.
    ("Tom drop", "7*6 5 3 0", "0", "| -60", "15"),
    # A bell: step length 3 on the volume decay, an octave shimmer on the arp.
    ("Chip bell", "x3 7 6 5 4 3 | 2", "0 12 | 0 0 12", "0", "1"),
    # A chord stab played as a fast arpeggio through repeats ("*2").
    ("Stab", "6*6 0", "0*2 4*2 7*2", "0", "15"),
    # An echo: the note comes back three times, each time at a lower volume, so a louder note
    # takes over, and with a thinner wave; the voice ends on the last 0.
    ("Echo", "6*6 0*6 4*6 0*6 2*6 0*6 1*6 0", "0", "0", "15*12 7*12 3*12 | 1"),
]


def chunk_tags():
    """The chunk's tags, read from plugin/chunk_format.h (the one place that defines them):
    floats that stand alone, each before its values. {"Start": 137699520.0, ...}"""
    with open(os.path.join(HERE, "..", "plugin", "chunk_format.h")) as f:
        found = re.findall(r"constexpr float kTag(\w+) = ([0-9.]+)f;", f.read())
    return {name: float(value) for name, value in found}


TAG = chunk_tags()
START, CHANNEL_PROGRAMS, PROGRAM_INDEX, NAME = (
    TAG["Start"], TAG["ChannelPrograms"], TAG["ProgramIndex"], TAG["Name"])
VOLUME, ARP, PITCH, WAVE = TAG["Volume"], TAG["Arp"], TAG["Pitch"], TAG["Wave"]
TICK_RATE, MULTI, GAIN, END = TAG["TickRate"], TAG["Multi"], TAG["Gain"], TAG["End"]
TEXTS = (NAME, VOLUME, ARP, PITCH, WAVE)  # each a text of characters ended by 0
ONE_VALUE = (PROGRAM_INDEX, TICK_RATE, GAIN)
SIXTEEN_VALUES = (CHANNEL_PROGRAMS, MULTI)


def items(data):
    """The chunk's items, in order: [tag, values]."""
    floats = struct.unpack("<%df" % (len(data) // 4), data)
    out, i = [], 0
    while i < len(floats):
        tag = floats[i]
        i += 1
        if tag in TEXTS:
            end = floats.index(0.0, i) + 1
        elif tag in ONE_VALUE:
            end = i + 1
        elif tag in SIXTEEN_VALUES:
            end = i + 16
        elif tag in (START, END):
            end = i
        else:
            raise ValueError("unknown tag %r at float %d of the factory state" % (tag, i - 1))
        out.append([tag, list(floats[i:end])])
        i = end
    return out


def text(s, limit):
    b = s.encode("latin-1")
    assert len(b) <= limit
    return [float(c - 256 if c > 127 else c) for c in b] + [0.0]


def demo_chunk(factory):
    """The factory chunk with the demo's programs over theirs."""
    program = None
    demo = {FIRST_DEMO_PROGRAM + n: row for n, row in enumerate(DEMO)}
    out = []
    for tag, values in items(factory):
        if tag == PROGRAM_INDEX:
            program = int(values[0])
        elif tag in TEXTS and program in demo:
            name, volume, arp, pitch, wave = demo[program]
            t = dict(zip(TEXTS, ("%03i %s" % (program + 1, name), volume, arp, pitch, wave)))
            values = text(t[tag], 31 if tag == NAME else 1023)
        out.append(tag)
        out.extend(values)
    return struct.pack("<%df" % len(out), *out)


def demo_bank(render, folder):
    """demo_bank.fxb's bytes, made through velnor-render in folder."""
    factory, chunk, bank = (os.path.join(folder, n) for n in ("factory", "demo", "demo.fxb"))
    subprocess.run([render, "--quiet", "--save-state", factory], check=True)
    with open(factory, "rb") as f:
        data = demo_chunk(f.read())
    with open(chunk, "wb") as f:
        f.write(data)
    subprocess.run([render, "--quiet", "--state", chunk, "--save-state", bank], check=True)
    with open(bank, "rb") as f:
        return f.read()


# ---------------------------------------------------------------------------------------------
# The song: 120 bpm, PPQN 96, 15 bars of 4/4 (30 s). Programs are numbered from 0 here.
PPQN, BAR = 96, 384
BASS, KICK, SNARE, ARP_CH, LEAD, HAT, TOM = 0, 1, 2, 3, 4, 5, 6
CHORDS = [("A", 57, "minor"), ("F", 53, "major"), ("C", 48, "major"), ("G", 55, "major")]


def song():
    tracks = {"conductor": [], "bass": [], "drums": [], "arp": [], "lead": []}

    def note(track, tick, channel, key, length, velocity=100):
        tracks[track].append((tick, "Note_on_c, %d, %d, %d" % (channel, key, velocity)))
        tracks[track].append((tick + length, "Note_off_c, %d, %d, 0" % (channel, key)))

    def program(track, tick, channel, number):
        tracks[track].append((tick, "Program_c, %d, %d" % (channel, number)))

    c = tracks["conductor"]
    c.append((0, 'Title_t, "VELNOR demo"'))
    c.append((0, "Time_signature, 4, 2, 24, 8"))
    c.append((0, "Tempo, 500000"))
    c.append((12 * BAR, "Tempo, 461538"))  # the last bars push to 130 bpm

    program("bass", 0, BASS, 10)  # Pluck bass
    program("drums", 0, KICK, 3)  # factory Kick
    program("drums", 0, SNARE, 4)  # factory Snare
    program("drums", 0, HAT, 11)  # Hi-hat
    program("drums", 0, TOM, 12)  # Tom drop
    program("arp", 0, ARP_CH, 9)  # Minor arp (bar 1 is A minor)
    program("lead", 0, LEAD, 7)  # Vibrato lead
    for bar in range(15):
        t = bar * BAR
        name, root, kind = CHORDS[bar % 4]
        # Bass: root on every beat, the octave on the off-beats, from bar 2 on.
        if bar >= 1:
            for beat in range(4):
                note("bass", t + beat * PPQN, BASS, root - 12, 40)
                note("bass", t + beat * PPQN + 48, BASS, root, 30, 80)
        if bar == 8:
            program("bass", t, BASS, 1)  # the factory Bass for the middle part
        if bar == 12:
            program("bass", t, BASS, 10)
        # Arpeggio: the chord's own program, one held note a bar.
        program("arp", t, ARP_CH, 9 if kind == "minor" else 8)
        note("arp", t, ARP_CH, root + 12, BAR - 8, 90)
        # Drums from bar 3: kick on 1 and 3, snare on 2 and 4, hats on the eighths.
        if bar >= 2:
            for beat in range(4):
                if beat % 2 == 0:
                    note("drums", t + beat * PPQN, KICK, 36, 24)
                else:
                    note("drums", t + beat * PPQN, SNARE, 38, 24)
                for half in range(2):
                    note("drums", t + beat * PPQN + half * 48 + 24, HAT, 42, 12, 70)
            if bar % 4 == 3:  # a tom fill on the last beat
                for i, key in enumerate((50, 47, 45, 43)):
                    note("drums", t + 3 * PPQN + i * 24, TOM, key, 20)
        # Lead from bar 5: a melody with pitch bends; the factory Solo from bar 9.
        if bar == 8:
            program("lead", t, LEAD, 2)
        if bar == 12:
            program("lead", t, LEAD, 13)  # Chip bell for the end
        if 4 <= bar < 14:
            melody = [0, 3, 7, 10] if kind == "minor" else [0, 4, 7, 11]
            for i, step in enumerate(melody):
                note("lead", t + i * PPQN, LEAD, root + 24 + step, 80)
            # A bend up two semitones and back over the last beat.
            lead = tracks["lead"]
            for i, value in enumerate((8192, 10240, 12288, 12288, 10240, 8192)):
                lead.append((t + 3 * PPQN + i * 16, "Pitch_bend_c, %d, %d" % (LEAD, value)))
    note("arp", 14 * BAR + BAR - 8, ARP_CH, 69, 8)
    tracks["lead"].append((15 * BAR, "Control_c, %d, 123, 0" % LEAD))

    rows = ["0, 0, Header, 1, %d, %d" % (len(tracks), PPQN)]
    for n, (name, events) in enumerate(tracks.items(), start=1):
        rows.append("%d, 0, Start_track" % n)
        rows.append('%d, 0, Title_t, "%s"' % (n, name))
        # Stable sort: events at one tick keep the order written above.
        end = 15 * BAR
        for tick, text in sorted(events, key=lambda e: e[0]):
            rows.append("%d, %d, %s" % (n, tick, text))
            end = max(end, tick)
        rows.append("%d, %d, End_track" % (n, end))
    rows.append("0, 0, End_of_file")
    return "\n".join(rows) + "\n"


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--render", default=os.path.join(HERE, "..", "build", "dev", "bin",
                                                         "velnor-render"),
                        help="the velnor-render program (default: the dev build's)")
    parser.add_argument("--check", action="store_true",
                        help="write nothing; fail when the files here differ")
    args = parser.parse_args()
    if not os.access(args.render, os.X_OK):
        sys.exit("make_demo.py: no velnor-render at %s (build it: cmake --preset dev && cmake "
                 "--build --preset dev --target velnor-render, or give --render)" % args.render)
    with tempfile.TemporaryDirectory() as folder:
        files = {"demo_bank.fxb": demo_bank(args.render, folder), "demo_song.csv": song().encode()}
    stale = []
    for name, data in files.items():
        path = os.path.join(HERE, name)
        if args.check:
            with open(path, "rb") as f:
                if f.read() != data:
                    stale.append(name)
        else:
            with open(path, "wb") as f:
                f.write(data)
    if stale:
        sys.exit("make_demo.py: %s in %s differ from what the script writes; run it again"
                 % (" and ".join(stale), HERE))


if __name__ == "__main__":
    main()
