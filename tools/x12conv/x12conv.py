#!/usr/bin/env python3
"""Writes the JSON sources of the X12 standards databases.

    tools/x12conv/x12conv.py SOURCES [OUT]

SOURCES is the folder of the shared public X12 data (pyx12/, staedi/); OUT
defaults to data/x12 of this checkout. For each release (4010, 5010) the
converter writes one JSON object per bucket, OUT/<release>/<BUCKET>.json,
whose members are the store keys and whose values are the records the
validation reads. The build turns those files into x12_<release>.jdb with
jdbtool; run this converter by hand after changing a source and commit its
output, so that a fresh checkout builds without the shared data.

What goes in:
- the health-care sets of the pyx12 maps (270 ... 837). The maps describe
  implementation guides: one set may come as several guides (837
  professional, institutional, dental), and one base loop as several guide
  loops (2010AA, 2010AB, ... are all the NM1 loop under HL). The converter
  merges them back into one table per set: guide loops that start with the
  same segment at the same position become one loop, a segment is mandatory
  when every guide variant requires it, maximum use and loop repeat are the
  largest the variants allow together. The guides' code subsets are left out
  (they would reject ordinary codes of other sets);
- from the staedi schemas, which follow the base standard: the 997 and 810
  tables, and the 997 and 999 segments with their code lists;
- the element dictionary of pyx12 (dataele.xml);
- our own tables in OUT/hand/: supply-chain segments, composites and the
  850, 855 and 856 tables the shared data lacks, the 999 table with its
  published loop repeats, the element requirements of
  the guide segments (the guides only say what one guide uses) and the
  base segments' syntax rules that a release's guides leave out, segment
  names and code descriptions. Every record made from them carries the
  public source it was written from in the member "Source", which the
  validation does not read.
"""

import collections
import json
import os
import re
import sys
import xml.etree.ElementTree as ET

RELEASES = ("4010", "5010")

# Guide maps per release and transaction set. Several maps of one set are
# merged; the 830 and 841 maps are left out (their segments are cut short).
GUIDES = {
    "4010": {
        "270": ["270.4010.X092.A1.xml"],
        "271": ["271.4010.X092.A1.xml"],
        "276": ["276.4010.X093.A1.xml"],
        "277": ["277.4010.X093.A1.xml", "277U.4010.X070.xml"],
        "278": ["278.4010.X094.A1.xml", "278.4010.X094.27.A1.xml"],
        "820": ["820.4010.X061.A1.xml"],
        "834": ["834.4010.X095.A1.xml"],
        "835": ["835.4010.X091.A1.xml"],
        "837": ["837.4010.X098.A1.xml", "837.4010.X096.A1.xml", "837.4010.X097.A1.xml"],
    },
    "5010": {
        "277": ["277.5010.X214.xml", "277.5010.X212.xml"],
        "820": ["820.5010.X218.xml"],
        "834": ["834.5010.X220.A1.xml"],
        "835": ["835.5010.X221.A1.xml"],
        "837": ["837.5010.X222.A1.xml", "837Q3.I.5010.X223.A1.xml"],
    },
}

# Base-standard tables from the staedi schemas. The 810 schema is of 004010
# and gives no element numbers: its table serves both releases, with the
# segments we define ourselves; its other rows are left out.
STAEDI_SETS = {
    "4010": {"997": "EDISchema997.xml", "810": "EDISchema810.xml"},
    "5010": {"997": "EDISchema997.xml", "999": "EDISchema999.xml", "810": "EDISchema810.xml"},
}

ENVELOPE = {"ISA", "IEA", "GS", "GE", "TA1"}
UNBOUNDED = ">1"


def fail(msg):
    sys.exit("x12conv: " + msg)


def warn(msg):
    print("x12conv: warning: " + msg, file=sys.stderr)


# ---------------------------------------------------------------- reading


def field(node, name):
    """A pyx12 map value: an attribute (v2 maps) or a child element (v1)."""
    v = node.get(name)
    if v is None:
        c = node.find(name)
        v = c.text if c is not None else None
    return v.strip() if v is not None else None


def max_text(v):
    """Normalises a maximum: a whole number as text or ">1"."""
    if v is None or v == "":
        return UNBOUNDED
    v = v.strip()
    if ">" in v:
        return UNBOUNDED
    return str(int(v))


