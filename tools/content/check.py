#!/usr/bin/python3
"""Checks content/: every file the game names exists, decodes with
independent tools (Pillow, sox, a MIDI chunk walk and FluidSynth) and has the
size its screen needs. With --rebuild it also regenerates everything into a
temporary folder and compares the bytes.

Usage: /usr/bin/python3 tools/content/check.py [--rebuild]"""
import argparse
import filecmp
import os
import struct
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
sys.path.insert(0, HERE)

from PIL import Image  # noqa: E402

from make_content import CATALOGUE  # noqa: E402

# sizes the screens rely on; anything else is checked for being small
SIZES = {
    "title": (440, 200), "menu1": (180, 50), "menu2": (180, 50), "menu4": (180, 50),
    "dif1": (380, 100), "dif2": (200, 200), "dif3": (200, 200), "dif4": (200, 200),
    "dif5": (150, 60), "dif6": (150, 60), "dif7": (150, 60), "karsor": (50, 50),
    "black": (100, 100), "white": (100, 100), "kur": (100, 100), "sir": (100, 100), "hai": (100, 100),
    "syuu": (50, 50), "time": (30, 30), "go": (440, 200), "win": (600, 200), "lose": (600, 200),
    "yes": (150, 60), "no": (150, 60), "ti": (200, 60), "com": (200, 60), "save1": (200, 60),
    "gameo": (600, 96), "endi1": (160, 90), "endi2": (320, 370), "staf": (220, 2660), "fire": (64, 64),
    "delate": (300, 75), "nodata": (200, 60), "stage": (150, 60), "talk1": (600, 75), "talk2": (600, 75),
    "talk3": (600, 75), "talk4": (600, 75), "save": (340, 100), "load": (340, 100), "bac": (200, 50),
    "hint": (600, 200), "hint2": (180, 46),
}
BACKGROUNDS = ["titlebac", "difbac", "syokyuubac", "tyuukyuubac", "joukyuubac", "gameobac", "endibac", "savebac"]
CHARACTERS = ["roboa", "robob", "roboc", "robod", "roboe", "enga", "engb", "engc", "jka", "jkb", "jkc", "jkd",
              "jke", "tiwa"]
NEVER_DRAWN = ["engineer", "gosuko", "gunnota", "hacker", "JK", "pilot", "robo", "tiwawa", "utyuhikousi",
               "confbac", "delate2", "road2"]
SOUNDS = ["kettei", "can", "clk", "start", "dame", "seikai", "sfx", "down", "change", "fire"]
MIDIS = ["op", "talk1", "talk2", "paz1", "paz2", "gameover"]


def check_pictures(content, errors):
    dat = os.path.join(content, "dat")
    for name in dict.fromkeys(CATALOGUE):
        path = os.path.join(dat, name + ".dat")
        if not os.path.exists(path):
            errors.append("missing " + path)
            continue
        with open(path, "rb") as f:
            head = f.read(8)
        if head != b"\x89PNG\r\n\x1a\n":
            errors.append(name + ": not PNG data")
        im = Image.open(path)
        im.load()
        if name in BACKGROUNDS:
            want, mode = (640, 480), "RGB"
        elif name in CHARACTERS:
            want, mode = (100, 250), "RGBA"
        elif name in SIZES:
            want, mode = SIZES[name], "RGBA"
        elif name in [str(n) for n in range(2, 9)]:
            want, mode = (60, 60), "RGBA"
        elif name in NEVER_DRAWN:
            want, mode = None, None
            if im.width * im.height > 100 * 100:
                errors.append(name + ": never drawn, should stay small")
        else:
            errors.append(name + ": no expectation")
            continue
        if want and im.size != want:
            errors.append("%s: %dx%d, wanted %dx%d" % (name, im.width, im.height, want[0], want[1]))
        if mode and im.mode != mode:
            errors.append("%s: mode %s, wanted %s" % (name, im.mode, mode))
    # the two board colours must read as black and white
    kur = Image.open(os.path.join(dat, "kur.dat")).convert("L").resize((1, 1), Image.BOX).getpixel((0, 0))
    sir = Image.open(os.path.join(dat, "sir.dat")).convert("L").resize((1, 1), Image.BOX).getpixel((0, 0))
    if not (kur < 80 and sir > 200):
        errors.append("tile brightness: kur %d, sir %d" % (kur, sir))


def check_languages(content, errors):
    """Each language's picture stands in for a Japanese one: same name, size and mode; each
    language folder is drawn from a catalogue po/LANG.po; English, the fallback of every
    other edition, has every picture that carries words."""
    from make_content import language_folders, picture_words
    langs = language_folders(content)
    if "en" not in langs:
        errors.append("missing " + os.path.join(content, "en", "dat"))
    for lang in langs:
        folder = os.path.join(content, lang, "dat")
        if not os.path.exists(os.path.join(ROOT, "po", lang + ".po")):
            errors.append("%s/dat: no catalogue po/%s.po" % (lang, lang))
        names = sorted(os.listdir(folder))
        for f in names:
            original = os.path.join(content, "dat", f)
            if not f.endswith(".dat") or not os.path.exists(original):
                errors.append("%s/dat/%s: no Japanese original" % (lang, f))
                continue
            if f[:-4] not in picture_words():
                errors.append("%s/dat/%s: a picture without words needs no twin" % (lang, f))
            a, b = Image.open(original), Image.open(os.path.join(folder, f))
            b.load()
            if (a.size, a.mode) != (b.size, b.mode):
                errors.append("%s/dat/%s: %dx%d %s, its original %dx%d %s"
                              % ((lang, f) + b.size + (b.mode,) + a.size + (a.mode,)))
        if lang == "en":
            for n in sorted(set(picture_words()) - {f[:-4] for f in names}):
                errors.append("en/dat/%s.dat missing: English is every edition's fallback" % n)


