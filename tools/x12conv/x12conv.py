#!/usr/bin/env python3
"""Writes the JSON sources of the X12 standards databases.

    tools/x12conv/x12conv.py SOURCES [OUT]

SOURCES is the folder of the shared public X12 data (pyx12/, staedi/,
stupidedi/, x12types/, eddy/); OUT defaults to data/x12 of this checkout.
For each release (4010, 5010) the converter writes one JSON object per
bucket, OUT/<release>/<BUCKET>.json, whose members are the store keys and
whose values are the records the validation reads, and OUT/merge_report.txt,
what the sources disagree on and how it was settled. The build turns the
bucket files into x12_<release>.jdb with jdbtool; run this converter by hand
after changing a source and commit its output, so that a fresh checkout
builds without the shared data.

What goes in, for each release:
- the tables of every transaction set some source has. Where several
  sources describe one set, they are merged so that whatever any of them
  accepts is accepted (merge.py): a segment or loop is mandatory only where
  every source makes it mandatory, a maximum use or loop repeat is the
  largest any source gives. The health-care sets that have implementation
  guides (pyx12 maps, the Ruby toolkit's X2xx guides) are the merge of their
  guides, which partners send, and of their base table (the Ruby
  toolkit's), so that what the standard allows is accepted and only what it
  requires too is mandatory; their other tables serve as a cross-check.
  The other sets merge the base tables (our own, the staedi schemas, the
  Rust crate's, the Ruby toolkit's) with the partners' guides of the Ruby
  toolkit, and take the rows of the eddy table that none of them has where
  their place is plain (eddy_fill). A set that only the eddy tables
  describe keeps their order; as they give no loop nesting, each loop
  start begins a loop that may repeat after any later loop of its area
  (flat_table). A set of 004010 that no source of 005010 describes serves
  005010 as well;
- the segment layouts those tables use, merged over the sources of the
  release (an element is mandatory only where every layout makes it so;
  the element list is the longest any gives). A segment that no source
  lays out, or the positions no source names, accept any element;
- the element dictionary: lengths are the widest the release's sources
  give, except where our own table (hand/elements.json) gives the lengths
  of the release;
- code lists only where they are known in full (the 997 and 999 codes, the
  transaction set and functional identifier codes).
Every record names what it was made from in the member "Source", which the
validation does not read.
"""

import collections
import json
import os
import re
import sys

sys.dont_write_bytecode = True  # no __pycache__ beside the converter

import merge  # noqa: E402
import src_eddy
import src_hand
import src_pyx12
import src_staedi
import src_stupidedi
import src_x12types
from model import CompDef, ElemDef, Loop, SegDef, UNBOUNDED, fail

RELEASES = ("4010", "5010")
LONG = {"4010": "004010", "5010": "005010"}

# The 999 came with 005010; a 004010 database does not hold it, whatever a
# table of a later release lists.
FIRST_RELEASE = {"999": "5010"}

# An element or component that no source names: any value of any length.
FREE_ID = "0"
FREE_NAME = "Data Element (not in the public data)"
FREE_MAX = 99999
# The length of a layout that no source gives: more elements than any
# segment the public layouts describe has (LIN, 31), and more components
# than any composite (C001, 15).
FREE_ELEMENTS = 32
FREE_COMPONENTS = 20

RULE_FLAGS = {"P": "Either", "R": "AtLeastOne", "E": "OnlyOne", "C": "RequireAll", "L": "RequireOne"}
STAEDI_TYPES = {"string": "AN", "identifier": "ID", "decimal": "R", "numeric": "N0", "date": "DT", "time": "TM",
                "binary": "B"}
TYPE_OK = re.compile(r"^(AN|ID|N[0-9]?|R|DT|TM|B)$")


def warn(msg):
    print("x12conv: warning: " + msg, file=sys.stderr)


def parse_rule(text):
    m = re.fullmatch(r"([PRECL])((?:\d\d)+)", text)
    if not m:
        fail("bad syntax rule %r" % text)
    pos = [int(m.group(2)[i:i + 2]) for i in range(0, len(m.group(2)), 2)]
    if len(pos) > 6:
        fail("syntax rule %s has more than six positions" % text)
    return m.group(1), pos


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


def code_order(c):
    return (0, int(c), c) if c.isdigit() else (1, 0, c)


# ---------------------------------------------------------------- sources


def name_key(name):
    return re.sub(r"[^a-z0-9]+", " ", (name or "").lower()).strip()


def checked_x12types(segs, names):
    """The crate's layouts with the element numbers (and their lengths)
    that the row's element name confirms; the others become unnamed."""
    for seg in segs.values():
        for p, (ident, req) in enumerate(list(seg.elems), 1):
            if not ident or ident.startswith("C"):
                continue
            row = name_key(seg.names.get(p))
            known = {name_key(n) for n in names.get(ident, ())}
            if not any(row == k or row.startswith(k) or k.startswith(row) for k in known if k and row):
                seg.elems[p - 1] = (None, req)
                seg.lengths.pop(p, None)
    return segs


