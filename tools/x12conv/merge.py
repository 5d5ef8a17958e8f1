"""One table per transaction set from the tables of several sources, so that
whatever any of them accepts is accepted.

The first table given is the base: where the sources disagree on the order
of two segments, or on whether a tag is a segment or a loop, the result
follows it, and the disagreement goes to the report. A segment or loop is
mandatory only where every table makes it mandatory (among base tables:
every table that has its place); a
maximum use or loop repeat is the largest any table gives (a table that
gives none counts for nothing; with none given the limit is unbounded).

Tables are matched place by place: the items of one loop body (or of the
set) in one table are aligned with those of the others by tag, in order
(a weighted longest common subsequence; equal positions, where two
sources number them alike, weigh more). An item that no other table has
is inserted after the item that precedes it in its own table.
"""

from model import Loop, UNBOUNDED, max_add, max_of, walk_segs


def hoist(items):
    """A guide nests the later levels of a hierarchy (2000B inside 2000A);
    in the base table they are repeats of one loop. Lifts every loop that
    starts like one of its ancestors next to that ancestor."""
    out = []
    for it in items:
        if isinstance(it, Loop):
            lifted = []
            key = (it.table, it.pos, it.tag)

            def extract(loop):
                kept = []
                for c in loop.children:
                    if isinstance(c, Loop) and (c.table, c.pos, c.tag) == key:
                        lifted.append(c)
                        extract(c)
                    else:
                        if isinstance(c, Loop):
                            extract(c)
                        kept.append(c)
                loop.children = kept

            extract(it)
            for loop in [it] + lifted:
                loop.children = loop.children[:1] + hoist(loop.children[1:])
            out.append(it)
            out.extend(lifted)
        else:
            out.append(it)
    return out


class Group:
    """The items of one table that stand for one place: a guide lists one
    base segment several times (DTP at one position for each date it
    names) and one base loop as several guide loops."""

    def __init__(self, item):
        self.items = [item]
        self.kind = item.kind
        self.tag = item.tag
        self.table = item.table
        self.pos = item.pos


def collapse(items):
    groups = []
    by_key = {}
    for it in items:
        if it.pos is not None:
            key = (it.table, it.pos, it.tag, it.kind)
            if key in by_key:
                by_key[key].items.append(it)
                continue
            by_key[key] = Group(it)
            groups.append(by_key[key])
        elif groups and groups[-1].pos is None and groups[-1].tag == it.tag and groups[-1].kind == it.kind:
            groups[-1].items.append(it)
        else:
            groups.append(Group(it))
    return groups


class Slot:
    def __init__(self, group, alt):
        self.kind = group.kind
        self.tag = group.tag
        self.table = group.table
        self.pos = group.pos
        self.members = {alt: list(group.items)}


def weight(slot, group, alt):
    """How well an item fits a place: same tag, and better with the same
    kind, table area and position (sources do not all number their areas
    and positions alike, so these only break ties)."""
    if slot.tag != group.tag or alt in slot.members:
        return 0
    w = 4
    if slot.kind == group.kind:
        w += 2
    if slot.table is not None and slot.table == group.table:
        w += 1
    if slot.pos is not None and slot.pos == group.pos:
        w += 1
    return w


def align(slots, groups, alt):
    """Pairs (slot index, group index) of the best order-keeping match."""
    n, m = len(slots), len(groups)
    best = [[0] * (m + 1) for _ in range(n + 1)]
    for i in range(n - 1, -1, -1):
        for j in range(m - 1, -1, -1):
            w = weight(slots[i], groups[j], alt)
            v = max(best[i + 1][j], best[i][j + 1])
            if w:
                v = max(v, w + best[i + 1][j + 1])
            best[i][j] = v
    pairs = []
    i = j = 0
    while i < n and j < m:
        w = weight(slots[i], groups[j], alt)
        if w and best[i][j] == w + best[i + 1][j + 1]:
            pairs.append((i, j))
            i += 1
            j += 1
        elif best[i + 1][j] >= best[i][j + 1]:
            i += 1
        else:
            j += 1
    return pairs


class Merged:
    """One item of the merged table."""

    def __init__(self, kind, tag, req, limit, children, srcs, names):
        self.kind = kind
        self.tag = tag
        self.req = req
        self.limit = limit  # maximum use of a segment, repeat of a loop
        self.children = children  # loop body without its first segment
        self.srcs = srcs
        self.names = names


