#!/usr/bin/env python3
"""Checks the code page 932 tools against GCC and glibc. The literal converter: every source
of the engine, the game and the program is compiled to assembly twice with GCC, once as
written with -fexec-charset=CP932 and once converted by cp932.py without it; the two must be
the same, byte for byte. The table: every one- and two-byte code must convert to the same
character by it as by glibc's iconv CP932, and the codes iconv refuses must be absent.
  check.py SOURCE_DIR COMPILE_COMMANDS_JSON
"""
import concurrent.futures, json, os, re, shlex, subprocess, sys, tempfile

root, commands = sys.argv[1], sys.argv[2]
tool = os.path.join(root, "tools", "cp932", "cp932.py")
entries = [e for e in json.load(open(commands))
           if re.match(re.escape(root) + r"/(engine|game|program)/.*\.cpp$", e["file"])]
if not entries:
    sys.exit("check: no engine, game or program sources in " + commands)


def assembly(args, source, directory):
    """The command's assembly of `source`, without what names the file it came from."""
    out = subprocess.run(args + ["-S", "-o", "-", source], cwd=directory, capture_output=True, text=True)
    if out.returncode != 0:
        raise RuntimeError(out.stderr)
    return "\n".join(l for l in out.stdout.splitlines() if not l.lstrip().startswith((".file", ".ident")))


def check(entry, scratch):
    args = shlex.split(entry["command"]) if "command" in entry else entry["arguments"]
    # The compile step alone, quick and without the sanitizers: the literals are what differ.
    keep, skip = [], False
    for a in args:
        if skip:
            skip = False
            continue
        if a in ("-o", "-c", "-MF", "-MT", "-MQ"):
            skip = a != "-c"
            continue
        if a == entry["file"] or a.startswith(("-fsanitize", "-O", "-M", "-g")):
            continue
        keep.append(a)
    keep.append("-O0")
    gcc = assembly(keep, entry["file"], entry["directory"])
    copy = os.path.join(scratch, os.path.relpath(entry["file"], root))
    os.makedirs(os.path.dirname(copy), exist_ok=True)
    subprocess.run([sys.executable, tool, "literals", entry["file"], copy], check=True)
    # The converted headers first, as the clang build has them.
    plain = [a for a in keep if not a.startswith(("-fexec-charset", "-finput-charset"))]
    plain[1:1] = ["-I" + os.path.join(scratch, d) for d in ("engine", "engine/include", "game")]
    converted = assembly(plain, copy, entry["directory"])
    return entry["file"], gcc == converted


with tempfile.TemporaryDirectory() as scratch:
    for top in ("engine", "game"):
        for folder, _, files in os.walk(os.path.join(root, top)):
            for f in files:
                if f.endswith(".h"):
                    source = os.path.join(folder, f)
                    copy = os.path.join(scratch, os.path.relpath(source, root))
                    os.makedirs(os.path.dirname(copy), exist_ok=True)
                    subprocess.run([sys.executable, tool, "literals", source, copy], check=True)
    jobs = min(6, os.cpu_count() or 1)
    with concurrent.futures.ThreadPoolExecutor(jobs) as pool:
        results = list(pool.map(lambda e: check(e, scratch), entries))

def table_differences():
    import ctypes
    libc = ctypes.CDLL(None)
    libc.iconv_open.restype = ctypes.c_void_p
    libc.iconv_open.argtypes = [ctypes.c_char_p, ctypes.c_char_p]
    P = ctypes.POINTER(ctypes.c_char_p)
    S = ctypes.POINTER(ctypes.c_size_t)
    libc.iconv.argtypes = [ctypes.c_void_p, P, S, P, S]
    cd = libc.iconv_open(b"UTF-32LE", b"CP932")

    def iconv(raw):
        libc.iconv(cd, None, None, None, None)
        inb, outb = ctypes.create_string_buffer(raw, len(raw)), ctypes.create_string_buffer(16)
        ip, op = ctypes.c_char_p(ctypes.addressof(inb)), ctypes.c_char_p(ctypes.addressof(outb))
        il, ol = ctypes.c_size_t(len(raw)), ctypes.c_size_t(16)
        r = libc.iconv(cd, ctypes.byref(ip), ctypes.byref(il), ctypes.byref(op), ctypes.byref(ol))
        if r == ctypes.c_size_t(-1).value or il.value:
            return None
        text = outb.raw[:16 - ol.value].decode("utf-32-le")
        return ord(text) if len(text) == 1 else None

    with tempfile.TemporaryDirectory() as scratch:
        out = os.path.join(scratch, "table.cpp")
        subprocess.run([sys.executable, tool, "table", out], check=True)
        table = {int(a, 16): int(b, 16) for a, b in re.findall(r"\{0x([0-9A-F]+),0x([0-9A-F]+)\}", open(out).read())}
    codes = list(range(0x100)) + [l << 8 | t for l in range(0x81, 0x100) for t in range(0x40, 0x100)]
    return [c for c in codes if table.get(c) != iconv(bytes([c]) if c < 0x100 else bytes([c >> 8, c & 0xFF]))]


bad = [f for f, same in results if not same]
for f in bad:
    print("check: the converted literals of", os.path.relpath(f, root), "differ from GCC's")
print(f"check: {len(results) - len(bad)} of {len(results)} sources compile to the same bytes")
wrong = table_differences()
if wrong:
    print("check: the table and iconv disagree on", ", ".join("0x%X" % c for c in wrong[:20]))
    sys.exit(1)
print("check: the table converts every code as iconv does")
sys.exit(1 if bad else 0)
