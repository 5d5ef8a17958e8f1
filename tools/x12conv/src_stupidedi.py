"""The BSD-licensed Ruby X12 toolkit: element, composite and segment
definitions of the base releases, and transaction-set tables (base
standards and implementation guides).

    stupidedi/versions/<release>/element_defs.rb, segment_defs/*.rb
    stupidedi/transaction_sets/<release>/standards/*.rb, implementations/*.rb
"""

import glob
import os
import re

import rubydsl
from model import CompDef, ElemDef, Loop, Seg, SegDef, Table, fail

FOLDERS = {"4010": "004010", "5010": "005010"}
SRC = "stupidedi"


class Name:
    def __init__(self, name):
        self.name = name

    def __repr__(self):
        return "Name(%s)" % self.name


class ElemRef:
    def __init__(self, ident):
        self.ident = ident


class Use:
    def __init__(self, ident, req):
        self.ident = ident
        self.req = req


class Rule:
    def __init__(self, text):
        self.text = text


class SegUse:
    def __init__(self, tag):
        self.tag = tag


class TableItems:
    def __init__(self, number, items):
        self.number = number
        self.items = items


class SetDef:
    def __init__(self, number, name, tables):
        self.number = number
        self.name = name
        self.tables = tables


SEG_REQ = {"Mandatory": "M", "Required": "M", "Optional": "O", "Situational": "O"}
ELEM_REQ = {"Mandatory": "M", "Optional": "O", "Relational": "X"}
TYPES = {"AN": "AN", "ID": "ID", "R": "R", "DT": "DT", "TM": "TM", "Nn": "N"}
TABLES = {"header": 1, "detail": 2, "summary": 3, "table_header": 1, "table_detail": 2, "table_summary": 3}


def ident_of(sym):
    """:E98 -> 98, :C030 -> C030."""
    name = sym[1] if isinstance(sym, tuple) else sym
    return name[1:] if name.startswith("E") and name[1:].isdigit() else name


def set_table(items, number):
    for it in items:
        if isinstance(it, Loop):
            set_table(it.children, number)
        else:
            it.table = number


def evaluator(where):
    def call(receiver, name, args, node):
        target = receiver[-1] if receiver else None
        # Element types: t::AN.new(:E19, "City Name", 2, 30, ...).
        if name == "new" and isinstance(target, Name) and target.name in TYPES:
            typ = TYPES[target.name]
            if typ == "N":
                typ = "N%d" % (args[4] if len(args) > 4 and isinstance(args[4], int) else 0)
            return ElemDef(ident_of(args[0]), args[1], typ, args[2], args[3], where)
        if name == "build" and isinstance(target, Name) and target.name == "CompositeElementDef":
            uses = [a for a in args if isinstance(a, Use)]
            return CompDef(ident_of(args[0]), args[1], [(u.ident, u.req) for u in uses], where)
        if name == "build" and isinstance(target, Name) and target.name == "SegmentDef":
            uses = [a for a in args if isinstance(a, Use)]
            rules = [a.text for a in args if isinstance(a, Rule)]
            return SegDef(ident_of(args[0]), args[1], [(u.ident, u.req) for u in uses], rules, where)
        if name in ("simple_use", "component_use"):
            ident = target.ident if isinstance(target, (ElemDef, CompDef, ElemRef)) else None
            if ident is None:
                fail("%s:%d: element use of %r" % (where, node.line, target))
            req = args[0].name if args and isinstance(args[0], Name) else "Optional"
            return Use(ident, ELEM_REQ.get(req, "O"))
        if name == "build" and isinstance(target, Name) and target.name in "PRECL" and len(target.name) == 1:
            return Rule(target.name + "".join("%02d" % p for p in args))
        # Repeat counts.
        if name == "bounded" and isinstance(target, Name) and target.name == "RepeatCount":
            return str(args[0])
        if name == "unbounded" and isinstance(target, Name) and target.name == "RepeatCount":
            return ">1"
        # Tables.
        if name == "use" and isinstance(target, SegUse):
            pos, req, rpt = args[0], args[1], args[2]
            return Seg(target.tag, SEG_REQ[req.name], rpt, pos, None, where)
        if name in ("Segment", "segment") and len(args) >= 5 and isinstance(args[1], SegUse):
            return Seg(args[1].tag, SEG_REQ[args[3].name], args[4], args[0], None, where)
        if (name == "build" and isinstance(target, Name) and target.name == "LoopDef") or name == "loop_":
            kids = [a for a in args[2:] if isinstance(a, (Seg, Loop))]
            first = kids[0] if kids else None
            if not isinstance(first, Seg):
                fail("%s:%d: loop %s does not start with a segment" % (where, node.line, args[0]))
            return Loop(args[0], first.req, args[1], kids, where)
        if isinstance(target, Name) and target.name == "TableDef" and name in TABLES:
            items = [a for a in args[1:] if isinstance(a, (Seg, Loop))]
            set_table(items, TABLES[name])
            return TableItems(TABLES[name], items)
        if name in ("table_header", "table_detail", "table_summary"):
            items = [a for a in args[1:] if isinstance(a, (Seg, Loop))]
            set_table(items, TABLES[name])
            return TableItems(TABLES[name], items)
        if name == "build" and len(args) >= 3 and all(isinstance(a, str) for a in args[:3]):
            tables = [a for a in args[3:] if isinstance(a, TableItems)]
            return SetDef(args[1], args[2], tables)
        # Names: segment definitions (s::N1), element definitions (e::E98),
        # requirement and namespace names.
        if args == [] and node.args is None:
            if receiver == ["s"] and name.isalnum() and name.upper() == name:
                return SegUse(name)
            if receiver and receiver[-1] == "e" and (name[1:].isdigit() and name[0] in "EC"):
                return ElemRef(ident_of(name))
            return Name(name)
        return None  # element notes, code lists, values: not read here

    return rubydsl.Evaluator(call)