class Merger:
    """`base` is the first table: where another table has a tag at a place
    where the base has none, but the base has the tag at another place, the
    two disagree on nesting and the base holds (unless both number their
    places by table and position, and the positions differ: then it is
    another place)."""

    def __init__(self, report, where, base, absence_counts):
        self.report = report
        self.where = where
        # Whether a table that lacks a place makes it optional: so it does
        # among implementation guides (a file of one guide lacks what only
        # another has); a base table that lacks a row, or a partner's guide
        # that lists a part of the table, says nothing of it.
        self.absence_counts = absence_counts
        self.base_src = base.src
        self.base_places = {}
        for seg in walk_segs(base.items):
            self.base_places.setdefault(seg.tag, []).append((seg.table, seg.pos))

    def nested_elsewhere(self, g):
        if g.items[0].src == self.base_src or g.tag not in self.base_places:
            return False
        if g.table is not None and g.pos is not None and \
                all(t is not None and p is not None for t, p in self.base_places[g.tag]):
            return (g.table, g.pos) in self.base_places[g.tag]
        return True

    def note(self, path, text):
        self.report.append("%s %s: %s" % (self.where, "/".join(path) or "(set)", text))

    def merge(self, alts, path=()):
        """Merges the item lists `alts` (one per table or loop pass, base
        first) into a list of Merged."""
        slots = []
        for alt, items in enumerate(alts):
            groups = collapse(items)
            pairs = dict((j, slots[i]) for i, j in align(slots, groups, alt))
            placed = {}  # group index -> slot
            last = None  # slot after which the next new slot goes
            for j, g in enumerate(groups):
                if j in pairs:
                    slot = pairs[j]
                    slot.members[alt] = list(g.items)
                    if slot.kind != g.kind:
                        self.note(path + (g.tag,), "%s makes it a %s, the base a %s; the base holds" % (
                            g.items[0].src, g.kind, slot.kind))
                    placed[j] = slot
                    last = slot
                    continue
                # A place this table has in another order: the base's holds.
                other = next((s for s in slots if weight(s, g, alt)), None)
                if other is not None:
                    other.members[alt] = list(g.items)
                    self.note(path + (g.tag,), "%s has it in another order; the base's holds" % g.items[0].src)
                    placed[j] = other
                    continue
                if self.nested_elsewhere(g):
                    self.note(path + (g.tag,), "%s has it here, the base at another place; the base holds" %
                              g.items[0].src)
                    continue
                slot = Slot(g, alt)
                at = slots.index(last) + 1 if last is not None else 0
                # Among the places between the neighbours that this table
                # does not have, by position where both give one.
                nxt = next((pairs[jj] for jj in sorted(pairs) if jj > j), None)
                end = slots.index(nxt) if nxt is not None else len(slots)
                while at < end and not (g.pos is not None and slots[at].pos is not None and
                                        slots[at].pos > g.pos and slots[at].table == g.table):
                    at += 1
                slots.insert(at, slot)
                placed[j] = slot
                last = slot
        return [self.result(s, len(alts), path) for s in slots]

    def result(self, slot, n_alts, path):
        # Mandatory when every table (or, without absence counting, every
        # table that has the place) makes it so; a table that states no
        # requirement for it (None) neither makes nor unmakes it.
        mandatory = len(slot.members) == n_alts or not self.absence_counts
        stated = False
        limit = None
        srcs = []
        names = []
        bodies = []
        for alt, items in slot.members.items():
            total = "0"
            alt_req = None
            for it in items:
                if it.src not in srcs:
                    srcs.append(it.src)
                if it.kind != slot.kind:
                    continue
                if it.req is not None:
                    alt_req = "M" if it.req == "M" or alt_req == "M" else "O"
                total = max_add(total, it.max_use if slot.kind == "seg" else it.repeat)
                if slot.kind == "loop":
                    bodies.append(it.children[1:])
                    if it.name not in names:
                        names.append(it.name)
            if alt_req is not None:
                stated = True
                mandatory = mandatory and alt_req == "M"
            limit = max_of(limit, total) if total is not None else limit
        children = self.merge(bodies, path + (slot.tag,)) if slot.kind == "loop" else []
        return Merged(slot.kind, slot.tag, "M" if mandatory and stated else "O", limit, children, srcs, names)


class Row:
    """One segment row of a set table."""

    def __init__(self, tag, req, max_use, level, loop_start=0, loop_rpt="", srcs=(), notes=""):
        self.tag = tag
        self.req = req
        self.max_use = max_use
        self.level = level
        self.loop_start = loop_start
        self.loop_rpt = loop_rpt
        self.srcs = list(srcs)
        self.notes = notes


