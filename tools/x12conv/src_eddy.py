"""The MIT-licensed reference tables of a Ruby EDI gem (eddy/), gathered by
its author from public web pages, mostly of 004010: set names, segment
names, an element dictionary, and the segment order of about 320 sets with
section (heading, detail, summary), requirement, loop repeat of a loop's
first segment and maximum use, but without loop nesting and without ST and
SE."""

import csv
import glob
import os

from model import ElemDef, fail

SRC = "eddy"

TYPES = {"": "AN", "N": "N0"}


def tsv(path):
    with open(path, encoding="utf-8", newline="") as f:
        rows = list(csv.reader(f, delimiter="\t", quoting=csv.QUOTE_NONE))
    return rows[0], rows[1:]


def set_names(root):
    _head, rows = tsv(os.path.join(root, SRC, "transaction-sets.tsv"))
    return {r[0]: r[2] for r in rows if r and r[0].isdigit()}


def segment_names(root):
    _head, rows = tsv(os.path.join(root, SRC, "segments.tsv"))
    return {r[0]: r[1] for r in rows if r}


def dictionary(root):
    out = {}
    _head, rows = tsv(os.path.join(root, SRC, "elements.tsv"))
    for r in rows:
        if len(r) < 5 or not r[0].isdigit() or not r[3].isdigit() or not r[4].isdigit():
            continue
        out[r[0]] = ElemDef(r[0], r[1], TYPES.get(r[2], r[2]), int(r[3]), int(r[4]), "%s elements.tsv" % SRC)
    return out


class Row:
    def __init__(self, tag, section, req, loop_repeat, max_use):
        self.tag = tag
        self.section = section
        self.req = req
        self.loop_repeat = loop_repeat  # None: not a loop's first segment
        self.max_use = max_use


def count(v):
    """A repeat or maximum use; the tables write "no limit" as 999999."""
    n = int(v)
    return ">1" if n >= 999999 else str(n)


def tables(root):
    out = {}
    for path in sorted(glob.glob(os.path.join(root, SRC, "segments-by-transaction-set", "*.tsv"))):
        number = os.path.basename(path)[:-4]
        head, rows = tsv(path)
        if head[:6] != ["id", "description", "section", "req", "max_loop", "max_usage"]:
            fail("%s: unknown columns %s" % (path, head))
        table = []
        for r in rows:
            if not r or not r[0]:
                continue
            loop = count(r[4]) if r[4] not in ("", "0") else None
            table.append(Row(r[0], r[2], "M" if r[3] == "M" else "O", loop, count(r[5]) if r[5] else ">1"))
        out[number] = table
    return out