def language_sizes(content):
    from make_content import language_folders
    out = {}
    for lang in language_folders(content):
        folder = os.path.join(content, lang, "dat")
        out[lang] = sum(os.path.getsize(os.path.join(folder, f)) for f in os.listdir(folder))
    return out


def sox_stat(path):
    r = subprocess.run(["sox", path, "-n", "stat"], capture_output=True, text=True)
    if r.returncode:
        return None
    out = {}
    for line in r.stderr.splitlines():
        if ":" in line:
            k, v = line.split(":", 1)
            try:
                out[k.strip()] = float(v.split()[0])
            except ValueError:
                pass
    return out


def soxi(path, flag):
    return subprocess.run(["soxi", flag, path], capture_output=True, text=True).stdout.strip()


def check_mp3(path, errors, min_len, max_len):
    if not os.path.exists(path):
        errors.append("missing " + path)
        return
    with open(path, "rb") as f:
        head = f.read(3)
    if head == b"ID3" or head[:1] != b"\xff":
        errors.append(path + ": should start with an MPEG frame")
    st = sox_stat(path)
    if st is None:
        errors.append(path + ": sox cannot decode it")
        return
    if soxi(path, "-r") != "44100":
        errors.append(path + ": not 44.1 kHz")
    ln = st["Length (seconds)"]
    if not (min_len <= ln <= max_len):
        errors.append("%s: %.2f s long" % (path, ln))
    if max(st["Maximum amplitude"], -st["Minimum amplitude"]) > 0.99:
        errors.append(path + ": clips")
    if abs(st["Mean    amplitude"]) > 0.01:
        errors.append(path + ": DC offset")
    # no click at either end: the first and last milliseconds are quiet
    for trim in (["trim", "0", "0.001"], ["reverse", "trim", "0", "0.001"]):
        r = subprocess.run(["sox", path, "-n"] + trim + ["stat"], capture_output=True, text=True)
        for line in r.stderr.splitlines():
            if line.startswith("Maximum amplitude"):
                if float(line.split(":")[1]) > 0.05:
                    errors.append(path + ": loud at an end " + " ".join(trim))


def check_midi(path, errors):
    if not os.path.exists(path):
        errors.append("missing " + path)
        return
    data = open(path, "rb").read()
    if data[:4] != b"MThd":
        errors.append(path + ": no MThd")
        return
    ln, fmt, ntrk, div = struct.unpack(">IHHH", data[4:14])
    pos, tracks = 8 + ln, 0
    while pos < len(data):
        tag, size = data[pos:pos + 4], struct.unpack(">I", data[pos + 4:pos + 8])[0]
        if tag != b"MTrk":
            errors.append(path + ": bad chunk")
            return
        if not data[pos + 8:pos + 8 + size].endswith(b"\xff\x2f\x00"):
            errors.append(path + ": track without end")
        pos += 8 + size
        tracks += 1
    if tracks != ntrk or pos != len(data):
        errors.append(path + ": track count or size mismatch")
    with tempfile.TemporaryDirectory() as tmp:
        wav = os.path.join(tmp, "x.wav")
        sf2 = "/usr/share/sounds/sf2/TimGM6mb.sf2"
        subprocess.run(["fluidsynth", "-q", "-n", "-i", "-F", wav, sf2, path], capture_output=True)
        st = sox_stat(wav) if os.path.exists(wav) else None
        if not st or st["Length (seconds)"] < 10 or st["RMS     amplitude"] < 0.01:
            errors.append(path + ": renders to nothing")


def check_all(content):
    errors = []
    check_pictures(content, errors)
    check_languages(content, errors)
    for s in SOUNDS:
        check_mp3(os.path.join(content, "SE", s + ".mp3"), errors, 0.03, 2.5)
    for m in MIDIS:
        check_midi(os.path.join(content, "music", m + ".mid"), errors)
    check_mp3(os.path.join(content, "music", "end.mp3"), errors, 60, 90)
    total = sum(os.path.getsize(os.path.join(d, f)) for d, _, fs in os.walk(content) for f in fs
                if d.split(os.sep)[-1] in ("dat", "SE", "music"))
    if total > 20 * 1024 * 1024:
        errors.append("content is %d bytes" % total)
    return errors, total