def max_add(a, b):
    if a == UNBOUNDED or b == UNBOUNDED:
        return UNBOUNDED
    return str(int(a) + int(b))


def max_of(a, b):
    if a == UNBOUNDED or b == UNBOUNDED:
        return UNBOUNDED
    return str(max(int(a), int(b)))


class GSeg:
    """One segment entry of a guide map."""

    def __init__(self, node, table):
        self.tag = node.get("xid")
        self.usage = field(node, "usage")
        self.max_use = max_text(field(node, "max_use"))
        self.pos = int(field(node, "pos"))
        self.table = table
        self.elems = []  # (seq, data_ele, usage, [component data_ele], composite?)
        self.syntax = []
        for c in node:
            if c.tag == "syntax":
                self.syntax.append(c.text.strip())
            elif c.tag in ("element", "composite"):
                subs = [field(s, "data_ele") for s in c if s.tag == "element"]
                self.elems.append((int(field(c, "seq")), field(c, "data_ele"), field(c, "usage"), subs,
                                   c.tag == "composite"))

    @property
    def key(self):
        return (self.table, self.pos, self.tag)


class GLoop:
    """One loop of a guide map."""

    def __init__(self, node, table, children):
        self.xid = node.get("xid")
        self.usage = field(node, "usage")
        self.repeat = max_text(field(node, "repeat"))
        self.table = table
        self.children = children

    @property
    def first(self):
        return self.children[0]

    @property
    def key(self):
        return self.first.key


def read_guide(path):
    """The contents of the map's ST loop: its children with wrappers
    (table 1, 2, 3) resolved, ST and SE included."""
    root = ET.parse(path).getroot()
    st_loop = None
    for loop in root.iter("loop"):
        if loop.get("xid") == "ST_LOOP":
            st_loop = loop
            break
    if st_loop is None:
        fail(path + ": no ST_LOOP")

    def children(node, table):
        out = []
        for c in node:
            if c.tag == "segment":
                out.append(GSeg(c, table))
            elif c.tag == "loop" and c.get("type") == "wrapper":
                out.extend(children(c, table))  # an area of the table
            elif c.tag == "loop":
                kids = children(c, table)
                if not kids:
                    continue
                # A loop that only brackets LS ... LE (bounded loop) is no loop
                # of the base table: its segments belong to the enclosing loop.
                if isinstance(kids[0], GSeg) and kids[0].tag == "LS":
                    out.extend(kids)
                    continue
                if not isinstance(kids[0], GSeg):
                    fail("%s: loop %s does not start with a segment" % (path, c.get("xid")))
                out.append(GLoop(c, table, kids))
        return out

    out = []
    for c in st_loop:
        if c.tag == "segment":
            out.append(envelope_seg(c))
        elif c.tag == "loop" and c.get("type") == "wrapper":
            # Heading, detail (in one or more areas) and summary.
            table = {"HEADER": 1, "FOOTER": 3}.get(c.get("xid"), 2)
            out.extend(children(c, table))
        elif c.tag == "loop":
            fail(path + ": loop outside a table")
    if not any(isinstance(it, GSeg) and it.tag == "SE" for it in out):
        # One map closes its ST loop before the trailer.
        for seg in root.iter("segment"):
            if seg.get("xid") == "SE":
                out.append(envelope_seg(seg))
                break
    return out


def envelope_seg(node):
    """ST or SE: first and last whatever position a guide gives them."""
    seg = GSeg(node, 0 if node.get("xid") == "ST" else 9)
    seg.pos = 0
    return seg


def hoist(items):
    """A guide nests the later levels of a hierarchy (2000B inside 2000A); in
    the base table they are repeats of one loop. Lifts every loop that starts
    like one of its ancestors next to that ancestor."""
    out = []
    for it in items:
        if isinstance(it, GLoop):
            lifted = []

            def extract(loop, key):
                kept = []
                for c in loop.children:
                    if isinstance(c, GLoop) and c.key == key:
                        lifted.append(c)
                        extract(c, key)
                    else:
                        if isinstance(c, GLoop):
                            extract(c, key)
                        kept.append(c)
                loop.children = kept

            extract(it, it.key)
            for loop in [it] + lifted:
                loop.children = hoist(loop.children)
            out.append(it)
            out.extend(lifted)
        else:
            out.append(it)
    return out