class Sources:
    """Everything read from the shared data and hand/, per release."""

    def __init__(self, root, hand):
        self.root = root
        self.hand = hand
        self.eddy_tables = src_eddy.tables(root)
        self.eddy_sets = src_eddy.set_names(root)
        self.eddy_segments = src_eddy.segment_names(root)
        self.eddy_elements = src_eddy.dictionary(root)
        self.pyx12_elements = src_pyx12.read_dictionary(root)
        self.rel = {}
        names = collections.defaultdict(set)  # element id -> its names in the dictionaries
        for e in list(self.eddy_elements.values()) + list(self.pyx12_elements.values()):
            names[e.ident].add(e.name)
        for r in RELEASES:
            d = {}
            d["stupidedi_elements"], d["stupidedi_composites"] = src_stupidedi.read_dictionary(root, r)
            d["stupidedi_segments"] = src_stupidedi.read_segments(root, r)
            d["stupidedi_tables"] = src_stupidedi.read_tables(root, r)
            for e in d["stupidedi_elements"].values():
                names[e.ident].add(e.name)
            for e in src_hand.elements(hand, r).values():
                names[e.ident].add(e.name)
            d["x12types_segments"] = checked_x12types(src_x12types.read_segments(root, r), names)
            d["x12types_tables"] = src_x12types.read_tables(root, r)
            d["pyx12_tables"] = src_pyx12.read_tables(root, r)
            d["pyx12_layouts"], d["pyx12_components"] = src_pyx12.read_layouts(root, r)
            d["staedi"] = src_staedi.read(root, r)
            d["hand_elements"] = src_hand.elements(hand, r)
            d["hand_segments"] = src_hand.segments(hand, r)
            d["hand_composites"] = src_hand.composites(hand, r)
            d["hand_tables"] = src_hand.tables(hand, r)
            self.rel[r] = d


# ---------------------------------------------------------------- elements


def element_dictionary(src, release, report):
    """Element id -> ElemDef: the widest lengths of the release's sources,
    our own where we give them; the eddy dictionary only for elements no
    other source has (it mixes releases)."""
    d = src.rel[release]
    hand = d["hand_elements"]
    candidates = collections.defaultdict(list)
    for e in d["stupidedi_elements"].values():
        candidates[e.ident].append(e)
    for number, (_table, types, _comps, _segs) in d["staedi"].items():
        for t in types.values():
            if t["num"] and t["min"] and t["max"]:
                candidates[t["num"]].append(ElemDef(t["num"], None, STAEDI_TYPES.get(t["base"], "AN"), int(t["min"]),
                                                    int(t["max"]), "staedi EDISchema%s.xml" % number))
    for e in src.pyx12_elements.values():
        candidates[e.ident].append(e)
    for seg in d["x12types_segments"].values():
        for pos, (typ, lo, hi) in seg.lengths.items():
            ident = seg.elems[pos - 1][0]
            candidates[ident].append(ElemDef(ident, None, typ, lo, hi, seg.src))
    out = {}
    for ident in set(candidates) | set(hand):
        if ident in hand:
            out[ident] = hand[ident]
            continue
        cs = candidates[ident]
        name = next((c.name for c in cs if c.name), None)
        typ = cs[0].typ
        lo = min(c.lo for c in cs)
        hi = max(c.hi for c in cs)
        types = {c.typ for c in cs}
        if len(types) > 1 and ({"DT", "TM"} & types):
            report.append("%s element %s: types %s; %s kept" % (release, ident, "/".join(sorted(types)), typ))
        if typ == "DT" and (lo != hi or lo not in (6, 8)):
            # A date of 6 or 8 characters is checked as such; one that the
            # sources give both ways is taken as text.
            report.append("%s element %s: a date of %d to %d characters; no date check" % (release, ident, lo, hi))
            typ = "AN"
        srcs = []
        for c in cs:
            if c.src not in srcs:
                srcs.append(c.src)
        out[ident] = ElemDef(ident, name, typ, lo, hi, "; ".join(srcs))
    for ident, e in src.eddy_elements.items():
        if ident not in out:
            out[ident] = e
    for e in out.values():
        if not TYPE_OK.match(e.typ or ""):
            e.typ = "N0" if e.typ == "N" else "AN"
        if e.lo < 1:
            e.lo = 1
        if e.hi < e.lo:
            e.hi = e.lo
        if not e.name:
            e.name = src.eddy_elements[e.ident].name if e.ident in src.eddy_elements else "Data Element %s" % e.ident
    return out


# ---------------------------------------------------------------- layouts


class Layout:
    """A merged segment or composite layout: elements as (id, req), rules,
    name and sources."""

    def __init__(self, name, elems, rules, srcs, rule_srcs=None):
        self.name = name
        self.elems = elems
        self.rules = rules
        self.srcs = srcs
        self.rule_srcs = rule_srcs or {}


def merge_layout(tag, sources, report, where):
    """sources: (SegDef or CompDef, states requirements?) in priority order."""
    n = max(len(s.elems) for s, _ in sources)
    elems = []
    for p in range(1, n + 1):
        ids = [(s.elems[p - 1][0], s.src) for s, _ in sources if p <= len(s.elems) and s.elems[p - 1][0]]
        ident = ids[0][0] if ids else FREE_ID
        others = {i for i, _ in ids if i != ident}
        if others:
            report.append("%s %s%02d: %s (%s), also %s; the first holds" % (
                where, tag, p, ident, ids[0][1], ", ".join(sorted(others))))
        mandatory = False
        votes = []
        for s, states in sources:
            if not states:
                continue
            votes.append(s.elems[p - 1][1] if p <= len(s.elems) else None)
        mandatory = bool(votes) and all(v == "M" for v in votes)
        conditional = any(v == "X" for v in votes)
        elems.append((ident, "M" if mandatory else ("X" if conditional else "O")))
    return elems


