"""The Rust X12 crate (MIT or Apache-2.0): one struct per segment, most of
004010 with a documentation table (position, element, name, repeat,
requirement, type, lengths), those of 005010 with their element count and
mandatory elements only; transaction sets as structs of segments and loops,
some of 004010 with the published table (position, requirement, maximum
use, loop repeat) in their documentation.

    x12types/v004010/segment/*.rs, mod.rs, _9xx_doc.rs
    x12types/v005010/segment/*.rs, mod.rs, _xxx_doc.rs
"""

import glob
import os
import re

from model import Loop, Seg, SegDef, Table, UNBOUNDED, fail

FOLDERS = {"4010": "v004010", "5010": "v005010"}
SRC = "x12types"

FIELD = re.compile(r"^\s*pub (?:r#)?(\w+):\s*([\w<>]+),", re.M)
TYPE = re.compile(r"^(AN|ID|N\d?|R|DT|TM|B)$")
LENGTHS = re.compile(r"^(\d+)/(\d+)$")
REQ = re.compile(r"^([MOX])(?:/Z)?$")


def structs(text):
    """(doc lines, name, [(field, kind, type)]) of every struct; kind is
    "one", "opt" or "vec". The doc lines are the comment block before the
    struct's attributes."""
    out = []
    lines = text.splitlines()
    doc = []
    in_attr = False
    i = 0
    while i < len(lines):
        line = lines[i].strip()
        m = re.match(r"pub struct (\w+)\s*\{", line)
        if in_attr:
            in_attr = not line.endswith("]")
        elif line.startswith("///"):
            doc.append(line[3:].strip())
        elif line.startswith("#["):
            # Attributes between the comment and the struct, on one line
            # or several.
            in_attr = not line.endswith("]")
        elif m:
            body = []
            i += 1
            while i < len(lines) and lines[i].strip() != "}":
                body.append(lines[i])
                i += 1
            fields = []
            for f in FIELD.finditer("\n".join(body)):
                t = f.group(2)
                if t.startswith("Option<"):
                    fields.append((f.group(1), "opt", t[7:-1]))
                elif t.startswith("Vec<"):
                    fields.append((f.group(1), "vec", t[4:-1]))
                else:
                    fields.append((f.group(1), "one", t))
            out.append((doc, m.group(1), fields))
            doc = []
        elif line:
            doc = []
        i += 1
    return out


def read_segments(root, release):
    """Segment layouts: element ids, requirements and lengths from the
    documentation table where there is one, else positions and mandatory
    elements from the struct. Some tables repeat one element number down
    the column, so the caller keeps an element number only where the row's
    name is that element's (`names`, by position)."""
    folder = os.path.join(root, SRC, FOLDERS[release], "segment")
    segs = {}
    for path in sorted(glob.glob(os.path.join(folder, "*.rs"))):
        with open(path, encoding="utf-8") as f:
            text = f.read()
        for doc, name, fields in structs(text):
            if not doc or not re.match(r"^%s\s+-\s+" % re.escape(name), doc[0]):
                continue
            title = re.sub(r"\s+NEW$", "", doc[0].split(" - ", 1)[1].strip())
            positions = [f for f in fields if re.fullmatch(r"_\d\d", f[0])]
            if not positions:
                continue
            rows = {}
            for line in doc:
                cols = [c.strip() for c in line.split("|")]
                if len(cols) < 3 or not re.fullmatch(r"\d\d", cols[0]):
                    continue
                ident = cols[1] if re.fullmatch(r"C?\d+", cols[1]) else None
                req = typ = lo = hi = None
                for c in cols[3:]:
                    if REQ.match(c) and req is None:
                        req = REQ.match(c).group(1)
                    elif TYPE.match(c):
                        typ = c
                    elif LENGTHS.match(c):
                        lo, hi = map(int, LENGTHS.match(c).groups())
                rows[int(cols[0])] = (ident, req, typ, lo, hi, cols[2])
            elems, lengths, names = [], {}, {}
            for i, (fname, kind, _t) in enumerate(positions, 1):
                ident, req, typ, lo, hi, ename = rows.get(i, (None, None, None, None, None, None))
                if req is None:
                    req = "M" if kind == "one" else "O"
                elems.append((ident, req))
                names[i] = ename
                if ident and typ and lo is not None and not ident.startswith("C"):
                    lengths[i] = (typ, lo, hi)
            seg = SegDef(name, title, elems, [], "%s %s segment %s" % (SRC, FOLDERS[release][1:], name), lengths)
            seg.names = names
            segs[name] = seg
    return segs