class Row:
    """One segment row of a set table."""

    def __init__(self, tag, req, max_use, level, loop_start=0, loop_rpt="", notes=""):
        self.tag = tag
        self.req = req
        self.max_use = max_use
        self.level = level
        self.loop_start = loop_start
        self.loop_rpt = loop_rpt
        self.notes = notes
        self.loop_id = 0


def merge(alternatives, level, rows):
    """Appends the base-table rows of one loop body (or the set body) given
    as the child lists of its guide variants."""
    groups = collections.OrderedDict()
    for i, items in enumerate(alternatives):
        for it in items:
            groups.setdefault(it.key, [[] for _ in alternatives])[i].append(it)
    keys = sorted(groups, key=lambda k: (k[0], k[1]))
    for key in keys:
        per_alt = groups[key]
        members = [m for alt in per_alt for m in alt]
        mandatory = all(any(m.usage == "R" for m in alt) for alt in per_alt)
        req = "M" if mandatory else "O"
        if isinstance(members[0], GSeg):
            if any(isinstance(m, GLoop) for m in members):
                fail("segment and loop at one position: %s" % (key,))
            most = "0"
            for alt in per_alt:
                total = "0"
                for m in alt:
                    total = max_add(total, m.max_use)
                most = max_of(most, total)
            rows.append(Row(key[2], req, most, level))
        else:
            most = "0"
            for alt in per_alt:
                total = "0"
                for m in alt:
                    total = max_add(total, m.repeat)
                most = max_of(most, total)
            ids = []
            for m in members:
                if m.xid not in ids:
                    ids.append(m.xid)
            start = Row(key[2], req, "1", level + 1, 1, most, "guide loops " + " ".join(ids))
            rows.append(start)
            body = [m.children[1:] for m in members]
            merge(body, level + 1, rows)


def guide_table(paths):
    alternatives = []
    for p in paths:
        items = read_guide(p)
        alternatives.append(hoist(items))
    rows = []
    merge(alternatives, 0, rows)
    # Two guides may put one segment of a loop at neighbouring positions;
    # the base table has it once.
    out = []
    for r in rows:
        p = out[-1] if out else None
        if p and p.tag == r.tag and p.level == r.level and not p.loop_start and not r.loop_start:
            p.max_use = max_add(p.max_use, r.max_use)
            p.req = "M" if "M" in (p.req, r.req) else "O"
            continue
        out.append(r)
    rows = out
    if not rows or rows[0].tag != "ST" or rows[-1].tag != "SE":
        fail("%s: ST and SE do not frame the set" % paths)
    return rows


# ---------------------------------------------------------------- staedi

def staedi_schema(path):
    """Table rows, element types, composites and segments of a staedi
    schema."""
    root = ET.parse(path).getroot()
    # The schemas come in two versions of one namespace; names are what count.
    for n in root.iter():
        n.tag = n.tag.rsplit("}", 1)[-1]
    types = {}
    for e in root.findall("elementType"):
        num = e.get("code")
        if num is None:
            m = re.fullmatch(r"DE0*(\d+)", e.get("name"))
            num = m.group(1) if m else None
        codes = [v.text.strip() for v in e.iter("value")]
        types[e.get("name")] = {"num": num, "base": e.get("base"), "min": e.get("minLength"),
                                "max": e.get("maxLength"), "codes": codes}

    def most(node):
        # The schemas write an unbounded maximum as 99999.
        v = node.get("maxOccurs") or "1"
        return UNBOUNDED if v == "99999" else max_text(v)

    def seq(node):
        out = []
        for c in node.find("sequence"):
            out.append((c.get("type"), c.tag == "composite", c.get("minOccurs") == "1"))
        return out

    composites = {c.get("name"): seq(c) for c in root.findall("compositeType")}
    segments = {s.get("name"): seq(s) for s in root.findall("segmentType")}

    rows = [Row("ST", "M", "1", 0)]

    def table(node, level):
        for c in node.find("sequence"):
            if c.tag == "segment":
                rows.append(Row(c.get("type"), "M" if c.get("minOccurs") == "1" else "O", most(c), level))
            elif c.tag == "loop":
                inner = c.find("sequence")
                first = inner[0]
                if first.tag != "segment":
                    fail(path + ": loop without a first segment")
                rows.append(Row(first.get("type"), "M" if c.get("minOccurs") == "1" else "O", "1", level + 1, 1,
                                most(c)))
                rest = ET.Element("loop")
                seqn = ET.SubElement(rest, "sequence")
                for x in list(inner)[1:]:
                    seqn.append(x)
                table(rest, level + 1)

    table(root.find("transaction"), 0)
    rows.append(Row("SE", "M", "1", 0))
    return rows, types, composites, segments


