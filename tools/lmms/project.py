#!/usr/bin/python3
"""Writes an LMMS 1.2 project that plays notes on the 32-bit plug-in, and the same notes as a MIDI
file for velnor-render.

    project.py --plugin velnor.dll --keys 69,57,64 --mmp song.mmp --mid song.mid
               [--chunk bank.fxb|bank.bin] [--channel-program N] [--chunk-out state.bin]

One note a beat at 120 bpm (0.5 s), each held three quarters of the beat, on MIDI channel 1.
LMMS counts 48 ticks a beat; its instrument track with base note 57 passes the key on unchanged.
VeSTige keeps a plug-in's chunk in the project as the base64 `chunk` attribute of its <vestige>
element and hands it to effSetChunk when the project opens; --chunk puts a bank there (a .fxb's
opaque chunk or a bare one), and --channel-program sets the program of channel 1 inside it.
"""
import argparse
import base64
import struct

import mido

TICKS_PER_BEAT = 48
NOTE_TICKS = 36
CHANNEL_PROGRAMS_TAG = 150251600.0


def bare_chunk(path):
    data = open(path, "rb").read()
    if data[:4] == b"CcnK" and data[8:12] == b"FBCh":  # a bank file: the chunk follows its header
        size = struct.unpack(">I", data[156:160])[0]
        return data[160:160 + size]
    return data


def with_channel_program(chunk, program):
    floats = list(struct.unpack("<%df" % (len(chunk) // 4), chunk))
    if floats[1] != CHANNEL_PROGRAMS_TAG:
        raise SystemExit("the chunk does not start with the channel programs")
    floats[2] = float(program)
    return struct.pack("<%df" % len(floats), *floats)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--plugin", required=True)
    ap.add_argument("--keys", required=True)
    ap.add_argument("--mmp", required=True)
    ap.add_argument("--mid", required=True)
    ap.add_argument("--chunk")
    ap.add_argument("--channel-program", type=int)
    ap.add_argument("--chunk-out")
    args = ap.parse_args()
    keys = [int(k) for k in args.keys.split(",")]

    vestige = f'plugin="{args.plugin}"'
    if args.chunk:
        chunk = bare_chunk(args.chunk)
        if args.channel_program is not None:
            chunk = with_channel_program(chunk, args.channel_program)
        vestige += f' chunk="{base64.b64encode(chunk).decode()}"'
        if args.chunk_out:
            open(args.chunk_out, "wb").write(chunk)

    notes = "".join(f'<note pos="{i * TICKS_PER_BEAT}" len="{NOTE_TICKS}" key="{k}" vol="100" pan="0"/>'
                    for i, k in enumerate(keys))
    bars = (len(keys) + 3) // 4 + 1  # one bar of rest at the end
    with open(args.mmp, "w") as f:
        f.write(f'''<?xml version="1.0"?>
<!DOCTYPE lmms-project>
<lmms-project version="1.0" creator="LMMS" creatorversion="1.2.2" type="song">
  <head bpm="120" timesig_numerator="4" timesig_denominator="4" mastervol="100" masterpitch="0"/>
  <song>
    <trackcontainer type="song">
      <track type="0" name="VELNOR" muted="0" solo="0">
        <instrumenttrack vol="100" pan="0" fxch="0" pitch="0" basenote="57" pitchrange="1">
          <instrument name="vestige"><vestige {vestige}/></instrument>
        </instrumenttrack>
        <pattern type="0" pos="0" len="{bars * 4 * TICKS_PER_BEAT}" name="" muted="0" steps="{bars * 16}">{notes}</pattern>
      </track>
    </trackcontainer>
  </song>
</lmms-project>
''')

    mid = mido.MidiFile(ticks_per_beat=TICKS_PER_BEAT)
    track = mido.MidiTrack()
    mid.tracks.append(track)
    track.append(mido.MetaMessage("set_tempo", tempo=500000, time=0))
    now = 0
    for i, k in enumerate(keys):
        track.append(mido.Message("note_on", note=k, velocity=100, time=i * TICKS_PER_BEAT - now))
        track.append(mido.Message("note_off", note=k, velocity=0, time=NOTE_TICKS))
        now = i * TICKS_PER_BEAT + NOTE_TICKS
    track.append(mido.MetaMessage("end_of_track", time=bars * 4 * TICKS_PER_BEAT - now))
    mid.save(args.mid)


if __name__ == "__main__":
    main()