def segment_sources(src, release, tag, guide_notes):
    """(SegDef, states requirements?) of every source of the release that
    lays the segment out, in priority order."""
    d = src.rel[release]
    out = []
    if tag in d["hand_segments"]:
        out.append((d["hand_segments"][tag], True))
    if tag in d["stupidedi_segments"]:
        out.append((d["stupidedi_segments"][tag], True))
    for number, (_table, types, _comps, segs) in d["staedi"].items():
        if number == "810" or tag not in segs:
            continue
        elems = [(t if c else types[t]["num"], "M" if m else "O") for t, c, m in segs[tag]]
        if release == "4010" and tag in ("AK1", "AK2"):
            elems = elems[:2]  # the 997 of 004010 has the shorter AK1 and AK2
        out.append((SegDef(tag, None, elems, [], "staedi EDISchema%s.xml" % number), True))
    lay = d["pyx12_layouts"].get(tag)
    if lay:
        n = max(lay["elems"])
        note = guide_notes.get(tag)
        note = src_hand.for_release(note, release) if note else None
        mandatory = {int(p) for p in note["mandatory"].split()} if note else set()
        elems = [(lay["elems"][p][0], "M" if p in mandatory else "O") for p in range(1, n + 1)]
        rules = list(lay["rules"])
        seg = SegDef(tag, note["name"] if note else None, elems, rules, "pyx12 " + ", ".join(lay["src"]))
        seg.note = note
        out.append((seg, note is not None))
    if tag in d["x12types_segments"]:
        out.append((d["x12types_segments"][tag], True))
    table810 = d["staedi"].get("810")
    if table810 and tag in table810[3]:
        elems = [(None, "M" if m else "O") for _t, _c, m in table810[3][tag]]
        out.append((SegDef(tag, None, elems, [], "staedi EDISchema810.xml"), True))
    # Some definitions are placeholders without elements.
    return [(s, states) for s, states in out if s.elems]


def build_layouts(src, release, used_tags, report):
    """tag -> Layout of every segment the tables use."""
    guide_notes = src.hand["segments"]["guide"]
    other = [r for r in RELEASES if r != release][0]
    out = {}
    for tag in sorted(used_tags):
        sources = segment_sources(src, release, tag, guide_notes)
        fallback = False
        if not sources:
            sources = segment_sources(src, other, tag, guide_notes)
            fallback = bool(sources)
            if fallback:
                report.append("%s %s: no layout of %s; the one of %s taken" % (release, tag, LONG[release],
                                                                              LONG[other]))
        if not sources:
            name = src.eddy_segments.get(tag) or "Segment %s" % tag
            out[tag] = Layout(name, [(FREE_ID, "O")] * FREE_ELEMENTS, [], ["no public layout"])
            report.append("%s %s: no public layout; any %d elements accepted" % (release, tag, FREE_ELEMENTS))
            continue
        elems = merge_layout(tag, sources, report, release)
        name = next((s.name for s, _ in sources if s.name), None) or src.eddy_segments.get(tag) or "Segment " + tag
        rules, rule_srcs = [], {}
        for s, _ in sources:
            for r in s.rules:
                if r not in rules:
                    rules.append(r)
                    rule_srcs[r] = s.src
            note = getattr(s, "note", None)
            if note:
                for r in note.get("syntax", "").split():
                    if r not in rules:
                        rules.append(r)
                        rule_srcs[r] = note["syntax_src"]
        kept = []
        for r in rules:
            _kind, pos = parse_rule(r)
            if max(pos) > len(elems):
                report.append("%s %s: rule %s names a position past the %d elements; left out" % (
                    release, tag, r, len(elems)))
                continue
            kept.append(r)
        rules = kept
        cond = conditional_positions(rules)
        named = {p for r in rules for p in parse_rule(r)[1]}
        fixed = []
        for p, (ident, req) in enumerate(elems, 1):
            if req == "M" and p in named:
                report.append("%s %s%02d: mandatory and named by a rule; made conditional" % (release, tag, p))
                req = "X"
            elif req != "M":
                req = "X" if p in cond else "O"
            fixed.append((ident, req))
        srcs = [s.src for s, _ in sources]
        out[tag] = Layout(name, fixed, rules, srcs, rule_srcs)
    return out