# ---------------------------------------------------------------- hand data


def load_json(path):
    with open(path, encoding="utf-8") as f:
        return json.load(f)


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


def parse_rows(lines, where):
    """Rows of a hand-written table: 'TAG REQ MAX' or 'TAG REQ MAX loop
    REPEAT' (a loop start), 'end' closing the innermost loop."""
    rows = []
    level = 0
    for line in lines:
        tok = line.split()
        if tok == ["end"]:
            if level == 0:
                fail("%s: end without loop" % where)
            level -= 1
            continue
        if len(tok) == 3:
            rows.append(Row(tok[0], tok[1], max_text(tok[2]), level))
        elif len(tok) == 5 and tok[3] == "loop":
            level += 1
            rows.append(Row(tok[0], tok[1], max_text(tok[2]), level, 1, max_text(tok[4])))
        else:
            fail("%s: bad row %r" % (where, line))
    if level != 0:
        fail("%s: loop not closed" % where)
    return rows


def for_release(entry, release):
    """An entry with optional per-release replacements under "releases"."""
    out = {k: v for k, v in entry.items() if k != "releases"}
    out.update(entry.get("releases", {}).get(release, {}))
    return out


# ---------------------------------------------------------------- syntax rules

RULE_FLAGS = {"P": "Either", "R": "AtLeastOne", "E": "OnlyOne", "C": "RequireAll", "L": "RequireOne"}


def conditional_positions(rules):
    """The positions a segment's rules make conditional (X): every position
    of a paired, required or exclusion rule, and the positions after the
    first of a conditional or list conditional rule (whose first element
    stays optional: it is the one that makes the others required)."""
    out = set()
    for r in rules:
        kind, pos = parse_rule(r)
        out.update(pos[1:] if kind in "CL" else pos)
    return out


def parse_rule(text):
    m = re.fullmatch(r"([PRECL])((?:\d\d)+)", text)
    if not m:
        fail("bad syntax rule %r" % text)
    pos = [int(m.group(2)[i:i + 2]) for i in range(0, len(m.group(2)), 2)]
    if len(pos) > 6:
        fail("syntax rule %s has more than six positions" % text)
    return m.group(1), pos


# ---------------------------------------------------------------- building


class Release:
    def __init__(self, release):
        self.release = release
        self.elements = {}  # id -> (name, typ, min, max, source or None)
        self.segments = {}  # tag -> {"name", "elems": [(id, req)], "syntax": [...], "source"}
        self.composites = {}  # id -> {"name", "elems": [(id, req)], "source"}
        self.codes = {}  # element id -> [(code, descr)]
        self.code_source = {}
        self.sets = {}  # number -> {"name", "rows", "source"}


