#!/usr/bin/python3
"""Renders real MIDI files from Debian packages with velnor-render.

Each song must render, its length must agree with an independent reader (mido), and damaged
copies (data bytes with their top bit set, odd chunks before and after the tracks) must give
the very same audio. The songs are fetched at test time with `apt-get download` and only their
.mid files are extracted; nothing of them is committed. Exits 77 (skipped) when the packages
cannot be had.

Usage: real_songs.py VELNOR_RENDER CACHE_DIR
"""
import glob
import os
import re
import shutil
import struct
import subprocess
import sys
import tempfile
import wave

import mido

PACKAGES = ["openttd-openmsx", "planetblupi-music-midi"]
RATE = 8000
TAIL = 0.25


def fetch(cache):
    songs = sorted(glob.glob(os.path.join(cache, "**", "*.mid"), recursive=True))
    if songs:
        return songs
    os.makedirs(cache, exist_ok=True)
    debs = os.path.join(cache, "debs")
    os.makedirs(debs, exist_ok=True)
    got = subprocess.run(["apt-get", "download"] + PACKAGES, cwd=debs,
                         capture_output=True, text=True)
    if got.returncode != 0:
        print("SKIP: apt-get download %s failed: %s" % (" ".join(PACKAGES), got.stderr.strip()))
        sys.exit(77)
    for deb in glob.glob(os.path.join(debs, "*.deb")):
        into = os.path.join(cache, "songs", os.path.basename(deb).split("_")[0])
        os.makedirs(into, exist_ok=True)
        tar = subprocess.run(["dpkg-deb", "--fsys-tarfile", deb], capture_output=True, check=True)
        subprocess.run(["tar", "-x", "-C", into, "--wildcards", "--no-anchored", "*.mid"],
                       input=tar.stdout, check=True)
        os.unlink(deb)
    songs = sorted(glob.glob(os.path.join(cache, "**", "*.mid"), recursive=True))
    if not songs:
        print("SKIP: the packages hold no .mid files")
        sys.exit(77)
    return songs


def varlen(data, pos):
    value = 0
    while True:
        b = data[pos]
        pos += 1
        value = (value << 7) | (b & 0x7F)
        if b < 0x80:
            return value, pos


def damaged(data):
    """Sets the top bit of every note's velocity byte and adds chunks that readers skip."""
    out = bytearray(data)
    pos = 8 + struct.unpack(">I", data[4:8])[0]
    while pos + 8 <= len(data):
        size = struct.unpack(">I", data[pos + 4:pos + 8])[0]
        if data[pos:pos + 4] == b"MTrk":
            p, end, running = pos + 8, pos + 8 + size, 0
            while p < end:
                _, p = varlen(data, p)
                status = data[p]
                if status < 0x80:
                    status = running
                else:
                    p += 1
                if status == 0xFF:
                    kind = data[p]
                    length, p = varlen(data, p + 1)
                    p += length
                    if kind == 0x2F:
                        break
                elif status in (0xF0, 0xF7):
                    length, p = varlen(data, p)
                    p += length
                    running = 0
                else:
                    running = status
                    if status & 0xF0 in (0x80, 0x90) and out[p + 1] != 0:
                        out[p + 1] |= 0x80
                    p += 1 if status & 0xF0 in (0xC0, 0xD0) else 2
        pos += 8 + size
    header_end = 8 + struct.unpack(">I", data[4:8])[0]
    junk = b"XJNK" + struct.pack(">I", 5) + b"\xff\x00\x90\x80\x81"
    extra_track = b"MTrk" + struct.pack(">I", 3) + b"\x00\x90\x40"  # beyond the declared tracks
    return bytes(out[:header_end]) + junk + bytes(out[header_end:]) + extra_track + b"MTr"


def render(exe, song, wav):
    got = subprocess.run([exe, "-r", str(RATE), "--bits", "16", "--tail", str(TAIL), song, wav],
                         capture_output=True, text=True)
    if got.returncode != 0:
        raise AssertionError("%s failed: %s" % (song, got.stderr.strip()))
    m = re.search(r"\((\d+) frames at \d+ Hz\), (\d+) notes", got.stdout)
    if not m:
        raise AssertionError("%s: no summary in %r" % (song, got.stdout))
    return int(m.group(1)), int(m.group(2))


def main():
    exe, cache = sys.argv[1], sys.argv[2]
    songs = fetch(cache)
    # Every song of the first package, and the two shortest of the others (long ones are in
    # the benchmark).
    chosen = [s for s in songs if "openttd-openmsx" in s]
    others = sorted((s for s in songs if s not in chosen), key=os.path.getsize)
    chosen += others[:2]
    work = tempfile.mkdtemp(prefix="velnor-real-songs-")
    passed = failed = 0
    try:
        for song in chosen:
            name = os.path.basename(song)
            try:
                wav = os.path.join(work, "song.wav")
                frames, notes = render(exe, song, wav)
                reference = mido.MidiFile(song, clip=True)
                want_frames = reference.length * RATE + round(TAIL * RATE)
                # mido sums float seconds and rounds nothing; the renderer adds one frame when the
                # last event falls on the song's last frame.
                if abs(frames - want_frames) > 2:
                    raise AssertionError("%s: %d frames, mido says %.1f" % (name, frames, want_frames))
                want_notes = sum(1 for m in reference if m.type == "note_on" and m.velocity > 0)
                if notes != want_notes:
                    raise AssertionError("%s: %d notes, mido says %d" % (name, notes, want_notes))
                with wave.open(wav, "rb") as w:
                    if (w.getnframes(), w.getnchannels(), w.getframerate()) != (frames, 2, RATE):
                        raise AssertionError("%s: WAV of %d frames, %d channels at %d Hz"
                                             % (name, w.getnframes(), w.getnchannels(),
                                                w.getframerate()))
                with open(wav, "rb") as f:
                    audio = f.read()
                with open(song, "rb") as f:
                    broken = os.path.join(work, "damaged.mid")
                    with open(broken, "wb") as out:
                        out.write(damaged(f.read()))
                if render(exe, broken, wav) != (frames, notes):
                    raise AssertionError("%s: the damaged copy renders differently" % name)
                with open(wav, "rb") as f:
                    if f.read() != audio:
                        raise AssertionError("%s: the damaged copy gives other audio" % name)
                print("ok   %s: %.1f s, %d notes" % (name, frames / RATE, notes))
                passed += 1
            except AssertionError as e:
                print("FAIL %s" % e)
                failed += 1
    finally:
        shutil.rmtree(work)
    print("real songs: %d rendered, %d failed" % (passed, failed))
    return 1 if failed or not passed else 0


if __name__ == "__main__":
    sys.exit(main())