def differing(a, b, tolerance=24):
    """Pixels of two same-sized RGBA pictures where a channel differs by more than tolerance."""
    from PIL import ImageChops
    d = ImageChops.difference(a.convert("RGBA"), b.convert("RGBA"))
    worst = ImageChops.lighter(ImageChops.lighter(d.getchannel(0), d.getchannel(1)),
                               ImageChops.lighter(d.getchannel(2), d.getchannel(3)))
    return worst.point(lambda v: 255 if v > tolerance else 0).histogram()[255]


def check_catalogues(content, errors):
    """The committed pictures of every language are what its catalogue draws now: each
    picture whose lines are all translated is there and shows them (drawn again in memory
    and compared pixel by pixel, with room for another FreeType's edges but not for a
    changed word), and no picture is left whose lines are not. Catches a catalogue edited
    without running the generator."""
    import po
    from make_content import language_folders
    cats = po.catalogues(os.path.join(ROOT, "po"))
    for lang in language_folders(content):
        if lang not in {c.lang for c in cats}:
            errors.append("%s/dat: no catalogue po/%s.po" % (lang, lang))
    # one catalogue a process: the drawing is the slow part
    from concurrent.futures import ProcessPoolExecutor
    with ProcessPoolExecutor(max_workers=min(4, os.cpu_count() or 1)) as pool:
        for found in pool.map(check_catalogue, [content] * len(cats), [c.path for c in cats]):
            errors.extend(found)


def check_catalogue(content, path):
    """The faults of one catalogue's pictures (see check_catalogues)."""
    import po
    from make_content import MissingGlyphs, translated_pictures
    cat = po.Catalogue(path)
    errors = []
    folder = os.path.join(content, cat.lang, "dat")
    try:
        _, pictures = translated_pictures(cat)
    except SystemExit as e:
        return [str(e)]
    have = {f[:-4] for f in os.listdir(folder) if f.endswith(".dat")} if os.path.isdir(folder) else set()
    for n in sorted(have - set(pictures)):
        errors.append("%s/dat/%s.dat: po/%s.po no longer translates all its lines" % (cat.lang, n, cat.lang))
    for n in sorted(set(pictures) - have):
        errors.append("%s/dat/%s.dat missing: po/%s.po translates it (run the generator)" % (cat.lang, n, cat.lang))
    for n in sorted(set(pictures) & have):
        words, build = pictures[n]
        try:
            want = build(words)
        except MissingGlyphs as e:
            errors.append("%s: picture %s: %s" % (cat.path, n, e))
            continue
        got = Image.open(os.path.join(folder, n + ".dat"))
        got.load()
        if got.size != want.size:
            errors.append("%s/dat/%s.dat: %dx%d, drawn %dx%d" % ((cat.lang, n) + got.size + want.size))
            continue
        bad = differing(got, want)
        if bad * 2000 > got.width * got.height:
            errors.append("%s/dat/%s.dat: %d pixels differ from what po/%s.po draws (run the generator)"
                          % (cat.lang, n, bad, cat.lang))
    return errors


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--rebuild", action="store_true", help="regenerate into a temporary folder and compare")
    ap.add_argument("--catalogues", action="store_true",
                    help="only check that every language's pictures show its catalogue's words")
    ap.add_argument("--content", default=os.path.join(ROOT, "content"))
    a = ap.parse_args()
    if a.catalogues:
        errors = []
        check_catalogues(a.content, errors)
        for e in errors:
            print("FAIL " + e)
        print("pictures of %d catalogues: %s" % (len(os.listdir(os.path.join(ROOT, "po"))),
                                                "ok" if not errors else "%d problems" % len(errors)))
        return 1 if errors else 0
    errors, total = check_all(a.content)
    if a.rebuild:
        with tempfile.TemporaryDirectory() as tmp:
            subprocess.run([sys.executable, os.path.join(HERE, "make_content.py"), "--content", tmp,
                            "--out", os.path.join(tmp, "out")], check=True, stdout=subprocess.DEVNULL)
            from make_content import language_folders
            langs = sorted(set(language_folders(a.content)) | set(language_folders(tmp)))
            for sub in ["dat"] + [os.path.join(lang, "dat") for lang in langs] + ["SE", "music"]:
                os.makedirs(os.path.join(tmp, sub), exist_ok=True)
                if not os.path.isdir(os.path.join(a.content, sub)):
                    errors.append("not reproduced: %s is not in content/" % sub)
                    continue
                cmp = filecmp.dircmp(os.path.join(a.content, sub), os.path.join(tmp, sub))
                names = set(cmp.left_list) | set(cmp.right_list)
                _, mismatch, err = filecmp.cmpfiles(os.path.join(a.content, sub), os.path.join(tmp, sub),
                                                    sorted(names), shallow=False)
                for n in mismatch + err:
                    errors.append("not reproduced: %s/%s" % (sub, n))
    for e in errors:
        print("FAIL " + e)
    print("pictures per language: " + ", ".join("%s %d KB" % (lang, n // 1024)
                                                 for lang, n in sorted(language_sizes(a.content).items())))
    print("content: %.2f MB, %s" % (total / 1048576.0, "ok" if not errors else "%d problems" % len(errors)))
    return 1 if errors else 0


if __name__ == "__main__":
    sys.exit(main())