def build_composites(src, release, used, report):
    d = src.rel[release]
    names = src.hand["composites"]["names"]
    mandatory_notes = src.hand["composites"]["mandatory"]
    other = [r for r in RELEASES if r != release][0]
    out = {}
    for ident in sorted(used):
        sources = []
        for rel in (release, other):
            dd = src.rel[rel]
            if ident in dd["hand_composites"]:
                sources.append((dd["hand_composites"][ident], True))
            if ident in dd["stupidedi_composites"]:
                sources.append((dd["stupidedi_composites"][ident], True))
            for number, (_table, types, comps, _segs) in dd["staedi"].items():
                if number != "810" and ident in comps:
                    elems = [(types[t]["num"], "M" if m else "O") for t, _c, m in comps[ident]]
                    if rel == "4010" and ident == "C030":
                        elems = elems[:2]  # C030 of 004010 has two components
                    sources.append((CompDef(ident, None, elems, "staedi EDISchema%s.xml" % number), True))
            subs = dd["pyx12_components"].get(ident)
            if subs:
                mand = {int(p) for p in mandatory_notes.get(ident, "1").split()}
                sources.append((CompDef(ident, None, [(s, "M" if i in mand else "O") for i, s in enumerate(subs, 1)],
                                        "pyx12 guide maps"), True))
            sources = [(c, states) for c, states in sources if c.elems]
            if sources:
                if rel != release:
                    report.append("%s %s: no layout of %s; the one of %s taken" % (release, ident, LONG[release],
                                                                                  LONG[rel]))
                break
        name = names.get(ident) or next((s.name for s, _ in sources if s.name), None) or "Composite " + ident
        if not sources:
            out[ident] = Layout(name, [(FREE_ID, "O")] * FREE_COMPONENTS, [], ["no public layout"])
            report.append("%s %s: no public layout; any %d components accepted" % (release, ident, FREE_COMPONENTS))
            continue
        elems = merge_layout(ident, sources, report, release)
        elems = [(FREE_ID if i.startswith("C") else i, req) for i, req in elems]
        out[ident] = Layout(name, elems, [], [s.src for s, _ in sources])
    return out


# ---------------------------------------------------------------- tables


def is_health_guide(table):
    return table.guide and (table.src.startswith("pyx12") or re.search(r" guide X\d", table.src))


def is_health_base(table):
    """The Ruby toolkit's base table of a health-care set (the one source
    of their base standards)."""
    return not table.guide and table.src.startswith("stupidedi")


def base_rank(table):
    """The order of the tables of a set that is not a health-care guide's:
    our own first, then the base tables, the most complete first (the Ruby
    toolkit's hold the common rows only), then the partners' guides."""
    if not table.src.startswith(("pyx12", "staedi", "stupidedi", "x12types")):
        return (0, 0)
    if table.guide:
        return (2, 0)
    return (1, -sum(1 for _ in walk(table.items)))


def set_tables(src, release):
    """number -> (the tables merged, the tables only cross-checked)."""
    d = src.rel[release]
    every = collections.defaultdict(list)
    for t in d["hand_tables"] + [t for t, _ty, _c, _s in d["staedi"].values()] + d["x12types_tables"] + \
            d["stupidedi_tables"] + d["pyx12_tables"]:
        every[t.number].append(t)
    out = {}
    for number, tables in every.items():
        if FIRST_RELEASE.get(number, release) > release:
            continue
        for t in tables:
            for it in walk_items(t.items):
                it.src = t.src
        guides = [t for t in tables if is_health_guide(t)]
        if guides and number != "999":
            # A guide the maps hold is read from them; the Ruby toolkit's
            # copy of it (which differs in a few repeats) is looked at only.
            pyx = [t for t in guides if t.src.startswith("pyx12")]
            known = {t.guide_id for t in pyx}
            rest = [t for t in guides if not t.src.startswith("pyx12") and t.guide_id not in known]
            # The set's base table joins them: what the standard allows
            # is accepted, and only what it requires too stays mandatory.
            base = [t for t in tables if is_health_base(t)]
            merged = pyx + rest + base
            out[number] = (merged, [t for t in tables if t not in merged], True)
        else:
            out[number] = (sorted(tables, key=base_rank), [], False)
    return out


def unbracket(items):
    """A loop that only brackets LS ... LE (a bounded loop, which some
    sources write as a loop of its own) is no loop of the table: its
    segments stand in the enclosing loop."""
    out = []
    for it in items:
        if isinstance(it, Loop):
            it.children = unbracket(it.children)
            if it.tag == "LS":
                out.extend(it.children)
                continue
        out.append(it)
    return out


def optional_starts(items, report, where):
    """A loop is entered with its first segment. A table that makes a loop
    mandatory but its first segment optional would let a file leave the
    loop out: such a loop is optional."""
    for it in items:
        if isinstance(it, Loop):
            if it.req == "M" and it.first.req == "O":
                report.append("%s: %s makes loop %s mandatory but its first segment %s optional; the loop is optional" % (
                    where, it.src, it.name, it.tag))
                it.req = "O"
            optional_starts(it.children, report, where)
    return items


def merged_rows(number, tables, report, where, guides):
    alts = [merge.hoist(optional_starts(unbracket(t.items), report, where)) for t in tables]
    m = merge.Merger(report, where, tables[0], guides)
    rows = merge.rows_of(m.merge(alts))
    rows = merge.frame(rows, report, where)
    rows = merge.join_neighbours(rows)
    merge.settle_shared_paths(rows, report, where)
    return rows


