"""The game's music, composed as data and written as General MIDI files.

A piece is a tempo, a list of sections and an arrangement. A section is a list
of bars, each with its chord(s) and the melody notes of that bar. The
accompaniment (bass, chords, drums) is generated from the chords by a few
patterns, so the melodies below are the whole composition. The ending piece is
rendered from its MIDI with FluidSynth and encoded to MP3."""
import os
import shutil
import struct
import subprocess
import tempfile

TPQ = 480                 # ticks per quarter note
EIGHTH = TPQ // 2
BAR = TPQ * 4

NOTE_NAMES = {"c": 0, "d": 2, "e": 4, "f": 5, "g": 7, "a": 9, "b": 11}
CHORD_KINDS = {
    "": (0, 4, 7), "m": (0, 3, 7), "7": (0, 4, 7, 10), "m7": (0, 3, 7, 10), "maj7": (0, 4, 7, 11),
    "dim": (0, 3, 6), "sus4": (0, 5, 7),
}
DRUM_CH = 9
KICK, SNARE, STICK, HAT, OPEN_HAT, RIDE, CRASH, SHAKER, TAMB = 36, 38, 37, 42, 46, 51, 49, 70, 54


def pitch(tok):
    """'c#5' -> MIDI note number (c4 = 60)."""
    name = tok[0]
    i = 1
    acc = 0
    while i < len(tok) and tok[i] in "#b":
        acc += 1 if tok[i] == "#" else -1
        i += 1
    return 12 * (int(tok[i:]) + 1) + NOTE_NAMES[name] + acc


def chord(name):
    """'F#m7' -> (root pitch class, intervals)."""
    root = NOTE_NAMES[name[0].lower()]
    i = 1
    if i < len(name) and name[i] in "#b":
        root += 1 if name[i] == "#" else -1
        i += 1
    return root % 12, CHORD_KINDS[name[i:]]