def build(sources, hand, release):
    rel = Release(release)
    pyx = os.path.join(sources, "pyx12", "map")
    staedi = os.path.join(sources, "staedi", "x12")

    # Element dictionary: pyx12's, then ours (additions and per-release
    # lengths).
    for e in ET.parse(os.path.join(pyx, "dataele.xml")).getroot():
        rel.elements[e.get("ele_num")] = (e.get("name"), e.get("data_type"), int(e.get("min_len")),
                                          int(e.get("max_len")), None)
    for ident, entry in hand["elements"]["elements"].items():
        entry = for_release(entry, release)
        rel.elements[ident] = (entry["name"], entry["type"], entry["min"], entry["max"], entry["src"])

    guide_notes = hand["segments"]["guide"]

    # Guide segments: layouts merged over every map of the release.
    layouts = collections.defaultdict(dict)  # tag -> seq -> (data_ele, composite?)
    rules = collections.defaultdict(list)
    comp_layouts = collections.defaultdict(dict)
    for number, files in GUIDES[release].items():
        for name in files:
            for seg in ET.parse(os.path.join(pyx, name)).getroot().iter("segment"):
                gs = GSeg(seg, 0)
                if gs.tag in ENVELOPE:
                    continue
                for seqn, ele, _usage, subs, composite in gs.elems:
                    old = layouts[gs.tag].get(seqn)
                    if old and old[0] != ele:
                        fail("%s: %s%02d is %s and %s" % (name, gs.tag, seqn, old[0], ele))
                    layouts[gs.tag][seqn] = (ele, composite)
                    if composite and len(subs) > len(comp_layouts[ele]):
                        comp_layouts[ele] = {i + 1: s for i, s in enumerate(subs)}
                for r in gs.syntax:
                    if r not in rules[gs.tag]:
                        rules[gs.tag].append(r)
    for tag, by_seq in layouts.items():
        n = max(by_seq)
        if sorted(by_seq) != list(range(1, n + 1)):
            fail("%s: element positions with gaps" % tag)
        note = guide_notes.get(tag)
        if note is None:
            fail("no name and requirements for guide segment %s in hand/segments.json" % tag)
        note = for_release(note, release)
        mandatory = {int(p) for p in note["mandatory"].split()}
        # Rules of the base segment that the release's guides leave out.
        rule_sources = {}
        for r in note.get("syntax", "").split():
            if r not in rules[tag]:
                rules[tag].append(r)
                rule_sources[r] = note["syntax_src"]
        elems = []
        conditional = conditional_positions(rules[tag])
        for p in range(1, n + 1):
            ele, _ = by_seq[p]
            req = "M" if p in mandatory else ("X" if p in conditional else "O")
            elems.append((ele, req))
        rel.segments[tag] = {"name": note["name"], "elems": elems, "syntax": rules[tag], "source": None,
                             "rule_sources": rule_sources}
    for ident, by_pos in comp_layouts.items():
        if not by_pos:
            continue  # no guide lists its components; ours must
        mandatory = {int(p) for p in hand["composites"]["mandatory"].get(ident, "1").split()}
        elems = [(by_pos[p], "M" if p in mandatory else "O") for p in sorted(by_pos)]
        rel.composites[ident] = {"name": None, "elems": elems, "source": None}

    # Guide tables.
    for number, files in GUIDES[release].items():
        rows = guide_table([os.path.join(pyx, f) for f in files])
        rel.sets[number] = {"rows": rows, "source": None}

    # staedi tables and the 997/999 layouts and code lists.
    for number, name in STAEDI_SETS[release].items():
        rows, types, composites, segments = staedi_schema(os.path.join(staedi, name))
        rel.sets[number] = {"rows": rows, "source": None}
        if number == "810":
            continue  # element numbers missing; its segments are ours
        for tag, seqn in segments.items():
            elems = [(t if c else types[t]["num"], "M" if m else "O") for t, c, m in seqn]
            rel.segments[tag] = {"name": guide_notes[tag]["name"], "elems": elems, "syntax": [], "source": None}
        for ident, seqn in composites.items():
            elems = [(types[t]["num"], "M" if m else "O") for t, _c, m in seqn]
            rel.composites[ident] = {"name": None, "elems": elems, "source": None}
        for t in types.values():
            if t["codes"] and t["num"] not in rel.codes:
                rel.codes[t["num"]] = [(c, "") for c in sorted(t["codes"], key=code_order)]
    if release == "4010":
        # The 997 of 004010 has the shorter AK1, AK2 and C030.
        rel.segments["AK1"]["elems"] = rel.segments["AK1"]["elems"][:2]
        rel.segments["AK2"]["elems"] = rel.segments["AK2"]["elems"][:2]
        rel.composites["C030"]["elems"] = rel.composites["C030"]["elems"][:2]

    # Our own segments, composites and tables override the converted ones.
    for tag, entry in hand["segments"]["segments"].items():
        entry = for_release(entry, release)
        if entry.get("omit"):
            continue
        elems = parse_layout(entry["elements"])
        old = rel.segments.get(tag)
        if old and old["source"] is None:
            a = [e for e, _ in old["elems"]]
            b = [e for e, _ in elems]
            if a != b[:len(a)]:
                warn("%s %s: our layout %s differs from the converted %s" % (release, tag, b, a))
        rel.segments[tag] = {"name": entry["name"], "elems": elems, "syntax": entry.get("syntax", "").split(),
                             "source": entry["src"]}
    for ident, entry in hand["composites"]["composites"].items():
        entry = for_release(entry, release)
        elems = parse_layout(entry["elements"])
        rel.composites[ident] = {"name": entry["name"], "elems": elems, "source": entry["src"]}
    for number, entry in hand["sets"]["sets"].items():
        entry = for_release(entry, release)
        if entry.get("omit"):
            continue
        rel.sets[number] = {"rows": parse_rows(entry["rows"], number), "source": entry["src"]}
    if "810" in rel.sets:
        rel.sets["810"]["rows"] = defined_rows(rel.sets["810"]["rows"], rel.segments)
        rel.sets["810"]["source"] = hand["sets"]["810"]
    names = hand["sets"]["names"]
    for number in rel.sets:
        rel.sets[number]["name"] = names[number]

    for ident, c in rel.composites.items():
        c["name"] = c["name"] or hand["composites"]["names"].get(ident)

    # Code descriptions.
    for ident, entry in hand["codes"]["descriptions"].items():
        if ident not in rel.codes:
            continue
        descr = entry["codes"]
        rel.codes[ident] = [(c, descr.get(c, d)) for c, d in rel.codes[ident]]
        rel.code_source[ident] = entry["src"]
    if "143" in rel.codes:
        rel.codes["143"] = [(c, names.get(c, d)) for c, d in rel.codes["143"]]
        rel.code_source["143"] = "X12 transaction set names (of the sets in these databases)"

    return rel