# The largest table a set without loop nesting may grow to with the copies
# of its loops (see flat_table); the validation's walk looks at 999 rows.
FLAT_ROWS = 300
# The copies tried, the first that fits its number of rows: (depth, how many
# of the next loops of the area are copied into a loop, None for all, rows).
# The first loop of an area, which most often holds the others, gets copies
# of all of them.
FLAT_COPIES = ((3, None, FLAT_ROWS), (2, None, FLAT_ROWS), (3, 6, FLAT_ROWS), (2, 6, FLAT_ROWS), (2, 3, 400),
               (2, 0, 700), (1, 0, 0))
# The notes of a loop start in such a set, and of a copy of a later loop.
LOOP_NOTE = "may start a loop; its nesting is not in the sources"
COPY_NOTE = "copy of a later loop; its nesting is not in the sources"
# And of a row of a loop's first segment's rows that stands after the loop
# as well.
AFTER_NOTE = "copy of a row of the loop before; its nesting is not in the sources"


class FlatUnit:
    """A loop of a set without nesting: the row that starts it and the rows
    up to the next loop start of its table area (plain rows and LS ... LE
    brackets, as ("row", r) and ("bracket", ls, inner rows, le))."""

    def __init__(self, start):
        self.start = start
        self.body = []


def flat_units(rows):
    """(rows before the first loop start, units) of one table area or one
    LS ... LE bracket."""
    prefix, units = [], []
    i = 0
    while i < len(rows):
        r = rows[i]
        if r.tag == "LS":
            j = next((k for k in range(i + 1, len(rows)) if rows[k].tag in ("LS", "LE")), None)
            if j is None or rows[j].tag != "LE":
                return None
            item = ("bracket", r, rows[i + 1:j], rows[j])
            i = j + 1
        elif r.tag == "LE":
            return None
        elif r.loop_repeat is not None:
            units.append(FlatUnit(r))
            i += 1
            continue
        else:
            item = ("row", r)
            i += 1
        (units[-1].body if units else prefix).append(item)
    return prefix, units


class FlatBuilder:
    """Rows of a set without loop nesting, at a given copy depth."""

    def __init__(self, where):
        self.where = where
        self.looped = False  # past the set's first loop start

    def row(self, r, level, start=False, copy=False):
        if start:
            first = not self.looped
            self.looped = True
            return merge.Row(r.tag, r.req if first else "O", "1", level, 1, UNBOUNDED, [self.where],
                             COPY_NOTE if copy else LOOP_NOTE)
        if self.looped:
            return merge.Row(r.tag, "O", UNBOUNDED, level, srcs=[self.where], notes=AFTER_NOTE if copy else "")
        return merge.Row(r.tag, r.req, r.max_use, level, srcs=[self.where])

    def items(self, items, level, out, copy=False):
        for it in items:
            if it[0] == "row":
                out.append(self.row(it[1], level, copy=copy))
                continue
            _kind, ls, inner, le = it
            out.append(self.row(ls, level, copy=copy))
            self.region(inner, level, 1, out, copy=copy)
            out.append(self.row(le, level, copy=copy))

    def region(self, rows, level, depth, out, window=None, copy=False):
        """Rows of a table area (or bracket) whose plain rows stand at
        `level`."""
        prefix, units = flat_units(rows)
        self.items(prefix, level, out, copy=copy)
        self.loops(units, level, depth, window, out, copy=copy)

    def loops(self, units, level, depth, window, out, copy=False):
        """The loops of `units` in a loop (or at the top) whose members
        stand at `level`."""
        for i, u in enumerate(units):
            out.append(self.row(u.start, level + 1, start=True, copy=copy))
            self.items(u.body, level + 1, out)
            if depth > 1:
                first = i == 0 and not copy
                later = units[i + 1:] if window is None or first else units[i + 1:i + 1 + window]
                self.loops(later, level + 1, depth - 1, window, out, copy=True)
            # The rows after a loop start may belong to a loop around it,
            # or to none: they stand after the loop as well.
            self.items(u.body, level, out, copy=True)


def flat_table(rows, report, where):
    """A set from the eddy tables alone: their rows in order. The tables
    mark where a loop starts, but not where it ends nor which loop holds
    which. So each loop start begins a loop of the rows up to the next loop
    start of its table area (heading, detail, summary); those rows stand
    after the loop as well (they may belong to a loop around it, or to
    none), so that a file may leave any loop out. A loop holds copies of
    the later loops of its area (each followed by its rows, as above),
    which hold copies of theirs in turn, to a depth (and of as many later
    loops) as keeps the table within FLAT_ROWS: the walk goes back only to
    the start of a loop it stands in, and so a file may repeat a loop after
    the loops it really holds. Segments keep their requirement and maximum
    use up to the set's first loop start (which keeps its requirement);
    after it nothing is mandatory or limited. LS and LE keep their bounded
    loop, whose loops are not copied."""
    sections = []
    for r in rows:
        if not sections or sections[-1][0] != r.section:
            sections.append((r.section, []))
        sections[-1][1].append(r)
    if any(flat_units(part) is None for _s, part in sections):
        report.append("%s: LS and LE do not pair; both left out" % where)
        sections = [(s, [r for r in part if r.tag not in ("LS", "LE")]) for s, part in sections]
    for depth, window, most in FLAT_COPIES:
        b = FlatBuilder(where)
        body = []
        for _s, part in sections:
            b.region(part, 0, depth, body, window)
        if len(body) + 2 <= most or depth == 1:
            break
    if (depth, window) != FLAT_COPIES[0][:2]:
        how = "" if window is None else ", into the first loop of each area only" if window == 0 else \
            ", the next %d of each (all into the first loop of each area)" % window
        report.append("%s: loops copied into the loops before them to a depth of %d%s (%d rows)" % (
            where, depth, "" if depth == 1 else how, len(body) + 2))
    out = [merge.Row("ST", "M", "1", 0, srcs=[where])] + body + [merge.Row("SE", "M", "1", 0, srcs=[where])]
    out = merge.join_neighbours(out)
    merge.settle_shared_paths(out, report, where)
    return out


