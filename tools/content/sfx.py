"""The ten sound effects, synthesised sample by sample and encoded with lame.

Each recipe returns mono float samples at 44.1 kHz; finish() adds short fades
so that no effect starts or stops with a click, and normalises the peak."""
import math
import os
import random
import struct
import subprocess
import tempfile
import wave

RATE = 44100
TAU = 2 * math.pi


def n2f(n):
    """MIDI note number to frequency."""
    return 440.0 * 2 ** ((n - 69) / 12.0)


def silence(sec):
    return [0.0] * int(sec * RATE)


def add(dst, src, at=0.0, gain=1.0):
    i0 = int(at * RATE)
    if len(dst) < i0 + len(src):
        dst.extend([0.0] * (i0 + len(src) - len(dst)))
    for i, v in enumerate(src):
        dst[i0 + i] += v * gain
    return dst


def tone(freq, sec, harm=((1, 1.0),), attack=0.004, decay=8.0, vib=0.0, vib_rate=6.0, glide=None,
         sustain=0.0):
    """A note from a few harmonics with an exponential decay.

    glide: optional end frequency (exponential slide over the note)."""
    n = int(sec * RATE)
    out = [0.0] * n
    phase = 0.0
    for i in range(n):
        t = i / RATE
        f = freq
        if glide:
            f = freq * (glide / freq) ** (t / sec)
        if vib:
            f *= 1 + vib * math.sin(TAU * vib_rate * t)
        phase += TAU * f / RATE
        env = min(1.0, t / attack) * (sustain + (1 - sustain) * math.exp(-decay * t))
        s = 0.0
        for (k, a) in harm:
            s += a * math.sin(phase * k)
        out[i] = s * env
    return out


def noise(sec, seed, lo=None, hi=None, env=None):
    """Filtered white noise (state-variable band-pass between the given cut-offs over time)."""
    rnd = random.Random(seed)
    n = int(sec * RATE)
    out = [0.0] * n
    low = band = 0.0
    for i in range(n):
        t = i / sec / RATE
        fc = (lo(t) if callable(lo) else lo) if lo else 2000.0
        f = 2 * math.sin(math.pi * min(fc, RATE / 6) / RATE)
        q = 0.5
        x = rnd.uniform(-1, 1)
        high = x - low - q * band
        band += f * high
        low += f * band
        out[i] = band * (env(t) if env else 1.0)
    return out


def lowpass(s, fc, q=0.7071):
    """A two-pole low-pass (RBJ biquad)."""
    w0 = TAU * fc / RATE
    c, al = math.cos(w0), math.sin(w0) / (2 * q)
    a0 = 1 + al
    b0 = b2 = (1 - c) / 2 / a0
    b1 = (1 - c) / a0
    a1, a2 = -2 * c / a0, (1 - al) / a0
    out = [0.0] * len(s)
    x1 = x2 = y1 = y2 = 0.0
    for i, x in enumerate(s):
        y = b0 * x + b1 * x1 + b2 * x2 - a1 * y1 - a2 * y2
        x2, x1, y2, y1 = x1, x, y1, y
        out[i] = y
    return out


def held(s, drive, hold, decay, attack=0.001):
    """Saturates s (as its own peak) and then shapes it: full for `hold` seconds, then an
    exponential decay. A short effect reaches the loudness of the music only if it stays
    near its peak for a few tens of milliseconds; shaping after the saturation keeps its
    attack and fall-off where a decaying note, saturated afterwards, would turn into a box."""
    m = max(abs(v) for v in s) or 1.0
    out = [0.0] * len(s)
    for i, v in enumerate(s):
        t = i / RATE
        env = min(1.0, t / attack) * (1.0 if t < hold else math.exp(-decay * (t - hold)))
        out[i] = math.tanh(drive * v / m) * env
    return out