def defined_rows(rows, segments):
    """The rows whose segments are defined; an undefined loop start takes
    its whole loop with it."""
    out = []
    skip_level = None
    for r in rows:
        if skip_level is not None:
            if r.level > skip_level or (r.level == skip_level and not r.loop_start):
                continue
            skip_level = None
        if r.tag not in segments:
            if r.loop_start:
                skip_level = r.level
            continue
        out.append(r)
    return out


def code_order(c):
    return (0, int(c), c) if c.isdigit() else (1, 0, c)


# ---------------------------------------------------------------- checks and output


def check(rel):
    """Everything a table names must be defined."""
    used_segments = set()
    for number, s in rel.sets.items():
        for r in s["rows"]:
            used_segments.add(r.tag)
            if r.tag not in rel.segments:
                fail("%s %s: segment %s is not defined" % (rel.release, number, r.tag))
    used_composites = set()
    for tag in used_segments:
        for ident, _ in rel.segments[tag]["elems"]:
            if ident.startswith("C"):
                used_composites.add(ident)
                if ident not in rel.composites:
                    fail("%s %s: composite %s is not defined" % (rel.release, tag, ident))
                if not rel.composites[ident]["name"]:
                    fail("composite %s has no name in hand/composites.json" % ident)
            elif ident not in rel.elements:
                fail("%s %s: element %s is not defined" % (rel.release, tag, ident))
    for ident in used_composites:
        for e, _ in rel.composites[ident]["elems"]:
            if e not in rel.elements:
                fail("%s %s: element %s is not defined" % (rel.release, ident, e))
    return used_segments, used_composites


def assign_loops(rows):
    """Offsets and loop ids: a loop's id is the offset of its first row, a
    member row carries the id of its innermost loop."""
    stack = []
    for i, r in enumerate(rows):
        offset = (i + 1) * 10
        r.offset = offset
        while stack and (stack[-1][0] > r.level or (stack[-1][0] == r.level and r.loop_start)):
            stack.pop()
        if r.loop_start:
            stack.append((r.level, offset))
        r.loop_id = stack[-1][1] if stack and r.level > 0 else 0