def eddy_fill(rows, eddy, report, where):
    """Rows of the eddy table that the merged table lacks, where their
    place is plain: between two rows both tables have, in one loop body (or
    at the top), with a tag that body does not have yet. The merged table's
    layout holds: no loop is made, and a run of rows after a loop start the
    merged table lacks stays out (its rows belong to that loop)."""
    if not eddy:
        return rows
    body = rows[1:-1]
    parent = merge.parents(body)
    # Longest common subsequence of the tags.
    a = [r.tag for r in body]
    b = [r.tag for r in eddy]
    best = [[0] * (len(b) + 1) for _ in range(len(a) + 1)]
    for i in range(len(a) - 1, -1, -1):
        for j in range(len(b) - 1, -1, -1):
            best[i][j] = best[i + 1][j + 1] + 1 if a[i] == b[j] else max(best[i + 1][j], best[i][j + 1])
    match = {}  # eddy index -> body index
    i = j = 0
    while i < len(a) and j < len(b):
        if a[i] == b[j]:
            match[j] = i
            i += 1
            j += 1
        elif best[i + 1][j] >= best[i][j + 1]:
            i += 1
        else:
            j += 1
    inserts = collections.defaultdict(list)  # body index -> rows to put before it
    added, left = [], []
    j = 0
    while j < len(b):
        if j in match:
            j += 1
            continue
        start = j
        while j < len(b) and j not in match:
            j += 1
        run = eddy[start:j]
        before = match.get(start - 1)
        after = match.get(j)
        if before is None or after is None:
            left.extend(r.tag for r in run)
            continue
        if parent[after] == before:
            home = before  # inside the loop that `before` starts
        elif parent[after] == parent[before]:
            home = parent[after]
        else:
            left.extend(r.tag for r in run)
            continue
        level = body[home].level if home >= 0 else 0
        # A tag the loop body has already would be a second row of its
        # path (see merge.settle_shared_paths).
        there = {body[k].tag for k in range(len(body)) if parent[k] == home}
        for r in run:
            if r.loop_repeat is not None or r.tag in ("ST", "SE", "LS", "LE"):
                left.extend(x.tag for x in run[run.index(r):])
                break
            if r.tag in there:
                left.append(r.tag)
                continue
            there.add(r.tag)
            inserts[after].append(merge.Row(r.tag, "O", r.max_use, level, srcs=["eddy segments-by-transaction-set"]))
            added.append(r.tag)
    out = [rows[0]]
    for i, r in enumerate(body):
        out.extend(inserts.get(i, []))
        out.append(r)
    out.append(rows[-1])
    if added:
        report.append("%s: from eddy, between rows both have: %s" % (where, " ".join(added)))
    if left:
        report.append("%s: eddy also lists %s (no plain place; not merged)" % (where, " ".join(sorted(set(left)))))
    return out


def cross_check(rows, tables, eddy, report, where):
    """What the tables only looked at list and the merged table lacks (for
    a guide set: its base tables, and the eddy table)."""
    have = {r.tag for r in rows}
    if eddy and tables:
        missing = sorted({r.tag for r in eddy} - have)
        if missing:
            report.append("%s: eddy also lists %s (not merged)" % (where, " ".join(missing)))
    for t in tables:
        missing = sorted({s.tag for s in walk(t.items)} - have)
        if missing:
            report.append("%s: %s also lists %s (not merged)" % (where, t.src, " ".join(missing)))



def walk_items(items):
    for it in items:
        yield it
        if isinstance(it, Loop):
            yield from walk_items(it.children)


def walk(items):
    for it in items:
        if isinstance(it, Loop):
            yield from walk(it.children)
        else:
            yield it


# ---------------------------------------------------------------- build


class Release:
    def __init__(self, release):
        self.release = release
        self.sets = {}  # number -> {"name", "rows", "srcs"}
        self.layouts = {}
        self.composites = {}
        self.elements = {}
        self.codes = {}  # element id -> [(code, descr)]
        self.code_source = {}


