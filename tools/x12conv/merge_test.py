"""The merge of set tables: what the result accepts, what it requires, and
where the base table holds. Run by ctest (data/x12) or with
python3 -m unittest discover -s tools/x12conv -p '*_test.py'."""

import sys
import unittest

sys.dont_write_bytecode = True

import merge  # noqa: E402
import x12conv  # noqa: E402
from model import Loop, Seg, Table  # noqa: E402


def S(tag, req="O", most="1", pos=None, table=None):
    return Seg(tag, req, most, pos, table)


def L(req, repeat, *children, name="L"):
    return Loop(name, req, repeat, list(children))


def table(src, *items, guide=False):
    t = Table("850", "", list(items), src, guide=guide)
    for it in x12conv.walk_items(t.items):
        it.src = src
    return t


def rows(tables, guides=False):
    report = []
    out = x12conv.merged_rows("850", tables, report, "t", guides)
    return [(("/".join(p) if p else r.tag), r.req, r.max_use, r.loop_rpt) for r, p in zip(out, paths(out))], report


def paths(rows_):
    """The loop names of each row as in the spot checks: "N1/N3"."""
    out = []
    loops = []
    for r in rows_:
        while loops and (loops[-1][0] > r.level or (r.loop_start and loops[-1][0] == r.level)):
            loops.pop()
        if r.level == 0:
            loops = []
        if r.loop_start:
            loops.append((r.level, r.tag))
        p = [t for _, t in loops]
        out.append(p if r.loop_start else p + [r.tag])
    return out


