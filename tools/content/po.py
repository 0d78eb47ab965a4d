"""A small reader of gettext PO catalogues: enough for the pictures' words.

It reads what msgfmt reads (contexts, continued strings, C escapes, plural forms,
flags) and leaves out what msgfmt leaves out of a compiled catalogue: obsolete
entries (#~), fuzzy ones and empty translations."""
import os
import re

ESCAPES = {"n": "\n", "t": "\t", "r": "\r", '"': '"', "\\": "\\", "a": "\a", "b": "\b", "f": "\f", "v": "\v"}


class PoError(Exception):
    pass


def unquote(s, where):
    s = s.strip()
    if len(s) < 2 or s[0] != '"' or s[-1] != '"':
        raise PoError("%s: expected a quoted string, found %r" % (where, s))
    out, i, body = [], 0, s[1:-1]
    while i < len(body):
        c = body[i]
        if c == "\\":
            i += 1
            if i >= len(body):
                raise PoError("%s: a string ends with a backslash" % where)
            e = body[i]
            if e in ESCAPES:
                out.append(ESCAPES[e])
            elif e in "01234567":
                m = re.match(r"[0-7]{1,3}", body[i:])
                out.append(chr(int(m.group(0), 8)))
                i += len(m.group(0)) - 1
            elif e == "x":
                m = re.match(r"[0-9A-Fa-f]+", body[i + 1:])
                if not m:
                    raise PoError("%s: \\x without digits" % where)
                out.append(chr(int(m.group(0), 16)))
                i += len(m.group(0))
            else:
                raise PoError("%s: unknown escape \\%s" % (where, e))
        elif c == '"':
            raise PoError("%s: an unescaped quote inside a string" % where)
        else:
            out.append(c)
        i += 1
    return "".join(out)


class Entry:
    def __init__(self):
        self.ctxt = None
        self.msgid = None
        self.plural = None
        self.msgstr = {}
        self.flags = set()
        self.comments = []
        self.line = 0

    @property
    def translation(self):
        """The text msgfmt would compile, or None (fuzzy, untranslated)."""
        if "fuzzy" in self.flags or self.msgid == "":
            return None
        t = self.msgstr.get(0, "")
        return t or None


def parse(text, name="<po>"):
    """The entries of a catalogue (the header is the entry with msgid "")."""
    entries, cur, field = [], None, None

    def finish():
        nonlocal cur, field
        if cur is not None:
            if cur.msgid is None:
                raise PoError("%s:%d: an entry without msgid" % (name, cur.line))
            entries.append(cur)
        cur, field = None, None

    pending_flags, pending_comments = set(), []
    for n, raw in enumerate(text.splitlines(), 1):
        line = raw.strip()
        where = "%s:%d" % (name, n)
        if not line:
            finish()
            continue
        if line.startswith("#~"):
            continue    # obsolete: not compiled
        if line.startswith("#"):
            if cur is not None and field is not None and cur.msgstr:
                finish()
            if line.startswith("#,"):
                pending_flags.update(f.strip() for f in line[2:].split(","))
            elif line.startswith("#."):
                pending_comments.append(line[2:].strip())
            continue
        m = re.match(r"(msgctxt|msgid_plural|msgid|msgstr(?:\[(\d+)\])?)\s+(.*)$", line)
        if m:
            key, idx, rest = m.group(1), m.group(2), m.group(3)
            if key in ("msgctxt", "msgid") and cur is not None and cur.msgstr:
                finish()    # a new entry without a blank line before it
            if cur is None:
                cur = Entry()
                cur.line = n
                cur.flags, cur.comments = pending_flags, pending_comments
                pending_flags, pending_comments = set(), []
            value = unquote(rest, where)
            if key == "msgctxt":
                cur.ctxt = value
                field = ("ctxt",)
            elif key == "msgid":
                cur.msgid = value
                field = ("msgid",)
            elif key == "msgid_plural":
                cur.plural = value
                field = ("plural",)
            else:
                i = int(idx) if idx is not None else 0
                cur.msgstr[i] = value
                field = ("msgstr", i)
            continue
        if line.startswith('"'):
            if cur is None or field is None:
                raise PoError("%s: a string outside an entry" % where)
            value = unquote(line, where)
            if field[0] == "ctxt":
                cur.ctxt += value
            elif field[0] == "msgid":
                cur.msgid += value
            elif field[0] == "plural":
                cur.plural += value
            else:
                cur.msgstr[field[1]] += value
            continue
        raise PoError("%s: cannot read %r" % (where, raw))
    finish()
    return entries


class Catalogue:
    def __init__(self, path):
        self.path = path
        self.lang = os.path.splitext(os.path.basename(path))[0]
        with open(path, encoding="utf-8") as f:
            self.entries = parse(f.read(), path)
        self.header = {}
        for e in self.entries:
            if e.msgid == "" and e.ctxt is None:
                for line in e.msgstr.get(0, "").splitlines():
                    k, _, v = line.partition(":")
                    if v:
                        self.header[k.strip()] = v.strip()
        self.by_key = {(e.ctxt, e.msgid): e for e in self.entries if e.msgid != ""}

    def get(self, ctxt, msgid):
        """The translation, or None where the catalogue leaves it out."""
        e = self.by_key.get((ctxt, msgid))
        return e.translation if e else None

    def contexts(self, prefix):
        return [e for e in self.entries if e.ctxt and e.ctxt.startswith(prefix)]


def catalogues(po_dir):
    """Every po/*.po, by its language code (the file name)."""
    out = []
    for f in sorted(os.listdir(po_dir)):
        if f.endswith(".po"):
            out.append(Catalogue(os.path.join(po_dir, f)))
    return out
