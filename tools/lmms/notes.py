#!/usr/bin/python3
"""Finds the notes in a rendered WAV file and measures each one: start, length, pitch and level.

    notes.py FILE.wav                              prints one line per note
    notes.py FILE.wav --keys 69,57 [--reference REF.wav] [--gain 0.5]
        checks the notes against MIDI keys (their pitch by the period formula, in order), that the
        loudest sample equals the gain, and that a reference render (velnor-render) has as many
        notes with the same pitches and levels (pitch and peak within 0.2 %, mean and RMS within
        3 %). Exit 0 when all holds, 1 otherwise.

A note is a run of samples that move (15 ms windows whose samples differ); runs closer than 40 ms
are one note. The output stage is one-bit: a sample is the gain times the part of it that the
register's output bit was high, and between notes the output holds its last level.
"""
import argparse
import struct
import sys

import numpy as np

CLOCK = 500000.0  # the output stage's clock; the register shifts once every period steps
PATTERN_BITS = 8


def read_wav(path):
    """Samples of the first channel as float64, and the sample rate. PCM 16/24/32 or float 32."""
    data = open(path, "rb").read()
    if data[0:4] != b"RIFF" or data[8:12] != b"WAVE":
        sys.exit(f"{path}: not a WAV file")
    pos, fmt, samples = 12, None, None
    while pos + 8 <= len(data):
        cid, size = data[pos:pos + 4], struct.unpack("<I", data[pos + 4:pos + 8])[0]
        body = data[pos + 8:pos + 8 + size]
        if cid == b"fmt ":
            tag, channels, rate = struct.unpack("<HHI", body[0:8])
            bits = struct.unpack("<H", body[14:16])[0]
            if tag == 0xFFFE:  # WAVE_FORMAT_EXTENSIBLE: the real tag opens the sub-format GUID
                tag = struct.unpack("<H", body[24:26])[0]
            fmt = (tag, channels, rate, bits)
        elif cid == b"data":
            samples = body
        pos += 8 + size + (size & 1)
    if fmt is None or samples is None:
        sys.exit(f"{path}: no fmt or data chunk")
    tag, channels, rate, bits = fmt
    if tag == 3 and bits == 32:
        x = np.frombuffer(samples, dtype="<f4").astype(np.float64)
    elif tag == 1 and bits == 16:
        x = np.frombuffer(samples, dtype="<i2") / 32768.0
    elif tag == 1 and bits == 32:
        x = np.frombuffer(samples, dtype="<i4") / 2147483648.0
    elif tag == 1 and bits == 24:
        b = np.frombuffer(samples, dtype=np.uint8).reshape(-1, 3).astype(np.int32)
        v = b[:, 0] | (b[:, 1] << 8) | (b[:, 2] << 16)
        x = np.where(v >= 1 << 23, v - (1 << 24), v) / 8388608.0
    else:
        sys.exit(f"{path}: unsupported sample format {tag}/{bits} bits")
    return x[: len(x) // channels * channels].reshape(-1, channels)[:, 0], rate


def find_notes(x, rate, window_seconds=0.015, gap_seconds=0.04):
    """Runs where the signal moves: between notes the output holds its last bit, 0 or the gain."""
    w = max(1, int(window_seconds * rate))
    n = len(x) // w
    blocks = x[: n * w].reshape(n, w)
    moving = np.flatnonzero(blocks.max(axis=1) - blocks.min(axis=1) > 1e-4)
    if len(moving) == 0:
        return []
    breaks = np.flatnonzero(np.diff(moving) > gap_seconds * rate / w)
    starts = np.concatenate(([moving[0]], moving[breaks + 1])) * w
    ends = (np.concatenate((moving[breaks], [moving[-1]])) + 1) * w
    return list(zip(starts, ends))


def pitch(x, rate):
    """Fundamental by autocorrelation: the first strong peak, refined over many periods."""
    x = x - x.mean()
    n = len(x)
    spectrum = np.fft.rfft(x, 2 * n)
    ac = np.fft.irfft(spectrum * np.conj(spectrum))[:n]
    if ac[0] <= 0:
        return 0.0
    ac = ac / ac[0]
    hi = min(n // 2, int(rate / 20))
    below = np.flatnonzero(ac[:hi] < 0)  # past the first lobe
    if len(below) == 0:
        return 0.0
    lo = int(below[0])
    peak = np.max(ac[lo:hi])
    first = lo + int(np.flatnonzero(ac[lo:hi] > 0.9 * peak)[0])
    while first + 1 < hi and ac[first + 1] > ac[first]:
        first += 1
    # Peaks near 2, 4, 8 ... periods pin the period ever more finely; each window is narrower
    # than the spacing of the peaks, so no step can slip to a neighbouring multiple.
    period, m = float(first), 1
    while 2 * m * period + period < n - 1:
        m *= 2
        centre, half = m * period, max(1, int(period / 4))
        i0 = int(round(centre)) - half
        i = i0 + int(np.argmax(ac[i0:i0 + 2 * half + 1]))
        a, b, c = ac[i - 1], ac[i], ac[i + 1]
        shift = 0.5 * (a - c) / (a - 2 * b + c) if (a - 2 * b + c) != 0 else 0.0
        period = (i + shift) / m
    return rate / period


def measure(path):
    x, rate = read_wav(path)
    out = []
    for s, e in find_notes(x, rate):
        # Skip the first 100 ms (a program's first ticks may differ from its steady sound, and
        # the host's tick phase is its own) and the last 30 ms.
        lead, tail = int(0.1 * rate), int(0.03 * rate)
        body = x[s + lead:e - tail] if e - s > 2 * (lead + tail) else x[s:e]
        out.append({
            "start": s / rate, "length": (e - s) / rate, "pitch": pitch(body, rate),
            "peak": float(np.max(np.abs(body))), "mean": float(np.mean(body)),
            "rms": float(np.sqrt(np.mean(body * body))),
        })
    return out, rate


def key_frequency(key):
    """The sounding frequency of a MIDI key: the timer period is int(62500 / f)."""
    f = 440.0 * 2.0 ** ((key - 69) / 12.0)
    period = int(CLOCK / PATTERN_BITS / f)
    return CLOCK / PATTERN_BITS / period


def show(name, notes):
    print(f"{name}: {len(notes)} notes")
    for i, n in enumerate(notes):
        print(f"  {i + 1:2d}  at {n['start']:7.3f} s  {n['length']:6.3f} s  {n['pitch']:9.2f} Hz"
              f"  peak {n['peak']:.4f}  mean {n['mean']:.4f}  rms {n['rms']:.4f}")


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("wav")
    ap.add_argument("--keys", help="MIDI keys of the notes, in order, comma-separated")
    ap.add_argument("--reference", help="another render of the same notes to compare with")
    ap.add_argument("--gain", type=float, help="the expected loudest sample")
    ap.add_argument("--tolerance", type=float, default=0.002, help="relative, for pitch and level")
    args = ap.parse_args()

    notes, _ = measure(args.wav)
    show(args.wav, notes)
    bad = []
    if args.keys:
        keys = [int(k) for k in args.keys.split(",")]
        if len(notes) != len(keys):
            bad.append(f"{len(notes)} notes, expected {len(keys)}")
        for i, (n, k) in enumerate(zip(notes, keys)):
            f = key_frequency(k)
            ok = abs(n["pitch"] / f - 1) <= args.tolerance
            print(f"  note {i + 1}: key {k} expects {f:9.2f} Hz, measured {n['pitch']:9.2f} Hz"
                  f" {'ok' if ok else 'WRONG'}")
            if not ok:
                bad.append(f"note {i + 1} (key {k}) at {n['pitch']:.2f} Hz, expected {f:.2f} Hz")
    if args.gain is not None:
        for i, n in enumerate(notes):
            if abs(n["peak"] - args.gain) > args.tolerance * args.gain:
                bad.append(f"note {i + 1} peaks at {n['peak']:.4f}, expected the gain {args.gain}")
    if args.reference:
        ref, _ = measure(args.reference)
        show(args.reference, ref)
        if len(ref) != len(notes):
            bad.append(f"{len(notes)} notes, the reference has {len(ref)}")
        for i, (n, r) in enumerate(zip(notes, ref)):
            # Mean and RMS over a stretch that starts at another phase of the wave: a few %.
            for what, tolerance in (("pitch", args.tolerance), ("peak", args.tolerance),
                                    ("mean", 0.03), ("rms", 0.03)):
                if abs(n[what] - r[what]) > tolerance * max(abs(r[what]), 1e-3):
                    bad.append(f"note {i + 1}: {what} {n[what]:.4f}, the reference {r[what]:.4f}")
    for b in bad:
        print("FAIL:", b)
    if not bad and (args.keys or args.reference or args.gain is not None):
        print("ok")
    return 1 if bad else 0


if __name__ == "__main__":
    sys.exit(main())