class MergeTest(unittest.TestCase):
    def test_guides_require_what_every_guide_requires_and_allow_the_most(self):
        a = table("a", S("ST", "M"), S("BEG", "M"), S("REF", "M", "2"), L("M", "1", S("N1", "M"), S("N3", "M")),
                  S("SE", "M"), guide=True)
        b = table("b", S("ST", "M"), S("BEG", "M"), S("REF", "O", "5"), L("O", "3", S("N1", "M")), S("SE", "M"),
                  guide=True)
        got, _ = rows([a, b], guides=True)
        self.assertEqual(got, [("ST", "M", "1", ""), ("BEG", "M", "1", ""), ("REF", "O", "5", ""),
                               ("N1", "O", "1", "3"), ("N1/N3", "O", "1", ""), ("SE", "M", "1", "")])

    def test_guide_loops_of_one_place_repeat_together(self):
        # 2010AA and 2010AB: one NM1 loop of the base table, as often as
        # both; the later levels of a hierarchy lifted beside the first (the
        # second level has no NM1 loop, so the merged HL loop needs none).
        nm1 = [L("M", "1", S("NM1", "M", pos=15, table=2), S("N3", "O", pos=25, table=2), name="AA"),
               L("O", "1", S("NM1", "M", pos=15, table=2), name="AB")]
        inner = L("M", ">1", S("HL", "M", pos=1, table=2), S("SBR", "M", pos=5, table=2), name="B")
        outer = L("M", ">1", S("HL", "M", pos=1, table=2), *nm1, inner, name="A")
        got, _ = rows([table("g", S("ST", "M"), outer, S("SE", "M"), guide=True)], guides=True)
        self.assertEqual(got, [("ST", "M", "1", ""), ("HL", "M", "1", ">1"), ("HL/SBR", "O", "1", ""),
                               ("HL/NM1", "O", "1", "2"), ("HL/NM1/N3", "O", "1", ""), ("SE", "M", "1", "")])

    def test_base_tables_merge_what_each_has(self):
        # A table that lacks a row, or states no requirement or limit (None),
        # neither makes it optional nor limits it.
        base = table("base", S("ST", "M"), S("BEG", "M"), S("CUR", "O", "1"), S("SE", "M"))
        other = table("other", S("ST", "M"), S("BEG", None, None), S("REF", "O", "12"), S("CUR", "O", None),
                      S("SE", "M"))
        got, _ = rows([base, other])
        self.assertEqual(got, [("ST", "M", "1", ""), ("BEG", "M", "1", ""), ("REF", "O", "12", ""),
                               ("CUR", "O", "1", ""), ("SE", "M", "1", "")])
        got, _ = rows([table("x", S("ST", "M"), S("BEG", None, None), S("SE", "M"))])
        self.assertEqual(got[1], ("BEG", "O", ">1", ""))

    def test_the_base_holds_order_nesting_and_kind(self):
        base = table("base", S("ST", "M"), S("BEG", "M"), S("DTM"), L("O", "200", S("N1", "M"), S("N3")),
                     L("M", "1000", S("PO1", "M"), L("O", "200", S("SCH", "M"))), S("SE", "M"))
        other = table("other", S("ST", "M"), S("DTM"), S("BEG", "M"), S("N1", "O", "5"), S("N3"),
                      L("M", "9", S("PO1", "M")), L("O", "200", S("SCH", "M")), S("TXI"), S("SE", "M"))
        got, report = rows([base, other])
        self.assertEqual([g[0] for g in got], ["ST", "BEG", "DTM", "N1", "N1/N3", "PO1", "PO1/SCH", "TXI", "SE"])
        self.assertEqual(got[3], ("N1", "O", "1", "200"))
        self.assertEqual(got[5], ("PO1", "M", "1", "1000"))
        self.assertEqual(report, ["t BEG: other has it in another order; the base's holds",
                                  "t N1: other makes it a seg, the base a loop; the base holds",
                                  "t N3: other has it here, the base at another place; the base holds",
                                  "t SCH: other has it here, the base at another place; the base holds"])

    def test_a_loop_whose_first_segment_is_optional_is_optional(self):
        got, report = rows([table("g", S("ST", "M"), L("M", "5", S("N1", "O"), S("N3", "M"), name="1000"),
                                  S("SE", "M"))])
        self.assertEqual(got[1], ("N1", "O", "1", "5"))
        self.assertEqual(report, ["t: g makes loop 1000 mandatory but its first segment N1 optional; the loop is optional"])

    def test_rows_of_one_path_are_one_place(self):
        # The walk goes back to the first N1 at the second: BEG between must
        # not be reported missing, and the limits are the largest.
        rs = [merge.Row("ST", "M", "1", 0), merge.Row("N1", "M", "2", 0), merge.Row("BEG", "M", "1", 0),
              merge.Row("N1", "O", "9", 0), merge.Row("CTT", "M", "1", 0), merge.Row("SE", "M", "1", 0)]
        report = []
        merge.settle_shared_paths(rs, report, "t")
        self.assertEqual([(r.tag, r.req, r.max_use) for r in rs],
                         [("ST", "M", "1"), ("N1", "O", "9"), ("BEG", "O", "1"), ("N1", "O", "9"),
                          ("CTT", "M", "1"), ("SE", "M", "1")])
        self.assertEqual(report, ["t /N1: 2 rows share the path; BEG N1 made optional"])

    def test_eddy_rows_go_only_where_their_place_is_plain(self):
        rs = [merge.Row("ST", "M", "1", 0), merge.Row("BEG", "M", "1", 0), merge.Row("N1", "O", "1", 1, 1, "200"),
              merge.Row("N3", "O", "2", 1), merge.Row("CTT", "O", "1", 0), merge.Row("SE", "M", "1", 0)]
        E = x12conv.src_eddy.Row
        eddy = [E("BEG", "H", "M", None, "1"), E("CUR", "H", "O", None, "1"), E("N1", "H", "O", "200", "1"),
                E("N2", "H", "O", None, "2"), E("N3", "H", "O", None, "2"), E("LM", "H", "O", "10", "1"),
                E("LQ", "H", "M", None, "100"), E("CTT", "S", "O", None, "1"), E("AMT", "S", "O", None, "1")]
        report = []
        got = x12conv.eddy_fill(rs, eddy, report, "t")
        self.assertEqual([(r.tag, r.req, r.max_use, r.level) for r in got],
                         [("ST", "M", "1", 0), ("BEG", "M", "1", 0), ("CUR", "O", "1", 0), ("N1", "O", "1", 1),
                          ("N2", "O", "2", 1), ("N3", "O", "2", 1), ("CTT", "O", "1", 0), ("SE", "M", "1", 0)])
        self.assertEqual(report, ["t: from eddy, between rows both have: CUR N2",
                                  "t: eddy also lists AMT LM LQ (no plain place; not merged)"])

    def test_a_health_care_set_merges_its_guides_and_its_base_table(self):
        # Mandatory where every guide and the base table make it so; the
        # base table's rows and repeats are accepted.
        def tab(src, items, guide, guide_id=None):
            t = table(src, *items, guide=guide)
            t.number, t.guide_id = "820", guide_id
            return t

        guide = tab("pyx12 820.5010.X218.xml", [S("ST", "M"), S("BPR", "M"), S("DTM", "O", "4"),
                                                L("M", "1", S("RMR", "M"), name="2300"), S("SE", "M")], True, "X218")
        base = tab("stupidedi 005010 standard RA820", [S("ST", "M"), S("BPR", "M"), S("DTM", "O", ">1"),
                                                       L("O", ">1", S("RMR", "O"), S("NTE")),
                                                       L("O", ">1", S("TXP", "O")), S("SE", "M")], False)

        class Src:
            rel = {"5010": {"hand_tables": [], "staedi": {}, "x12types_tables": [], "stupidedi_tables": [base],
                            "pyx12_tables": [guide]}}

        tables, looked_at, guides = x12conv.set_tables(Src, "5010")["820"]
        self.assertEqual(([t.src for t in tables], looked_at, guides), ([guide.src, base.src], [], True))
        got, _ = rows(tables, guides=True)
        self.assertEqual(got, [("ST", "M", "1", ""), ("BPR", "M", "1", ""), ("DTM", "O", ">1", ""),
                               ("RMR", "O", "1", ">1"), ("RMR/NTE", "O", "1", ""), ("TXP", "O", "1", ">1"),
                               ("SE", "M", "1", "")])

    def test_a_set_without_loop_nesting(self):
        # Each loop start begins a loop of the rows up to the next one of its
        # area, which stand after the loop as well; a loop holds copies of
        # the later loops of its area (each followed by its rows); past the
        # first loop start nothing is mandatory or limited.
        E = x12conv.src_eddy.Row
        eddy = [E("BGN", "H", "M", None, "1"), E("N1", "H", "O", "10", "1"), E("N3", "H", "O", None, "2"),
                E("OTI", "D", "M", ">1", "1"), E("REF", "D", "O", None, "2"), E("TED", "D", "O", ">1", "1"),
                E("NTE", "D", "M", None, "9"), E("N1", "D", "O", "5", "1"), E("PER", "D", "O", None, "1")]
        report = []
        got = x12conv.flat_table(eddy, report, "t")
        loop, copy = ">1", ">1"
        self.assertEqual([("/".join(p) if p else r.tag, r.req, r.max_use, r.loop_rpt, r.notes[:4])
                          for r, p in zip(got, paths(got))], [
            ("ST", "M", "1", "", ""), ("BGN", "M", "1", "", ""),
            ("N1", "O", "1", loop, "may "), ("N1/N3", "O", ">1", "", ""), ("N3", "O", ">1", "", "copy"),
            ("OTI", "O", "1", loop, "may "), ("OTI/REF", "O", ">1", "", ""),
            ("OTI/TED", "O", "1", copy, "copy"), ("OTI/TED/NTE", "O", ">1", "", ""),
            ("OTI/TED/N1", "O", "1", copy, "copy"), ("OTI/TED/N1/PER", "O", ">1", "", ""),
            ("OTI/TED/PER", "O", ">1", "", "copy"),
            ("OTI/NTE", "O", ">1", "", "copy"),
            ("OTI/N1", "O", "1", copy, "copy"), ("OTI/N1/PER", "O", ">1", "", ""), ("OTI/PER", "O", ">1", "", "copy"),
            ("REF", "O", ">1", "", "copy"),
            ("TED", "O", "1", loop, "may "), ("TED/NTE", "O", ">1", "", ""),
            ("TED/N1", "O", "1", copy, "copy"), ("TED/N1/PER", "O", ">1", "", ""), ("TED/PER", "O", ">1", "", "copy"),
            ("NTE", "O", ">1", "", "copy"),
            ("N1", "O", "1", loop, "may "), ("N1/PER", "O", ">1", "", ""), ("PER", "O", ">1", "", "copy"),
            ("SE", "M", "1", "", "")])
        self.assertEqual(report, [])

if __name__ == "__main__":
    unittest.main()
