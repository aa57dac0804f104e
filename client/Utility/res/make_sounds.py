#!/usr/bin/env python3
"""Makes the default event sounds.

Usage: make_sounds.py <sound folder>

Writes winks.wav (a contact signs in), msg.wav (a message), notify.wav (new
mail), shake.wav (a nudge) and phone.wav (a voice call) as 16-bit mono PCM
at 22050 Hz. Every sound is synthesised here from sine tones with short
attack and decay ramps; nothing is taken from anywhere else, and the same
input always gives the same bytes.
"""
import math
import os
import struct
import sys
import wave

RATE = 22050


def tone(freq, seconds, volume=0.45, decay=6.0, harmonics=((1, 1.0), (2, 0.25), (3, 0.1))):
    """A bell-like note: a few harmonics under an exponential decay."""
    count = int(RATE * seconds)
    attack = int(RATE * 0.005)
    samples = []
    for i in range(count):
        t = i / RATE
        value = sum(weight * math.sin(2 * math.pi * freq * h * t) for h, weight in harmonics)
        envelope = math.exp(-decay * t)
        if i < attack:
            envelope *= i / attack
        tail = count - i
        if tail < attack:
            envelope *= tail / attack
        samples.append(volume * envelope * value / 1.35)
    return samples


def silence(seconds):
    return [0.0] * int(RATE * seconds)


def mix(*parts):
    """Lays the parts (start second, samples) over each other."""
    length = max(int(start * RATE) + len(samples) for start, samples in parts)
    out = [0.0] * length
    for start, samples in parts:
        offset = int(start * RATE)
        for i, v in enumerate(samples):
            out[offset + i] += v
    return out


def sounds():
    return {
        # Two rising notes.
        "winks.wav": mix((0.0, tone(784, 0.35)), (0.14, tone(1047, 0.5))),
        # One short, bright note.
        "msg.wav": tone(1319, 0.35, decay=9.0),
        # Three rising notes.
        "notify.wav": mix((0.0, tone(659, 0.3)), (0.12, tone(880, 0.3)), (0.24, tone(1175, 0.5))),
        # A low rattle: a buzzing note switched on and off.
        "shake.wav": [v * (1.0 if (i // int(RATE * 0.04)) % 2 == 0 else 0.0)
                      for i, v in enumerate(tone(160, 0.6, volume=0.6, decay=2.5,
                                                 harmonics=((1, 1.0), (3, 0.5), (5, 0.3))))],
        # Two rings of two alternating notes.
        "phone.wav": mix(*[(0.5 * ring + 0.05 * k, tone(880 if k % 2 == 0 else 740, 0.06, decay=0.0))
                           for ring in range(2) for k in range(8)]),
    }


def write(path, samples):
    frames = b"".join(struct.pack("<h", max(-32767, min(32767, int(round(v * 32767))))) for v in samples)
    temporary = path + ".part"
    with wave.open(temporary, "wb") as out:
        out.setnchannels(1)
        out.setsampwidth(2)
        out.setframerate(RATE)
        out.writeframes(frames)
    os.replace(temporary, path)


def main():
    folder = sys.argv[1]
    os.makedirs(folder, exist_ok=True)
    for name, samples in sounds().items():
        write(os.path.join(folder, name), samples)


if __name__ == "__main__":
    main()