def finish(s, peak=0.85, fade_in=0.002, fade_out=0.012, rms_cap=0.45, drive=2.4, smooth=None):
    n_in, n_out = int(fade_in * RATE), int(fade_out * RATE)
    n = len(s)
    for i in range(min(n_in, n)):
        s[i] *= i / n_in
    for i in range(min(n_out, n)):
        s[n - 1 - i] *= i / n_out
    # remove any DC offset, then normalise
    mean = sum(s) / max(1, n)
    s = [v - mean for v in s]
    for i in range(min(n_out, n)):
        s[n - 1 - i] *= i / n_out
    # a gentle saturation rounds the first peaks of each note, so the effect reads as loud
    # as the music under it (the game plays effects 8 dB down) without its peaks clipping the mix
    m = max(abs(v) for v in s) or 1.0
    s = [math.tanh(drive * v / m) for v in s]
    if smooth:
        # hard saturation makes harmonics up to the top of the band; the encoder's low-pass
        # would cut them and the waveform would overshoot the peak set here, so cut them first
        s = lowpass(lowpass(s, smooth), smooth)
    m = max(abs(v) for v in s) or 1.0
    g = peak / m
    # sustained tones sound far louder than clicks at the same peak: cap the RMS as well
    rms = math.sqrt(sum(v * v for v in s) / max(1, n)) * g
    if rms > rms_cap:
        g *= rms_cap / rms
    # a little silence after the tail keeps the last MP3 frame free of ringing
    return [v * g for v in s] + [0.0] * int(0.03 * RATE)


BELL = ((1, 1.0), (2, 0.35), (3, 0.12), (4.2, 0.06))
SQUAREISH = ((1, 1.0), (3, 0.3), (5, 0.16), (7, 0.08))
WOOD = ((1, 1.0), (2.7, 0.25))


def kettei():
    s = silence(0.5)
    add(s, tone(n2f(88), 0.40, BELL, decay=9), 0.0)
    add(s, tone(n2f(95), 0.42, BELL, decay=8), 0.07)
    return finish(s)


def can():
    s = silence(0.34)
    add(s, tone(196, 0.11, SQUAREISH, attack=0.006, decay=6, sustain=0.5), 0.0)
    add(s, tone(174.6, 0.16, SQUAREISH, attack=0.006, decay=6, sustain=0.5), 0.14)
    return finish(s, 0.8, fade_out=0.03)


def clk():
    # the tile flip, played 8 dB down over the puzzle music: a wooden tick pitched up into
    # the range the ear weighs most, with 90 ms of body before it falls away. Its peak stays
    # low: a click on a choice plays it together with the hover swap.
    s = tone(2200, 0.16, WOOD, attack=0.0005, decay=0, glide=1500)
    add(s, noise(0.012, 2, lo=5000, env=lambda t: 1 - t), 0.0, 0.25)
    s = held(s, 8, 0.09, 40)
    return finish(s, 0.72, fade_in=0.0005, fade_out=0.01, rms_cap=1.0, smooth=11000)


def start():
    s = silence(1.0)
    for k, n in enumerate((72, 76, 79)):
        add(s, tone(n2f(n), 0.16, SQUAREISH, attack=0.004, decay=10, sustain=0.3), k * 0.08, 0.8)
    add(s, tone(n2f(84), 0.7, SQUAREISH, attack=0.006, decay=3.5, sustain=0.2, vib=0.006), 0.24)
    add(s, tone(n2f(79), 0.7, BELL, attack=0.006, decay=3.5), 0.24, 0.4)
    add(s, tone(n2f(76), 0.7, BELL, attack=0.006, decay=3.5), 0.24, 0.3)
    return finish(s, fade_out=0.05)


def dame():
    s = silence(1.7)
    notes = ((67, 0.0, 0.3), (66, 0.32, 0.3), (65, 0.64, 0.95))
    for (n, at, d) in notes:
        add(s, tone(n2f(n - 12), d, ((1, 1.0), (2, 0.5), (3, 0.3), (4, 0.15)), attack=0.02, decay=1.5,
                    sustain=0.5, vib=0.012 if d > 0.5 else 0.0, vib_rate=5.0), at)
    return finish(s, 0.8, fade_out=0.25)


def seikai():
    s = silence(1.5)
    for k, n in enumerate((84, 88, 91)):
        add(s, tone(n2f(n), 0.6, BELL, decay=5), k * 0.07, 0.7)
    add(s, tone(n2f(96), 1.1, BELL, decay=3), 0.21, 0.8)
    add(s, tone(n2f(72), 1.1, SQUAREISH, attack=0.01, decay=3), 0.21, 0.35)
    add(s, tone(n2f(76), 1.1, SQUAREISH, attack=0.01, decay=3), 0.21, 0.3)
    rnd = random.Random(5)
    for i in range(10):
        add(s, tone(rnd.uniform(2800, 5200), 0.12, ((1, 1.0),), decay=30), 0.3 + i * 0.08, 0.18)
    return finish(s, fade_out=0.2)