def rows_of(merged, level=0):
    out = []
    for m in merged:
        if m.kind == "seg":
            out.append(Row(m.tag, m.req, m.limit or UNBOUNDED, level, srcs=m.srcs))
        else:
            notes = "loops " + " ".join(m.names) if m.names else ""
            out.append(Row(m.tag, m.req, "1", level + 1, 1, m.limit or UNBOUNDED, m.srcs, notes))
            out.extend(rows_of(m.children, level + 1))
    return out


def frame(rows, report, where):
    """ST first and SE last, both once, outside loops."""
    for tag in ("ST", "SE"):
        found = [r for r in rows if r.tag == tag]
        if len(found) != 1 or found[0].level != 0:
            report.append("%s: %s %d times or inside a loop; set at its place" % (where, tag, len(found)))
    body = [r for r in rows if r.tag not in ("ST", "SE")]
    st = next((r for r in rows if r.tag == "ST"), None)
    se = next((r for r in rows if r.tag == "SE"), None)
    srcs_st = st.srcs if st else []
    srcs_se = se.srcs if se else []
    return [Row("ST", "M", "1", 0, srcs=srcs_st)] + body + [Row("SE", "M", "1", 0, srcs=srcs_se)]


def join_neighbours(rows):
    """Two tables may put one segment of a loop at neighbouring places; the
    base table has it once."""
    out = []
    for r in rows:
        p = out[-1] if out else None
        if p and p.tag == r.tag and p.level == r.level and not p.loop_start and not r.loop_start:
            p.max_use = max_add(p.max_use, r.max_use)
            p.req = "M" if "M" in (p.req, r.req) else "O"
            p.srcs += [s for s in r.srcs if s not in p.srcs]
            continue
        out.append(r)
    return out


def xpaths(rows):
    """The loop path the validation gives each row (see the schema build of
    the validation): the names of the open loops and the tag."""
    stack = []
    level = 0
    out = []
    for r in rows:
        t, v = r.tag, r.level
        if t == "SE":
            stack = []
        elif t == "LS":
            del stack[-2:]
            stack.append("LS")
        elif t == "LE":
            del stack[-2:]
        elif v > level:
            stack.append(t)
        elif v == level and r.loop_start:
            if stack:
                stack.pop()
            stack.append(t)
        elif v < level:
            while v < level and stack:
                stack.pop()
                level -= 1
            if r.loop_start:
                if stack:
                    stack.pop()
                stack.append(t)
        level = v
        x = "".join("/" + s for s in stack)
        if not r.loop_start and t != "LS":
            x += "/" + t
        out.append(x)
    return out


def parents(rows):
    """The index of the loop start each row stands in, -1 at the top."""
    out = []
    open_loops = []
    for i, r in enumerate(rows):
        while open_loops and (rows[open_loops[-1]].level > r.level or
                              (r.loop_start and rows[open_loops[-1]].level == r.level)):
            open_loops.pop()
        if r.level == 0:
            open_loops = []
        out.append(open_loops[-1] if open_loops else -1)
        if r.loop_start:
            open_loops.append(i)
    return out


def settle_shared_paths(rows, report, where):
    """Rows that get one loop path are one place to the validation: the
    walk places a segment at the first of them, any of them mandatory makes
    the path mandatory, and the last one's limits count. So a segment that
    stands at a later one sends the walk back to the first, past every row
    between, and a mandatory row there is reported missing though it was
    there; a small limit would cut a larger one. Such rows become optional,
    with the largest limits, and so do the mandatory rows of their loop
    body that stand between two of them."""
    by_path = {}
    for i, x in enumerate(xpaths(rows)):
        by_path.setdefault(x, []).append(i)
    parent = parents(rows)
    for x, idx in by_path.items():
        if len(idx) < 2:
            continue
        rs = [rows[i] for i in idx]
        demoted = [r for r in rs if r.req == "M"]
        for a, b in zip(idx, idx[1:]):
            demoted += [rows[k] for k in range(a + 1, b) if parent[k] == parent[a] and rows[k].req == "M"]
        if demoted:
            report.append("%s %s: %d rows share the path; %s made optional" % (
                where, x, len(idx), " ".join(sorted({r.tag for r in demoted}))))
            for r in demoted:
                r.req = "O"
        mixed = len({r.loop_start for r in rs}) > 1
        most = UNBOUNDED if mixed else None
        rpt = UNBOUNDED if mixed else None
        for r in rs:
            if not mixed:
                most = max_of(most, r.max_use)
                if r.loop_start:
                    rpt = max_of(rpt, r.loop_rpt)
        for r in rs:
            if r.loop_start:
                r.loop_rpt = rpt
            else:
                r.max_use = most
