"""The Apache-2.0 schemas of a Java EDI library (staedi/x12): the 997 and
999 tables with their segments, composites and code lists, and an 810
table of 004010 whose segments carry no element numbers."""

import os
import re
import xml.etree.ElementTree as ET

from model import Loop, Seg, Table, UNBOUNDED, fail, max_text

SRC = "staedi"

# The schemas per release; the 810 schema is of 004010 and serves both.
SETS = {
    "4010": {"997": "EDISchema997.xml", "810": "EDISchema810.xml"},
    "5010": {"997": "EDISchema997.xml", "999": "EDISchema999.xml", "810": "EDISchema810.xml"},
}


def read_schema(path, number):
    """(table, element types, composites, segments) of one schema: types by
    name {num, base, min, max, codes}, composites and segments by name as
    [(type name, composite?, mandatory?)]."""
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
        return [(c.get("type"), c.tag == "composite", c.get("minOccurs") == "1") for c in node.find("sequence")]

    composites = {c.get("name"): seq(c) for c in root.findall("compositeType")}
    segments = {s.get("name"): seq(s) for s in root.findall("segmentType")}
    src = "%s %s" % (SRC, os.path.basename(path))

    def table(node):
        out = []
        for c in node.find("sequence"):
            if c.tag == "segment":
                out.append(Seg(c.get("type"), "M" if c.get("minOccurs") == "1" else "O", most(c), None, None, src))
            elif c.tag == "loop":
                inner = c.find("sequence")
                first = inner[0]
                if first.tag != "segment":
                    fail(path + ": loop without a first segment")
                rest = ET.Element("loop")
                seqn = ET.SubElement(rest, "sequence")
                for x in list(inner)[1:]:
                    seqn.append(x)
                kids = [Seg(first.get("type"), "M", "1", None, None, src)] + table(rest)
                out.append(Loop(c.get("code") or first.get("type"), "M" if c.get("minOccurs") == "1" else "O",
                                most(c), kids, src))
        return out

    items = [Seg("ST", "M", "1", None, None, src)] + table(root.find("transaction")) + \
        [Seg("SE", "M", "1", None, None, src)]
    return Table(number, "", items, src, positions=False), types, composites, segments


def read(root, release):
    folder = os.path.join(root, SRC, "x12")
    return {number: read_schema(os.path.join(folder, name), number) for number, name in SETS[release].items()}
