"""What every source reader gives the converter.

A transaction-set table is a list of items: `Seg` (one segment use) and
`Loop` (whose first child is the segment that starts it). A segment layout
is a `SegDef`: its element uses by position. Element and composite
definitions come as `ElemDef` and `CompDef`. Every item names the source it
came from, which the records keep in their member "Source".
"""

import sys

UNBOUNDED = ">1"


def fail(msg):
    sys.exit("x12conv: " + msg)


def max_text(v):
    """Normalises a maximum: a whole number as text or ">1" (unbounded)."""
    if v is None or v == "":
        return UNBOUNDED
    if isinstance(v, int):
        return str(v) if v > 0 else UNBOUNDED
    v = v.strip()
    if ">" in v or v.lower() in ("unbounded", "u"):
        return UNBOUNDED
    n = int(v)
    return UNBOUNDED if n <= 0 else str(n)


def max_add(a, b):
    """The sum of two maximums; None (no limit given) when either is."""
    if a is None or b is None:
        return None
    if a == UNBOUNDED or b == UNBOUNDED:
        return UNBOUNDED
    return str(int(a) + int(b))


def max_of(a, b):
    if a is None:
        return b
    if b is None:
        return a
    if a == UNBOUNDED or b == UNBOUNDED:
        return UNBOUNDED
    return str(max(int(a), int(b)))


class Seg:
    kind = "seg"

    def __init__(self, tag, req, max_use, pos=None, table=None, src=""):
        self.tag = tag
        self.req = req  # "M", "O" or None (the source states none)
        # None: the source gives no limit.
        self.max_use = None if max_use is None else max_text(max_use)
        self.pos = pos
        self.table = table
        self.src = src

    def __repr__(self):
        return "Seg(%s %s %s @%s/%s)" % (self.tag, self.req, self.max_use, self.table, self.pos)


class Loop:
    kind = "loop"

    def __init__(self, name, req, repeat, children, src=""):
        if not children or not isinstance(children[0], Seg):
            fail("%s: loop %s does not start with a segment" % (src, name))
        self.name = name
        self.req = req
        self.repeat = None if repeat is None else max_text(repeat)
        self.children = children
        self.src = src

    @property
    def first(self):
        return self.children[0]

    @property
    def tag(self):
        return self.children[0].tag

    @property
    def pos(self):
        return self.children[0].pos

    @property
    def table(self):
        return self.children[0].table

    def __repr__(self):
        return "Loop(%s %s %s %r)" % (self.name, self.req, self.repeat, self.children)


class Table:
    """One source's table of one transaction set. `guide` marks an
    implementation guide (a partner's subset of the base table)."""

    def __init__(self, number, name, items, src, guide=False, positions=True):
        self.number = number
        self.name = name
        self.items = items
        self.src = src
        self.guide = guide
        self.positions = positions


class ElemDef:
    def __init__(self, ident, name, typ, lo, hi, src):
        self.ident = ident
        self.name = name
        self.typ = typ
        self.lo = lo
        self.hi = hi
        self.src = src


class CompDef:
    """A composite: its components as (element id, requirement)."""

    def __init__(self, ident, name, elems, src):
        self.ident = ident
        self.name = name
        self.elems = elems
        self.src = src


class SegDef:
    """A segment layout: elements as (id or None when the source gives
    none, requirement M/O/X or None), syntax rules in X12 notation."""

    def __init__(self, tag, name, elems, rules, src, lengths=None):
        self.tag = tag
        self.name = name
        self.elems = elems
        self.rules = rules
        self.src = src
        # Per position (typ, min, max) where the source gives them.
        self.lengths = lengths or {}


def walk_segs(items):
    for it in items:
        if isinstance(it, Loop):
            yield from walk_segs(it.children)
        else:
            yield it