def run_file(path):
    ev = evaluator(os.path.relpath(path, os.path.dirname(os.path.dirname(os.path.dirname(path)))))
    return ev.run(rubydsl.parse_file(path)), ev


def read_dictionary(root, release):
    """Element and composite definitions of the release."""
    folder = os.path.join(root, "stupidedi", "versions", FOLDERS[release])
    out, ev = run_file(os.path.join(folder, "element_defs.rb"))
    elements, composites = {}, {}
    for _name, value in out:
        if isinstance(value, ElemDef):
            value.src = "%s %s element dictionary" % (SRC, FOLDERS[release])
            elements[value.ident] = value
        elif isinstance(value, CompDef):
            value.src = "%s %s composite %s" % (SRC, FOLDERS[release], value.ident)
            composites[value.ident] = value
    return elements, composites


def read_segments(root, release):
    folder = os.path.join(root, "stupidedi", "versions", FOLDERS[release], "segment_defs")
    segs = {}
    for path in sorted(glob.glob(os.path.join(folder, "*.rb"))):
        out, _ = run_file(path)
        for _name, value in out:
            if isinstance(value, SegDef):
                value.src = "%s %s segment %s" % (SRC, FOLDERS[release], value.tag)
                segs[value.tag] = value
    return segs


def read_tables(root, release):
    """Every set table of the release: base standards and implementation
    guides."""
    folder = os.path.join(root, "stupidedi", "transaction_sets", FOLDERS[release])
    tables = []
    for kind in ("standards", "implementations"):
        for path in sorted(glob.glob(os.path.join(folder, kind, "*.rb"))):
            out, _ = run_file(path)
            for _name, value in out:
                if not isinstance(value, SetDef):
                    continue
                items = [it for t in value.tables for it in t.items]
                src = "%s %s %s %s" % (SRC, FOLDERS[release], kind[:-1] if kind == "standards" else "guide",
                                       os.path.basename(path)[:-3])
                t = Table(value.number, value.name, items, src, guide=kind == "implementations")
                m = re.match(r"(X\d+[A-Z]?\d?)-", os.path.basename(path))
                t.guide_id = m.group(1) if m and t.guide else None
                tables.append(t)
    return tables
