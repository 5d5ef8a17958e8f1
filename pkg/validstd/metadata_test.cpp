#include "pkg/validstd/metadata.hpp"

#include <gtest/gtest.h>

#include <map>

#include "lib/files/testing.hpp"
#include "pkg/validstd/standard.hpp"
#include "pkg/validstd/testing.hpp"

namespace validstd {
namespace {

using testing::DbWriter;
using testing::Elem;
using testing::Row;
using Strings = std::vector<std::string>;

// A store in a fresh folder, opened as a standard once written.
struct Store {
  files::testing::TempDir dir;
  std::unique_ptr<DbWriter> w = std::make_unique<DbWriter>(dir.At("x12_4010.jdb"), "4010");

  // Every tag of the rows gets a one-element definition unless given.
  void SetWithSegments(const std::string& num, const std::vector<Row>& rows) {
    w->Set(num, rows);
    for (const Row& r : rows) w->Segment(r.tag, {{"1"}});
  }
  std::shared_ptr<Metadata> Load(const std::string& num, base::Error* err = nullptr) {
    w->Close();
    auto s = OpenStandard(dir.path(), "x12", "4010");
    if (!s) {
      ADD_FAILURE() << s.error().message();
      return nullptr;
    }
    auto [m, e] = s->FetchMetadata(num);
    s->Close();
    if (err) *err = e;
    else EXPECT_FALSE(e) << e.message();
    return m;
  }
};

TEST(Schema, XPathsOfTheExample) {
  Store st;
  st.SetWithSegments("850", testing::ExampleRows());
  auto m = st.Load("850");
  ASSERT_TRUE(m);
  EXPECT_EQ(m->XPath(), (Strings{"/ST", "/BEG", "/REF", "/N1", "/N1/N3", "/N1/N4", "/PO1", "/PO1/PID", "/PO1/PID/MEA",
                                 "/PO1/SCH", "/CTT", "/CTT/AMT", "/SE"}));
  EXPECT_EQ(m->Release, "4010");
  EXPECT_EQ(m->TsNum, "850");
  EXPECT_TRUE(m->XPathMandatory("/PO1"));
  EXPECT_FALSE(m->XPathMandatory("/N1"));
  const RepeatCount* po1 = m->Repeats("/PO1");
  ASSERT_TRUE(po1);
  EXPECT_EQ(po1->LoopStart, 1);
  EXPECT_EQ(po1->SegmMaxRpt, 1);
  EXPECT_EQ(po1->LoopMaxRpt, 100000);
  EXPECT_EQ(m->Repeats("/REF")->SegmMaxRpt, -1);
  EXPECT_EQ(m->FindXPathIndex("/PO1/SCH"), 9);
  EXPECT_EQ(m->FindXPathIndex("/XYZ"), -1);
}

TEST(Schema, WalkExamples) {
  Store st;
  st.SetWithSegments("850", testing::ExampleRows());
  auto m = st.Load("850");
  ASSERT_TRUE(m);
  struct Case {
    int index;
    Strings want;
  } cases[] = {
      {4, {"/N1/N3", "/N1/N4", "/N1", "/PO1", "/CTT", "/SE", "/ST", "/BEG", "/REF"}},
      {6, {"/PO1/PID", "/PO1/SCH", "/PO1", "/CTT", "/SE", "/ST", "/BEG", "/REF", "/N1"}},
      {8, {"/PO1/PID/MEA", "/PO1/PID", "/PO1/SCH", "/PO1", "/CTT", "/SE", "/ST", "/BEG", "/REF", "/N1"}},
      {12, {"/SE", "/ST", "/BEG", "/REF", "/N1", "/PO1", "/CTT"}},
      // A loop's first segment lists its members first, then itself.
      {3, {"/N1/N3", "/N1/N4", "/N1", "/PO1", "/CTT", "/SE", "/ST", "/BEG", "/REF"}},
      {-1, {}},
      {13, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.index);
    EXPECT_EQ(m->Walk(c.index), c.want);
  }
  // The plan holds the same candidates, as first indexes.
  const WalkPlan& plan = m->Plan();
  for (int c = 0; c < 13; ++c) {
    Strings got;
    for (int i : plan.candidates[c]) got.push_back(m->XPath()[i]);
    EXPECT_EQ(got, m->Walk(c)) << c;
  }
}

TEST(Schema, PathHelpers) {
  EXPECT_EQ(XPathParts("/PO1/PID/MEA"), (Strings{"/PO1/PID/MEA", "/PO1/PID", "/PO1"}));
  EXPECT_EQ(XPathParts("/ST"), (Strings{"/ST"}));
  EXPECT_EQ(XPathParts(""), (Strings{""}));
  EXPECT_TRUE(IsSameParent("/ST", "/N1"));
  EXPECT_TRUE(IsSameParent("/N1/N3", "/N1/N4"));
  EXPECT_FALSE(IsSameParent("/N1/N3", "/N1"));
  EXPECT_EQ(ParentOf("abc"), "abc");

  struct Case {
    const char* seg;
    const char* loop;
    int64_t segmMax, loopMax;
  } cases[] = {{"1", "", 1, -1}, {">1", "200", -1, 200}, {"", ">1", -1, -1}, {"25", "1", 25, 1}};
  for (const Case& c : cases) {
    auto r = NewRepeatCount(c.seg, c.loop, 1);
    ASSERT_TRUE(r) << c.seg;
    EXPECT_EQ(r->SegmMaxRpt, c.segmMax);
    EXPECT_EQ(r->LoopMaxRpt, c.loopMax);
    EXPECT_EQ(r->LoopStart, 1);
    EXPECT_EQ(r->SegmRpt + r->LoopRpt, 0);
  }
  EXPECT_EQ(NewRepeatCount("ten", "", 0).error().message(), "maximum use \"ten\" is not a number");
  EXPECT_FALSE(NewRepeatCount("1", "1x", 1));

  int64_t v = 0;
  for (auto [text, want] : std::vector<std::pair<const char*, int64_t>>{
           {"0", 0}, {"+12", 12}, {"-7", -7}, {"007", 7}, {"-9223372036854775808", INT64_MIN}}) {
    EXPECT_TRUE(ParseInt(text, &v)) << text;
    EXPECT_EQ(v, want) << text;
  }
  for (const char* bad : {"", "+", "-", "1.0", " 1", "1 ", "0x1", "9223372036854775808"}) {
    EXPECT_FALSE(ParseInt(bad, &v)) << bad;
  }
}

TEST(Schema, ElementLookupsAndTheirTexts) {
  Store st;
  st.w->Set("850", {{"ST", 0, 0, "M"}, {"REF", 0, 0}, {"SE", 0, 0, "M"}});
  st.w->Segment("ST", {{"143", "M", "ID", 3, 3}, {"329", "M"}});
  st.w->Segment("REF", {{"128", "M", "ID", 2, 3, "Reference Identification Qualifier"}, {"127", "X"}, {"C040"}});
  st.w->Composite("C040", {{"128", "M"}, {"127", "M"}});
  st.w->Segment("SE", {{"96", "M"}, {"329", "M"}});
  st.w->Rule("REF", "R0203");
  st.w->Rule("C040", "P0304");
  st.w->Codes("128", {"DP", "PO"});
  st.w->Codes("143", {"850"});
  auto m = st.Load("850");
  ASSERT_TRUE(m);

  EXPECT_EQ(m->GetElement("REF", 1).value()->ElemID, "127");
  EXPECT_EQ(m->GetElement("REF", 3).error().message(), "Segment contains too many elements. Expected: 3, Found: 4");
  EXPECT_EQ(m->GetElement("XYZ", 0).error().message(), "Unrecognized segment. Not found in segment definitions");
  EXPECT_EQ(m->GetSubelement("C040", 1).value()->ElemID, "127");
  EXPECT_EQ(m->GetSubelement("C040", 2).error().message(),
            "Element contains too many subelements. Expected: 2, Found: 3");
  EXPECT_EQ(m->GetSubelement("C999", 0).error().message(), "Element does not have subelements.");
  ASSERT_TRUE(m->Syntax("REF"));
  EXPECT_EQ(m->Syntax("REF")->at(0).Positions(), (std::vector<int64_t>{2, 3}));
  ASSERT_TRUE(m->Syntax("C040"));  // kept, though the checks do not apply it
  EXPECT_FALSE(m->Syntax("ST"));
  EXPECT_EQ(m->Definitions("128")->Codes(), (Strings{"DP", "PO"}));
  ASSERT_TRUE(m->Definitions("127"));  // an element without codes has an empty list
  EXPECT_TRUE(m->Definitions("127")->empty());

  auto q = m->GetQualName({"REF", "PO", "123"});
  ASSERT_TRUE(q);
  EXPECT_EQ(q->position, 1u);
  EXPECT_EQ(q->descr, "code PO");
  EXPECT_TRUE(base::Is(m->GetQualName({"REF", "ZZ"}).error(), ErrDefNotFound));
  EXPECT_TRUE(base::Is(m->GetQualName({"REF"}).error(), ErrDefNotFound));
  EXPECT_EQ(m->GetQualName({}).error().message(), "No segment Id. Element array is empty.");
  EXPECT_EQ(m->GetQualName({"XYZ", "1"}).error().message(), "Unrecognized segment. Not found in segment definitions");

  const TagPlan* ref = m->Tag("REF");
  ASSERT_TRUE(ref && ref->segment);
  EXPECT_EQ(ref->segment->mandatory, (std::vector<int>{1}));
  ASSERT_EQ(ref->segment->elements.size(), 3u);
  EXPECT_TRUE(ref->segment->elements[2].composite);
  ASSERT_TRUE(ref->segment->elements[2].components);
  EXPECT_EQ(ref->segment->elements[2].components->size(), 2u);
  EXPECT_TRUE(ref->segment->elements[0].codes);
  EXPECT_FALSE(ref->segment->elements[1].codes);
}

TEST(Schema, FetchFailures) {
  files::testing::TempDir dir;
  EXPECT_FALSE(OpenStandard(dir.path(), "x12", "4010"));

  Store st;
  st.w->Set("850", {{"ST", 0, 0, "M"}, {"BEG", 0, 0, "M"}, {"SE", 0, 0, "M"}});
  st.w->Segment("ST", {{"143"}});
  st.w->Put("SE", "4010_851_0001", "not a record");
  base::Error err;
  auto missing = st.Load("851", &err);
  EXPECT_TRUE(base::Is(err, jsondb::KeyNotFound));
  ASSERT_TRUE(missing);
  EXPECT_EQ(missing->TsNum, "851");

  // A set without segment rows is an empty schema, not an error.
  Store empty;
  empty.w->Set("997", {});
  auto m = empty.Load("997");
  ASSERT_TRUE(m);
  EXPECT_TRUE(m->XPath().empty());
  EXPECT_TRUE(m->Walk(0).empty());

  // A maximum that is no number fails the build.
  Store bad;
  bad.SetWithSegments("850", {{"ST", 0, 0, "M", "one"}});
  auto b = bad.Load("850", &err);
  EXPECT_EQ(err.message(), "transaction set 850, segment ST at offset 10: maximum use \"one\" is not a number");
}

// A bounded loop (LS ... LE) inside a loop: the LS and LE stand among the
// members of the enclosing loop, what is between them under the LS, so that
// the enclosing loop may repeat after the LE.
TEST(Schema, BoundedLoop) {
  Store st;
  st.SetWithSegments("271", {
                                {"ST", 0, 0, "M"},
                                {"HL", 1, 1, "M", "1", ">1"},
                                {"NM1", 2, 1, "M", "1", "1"},
                                {"EB", 3, 1, "O", "1", ">1"},
                                {"MSG", 3, 0, "O", "10"},
                                {"III", 4, 1, "O", "1", "10"},
                                {"LS", 3, 0},
                                {"NM1", 4, 1, "O", "1", "1"},
                                {"PRV", 4, 0},
                                {"LE", 3, 0},
                                {"SE", 0, 0, "M"},
                            });
  auto m = st.Load("271");
  ASSERT_TRUE(m);
  EXPECT_EQ(m->XPath(), (Strings{"/ST", "/HL", "/HL/NM1", "/HL/NM1/EB", "/HL/NM1/EB/MSG", "/HL/NM1/EB/III",
                                 "/HL/NM1/EB/LS", "/HL/NM1/EB/LS/NM1", "/HL/NM1/EB/LS/NM1/PRV", "/HL/NM1/EB/LE",
                                 "/SE"}));
  EXPECT_EQ(m->Walk(9), (Strings{"/HL/NM1/EB/LE", "/HL/NM1/EB", "/HL/NM1", "/HL", "/SE", "/ST"}));
  // From inside the bounded loop its end is reachable.
  const Strings from_prv = m->Walk(8);
  EXPECT_NE(std::find(from_prv.begin(), from_prv.end(), "/HL/NM1/EB/LE"), from_prv.end());
}

// Rows whose path is empty (a loop start of nothing) must not make the walk
// climb for ever.
TEST(Schema, EmptyXPathEndsTheClimb) {
  Store st;
  st.SetWithSegments("850", {{"ST", 0, 0, "M"}, {"SE", 0, 1, "M"}, {"BEG", 0, 0}});
  auto m = st.Load("850");
  ASSERT_TRUE(m);
  EXPECT_EQ(m->XPath(), (Strings{"/ST", "", "/BEG"}));
  EXPECT_EQ(m->Walk(1), (Strings{"", "/BEG", "", "/BEG", "/ST"}));
}

}  // namespace
}  // namespace validstd