class BadTable(Exception):
    pass


def doc_table(doc, src, number):
    """The published table in a set's documentation, or None when there is
    none or it does not hold together (a loop named after a segment that
    starts with another, a row in a loop never opened)."""
    try:
        return read_doc_table(doc, src)
    except BadTable:
        return None


def read_doc_table(doc, src):
    start = None
    for i, line in enumerate(doc):
        if line.replace(" ", "").startswith("POS|ID|NAME|REQ|MAX"):
            start = i + 1
            break
    if start is None:
        raise BadTable()
    root = []
    loops = {(): root}  # path of loop ids -> the loop's children
    pending = {}  # path of a loop -> its repeat, until its first segment

    for line in doc[start:]:
        cols = [c.strip() for c in line.split("|")]
        if not cols or cols[0].startswith("---") or not cols[0]:
            continue
        path = [p.strip() for p in cols[0].split("->")]
        head = path[-1]
        parents = tuple(path[:-1])
        m = re.fullmatch(r"LOOP ID - (\w+)", head)
        if m:
            if parents not in loops:
                raise BadTable()
            pending[parents + (m.group(1),)] = cols[1] if len(cols) > 1 else ""
            continue
        if len(cols) < 5 or not re.fullmatch(r"\d+", head):
            if any("LOOP ID" in c for c in cols):
                raise BadTable()
            continue
        seg = Seg(cols[1], "M" if cols[3] == "M" else "O", cols[4] or UNBOUNDED, int(head), None, src)
        if parents in pending:
            loop_id = parents[-1]
            if not re.fullmatch(r"\d+", loop_id) and loop_id != seg.tag:
                raise BadTable()
            if parents[:-1] not in loops:
                raise BadTable()
            loop = Loop(loop_id, seg.req, pending.pop(parents) or UNBOUNDED, [seg], src)
            # A loop's first segment is there once in each pass.
            seg.req, seg.max_use = "M", "1"
            loops[parents] = loop.children
            loops[parents[:-1]].append(loop)
        elif parents in loops:
            loops[parents].append(seg)
        else:
            raise BadTable()
    if pending:
        raise BadTable()
    return root


def read_tables(root, release):
    folder = os.path.join(root, SRC, FOLDERS[release])
    text = ""
    for path in sorted(glob.glob(os.path.join(folder, "*.rs"))):
        with open(path, encoding="utf-8") as f:
            text += f.read() + "\n"
    all_structs = {name: (doc, fields) for doc, name, fields in structs(text)}
    segment_names = set()
    for path in glob.glob(os.path.join(folder, "segment", "*.rs")):
        with open(path, encoding="utf-8") as f:
            segment_names.update(name for _d, name, _f in structs(f.read()))
    tables = []
    for name, (doc, fields) in all_structs.items():
        m = re.fullmatch(r"_(\d{3})", name)
        if not m:
            continue
        number = m.group(1)
        src = "%s %s %s" % (SRC, FOLDERS[release][1:], number)
        title = doc[0].split(" - ", 1)[1].strip() if doc and " - " in doc[0] else ""
        items = doc_table(doc, src, number)
        from_doc = items is not None
        if items is None:
            items = from_struct(name, all_structs, segment_names, src)
        t = Table(number, title, items, src, positions=False)
        t.from_doc = from_doc
        tables.append(t)
    return tables


def from_struct(name, all_structs, segment_names, src, depth=0):
    if depth > 20:
        fail("%s: loops nested too deep at %s" % (src, name))
    out = []
    for fname, kind, typ in all_structs[name][1]:
        pos = int(re.search(r"(\d+)", fname).group(1)) if re.fullmatch(r"_\d+(_loop)?", fname) else None
        if typ in segment_names:
            # A struct tells whether a segment is there once, at most once
            # or any number of times as the crate reads it (many0 also
            # takes none), not the table's requirement and limits: only
            # "once" is taken, as mandatory and once.
            out.append(Seg(typ, "M" if kind == "one" else None, "1" if kind == "one" else None, pos, None, src))
        elif typ in all_structs:
            kids = from_struct(typ, all_structs, segment_names, src, depth + 1)
            if not kids or not isinstance(kids[0], Seg):
                fail("%s: loop %s does not start with a segment" % (src, typ))
            # The struct marks the loop's first segment optional when the
            # loop is; within a pass it is there once.
            kids[0].req = "M"
            kids[0].max_use = "1"
            out.append(Loop(typ, "M" if kind == "one" else None, None, kids, src))
        else:
            fail("%s: %s of unknown type %s" % (src, fname, typ))
    return out
