#!/usr/bin/python3
"""Writes the demo song's source (demo_song.csv, for csvmidi) and the demo bank (demo_bank.fxb).

    cd examples && /usr/bin/python3 make_demo.py && csvmidi demo_song.csv demo_song.mid

The bank is the factory bank with nine programs of our own (008 to 016) that show the step
language: loops, repeats, step lengths, absolute arp notes, pitch slides and wave changes.
"""
import struct

# ---------------------------------------------------------------------------------------------
# The bank: (name, Volume, Arp, Pitch, Wave). Names are printed "%3.3i %s" like the factory's.
FACTORY = [
    ("Default", "4", "0", "0", "15"),
    ("Bass", "2", "0", "0", "15"),
    ("Solo", "6", "12 0", "0*16 x4 | 8 -8", "15"),
    ("Kick", "8*3 0", "#64", "| -800", "15"),
    ("Snare", "8 8 8 0 8 0", "#64 -12 0", "| -240", "15"),
    ("Short arp", "4 4 4 0", "12 0", "0", "15"),
    ("Truu", "4 0 4 0 4 0 4 0", "0", "| -100", "15"),
]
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

START, CHANNEL_PROGRAMS, PROGRAM_INDEX, NAME = 137699520.0, 150251600.0, 150202704.0, 145973456.0
VOLUME, ARP, PITCH, WAVE = 160688960.0, 169124032.0, 141895744.0, 181431232.0
TICK_RATE, MULTI, GAIN, END = 173238592.0, 143910608.0, 164782272.0, 145991616.0


def chunk():
    programs = [("%03i default" % (p + 1), "2", "0", "0", "15") for p in range(128)]
    for p, row in enumerate(FACTORY + DEMO):
        programs[p] = ("%03i %s" % (p + 1, row[0]),) + row[1:]
    floats = [START, CHANNEL_PROGRAMS] + [0.0] * 16

    def text(s, limit):
        b = s.encode("latin-1")
        assert len(b) <= limit
        floats.extend(float(c - 256 if c > 127 else c) for c in b)
        floats.append(0.0)

    for p, (name, volume, arp, pitch, wave) in enumerate(programs):
        floats.extend([PROGRAM_INDEX, float(p), NAME])
        text(name, 31)
        for tag, t in ((VOLUME, volume), (ARP, arp), (PITCH, pitch), (WAVE, wave)):
            floats.append(tag)
            text(t, 1023)
    floats += [TICK_RATE, 60.0, MULTI] + [0.0] * 16 + [GAIN, 0.5, END]
    return struct.pack("<%df" % len(floats), *floats)


def bank(data):
    # 'FBCh', version 1, for the effect 'vlnr' version 1 with 128 programs.
    head = b"CcnK" + struct.pack(">I", 152 + len(data)) + b"FBCh" + struct.pack(">I", 1)
    head += b"vlnr" + struct.pack(">II", 1, 128) + bytes(128) + struct.pack(">I", len(data))
    return head + data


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


if __name__ == "__main__":
    with open("demo_bank.fxb", "wb") as f:
        f.write(bank(chunk()))
    with open("demo_song.csv", "w") as f:
        f.write(song())