def write(rel, out_dir, used_segments, used_composites):
    R = rel.release
    buckets = {b: collections.OrderedDict() for b in ("TR", "SE", "EL", "SU", "SY", "DE")}

    def src(record, source):
        if source:
            record["Source"] = source
        return record

    for number in sorted(rel.sets):
        s = rel.sets[number]
        buckets["TR"]["%s_%s" % (R, number)] = src({"TsRelease": R, "TsNum": number, "Descr": s["name"]},
                                                    s["source"])
        assign_loops(s["rows"])
        for r in s["rows"]:
            buckets["SE"]["%s_%s_%04d" % (R, number, r.offset // 10)] = src({
                "TsRelease": R, "TsNum": number, "SegmID": r.tag, "Offset": r.offset,
                "Name": rel.segments[r.tag]["name"], "Req": r.req, "MaxLoop": r.max_use, "LoopID": r.loop_id,
                "Level": r.level, "LoopRpt": r.loop_rpt, "LoopStart": r.loop_start, "Notes": r.notes}, s["source"])

    def element(parent, pos, ident, req, source):
        if ident.startswith("C"):
            rec = {"TsRelease": R, "ParentID": parent, "ElemID": ident, "Subelements": True, "Offset": pos,
                   "Name": rel.composites[ident]["name"], "Req": req, "Typ": "", "MinSize": 0, "MaxSize": 0,
                   "Notes": ""}
        else:
            name, typ, lo, hi, elem_source = rel.elements[ident]
            rec = {"TsRelease": R, "ParentID": parent, "ElemID": ident, "Subelements": False, "Offset": pos,
                   "Name": name, "Req": req, "Typ": typ, "MinSize": lo, "MaxSize": hi, "Notes": ""}
            source = source or elem_source
        return src(rec, source)

    used_elements = set()
    for tag in sorted(used_segments):
        seg = rel.segments[tag]
        for i, (ident, req) in enumerate(seg["elems"], 1):
            buckets["EL"]["%s_%s_%02d" % (R, tag, i)] = element(tag, i, ident, req, seg["source"])
            if not ident.startswith("C"):
                used_elements.add(ident)
        for i, rule in enumerate(seg["syntax"], 1):
            kind, pos = parse_rule(rule)
            rec = {"TsRelease": R, "SegmElemID": tag}
            for k in range(6):
                rec["Pos%d" % (k + 1)] = pos[k] if k < len(pos) else 0
            for flag in ("Either", "RequireAll", "RequireOne", "OnlyOne", "AtLeastOne"):
                rec[flag] = RULE_FLAGS[kind] == flag
            buckets["SY"]["%s_%s_%02d" % (R, tag, i)] = src(rec, seg.get("rule_sources", {}).get(rule)
                                                               or seg["source"])
    for ident in sorted(used_composites):
        comp = rel.composites[ident]
        for i, (e, req) in enumerate(comp["elems"], 1):
            buckets["SU"]["%s_%s_%02d" % (R, ident, i)] = element(ident, i, e, req, comp["source"])
            used_elements.add(e)
    uid = 0
    for ident in sorted(rel.codes, key=code_order):
        if ident not in used_elements:
            continue
        for code, descr in rel.codes[ident]:
            uid += 1
            buckets["DE"]["%s_%s_%04d" % (R, ident, uid)] = src(
                {"TsRelease": R, "UID": uid, "ElemID": ident, "Code": code, "Descr": descr},
                rel.code_source.get(ident))

    folder = os.path.join(out_dir, R)
    os.makedirs(folder, exist_ok=True)
    for bucket, records in buckets.items():
        path = os.path.join(folder, bucket + ".json")
        with open(path + ".tmp", "w", encoding="utf-8", newline="\n") as f:
            f.write("{\n")
            items = list(records.items())
            for i, (k, v) in enumerate(items):
                f.write(" %s: %s%s\n" % (json.dumps(k), json.dumps(v, ensure_ascii=False),
                                         "," if i + 1 < len(items) else ""))
            f.write("}\n")
        os.replace(path + ".tmp", path)
    return {b: len(v) for b, v in buckets.items()}


def main(argv):
    if len(argv) not in (2, 3):
        sys.exit(__doc__)
    sources = argv[1]
    out = argv[2] if len(argv) == 3 else os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..",
                                                      "data", "x12")
    out = os.path.normpath(out)
    hand_dir = os.path.join(out, "hand")
    hand = {k: load_json(os.path.join(hand_dir, k + ".json"))
            for k in ("elements", "segments", "composites", "sets", "codes")}
    for release in RELEASES:
        rel = build(sources, hand, release)
        used_segments, used_composites = check(rel)
        counts = write(rel, out, used_segments, used_composites)
        print("%s: %d sets, %d segments, %d composites, records %s" % (
            release, len(rel.sets), len(used_segments), len(used_composites),
            ", ".join("%s %d" % kv for kv in counts.items())))


if __name__ == "__main__":
    main(sys.argv)