def melody_bar(text):
    """'e5:2 g5:1 r:1 ...' (durations in eighths) -> [(start, length, pitch or None)] in ticks."""
    out, t = [], 0
    for tok in text.split():
        p, d = tok.split(":")
        ln = int(float(d) * EIGHTH)
        out.append((t, ln, None if p == "r" else pitch(p)))
        t += ln
    if t != BAR:
        raise ValueError("bar of %d eighths: %s" % (t // EIGHTH, text))
    return out


class Track:
    def __init__(self, channel, program, volume=100, pan=64, reverb=40, chorus=0, name=""):
        self.ch, self.program, self.events = channel, program, []
        self.end = 0          # every track lasts at least this long (ticks)
        self.setup = [(0xB0 | channel, 7, volume), (0xB0 | channel, 10, pan), (0xB0 | channel, 91, reverb),
                      (0xB0 | channel, 93, chorus)]
        self.name = name

    def note(self, start, length, p, vel):
        vel = max(1, min(127, int(vel)))
        self.events.append((start, 1, (0x90 | self.ch, p, vel)))
        self.events.append((start + max(1, length), 0, (0x80 | self.ch, p, 0)))

    def chunk(self):
        ev = []
        if self.name:
            ev.append((0, -2, b"\xff\x03" + vlq(len(self.name)) + self.name.encode("ascii")))
        ev.append((0, -1, bytes(self.setup[0])))
        for s in self.setup[1:]:
            ev.append((0, -1, bytes(s)))
        if self.ch != DRUM_CH or self.program:  # the standard kit needs no program change
            ev.append((0, -1, bytes((0xC0 | self.ch, self.program))))
        for (t, order, msg) in self.events:
            ev.append((t, order, bytes(msg)))
        # note-offs before note-ons at the same tick, then by content: a stable order
        ev.sort(key=lambda e: (e[0], e[1], e[2]))
        return events_chunk(ev, self.end)


def vlq(v):
    out = [v & 0x7F]
    v >>= 7
    while v:
        out.append(0x80 | (v & 0x7F))
        v >>= 7
    return bytes(reversed(out))


def events_chunk(ev, end=0):
    data, last = bytearray(), 0
    for (t, _, msg) in ev:
        data += vlq(t - last) + msg
        last = t
    data += vlq(max(0, end - last)) + b"\xff\x2f\x00"
    return b"MTrk" + struct.pack(">I", len(data)) + bytes(data)


# --------------------------------------------------------------- accompaniment patterns
def voicing(root, ivs, low=55):
    """Close chord voicing with its lowest note at or above `low`."""
    base = root
    while base < low:
        base += 12
    notes = [base + i for i in ivs[:4]]
    return notes


def bass_line(tr, t, length, root, ivs, style, vel=92):
    r = 36 + root if root < 8 else 24 + root      # E1..G2 range
    fifth = r + 7
    if style == "rootfifth":
        for k in range(length // TPQ):
            tr.note(t + k * TPQ, TPQ - 30, r if k % 2 == 0 else fifth, vel - (k % 2) * 10)
    elif style == "eighths":
        for k in range(length // EIGHTH):
            tr.note(t + k * EIGHTH, EIGHTH - 30, r + (12 if k % 4 == 3 else 0), vel - (k % 2) * 12)
    elif style == "half":
        for k in range(length // (2 * TPQ)):
            tr.note(t + k * 2 * TPQ, 2 * TPQ - 40, r if k % 2 == 0 else fifth, vel)
    elif style == "bounce":
        pat = [(0, 3, r), (3, 1, r), (4, 2, fifth), (6, 2, r + 12)]
        for k in range(length // BAR if length >= BAR else 1):
            for (s, d, p) in pat:
                if s * EIGHTH < length:
                    tr.note(t + k * BAR + s * EIGHTH, d * EIGHTH - 30, p, vel - (10 if s else 0))
    elif style == "whole":
        tr.note(t, length - 20, r, vel)


def chord_part(tr, t, length, root, ivs, style, vel=70):
    v = voicing(root, ivs)
    if style == "stab":          # off-beat stabs
        for k in range(length // EIGHTH):
            if k % 2 == 1:
                for p in v[:3]:
                    tr.note(t + k * EIGHTH, EIGHTH - 40, p, vel)
    elif style == "arp":         # broken chord, up and down
        seq = [v[0], v[1], v[2], v[0] + 12, v[2], v[1], v[2], v[0] + 12]
        for k in range(length // EIGHTH):
            tr.note(t + k * EIGHTH, EIGHTH + 60, seq[k % 8], vel - (0 if k % 2 == 0 else 12))
    elif style == "pad":
        for p in v[:4]:
            tr.note(t, length - 10, p, vel)
    elif style == "pulse":       # quarter-note chords
        for k in range(length // TPQ):
            for p in v[:3]:
                tr.note(t + k * TPQ, TPQ - 60, p, vel - (0 if k % 2 == 0 else 10))
    elif style == "ostinato":    # low broken fifths: the puzzle's ticking thought
        seq = [v[0] - 12, v[2] - 12, v[0], v[2] - 12]
        for k in range(length // EIGHTH):
            tr.note(t + k * EIGHTH, EIGHTH - 50, seq[k % 4], vel - (k % 2) * 14)


def drums(tr, t, length, style, bar_index, fill=False):
    if style == "none":
        return
    eighths = length // EIGHTH
    for k in range(eighths):
        at = t + k * EIGHTH
        beat = k // 2
        on = k % 2 == 0
        if style == "pop":
            if on and beat % 2 == 0:
                tr.note(at, 60, KICK, 96)
            if on and beat % 2 == 1:
                tr.note(at, 60, SNARE, 84)
            tr.note(at, 40, HAT, 62 if on else 46)
        elif style == "light":
            if on and beat % 2 == 1:
                tr.note(at, 60, STICK, 64)
            if on and beat == 0:
                tr.note(at, 60, KICK, 70)
            tr.note(at, 40, SHAKER, 44 if on else 34)
        elif style == "drive":
            if on and beat % 2 == 0 or k == 5:
                tr.note(at, 60, KICK, 100)
            if on and beat % 2 == 1:
                tr.note(at, 60, SNARE, 92)
            tr.note(at, 40, HAT, 70 if on else 52)
            tr.note(at + EIGHTH // 2, 30, HAT, 34)
        elif style == "ride":
            if on and beat % 2 == 0:
                tr.note(at, 60, KICK, 70)
            tr.note(at, 40, RIDE, 50 if on else 36)
    if fill and length >= BAR:
        for k in range(4):
            tr.note(t + BAR - TPQ + k * (TPQ // 4), 40, SNARE, 60 + k * 10)
    if bar_index == 0:
        tr.note(t, 200, CRASH, 70)


# --------------------------------------------------------------- building a piece
class Piece:
    def __init__(self, tempo, parts, level_db=0.0):
        """parts: name -> Track. level_db moves the whole piece up or down, so that every
        piece sits near -18 LUFS as the game plays it (measured with FluidR3_GM by
        bench_loudness)."""
        self.tempo, self.parts, self.t = tempo, parts, 0
        self.bar_count = 0
        self.level_db = level_db

    def bars(self, rows, lead="lead", bass="rootfifth", chords="stab", drum="pop", comp="comp",
             lead_vel=96, transpose=0, double=None, fill_last=True):
        """rows: [(chord names, melody text)]. The melody may be '' for a bar without tune."""
        for i, (chords_txt, mel) in enumerate(rows):
            names = chords_txt.split()
            seg = BAR // len(names)
            for j, cn in enumerate(names):
                root, ivs = chord(cn)
                if bass:
                    bass_line(self.parts["bass"], self.t + j * seg, seg, root, ivs, bass)
                if chords:
                    chord_part(self.parts[comp], self.t + j * seg, seg, root, ivs, chords)
            if drum and "drums" in self.parts:
                drums(self.parts["drums"], self.t, BAR, drum, self.bar_count,
                      fill=fill_last and i == len(rows) - 1)
            if mel:
                for (s, ln, p) in melody_bar(mel):
                    if p is None:
                        continue
                    accent = 8 if s % BAR == 0 else (4 if s % TPQ == 0 else 0)
                    self.parts[lead].note(self.t + s, ln - 24, p + transpose, lead_vel + accent)
                    if double:
                        name, shift, vel = double
                        self.parts[name].note(self.t + s, ln - 24, p + transpose + shift, vel + accent)
            self.t += BAR
            self.bar_count += 1

    def ending(self, chord_name, lead_note=None, lead="lead", comp="comp", bars=1):
        root, ivs = chord(chord_name)
        length = BAR * bars
        bass_line(self.parts["bass"], self.t, length, root, ivs, "whole")
        chord_part(self.parts[comp], self.t, length, root, ivs, "pad", 72)
        if lead_note:
            self.parts[lead].note(self.t, length - 40, pitch(lead_note), 92)
        if "drums" in self.parts:
            self.parts["drums"].note(self.t, 300, CRASH, 80)
            self.parts["drums"].note(self.t, 100, KICK, 90)
        self.t += length + TPQ

    def midi(self):
        tempo_us = int(60_000_000 / self.tempo)
        conductor = [(0, 0, b"\xff\x51\x03" + tempo_us.to_bytes(3, "big")),
                     (0, 0, b"\xff\x58\x04\x04\x02\x18\x08")]
        chunks = [events_chunk(conductor, self.t)]
        for tr in self.parts.values():
            apply_level(tr, self.level_db)
            # every track ends at the piece's end, so a player sees the whole length
            tr.end = self.t
            chunks.append(tr.chunk())
        head = b"MThd" + struct.pack(">IHHH", 6, 1, len(chunks), TPQ)
        return head + b"".join(chunks)

    def seconds(self):
        return self.t / TPQ * 60.0 / self.tempo


def apply_level(tr, db):
    """A level change in dB through the channel volume and, past its top, the velocities:
    General MIDI synthesisers attenuate both by 40 log10(127 / value) dB."""
    if not db:
        return
    status, cc, vol = tr.setup[0]
    want = vol * 10 ** (db / 40.0)
    new = max(1, min(127, int(round(want))))
    tr.setup[0] = (status, cc, new)
    rest = want / new
    if abs(rest - 1) < 0.01:
        return
    scaled = []
    for (t, order, msg) in tr.events:
        if msg[0] & 0xF0 == 0x90 and msg[2] > 0:
            msg = (msg[0], msg[1], max(1, min(127, int(round(msg[2] * rest)))))
        scaled.append((t, order, msg))
    tr.events = scaled


# --------------------------------------------------------------- the pieces
def op():
    """Title: bright and bouncy, C major."""
    p = Piece(132, level_db=-2.0, parts={
        "lead": Track(0, 73, 104, 64, 50, name="flute"),
        "bell": Track(1, 9, 70, 80, 60, name="glockenspiel"),
        "comp": Track(2, 4, 78, 50, 40, name="e.piano"),
        "bass": Track(3, 33, 100, 64, 20, name="bass"),
        "drums": Track(DRUM_CH, 0, 90, 64, 30, name="drums"),
    })
    A = [("C", "e5:1 g5:1 c6:2 b5:1 a5:1 g5:2"), ("Am", "a5:2 e5:2 c5:2 e5:2"),
         ("F", "f5:1 a5:1 c6:2 a5:1 f5:1 a5:2"), ("G", "g5:3 f5:1 e5:2 d5:2"),
         ("C", "e5:1 g5:1 c6:2 d6:1 c6:1 b5:2"), ("Am", "a5:2 c6:2 e6:3 d6:1"),
         ("Dm7 G7", "c6:2 a5:2 b5:2 d6:2"), ("C", "c6:6 r:2")]
    A2 = A[:6] + [("Dm7 G7", "f5:2 d5:2 g5:2 b5:2"), ("C", "c6:4 g5:2 c5:2")]
    B = [("F", "a5:3 g5:1 f5:2 a5:2"), ("G", "g5:3 f5:1 d5:4"), ("Em", "e5:2 g5:2 b5:2 g5:2"),
         ("Am", "a5:4 c6:4"), ("Dm7", "d6:3 c6:1 a5:2 f5:2"), ("G", "g5:2 b5:2 d6:2 b5:2"),
         ("C", "c6:2 e6:2 g6:2 e6:2"), ("G7", "d6:2 b5:2 g5:2 f5:2")]
    p.bars([("C", ""), ("G7", "")], drum="pop", bass="bounce")
    p.bars(A, bass="bounce")
    p.bars(A2, bass="bounce", double=("bell", 12, 64))
    p.bars(B, bass="rootfifth", chords="pulse")
    p.bars(A2, bass="bounce", double=("bell", 12, 70))
    p.ending("C", "c6")
    return p


def talk1():
    """Talk scenes: light and relaxed, F major."""
    p = Piece(104, {
        "lead": Track(0, 12, 127, 64, 40, name="marimba"),
        "comp": Track(1, 24, 110, 44, 40, name="guitar"),
        "bass": Track(2, 32, 120, 64, 20, name="bass"),
        "alt": Track(3, 71, 110, 80, 50, name="clarinet"),
        "drums": Track(DRUM_CH, 0, 100, 64, 30, name="percussion"),
    })
    A = [("F", "c5:2 f5:2 a5:3 g5:1"), ("Dm", "f5:2 d5:2 a4:4"), ("Gm7", "bb4:2 d5:2 f5:2 e5:1 d5:1"),
         ("C7", "c5:3 d5:1 e5:2 g5:2"), ("F", "a5:2 c6:2 a5:2 f5:2"), ("Dm", "g5:2 f5:2 d5:4"),
         ("Gm7 C7", "bb4:2 a4:2 g4:2 e5:2"), ("F", "f5:6 r:2")]
    B = [("Bb", "d5:2 f5:2 bb5:3 a5:1"), ("C", "g5:2 e5:2 c5:4"), ("Am", "c5:2 e5:2 a5:3 g5:1"),
         ("Dm", "f5:2 d5:2 a4:4"), ("Gm7", "bb4:2 d5:2 g5:2 f5:2"), ("C7", "e5:2 g5:2 bb5:2 g5:2"),
         ("F", "a5:4 f5:2 c5:2"), ("C7", "e5:2 g5:2 c6:4")]
    p.bars([("F", ""), ("C7", "")], drum="light", chords="arp", bass="half")
    p.bars(A, drum="light", chords="arp", bass="half")
    p.bars(B, drum="light", chords="arp", bass="rootfifth")
    p.bars(A, lead="alt", drum="light", chords="arp", bass="half", transpose=-12, lead_vel=84)
    p.bars(B, drum="light", chords="arp", bass="rootfifth")
    p.bars(A, drum="light", chords="arp", bass="half", double=("alt", -12, 70))
    p.ending("F", "f5")
    return p


def talk2():
    """Final scenes: heartfelt and a little grand, A minor."""
    p = Piece(92, {
        "lead": Track(0, 68, 100, 70, 60, name="oboe"),
        "strings": Track(1, 48, 84, 50, 70, name="strings"),
        "comp": Track(2, 46, 76, 64, 50, name="harp"),
        "bass": Track(3, 32, 92, 64, 30, name="bass"),
        "horn": Track(4, 57, 86, 80, 60, name="trombone"),
        "drums": Track(DRUM_CH, 48, 76, 64, 40, name="orchestra kit"),
    })
    A = [("Am", "e5:4 a5:2 b5:2"), ("F", "c6:3 b5:1 a5:4"), ("C", "g5:3 e5:1 c5:2 e5:2"), ("G", "d5:6 r:2"),
         ("Am", "e5:2 a5:2 c6:2 e6:2"), ("F", "d6:3 c6:1 a5:4"), ("G", "b5:2 g5:2 d6:2 b5:2"),
         ("E7", "g#5:6 r:2")]
    B = [("F", "a5:3 g5:1 f5:2 a5:2"), ("G", "b5:3 a5:1 g5:2 b5:2"), ("Em", "c6:2 b5:2 g5:2 e5:2"),
         ("Am", "a5:6 c6:2"), ("Dm", "d6:3 c6:1 a5:2 f5:2"), ("G", "g5:2 b5:2 d6:2 f6:2"),
         ("C", "e6:4 c6:4"), ("E7", "b5:4 g#5:4")]
    p.bars([("Am", ""), ("E7", "")], chords="arp", bass="half", drum="none")
    p.bars(A, chords="arp", bass="half", drum="none")
    p.bars(B, chords="arp", bass="rootfifth", drum="ride")
    p.bars(A, lead="horn", chords="arp", bass="half", drum="ride", transpose=-12, double=("strings", 0, 60))
    p.bars(B, chords="arp", bass="rootfifth", drum="pop", double=("strings", -12, 70))
    p.ending("A", "a5", bars=2)
    return p


def paz1():
    """Puzzle: a curious, ticking tune in D minor."""
    p = Piece(118, level_db=2.5, parts={
        "lead": Track(0, 11, 100, 64, 50, name="vibraphone"),
        "alt": Track(1, 71, 92, 74, 50, name="clarinet"),
        "comp": Track(2, 45, 84, 48, 40, name="pizzicato"),
        "bass": Track(3, 32, 96, 64, 20, name="bass"),
        "drums": Track(DRUM_CH, 0, 74, 64, 30, name="drums"),
    })
    A = [("Dm", "d5:1 f5:1 a5:2 f5:1 d5:1 a4:2"), ("Dm", "d5:1 e5:1 f5:2 e5:2 d5:2"),
         ("Bb", "d5:1 f5:1 bb5:2 a5:1 g5:1 f5:2"), ("C", "e5:1 g5:1 c6:2 bb5:1 a5:1 g5:2"),
         ("Dm", "a5:2 f5:1 a5:1 d6:2 a5:2"), ("Dm", "g5:1 f5:1 e5:1 d5:1 e5:2 f5:2"),
         ("Gm", "g5:2 bb5:2 d6:2 bb5:2"), ("A7", "a5:4 c#5:2 e5:2")]
    B = [("F", "c6:2 a5:2 f5:2 a5:2"), ("C", "g5:2 e5:2 c5:2 e5:2"), ("Bb", "f5:2 d5:2 bb4:2 d5:2"),
         ("A7", "e5:2 c#5:2 a4:2 c#5:2"), ("Dm", "d5:2 f5:2 a5:2 d6:2"), ("Gm", "d6:2 bb5:2 g5:2 bb5:2"),
         ("Bb", "a5:2 g5:2 f5:2 e5:2"), ("A7", "e5:4 a4:4")]
    p.bars([("Dm", ""), ("Dm", ""), ("Bb", ""), ("A7", "")], chords="ostinato", bass="half", drum="none")
    p.bars(A, chords="ostinato", bass="half", drum="light")
    p.bars(A, lead="alt", chords="ostinato", bass="half", drum="light", lead_vel=86)
    p.bars(B, chords="ostinato", bass="rootfifth", drum="pop")
    p.bars(A, chords="ostinato", bass="half", drum="light", double=("alt", -12, 66))
    p.bars(B, lead="alt", chords="ostinato", bass="rootfifth", drum="pop")
    p.bars(A, chords="ostinato", bass="half", drum="light")
    p.ending("Dm", "d5")
    return p


def paz2():
    """Last stage of a level: urgent and driving, E minor."""
    p = Piece(144, level_db=-1.0, parts={
        "lead": Track(0, 80, 88, 64, 40, name="square"),
        "alt": Track(1, 62, 92, 76, 50, name="synth brass"),
        "comp": Track(2, 48, 80, 44, 50, name="strings"),
        "bass": Track(3, 38, 100, 64, 10, name="synth bass"),
        "drums": Track(DRUM_CH, 0, 92, 64, 30, name="drums"),
    })
    A = [("Em", "e5:1 e5:1 g5:1 b5:1 e6:2 d6:1 b5:1"), ("C", "c6:2 b5:1 a5:1 g5:2 e5:2"),
         ("D", "f#5:1 a5:1 d6:2 c6:1 a5:1 f#5:2"), ("B7", "b5:3 a5:1 f#5:2 d#5:2"),
         ("Em", "e5:1 g5:1 b5:1 e6:1 g6:2 f#6:1 e6:1"), ("C", "e6:2 d6:1 c6:1 b5:2 g5:2"),
         ("Am", "a5:1 c6:1 e6:2 d6:1 c6:1 b5:1 a5:1"), ("B7", "b5:6 r:2")]
    B = [("C", "g5:2 e5:2 g5:2 c6:2"), ("D", "a5:2 f#5:2 a5:2 d6:2"), ("Bm", "b5:2 f#5:2 d5:2 f#5:2"),
         ("Em", "g5:2 e5:2 b4:4"), ("Am", "c6:2 a5:2 e5:2 a5:2"), ("D", "d6:2 a5:2 f#5:2 a5:2"),
         ("G", "g5:1 a5:1 b5:1 d6:1 g6:4"), ("B7", "f#6:2 d#6:2 b5:4")]
    p.bars([("Em", ""), ("B7", "")], chords="pulse", bass="eighths", drum="drive")
    p.bars(A, chords="pulse", bass="eighths", drum="drive")
    p.bars(A, lead="alt", chords="pulse", bass="eighths", drum="drive", transpose=-12)
    p.bars(B, chords="pad", bass="eighths", drum="drive")
    p.bars(A, chords="pulse", bass="eighths", drum="drive", double=("alt", -12, 80))
    p.bars(B, lead="alt", chords="pad", bass="eighths", drum="drive", transpose=-12)
    p.bars(A, chords="pulse", bass="eighths", drum="drive")
    p.bars(B, chords="pad", bass="eighths", drum="drive", double=("alt", -12, 80))
    p.bars(A, chords="pulse", bass="eighths", drum="drive", double=("alt", -12, 84))
    p.ending("Em", "e6")
    return p


def gameover():
    """Game over: a short, soft sigh that ends on a hopeful major chord."""
    p = Piece(72, level_db=7.0, parts={
        "lead": Track(0, 10, 100, 64, 70, name="music box"),
        "comp": Track(1, 48, 70, 50, 80, name="strings"),
        "bass": Track(2, 32, 80, 64, 40, name="bass"),
    })
    p.bars([("Cm", "g5:2 eb5:2 c5:2 g4:2"), ("Ab", "ab4:2 c5:2 eb5:3 d5:1"),
            ("Fm G7", "c5:2 ab4:2 b4:2 d5:2")], chords="pad", bass="half", drum=None)
    p.ending("C", "c5", bars=2)
    return p


def end():
    """Ending: warm and celebratory, G major; rendered to MP3."""
    p = Piece(112, {
        "lead": Track(0, 73, 100, 64, 60, name="flute"),
        "strings": Track(1, 48, 84, 44, 70, name="strings"),
        "comp": Track(2, 0, 80, 64, 50, name="piano"),
        "bass": Track(3, 32, 94, 64, 30, name="bass"),
        "bell": Track(4, 9, 66, 84, 60, name="glockenspiel"),
        "drums": Track(DRUM_CH, 0, 80, 64, 40, name="drums"),
    })
    A = [("G", "d5:2 g5:2 b5:3 a5:1"), ("D", "a5:2 f#5:2 d5:4"), ("Em", "e5:2 g5:2 b5:2 d6:2"),
         ("C", "c6:3 b5:1 a5:2 g5:2"), ("G", "b5:2 d6:2 g6:3 f#6:1"), ("D", "e6:2 d6:2 a5:4"),
         ("C", "c6:2 e6:2 d6:2 c6:2"), ("D", "b5:2 a5:2 d5:4")]
    B = [("C", "e5:2 g5:2 c6:3 b5:1"), ("D", "a5:2 f#5:2 d6:4"), ("Bm", "d6:2 b5:2 f#5:2 b5:2"),
         ("Em", "g5:6 b5:2"), ("Am", "c6:2 a5:2 e5:2 a5:2"), ("D", "d6:2 c6:2 a5:2 f#5:2"),
         ("G", "g5:2 b5:2 d6:2 g6:2"), ("G", "g6:6 r:2")]
    p.bars([("G", ""), ("D", "")], chords="arp", bass="half", drum="none")
    p.bars(A, chords="arp", bass="half", drum="ride")
    p.bars(B, chords="arp", bass="rootfifth", drum="ride", double=("bell", 12, 56))
    p.bars(A, lead="strings", chords="arp", bass="rootfifth", drum="pop", double=("lead", 12, 80))
    p.bars(B, chords="arp", bass="rootfifth", drum="pop", double=("strings", -12, 76))
    p.bars([("C", "e6:4 d6:2 c6:2"), ("D", "b5:4 a5:4")], chords="arp", bass="half", drum="ride")
    p.ending("G", "g5", bars=2)
    return p


PIECES = {"op": op, "talk1": talk1, "talk2": talk2, "paz1": paz1, "paz2": paz2, "gameover": gameover}

SOUNDFONT_CHOICES = ["/usr/share/sounds/sf2/FluidR3_GM.sf2", "/usr/share/sounds/sf2/TimGM6mb.sf2"]


def render_mp3(mid_path, mp3_path, tmp):
    """MIDI -> WAV with FluidSynth (fast render, fixed settings) -> trimmed and faded -> MP3."""
    sf2 = next(p for p in SOUNDFONT_CHOICES if os.path.exists(p))
    wav = os.path.join(tmp, "render.wav")
    subprocess.run(["fluidsynth", "-q", "-n", "-i", "-g", "0.6", "-r", "44100", "-R", "1", "-C", "0",
                    "-o", "synth.cpu-cores=1", "-F", wav, sf2, mid_path], check=True,
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    trimmed = os.path.join(tmp, "trimmed.wav")
    wav2 = os.path.join(tmp, "final.wav")
    # trim the silent tail, then a gentle fade at both ends and the peak at -8.5 dB, which
    # puts the piece near -18 LUFS beside the MIDI pieces (the game plays it at full level)
    subprocess.run(["sox", "-D", wav, trimmed, "reverse", "silence", "1", "0.05", "-70d", "reverse"],
                   check=True)
    subprocess.run(["sox", "-D", trimmed, wav2, "fade", "t", "0.01", "-0", "2.5", "gain", "-n", "-8.5"],
                   check=True)
    subprocess.run(["lame", "--quiet", "-t", "--noreplaygain", "-b", "128", "--cbr", "-m", "j",
                    wav2, mp3_path], check=True)
    return sf2


def make_all(folder, out):
    os.makedirs(folder, exist_ok=True)
    for name, fn in PIECES.items():
        piece = fn()
        path = os.path.join(folder, name + ".mid")
        with open(path, "wb") as f:
            f.write(piece.midi())
        print("  music/%s.mid %.1f s" % (name, piece.seconds()))
    piece = end()
    with tempfile.TemporaryDirectory() as tmp:
        mid = os.path.join(tmp, "end.mid")
        with open(mid, "wb") as f:
            f.write(piece.midi())
        if out:
            os.makedirs(out, exist_ok=True)
            shutil.copy(mid, os.path.join(out, "end.mid"))
        sf2 = render_mp3(mid, os.path.join(folder, "end.mp3"), tmp)
    print("  music/end.mp3 %.1f s of music, rendered with %s" % (piece.seconds(), os.path.basename(sf2)))