def build(src, release, earlier, report):
    rel = Release(release)
    d = src.rel[release]
    names = dict(src.eddy_sets)
    names.update(src.hand["sets"]["names"])
    for number, (tables, looked_at, guides) in sorted(set_tables(src, release).items()):
        where = "%s %s" % (release, number)
        rows = merged_rows(number, tables, report, where, guides)
        cross_check(rows, looked_at, src.eddy_tables.get(number), report, where)
        if not guides:
            rows = eddy_fill(rows, src.eddy_tables.get(number), report, where)
            rows = merge.join_neighbours(rows)
            merge.settle_shared_paths(rows, report, where)
        srcs = [t.src for t in tables]
        merged = list(srcs)
        if not guides and src.eddy_tables.get(number):
            merged.append("eddy segments-by-transaction-set (the rows whose place is plain)")
        rel.sets[number] = {"rows": rows, "srcs": srcs, "name": names.get(number) or tables[0].name,
                            "merged": merged, "looked_at": [t.src for t in looked_at]}
    for number, rows in sorted(src.eddy_tables.items()):
        if number in rel.sets or FIRST_RELEASE.get(number, release) > release:
            continue
        if earlier is not None and number in earlier.sets:
            continue
        where = "%s %s" % (release, number)
        rel.sets[number] = {"rows": flat_table(rows, report, where), "srcs": ["eddy segments-by-transaction-set"],
                            "name": names.get(number, ""),
                            "merged": ["eddy segments-by-transaction-set (without loop nesting)"], "looked_at": []}
    if earlier is not None:
        for number, s in sorted(earlier.sets.items()):
            if number not in rel.sets:
                report.append("%s %s: no table of %s; the one of %s serves" % (release, number, LONG[release],
                                                                               LONG[earlier.release]))
                rows = [merge.Row(r.tag, r.req, r.max_use, r.level, r.loop_start, r.loop_rpt, r.srcs, r.notes)
                        for r in s["rows"]]
                rel.sets[number] = {"rows": rows, "srcs": s["srcs"] + ["(table of %s)" % LONG[earlier.release]],
                                    "name": s["name"], "merged": ["the table of %s" % LONG[earlier.release]],
                                    "looked_at": []}
    for number, s in rel.sets.items():
        if len(s["rows"]) > 998:
            fail("%s %s: %d rows; the validation's walk looks at 999" % (release, number, len(s["rows"])))

    used_tags = {r.tag for s in rel.sets.values() for r in s["rows"]}
    rel.layouts = build_layouts(src, release, used_tags, report)
    used_composites = {i for lay in rel.layouts.values() for i, _ in lay.elems if i.startswith("C")}
    rel.composites = build_composites(src, release, used_composites, report)
    rel.elements = element_dictionary(src, release, report)
    other = [r for r in RELEASES if r != release][0]
    other_elements = None
    for lay in list(rel.layouts.values()) + list(rel.composites.values()):
        for ident, _req in lay.elems:
            if ident.startswith("C") or ident == FREE_ID or ident in rel.elements:
                continue
            if other_elements is None:
                other_elements = element_dictionary(src, other, [])
            if ident in other_elements:
                rel.elements[ident] = other_elements[ident]
                report.append("%s element %s: in no dictionary of %s; the one of %s taken" % (
                    release, ident, LONG[release], LONG[other]))
            else:
                rel.elements[ident] = ElemDef(ident, "Data Element %s" % ident, "AN", 1, FREE_MAX,
                                              "in no public dictionary: any value accepted")
                report.append("%s element %s: in no dictionary; any value accepted" % (release, ident))

    # Complete code lists, of the 997 and 999 schemas.
    for number in ("997", "999"):
        for rr in (release, "5010"):
            if number in src.rel[rr]["staedi"]:
                types = src.rel[rr]["staedi"][number][1]
                for t in types.values():
                    if t["codes"] and t["num"] not in rel.codes:
                        rel.codes[t["num"]] = [(c, "") for c in sorted(t["codes"], key=code_order)]
                break
    for ident, entry in src.hand["codes"]["descriptions"].items():
        if ident not in rel.codes:
            continue
        descr = entry["codes"]
        rel.codes[ident] = [(c, descr.get(c, dd)) for c, dd in rel.codes[ident]]
        rel.code_source[ident] = entry["src"]
    for ident in rel.codes:
        rel.code_source.setdefault(ident, "staedi EDISchema997.xml, EDISchema999.xml")
    if "143" in rel.codes:
        rel.codes["143"] = [(c, names.get(c, dd)) for c, dd in rel.codes["143"]]
        rel.code_source["143"] = "staedi EDISchema997.xml; names: eddy transaction-sets.tsv and hand/sets.json"
    return rel


# ---------------------------------------------------------------- output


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


def joined(srcs):
    out = []
    for s in srcs:
        if s and s not in out:
            out.append(s)
    return "; ".join(out)


# A few names the databases give in words of their own: segments by tag,
# transaction sets (also as ST01 codes, element 143) by number.
OWN_SEGMENT_NAMES = {
    "SPI": "Technical Document Identifier",
    "G11": "Coupon Reporting Terms",
}
OWN_SET_NAMES = {
    "841": "Technical Documents and Information",
}


