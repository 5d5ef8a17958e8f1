"""Our own tables in data/x12/hand/, written from the published X12 tables:
supply-chain segments, composites and the 850, 855, 856 and 999 tables,
element lengths of 004010 where the shared dictionary has those of 005010,
the base requirements and syntax rules of the segments that the guide maps
use, segment and set names, and code descriptions. Each entry names the
published table it was written from ("src"), which its records keep."""

import json
import os

from model import CompDef, ElemDef, Loop, Seg, SegDef, Table, fail

KINDS = ("elements", "segments", "composites", "sets", "codes")


def load(hand_dir):
    out = {}
    for k in KINDS:
        with open(os.path.join(hand_dir, k + ".json"), encoding="utf-8") as f:
            out[k] = json.load(f)
    return out


def for_release(entry, release):
    """An entry with optional per-release replacements under "releases"."""
    out = {k: v for k, v in entry.items() if k != "releases"}
    out.update(entry.get("releases", {}).get(release, {}))
    return out


def parse_layout(text):
    """'353 M, 92 M, C001 X' -> [('353', 'M'), ('92', 'M'), ('C001', 'X')]."""
    out = []
    for part in text.split(","):
        part = part.strip()
        if not part:
            continue
        ident, req = part.split()
        if req not in ("M", "O", "X"):
            fail("bad requirement in %r" % part)
        out.append((ident, req))
    return out


def parse_rows(lines, where, src):
    """A hand-written table: 'TAG REQ MAX' or 'TAG REQ MAX loop REPEAT' (a
    loop start), 'end' closing the innermost loop."""
    stack = [[]]
    loops = []
    for line in lines:
        tok = line.split()
        if tok == ["end"]:
            if not loops:
                fail("%s: end without loop" % where)
            loop = loops.pop()
            stack.pop()
            stack[-1].append(loop)
            continue
        if len(tok) == 3:
            stack[-1].append(Seg(tok[0], tok[1], tok[2], None, None, src))
        elif len(tok) == 5 and tok[3] == "loop":
            first = Seg(tok[0], "M", "1", None, None, src)
            loops.append(Loop(tok[0], tok[1], tok[4], [first], src))
            stack.append(loops[-1].children)
        else:
            fail("%s: bad row %r" % (where, line))
    if loops:
        fail("%s: loop not closed" % where)
    return stack[0]


def elements(hand, release):
    out = {}
    for ident, entry in hand["elements"]["elements"].items():
        e = for_release(entry, release)
        out[ident] = ElemDef(ident, e["name"], e["type"], e["min"], e["max"], e["src"])
    return out


def segments(hand, release):
    out = {}
    for tag, entry in hand["segments"]["segments"].items():
        e = for_release(entry, release)
        if e.get("omit"):
            continue
        out[tag] = SegDef(tag, e["name"], parse_layout(e["elements"]), e.get("syntax", "").split(), e["src"])
    return out


def composites(hand, release):
    out = {}
    for ident, entry in hand["composites"]["composites"].items():
        e = for_release(entry, release)
        out[ident] = CompDef(ident, e["name"], parse_layout(e["elements"]), e["src"])
    return out


def tables(hand, release):
    out = []
    for number, entry in hand["sets"]["sets"].items():
        e = for_release(entry, release)
        if e.get("omit"):
            continue
        out.append(Table(number, hand["sets"]["names"].get(number, ""), parse_rows(e["rows"], number, e["src"]),
                         e["src"], positions=False))
    return out