def scene():
    """A quick whoosh: someone dashing off."""
    s = noise(0.55, 7, lo=lambda t: 300 + 3200 * t, env=lambda t: math.sin(math.pi * t) ** 1.5)
    add(s, tone(300, 0.55, ((1, 1.0),), attack=0.05, decay=4, glide=900), 0.0, 0.15)
    return finish(s, 0.65, fade_in=0.01, fade_out=0.05, drive=3.0)


def down():
    """Bonk, then a slide whistle as the visitor flies away."""
    s = tone(160, 0.25, ((1, 1.0), (2, 0.2)), attack=0.001, decay=14, glide=45)
    add(s, noise(0.08, 3, lo=1800, env=lambda t: (1 - t) ** 2), 0.0, 0.7)
    add(s, tone(n2f(76), 0.2, BELL, decay=14), 0.0, 0.25)
    add(s, tone(520, 1.0, ((1, 1.0), (2, 0.08)), attack=0.03, decay=0.6, glide=1900, vib=0.02, vib_rate=7),
        0.18, 0.55)
    add(s, tone(n2f(100), 0.3, BELL, decay=10), 1.15, 0.3)
    return finish(s, fade_out=0.1)


def change():
    # the hover swap: the old pip, then a fourth above it, each held 60 ms and nearly square so
    # that the pair is heard over the music at the game's volume for effects. Its peak stays
    # low: the game plays it with the decision sound when a choice is clicked at once.
    def pip(f):
        return held(tone(f, 0.11, ((1, 1.0), (2, 0.15)), attack=0.002, decay=0), 8, 0.06, 40, attack=0.002)
    s = pip(1320)
    add(s, pip(1760), 0.075)
    return finish(s, 0.72, fade_in=0.001, fade_out=0.01, rms_cap=1.0, smooth=11000)


def fire():
    s = noise(0.7, 11, lo=lambda t: 900 + 1400 * t, env=lambda t: min(1.0, t * 12) * (1 - t) ** 1.5)
    add(s, tone(90, 0.7, ((1, 1.0), (2, 0.4)), attack=0.02, decay=3), 0.0, 0.3)
    rnd = random.Random(17)
    for i in range(14):
        add(s, noise(0.01, 100 + i, lo=4500, env=lambda t: 1 - t), rnd.uniform(0.02, 0.6), rnd.uniform(0.3, 0.7))
    return finish(s, 0.85, fade_in=0.004, fade_out=0.08, drive=3.0)


EFFECTS = {
    "kettei": kettei, "can": can, "clk": clk, "start": start, "dame": dame, "seikai": seikai,
    "sfx": scene, "down": down, "change": change, "fire": fire,
}


def write_wav(path, samples, channels=1):
    with wave.open(path, "wb") as w:
        w.setnchannels(channels)
        w.setsampwidth(2)
        w.setframerate(RATE)
        w.writeframes(b"".join(struct.pack("<h", max(-32767, min(32767, int(round(v * 32767)))))
                               for v in samples))


def encode_mp3(wav, mp3, bitrate, mono):
    # -t: no Xing/LAME info frame, so every frame is audio; no ID3 tags either
    cmd = ["lame", "--quiet", "-t", "--noreplaygain", "-b", str(bitrate), "--cbr",
           "-m", "m" if mono else "j", "--resample", "44.1", wav, mp3]
    subprocess.run(cmd, check=True)


def make_all(folder):
    os.makedirs(folder, exist_ok=True)
    with tempfile.TemporaryDirectory() as tmp:
        for name, fn in EFFECTS.items():
            wav = os.path.join(tmp, name + ".wav")
            write_wav(wav, fn())
            out = os.path.join(folder, name + ".mp3")
            encode_mp3(wav, out, 96, True)
            print("  SE/%s.mp3 %d bytes" % (name, os.path.getsize(out)))