def write(rel, out_dir):
    R = rel.release
    buckets = {b: collections.OrderedDict() for b in ("TR", "SE", "EL", "SU", "SY", "DE")}
    for number in sorted(rel.sets):
        s = rel.sets[number]
        buckets["TR"]["%s_%s" % (R, number)] = {"TsRelease": R, "TsNum": number, "Descr": OWN_SET_NAMES.get(number, s["name"]),
                                                 "Source": joined(s["srcs"])}
        assign_loops(s["rows"])
        for r in s["rows"]:
            buckets["SE"]["%s_%s_%04d" % (R, number, r.offset // 10)] = {
                "TsRelease": R, "TsNum": number, "SegmID": r.tag, "Offset": r.offset,
                "Name": OWN_SEGMENT_NAMES.get(r.tag, rel.layouts[r.tag].name), "Req": r.req, "MaxLoop": r.max_use or UNBOUNDED,
                "LoopID": r.loop_id, "Level": r.level, "LoopRpt": r.loop_rpt or ("" if not r.loop_start else UNBOUNDED),
                "LoopStart": r.loop_start, "Notes": r.notes, "Source": joined(r.srcs)}

    def element(parent, pos, ident, req, source):
        if ident.startswith("C"):
            return {"TsRelease": R, "ParentID": parent, "ElemID": ident, "Subelements": True, "Offset": pos,
                    "Name": rel.composites[ident].name, "Req": req, "Typ": "", "MinSize": 0, "MaxSize": 0,
                    "Notes": "", "Source": source}
        if ident == FREE_ID:
            return {"TsRelease": R, "ParentID": parent, "ElemID": ident, "Subelements": False, "Offset": pos,
                    "Name": FREE_NAME, "Req": req, "Typ": "AN", "MinSize": 1, "MaxSize": FREE_MAX,
                    "Notes": "", "Source": source}
        e = rel.elements.get(ident)
        if e is None:
            fail("%s %s%02d: element %s is in no dictionary" % (R, parent, pos, ident))
        return {"TsRelease": R, "ParentID": parent, "ElemID": ident, "Subelements": False, "Offset": pos,
                "Name": e.name, "Req": req, "Typ": e.typ, "MinSize": e.lo, "MaxSize": e.hi, "Notes": "",
                "Source": joined([source, e.src])}

    used_elements = set()
    for tag in sorted(rel.layouts):
        lay = rel.layouts[tag]
        for i, (ident, req) in enumerate(lay.elems, 1):
            buckets["EL"]["%s_%s_%02d" % (R, tag, i)] = element(tag, i, ident, req, joined(lay.srcs))
            if not ident.startswith("C"):
                used_elements.add(ident)
        for i, rule in enumerate(lay.rules, 1):
            kind, pos = parse_rule(rule)
            rec = {"TsRelease": R, "SegmElemID": tag}
            for k in range(6):
                rec["Pos%d" % (k + 1)] = pos[k] if k < len(pos) else 0
            for flag in ("Either", "RequireAll", "RequireOne", "OnlyOne", "AtLeastOne"):
                rec[flag] = RULE_FLAGS[kind] == flag
            rec["Source"] = lay.rule_srcs.get(rule) or joined(lay.srcs)
            buckets["SY"]["%s_%s_%02d" % (R, tag, i)] = rec
    for ident in sorted(rel.composites):
        comp = rel.composites[ident]
        for i, (e, req) in enumerate(comp.elems, 1):
            buckets["SU"]["%s_%s_%02d" % (R, ident, i)] = element(ident, i, e, req, joined(comp.srcs))
            used_elements.add(e)
    uid = 0
    for ident in sorted(rel.codes, key=code_order):
        if ident not in used_elements:
            continue
        for code, descr in rel.codes[ident]:
            uid += 1
            buckets["DE"]["%s_%s_%04d" % (R, ident, uid)] = {
                "TsRelease": R, "UID": uid, "ElemID": ident, "Code": code,
                "Descr": OWN_SET_NAMES.get(code, descr) if ident == "143" else descr,
                "Source": rel.code_source.get(ident, "")}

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
    root = argv[1]
    out = argv[2] if len(argv) == 3 else os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..",
                                                      "data", "x12")
    out = os.path.normpath(out)
    hand = src_hand.load(os.path.join(out, "hand"))
    src = Sources(root, hand)
    report = []
    earlier = None
    summary = []
    merged = []
    for release in RELEASES:
        rel = build(src, release, earlier, report)
        for number in sorted(rel.sets):
            s = rel.sets[number]
            line = "%s %s: %s" % (release, number, "; ".join(s["merged"]))
            if s["looked_at"]:
                line += " (looked at: %s)" % "; ".join(s["looked_at"])
            merged.append(line)
        counts = write(rel, out)
        line = "%s: %d sets, %d segments, %d composites, records %s" % (
            release, len(rel.sets), len(rel.layouts), len(rel.composites),
            ", ".join("%s %d" % kv for kv in counts.items()))
        print(line)
        summary.append(line)
        earlier = rel
    with open(os.path.join(out, "merge_report.txt"), "w", encoding="utf-8", newline="\n") as f:
        f.write("What the sources disagree on, and how the converter settled it (tools/x12conv).\n\n")
        for line in summary:
            f.write(line + "\n")
        f.write("\nThe tables each set is merged from:\n\n")
        for line in merged:
            f.write(line + "\n")
        f.write("\nWhere they disagree:\n\n")
        for line in report:
            f.write(line + "\n")
    print("%d report lines in %s" % (len(report), os.path.join(out, "merge_report.txt")))


if __name__ == "__main__":
    sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
    main(sys.argv)