namespace validstd {
namespace {

// Every set of the delivered databases builds, and its walk ends from every
// position.
class RealDb : public ::testing::TestWithParam<const char*> {
 protected:
  // The schemas of every set of the release. They are built once for the
  // tests of this suite, which only read them: building them all takes most
  // of the suite's time (longer still under Wine), and twice would be the
  // same work again. The first test of a release sees the failures.
  const std::vector<std::shared_ptr<Metadata>>& LoadAll() {
    static auto* built = new std::map<std::string, std::vector<std::shared_ptr<Metadata>>>;
    auto it = built->find(GetParam());
    if (it != built->end()) return it->second;
    std::vector<std::shared_ptr<Metadata>>& out = (*built)[GetParam()];
    auto s = OpenStandard(VN_X12_DIR, "x12", GetParam());
    if (!s) {
      ADD_FAILURE() << s.error().message();
      return out;
    }
    auto sets = s->FetchRelease();
    EXPECT_TRUE(sets);
    for (const Transaction& t : sets.value_or(std::vector<Transaction>{})) {
      auto [m, err] = s->FetchMetadata(t.TsNum);
      EXPECT_FALSE(err) << t.TsNum << ": " << err.message();
      out.push_back(m);
    }
    s->Close();
    return out;
  }
};

TEST_P(RealDb, EverySetBuilds) {
  for (const auto& m : LoadAll()) {
    SCOPED_TRACE(m->TsNum);
    ASSERT_FALSE(m->XPath().empty());
    EXPECT_EQ(m->XPath().front(), "/ST");
    EXPECT_EQ(m->XPath().back(), "/SE");
    for (const std::string& x : m->XPath()) EXPECT_TRUE(x.starts_with("/")) << x;
    const WalkPlan& w = m->Plan();
    for (int c = 0; c < static_cast<int>(m->XPath().size()); ++c) {
      EXPECT_FALSE(w.candidates[c].empty());
      // A segment repeats in place: its own xpath is a candidate.
      const std::vector<int>& cand = w.candidates[c];
      EXPECT_NE(std::find(cand.begin(), cand.end(), w.first[c]), cand.end()) << m->XPath()[c];
    }
  }
}

// The loops a move leaves, as the tables compute them, against the rule
// written out on the texts: every loop that is, or lies under, a loop the
// previous xpath stands inside of, and that the new xpath is not in.
TEST_P(RealDb, LoopsLeftMatchTheTextRule) {
  for (const auto& m : LoadAll()) {
    SCOPED_TRACE(m->TsNum);
    const std::vector<std::string>& xs = m->XPath();
    const int n = static_cast<int>(xs.size());
    std::vector<int> loops;
    for (int i = 0; i < n; ++i) {
      if (m->Plan().first[i] == i && m->Repeats(xs[i])->LoopStart == 1) loops.push_back(i);
    }
    const int nl = static_cast<int>(loops.size());
    // The rule's two halves on the texts, once per xpath: which loops it
    // stands inside of (a loop that is, or lies under, one of its parts
    // other than itself), and which loops are among its parts.
    std::vector<std::vector<char>> inside(n, std::vector<char>(nl, 0)), among(n, std::vector<char>(nl, 0));
    for (int i = 0; i < n; ++i) {
      const std::vector<std::string> parts = XPathParts(xs[i]);
      for (int l = 0; l < nl; ++l) {
        const std::string& x = xs[loops[l]];
        for (const std::string& p : parts) {
          if (x == p) among[i][l] = 1;
          if (p != xs[i] && (x == p || (x.starts_with(p) && x[p.size()] == '/'))) inside[i][l] = 1;
        }
      }
    }
    const WalkPlan& plan = m->Plan();
    for (int prev = 0; prev < n; ++prev) {
      for (int curr = 0; curr < n; ++curr) {
        for (int l = 0; l < nl; ++l) {
          const bool want = inside[prev][l] && !among[curr][l];
          // Compared first and asserted only when they differ: there are
          // millions of these, and an assertion that passes costs more than
          // the look-up it checks.
          if (plan.LeavesLoop(prev, curr, loops[l]) == want) continue;
          FAIL() << xs[prev] << " -> " << xs[curr] << ": " << xs[loops[l]] << " should" << (want ? "" : " not")
                 << " be left";
        }
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Releases, RealDb, ::testing::Values("4010", "5010"));

TEST(RealDbSpots, BoundedLoopOf271) {
  auto s = OpenStandard(VN_X12_DIR, "x12", "4010");
  ASSERT_TRUE(s);
  auto [m, err] = s->FetchMetadata("271");
  ASSERT_FALSE(err);
  const int le = m->FindXPathIndex("/HL/NM1/EB/LE");
  ASSERT_GE(le, 0);
  EXPECT_GE(m->FindXPathIndex("/HL/NM1/EB/LS/NM1/PRV"), 0);
  const std::vector<std::string> after = m->Walk(le);
  // After the LE: the next benefit, the next name, the next level, the end.
  for (const char* x : {"/HL/NM1/EB", "/HL/NM1", "/HL", "/SE"}) {
    EXPECT_NE(std::find(after.begin(), after.end(), x), after.end()) << x;
  }
  auto [po, err2] = s->FetchMetadata("850");
  ASSERT_FALSE(err2);
  EXPECT_GE(po->FindXPathIndex("/PO1/PID/MEA"), 0);
  EXPECT_GE(po->FindXPathIndex("/N1/N3"), 0);
  s->Close();
}

}  // namespace
}  // namespace validstd
