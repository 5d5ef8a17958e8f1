"""The BSD-3-Clause health-care guide maps (pyx12/map): guide tables and
the segment layouts the guides use, and the element dictionary dataele.xml
(lengths of 005010, used by the maps of both releases).

A guide map describes one implementation guide: usage R (required), S
(situational) or N (not used), guide loop ids (2010AA, 2010AB, ... are all
the NM1 loop under HL) and guide code subsets, which are left out (they
would reject ordinary codes of other guides)."""

import os
import xml.etree.ElementTree as ET

from model import ElemDef, Loop, Seg, Table, fail

SRC = "pyx12"

# Guide maps per release and transaction set; several maps of one set are
# merged. The 830 and 841 maps are left out (their segments are cut short),
# and so are the 997 and 999 maps (the base tables serve those).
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

ENVELOPE = {"ISA", "IEA", "GS", "GE", "TA1"}

# The guide each map describes (its <name>), by which another source's copy
# of the same guide is known.
GUIDE_IDS = {
    "270.4010.X092.A1.xml": "X092A1", "271.4010.X092.A1.xml": "X092A1", "276.4010.X093.A1.xml": "X093A1",
    "277.4010.X093.A1.xml": "X093A1", "277U.4010.X070.xml": "X070", "278.4010.X094.A1.xml": "X094A1",
    "278.4010.X094.27.A1.xml": "X094A1", "820.4010.X061.A1.xml": "X061A1", "834.4010.X095.A1.xml": "X095A1",
    "835.4010.X091.A1.xml": "X091A1", "837.4010.X098.A1.xml": "X098A1", "837.4010.X096.A1.xml": "X096A1",
    "837.4010.X097.A1.xml": "X097A1", "277.5010.X214.xml": "X214", "277.5010.X212.xml": "X212",
    "820.5010.X218.xml": "X218", "834.5010.X220.A1.xml": "X220A1", "835.5010.X221.A1.xml": "X221A1",
    "837.5010.X222.A1.xml": "X222A1", "837Q3.I.5010.X223.A1.xml": "X223A2",
}


def field(node, name):
    """A map value: an attribute (v2 maps) or a child element (v1)."""
    v = node.get(name)
    if v is None:
        c = node.find(name)
        v = c.text if c is not None else None
    return v.strip() if v is not None else None


class GSeg:
    """One segment entry of a guide map with its element layout."""

    def __init__(self, node, table):
        self.tag = node.get("xid")
        self.usage = field(node, "usage")
        self.max_use = field(node, "max_use")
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

    def item(self, src):
        return Seg(self.tag, "M" if self.usage == "R" else "O", self.max_use, self.pos, self.table, src)


def read_guide(path, src):
    """The contents of the map's ST loop as table items, the tables' wrapper
    loops (areas) resolved, ST and SE included."""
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
                out.append(GSeg(c, table).item(src))
            elif c.tag == "loop" and c.get("type") == "wrapper":
                out.extend(children(c, table))  # an area of the table
            elif c.tag == "loop":
                kids = children(c, table)
                if not kids:
                    continue
                # A loop that only brackets LS ... LE (bounded loop) is no loop
                # of the base table: its segments belong to the enclosing loop.
                if isinstance(kids[0], Seg) and kids[0].tag == "LS":
                    out.extend(kids)
                    continue
                if not isinstance(kids[0], Seg):
                    fail("%s: loop %s does not start with a segment" % (path, c.get("xid")))
                out.append(Loop(c.get("xid"), "M" if field(c, "usage") == "R" else "O", field(c, "repeat"), kids,
                                src))
        return out

    out = []
    for c in st_loop:
        if c.tag == "segment":
            out.append(envelope_seg(c, src))
        elif c.tag == "loop" and c.get("type") == "wrapper":
            # Heading, detail (in one or more areas) and summary.
            table = {"HEADER": 1, "FOOTER": 3}.get(c.get("xid"), 2)
            out.extend(children(c, table))
        elif c.tag == "loop":
            fail(path + ": loop outside a table")
    if not any(isinstance(it, Seg) and it.tag == "SE" for it in out):
        # One map closes its ST loop before the trailer.
        for seg in root.iter("segment"):
            if seg.get("xid") == "SE":
                out.append(envelope_seg(seg, src))
                break
    return out


def envelope_seg(node, src):
    """ST or SE: first and last whatever position a guide gives them."""
    seg = GSeg(node, 0 if node.get("xid") == "ST" else 9).item(src)
    seg.pos = 0
    seg.req, seg.max_use = "M", "1"
    return seg


def read_tables(root, release):
    folder = os.path.join(root, SRC, "map")
    tables = []
    for number, files in GUIDES[release].items():
        for name in files:
            src = "%s %s" % (SRC, name)
            t = Table(number, "", read_guide(os.path.join(folder, name), src), src, guide=True)
            t.guide_id = GUIDE_IDS[name]
            tables.append(t)
    return tables


def read_dictionary(root):
    out = {}
    path = os.path.join(root, SRC, "map", "dataele.xml")
    for e in ET.parse(path).getroot():
        out[e.get("ele_num")] = ElemDef(e.get("ele_num"), e.get("name"), e.get("data_type"), int(e.get("min_len")),
                                        int(e.get("max_len")), "%s dataele.xml" % SRC)
    return out


def read_layouts(root, release):
    """The segment layouts the release's guide maps use, merged over every
    map: tag -> {"elems": {seq: (data_ele, composite?)}, "rules": [...],
    "components": {composite id: [component data_ele]}, "src": [...]}.
    Guide usage says nothing of the base requirement; the caller takes that
    from our notes."""
    folder = os.path.join(root, SRC, "map")
    layouts = {}
    components = {}
    for number, files in GUIDES[release].items():
        for name in files:
            for seg in ET.parse(os.path.join(folder, name)).getroot().iter("segment"):
                gs = GSeg(seg, 0)
                if gs.tag in ENVELOPE:
                    continue
                lay = layouts.setdefault(gs.tag, {"elems": {}, "rules": [], "src": []})
                if name not in lay["src"]:
                    lay["src"].append(name)
                for seqn, ele, _usage, subs, composite in gs.elems:
                    old = lay["elems"].get(seqn)
                    if old and old[0] != ele:
                        fail("%s: %s%02d is %s and %s" % (name, gs.tag, seqn, old[0], ele))
                    lay["elems"][seqn] = (ele, composite)
                    if composite and len(subs) > len(components.get(ele, [])):
                        components[ele] = subs
                for r in gs.syntax:
                    if r not in lay["rules"]:
                        lay["rules"].append(r)
    for tag, lay in layouts.items():
        n = max(lay["elems"])
        if sorted(lay["elems"]) != list(range(1, n + 1)):
            fail("%s: element positions with gaps" % tag)
    return layouts, components
