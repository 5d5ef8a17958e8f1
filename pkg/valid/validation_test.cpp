/*
 * Exercises the validation report pieces through their public calls. It covers the defaults and
 * error-code table of a fresh Validation, and how Add fills, numbers and filters report items and
 * records acknowledgement faults per envelope position. It also covers look-ups by ISA, GS and ST
 * control numbers and the parsing of the output-format list. Smaller tests check Stats counting,
 * Notifier formatting, OutputBase's extension, the acknowledgement date and time formats under a
 * fake clock, the five-place stop queue, and the folder settings. Each test builds its own
 * Validation through NewValidation.
 */
#include "pkg/valid/validation.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include <fmt/format.h>
#include <fmt/printf.h>
#include <fmt/ranges.h>

#include "lib/base/clock.hpp"
#include "lib/base/quote.hpp"
#include "pkg/valid/dates.hpp"
#include "pkg/valid/errors.hpp"
#include "pkg/valid/output.hpp"
#include "pkg/valid/state.hpp"
#include "pkg/valid/stats.hpp"

namespace valid {
namespace {

// The check state of a segment, as a runner would hand it to Add.
struct Seg {
  std::string tag;
  std::string path;
  std::vector<std::string> trace;
  ItemSite Site() const {
    // The control numbers and the indexes 7 and 3 are fixed, so an item's envelope fields can be
    // checked against these literals; only tag, path and trace vary.
    return ItemSite{tag, path, "000000001", "1", "0001", 7, 3, Trace(trace)};
  }
};

TEST(Validation, DefaultsAndCodeTable) {
  Validation v = NewValidation();
  EXPECT_EQ(v.OutputFile, "{input}_{date}{time}_out");
  EXPECT_EQ(v.Limit, 50);
  EXPECT_FALSE(v.Unique || v.Trace || v.OutCLI || v.AK2);
  EXPECT_TRUE(v.Items().empty());
  // The table holds ten entries keyed by short codes such as EL; named constants like
  // kElementValueNotAllowed are keys into it too.
  EXPECT_EQ(v.runtime.errCodes.size(), 10u);
  EXPECT_EQ(v.runtime.errCodes.at("EL"), "Element length incorrect");
  EXPECT_EQ(v.runtime.errCodes.at(kElementValueNotAllowed), "Element value not in list of allowed values");
  EXPECT_EQ(ErrInterrupt.message(), "processing interrupted");
}

TEST(Validation, AddFillsTheItemFromTheSegment) {
  Validation v = NewValidation();
  Seg s{"DTM", "/DTM", {"BEG*00*SA", "DTM*002*2026"}};
  v.Add(kElementLengthIncorrect, s.Site(), "Element DTM02 too short", "2026", {"8", "8"});
  ASSERT_EQ(v.ItemsCount(), 1);
  const ReportItem& it = v.Items()[0];
  // UniqueId joins tag, code and path with "_": DTM, EL and /DTM give "DTM_EL_/DTM", the key that
  // the unique filter compares.
  EXPECT_EQ(it.UniqueId, "DTM_EL_/DTM");
  EXPECT_EQ(it.Seq, 0);
  EXPECT_EQ(it.ErrCode, "EL");
  EXPECT_EQ(it.IsaControl, "000000001");
  EXPECT_EQ(it.GsControl, "1");
  EXPECT_EQ(it.StControl, "0001");
  EXPECT_EQ(it.SegmId, "DTM");
  EXPECT_EQ(it.CurrPath, "/DTM");
  EXPECT_EQ(it.SegmIndex, 7);
  EXPECT_EQ(it.SegmIndexST, 3);
  // Add derives the acknowledgement element code from the error code: EL gives 8 here.
  EXPECT_EQ(it.AK3Code, 8);
  EXPECT_EQ(it.Msg, "Element DTM02 too short");
  EXPECT_EQ(it.Trace, s.trace);
  // SegmText is the last line of the trace; with an empty trace it is empty, as the N1 item below
  // shows.
  EXPECT_EQ(it.SegmText(), "DTM*002*2026");
  EXPECT_EQ(it.Value, "2026");
  EXPECT_EQ(it.Expected, (std::vector<std::string>{"8", "8"}));
  EXPECT_TRUE(v.HasAnyErrors());

  Seg empty{"N1", "/N1", {}};
  v.Add(kGeneralError, empty.Site(), "m", "", {});
  EXPECT_EQ(v.Items()[1].SegmText(), "");
  // Seq numbers kept items from 0 in the order they were added.
  EXPECT_EQ(v.Items()[1].Seq, 1);
}

// The filters of Add: excluded tags, uniqueness and limit, and the faults
// noted for the acknowledgements.
TEST(Validation, AddFilters) {
  // One call pattern: Add runs `times` times with the same code and site; coded, coded_at and
  // ack_code go into the site's coded, codedAt and code.
  struct Add {
    std::string tag;
    std::string code;
    std::string path;
    int times;
    bool coded = false;  // names its unit and code itself
    int64_t coded_at = -1;
    std::string ack_code;
  };
  struct Case {
    const char* name;
    std::set<std::string, std::less<>> excl;
    bool unique;
    int limit;
    std::vector<Add> adds;
    std::vector<std::string> kept;  // UniqueId of each kept item
    std::string faults;             // "at:codes" of the units, in order
  } cases[] = {
      {"limit keeps the first items", {}, false, 50, {{"REF", "EL", "/REF", 70}},
       std::vector<std::string>(50, "REF_EL_/REF"), "2:5"},
      {"limit 3 mixes", {}, false, 3, {{"REF", "EL", "/REF", 2}, {"N1", "EM", "/N1", 2}},
       {"REF_EL_/REF", "REF_EL_/REF", "N1_EM_/N1"}, "2:5"},
      {"unique keeps one per tag, code and xpath", {}, true, 50,
       {{"REF", "EL", "/REF", 2}, {"REF", "EL", "/N1/REF", 1}, {"REF", "ED", "/REF", 1}},
       {"REF_EL_/REF", "REF_EL_/N1/REF", "REF_ED_/REF"}, "2:5"},
      {"excluded tags", {"NTE", "REF"}, false, 50,
       {{"NTE", "EL", "/NTE", 1}, {"REF", "EL", "/REF", 1}, {"N1", "EL", "/N1", 1}}, {"N1_EL_/N1"}, "2:5"},
      {"a blank in the list is part of the tag", {"NTE", " REF"}, false, 50,
       {{"NTE", "EL", "/NTE", 1}, {"REF", "EL", "/REF", 1}}, {"REF_EL_/REF"}, "2:5"},
      {"envelope item past the limit still counts", {}, false, 1, {{"REF", "EL", "/REF", 1}, {"ISA", "EE", "", 1}},
       {"REF_EL_/REF"}, "0:024 2:5"},
      {"envelope item dropped as a repeat still counts", {}, true, 50, {{"GS", "EE", "", 2}}, {"GS_EE_"}, "1:"},
      {"excluded envelope segment does not count", {"ST"}, false, 50, {{"ST", "EE", "/ST", 1}}, {}, ""},
      {"limit 0 keeps nothing", {}, false, 0, {{"SE", "EE", "/SE", 1}}, {}, "2:5"},
      {"items with codes of their own", {}, false, 50,
       {{"GE", "EE", "", 1, true, 1, "4"}, {"SE", "EE", "/SE", 1, true, 2, "3"}, {"IEA", "EE", "", 1, true, -1, ""}},
       {"GE_EE_", "SE_EE_/SE", "IEA_EE_"}, "1:4 2:3"},
  };
  // Worked cases: at limit 50 the 70 REF calls keep 50 items and leave one fault "2:5". An ISA
  // item beyond limit 1 is dropped yet adds "0:024". An excluded ST adds nothing. A coded item
  // with codedAt -1 (IEA) adds no fault.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Validation v = NewValidation();
    v.excl = c.excl;
    v.Unique = c.unique;
    v.Limit = c.limit;
    // ISA, GS and ST sit at envelope places 0, 1 and 2, which isaAt, gsAt and stAt name below, so
    // fault keys 0, 1 and 2 read as ISA, GS and ST.
    v.runtime.envelope.push_back({"ISA", "00"});
    v.runtime.envelope.push_back({"GS", "PO"});
    v.runtime.envelope.push_back({"ST", "850"});
    for (const Add& a : c.adds) {
      // The trace holds only the tag, so each item's SegmText is its tag.
      Seg s{a.tag, a.path, {a.tag}};
      ItemSite site = s.Site();
      site.isaAt = 0;
      site.gsAt = 1;
      site.stAt = 2;
      site.coded = a.coded;
      site.codedAt = a.coded_at;
      site.code = a.ack_code;
      for (int i = 0; i < a.times; ++i) v.Add(a.code, site, "msg", "", {});
    }
    std::vector<std::string> ids;
    for (const ReportItem& it : v.Items()) {
      // Seq counts only kept items, so dropped calls leave no gaps.
      EXPECT_EQ(it.Seq, static_cast<int>(ids.size()));
      ids.push_back(it.UniqueId);
      // An item with a code of its own is no segment error of its set.
      EXPECT_EQ(it.SegmentError, it.SegmId != "GE" && it.SegmId != "IEA" && it.SegmId != "SE" && it.SegmId != "ISA" &&
                                     it.SegmId != "GS");
    }
    EXPECT_EQ(ids, c.kept);
    // runtime.seq advances only for kept items and ends equal to their count, whatever the number
    // of calls.
    EXPECT_EQ(v.runtime.seq, static_cast<int>(c.kept.size()));
    std::string faults;
    for (const auto& [at, codes] : v.runtime.faults) {
      // Each fault entry becomes "at:codes", with codes joined by commas and entries by blanks; a
      // GS entry without codes reads "1:".
      faults += (faults.empty() ? "" : " ") + std::to_string(at) + ":" + fmt::format("{}", fmt::join(codes, ","));
    }
    EXPECT_EQ(faults, c.faults);
  }
}

TEST(Validation, FilteredItems) {
  Validation v = NewValidation();
  auto add = [&](std::string isa, std::string gs, std::string st, std::string tag) {
    std::vector<std::string> trace{tag};
    // Each item carries its tag as both segment tag and message, with its ISA, GS and ST control
    // numbers given per call.
    v.Add(kGeneralError, ItemSite{tag, "/" + tag, isa, gs, st, 1, 1, Trace(trace)}, tag, "", {});
  };
  add("1", "10", "100", "A");
  add("1", "10", "101", "B");
  add("1", "11", "100", "C");
  add("2", "10", "100", "D");
  add("1", "10", "100", "E");
  auto tags = [](const std::vector<ReportItem>& items) {
    std::string out;
    for (const auto& it : items) out += it.SegmId;
    return out;
  };
  // An empty ST control matches every set of the group: 1/10 picks A, B and E, but not C (other
  // GS) or D (other ISA).
  EXPECT_EQ(tags(v.GetFilteredItems("1", "10", "100")), "AE");
  EXPECT_EQ(tags(v.GetFilteredItems("1", "10", "")), "ABE");
  EXPECT_EQ(tags(v.GetFilteredItems("1", "12", "")), "");
  EXPECT_TRUE(v.HasErrors("1", "11", "100"));
  // HasErrors matches exactly: set 1/11/100 holds C, while set 101 of the same group holds
  // nothing.
  EXPECT_FALSE(v.HasErrors("1", "11", "101"));
  EXPECT_FALSE(v.HasErrors("3", "10", ""));
}

TEST(Validation, SetOutputFormat) {
  // Items are taken without the blanks around them and in any case; empty
  // items are passed over; flags are only ever set.
  Validation v = NewValidation();
  // Success returns an empty error, which tests false.
  EXPECT_FALSE(v.SetOutputFormat("csv,TXT,ta1"));
  EXPECT_TRUE(v.OutCSV && v.OutTxt && v.OutTA1);
  EXPECT_FALSE(v.OutHTML || v.Out997 || v.Out999 || v.OutCLI);
  EXPECT_FALSE(v.SetOutputFormat("997, HTML"));
  EXPECT_TRUE(v.Out997 && v.OutHTML);
  EXPECT_FALSE(v.SetOutputFormat(" 999 ,,\tCli\t,"));
  EXPECT_TRUE(v.Out999 && v.OutCLI && v.OutCSV);
  // An unknown item is an error naming it, and sets nothing.
  for (const char* list : {"997,htm", "997 html", "txt,xml", "ack"}) {
    Validation w = NewValidation();
    base::Error err = w.SetOutputFormat(list);
    ASSERT_TRUE(err) << list;
    EXPECT_NE(err.message().find("unknown output format"), std::string::npos) << err.message();
    EXPECT_NE(err.message().find(std::string("\"") + list + "\""), std::string::npos) << err.message();
    EXPECT_FALSE(w.Out997 || w.OutTxt || w.OutHTML) << list;
  }
  // A list of blanks and commas only names no output: refused, so that a
  // validation does not run on and write nothing.
  for (const char* list : {" ", ",", " , ", "\t,,"}) {
    base::Error none = NewValidation().SetOutputFormat(list);
    ASSERT_TRUE(none) << list;
    // The message quotes the list with base::Quote and names all seven formats.
    EXPECT_EQ(none.message(), fmt::sprintf("the format list %s names no output (the formats are html, csv, txt, 997, "
                                           "999, ta1 and cli)",
                                           base::Quote(list)));
  }
  base::Error err = NewValidation().SetOutputFormat("997, htm");
  EXPECT_EQ(err.message(),
            "unknown output format \"htm\" in the format list \"997, htm\" (the formats are html, csv, txt, 997, 999, "
            "ta1 and cli)");
}

TEST(Stats, Counts) {
  Stats s;
  EXPECT_TRUE(s.NoFiles());
  s.Success();
  s.Fail();
  s.Fail();
  s.Add(50);
  s.Add(3);
  EXPECT_FALSE(s.NoFiles());
  // FileCounts pairs successes with failures; ErrCount sums the Add calls, 50 + 3 = 53.
  EXPECT_EQ(s.FileCounts(), std::make_pair(1, 2));
  EXPECT_EQ(s.ErrCount(), 53);
  EXPECT_EQ(s.String(), "Successful files: 1, failed files: 2, total errors: 53");
}

TEST(Notifier, GetsFormatAndValues) {
  struct Recorder : Notifier {
    std::vector<std::string> lines;
    int done = 0;
    void Done() override { ++done; }
    void Notify(std::string_view format, fmt::printf_args values) override {
      lines.push_back(fmt::vsprintf(format, values));
    }
  } r;
  // Notifyf hands Notify the format and the values as printf arguments; the recorder expands them
  // with vsprintf, so both must arrive intact.
  Notifyf(r, "Validation found %d error(s). Failed %d in total %d of file(s).", 3, 1, 2);
  r.Done();
  EXPECT_EQ(r.lines, std::vector<std::string>{"Validation found 3 error(s). Failed 1 in total 2 of file(s)."});
  EXPECT_EQ(r.done, 1);
  // NoopNotifier must accept the same calls; the test only checks that they can be made.
  NoopNotifier noop;
  Notifyf(noop, "%s", "nothing");
  noop.Done();
}

TEST(Producer, OutputBaseHoldsTheExtension) {
  struct Txt : OutputBase {
    Txt() : OutputBase("txt") {}
    base::Error Output(std::ostream& file, const std::string&, Validation& v, bool) override {
      file << v.ItemsCount();
      return {};
    }
  } txt;
  ReportProducer& p = txt;
  // The extension given to OutputBase's constructor is what Ext returns through the ReportProducer
  // interface.
  EXPECT_EQ(p.Ext(), "txt");
}

TEST(Dates, AcknowledgementFormats) {
  using namespace std::chrono;
  base::CivilTime c;
  c.year = 2026;
  c.month = 3;
  c.day = 4;
  c.hour = 16;
  c.minute = 5;
  c.second = 9;
  c.nanos = 42;
  auto at = base::FromLocal(c);
  ASSERT_TRUE(at);
  base::FakeClock clock(*at);
  // From here on, CurrentDate and CurrentTime read the fake clock built from the civil time above.
  base::SetClock(&clock);
  // D6 gives a two-digit year, month and day; D8 and an empty format give the four-digit year.
  EXPECT_EQ(CurrentDate("D6"), "260304");
  EXPECT_EQ(CurrentDate("D8"), "20260304");
  EXPECT_EQ(CurrentDate(""), "20260304");
  EXPECT_EQ(CurrentTime("T4"), "1605");
  EXPECT_EQ(CurrentTime("T6"), "160509");
  EXPECT_EQ(CurrentTime("T8"), "160509-0042");
  clock.Advance(nanoseconds(123456789));
  // The empty time format ends with nine digits of nanoseconds: 42 + 123456789 = 123456831.
  EXPECT_EQ(CurrentTime(""), "160509-123456831");
  // The fake clock is a local of this test, so it is taken out before the test ends.
  base::SetClock(nullptr);
}

TEST(State, StopQueueHasFivePlaces) {
  std::shared_ptr<StopQueue> q = ReplaceStopSignal();
  EXPECT_EQ(StopSignal(), q);
  EXPECT_FALSE(q->TryTake());
  // Five requests fill the queue; a sixth TryPut fails without blocking.
  for (int i = 0; i < 5; ++i) EXPECT_TRUE(q->TryPut());
  EXPECT_FALSE(q->TryPut());
  EXPECT_TRUE(q->TryTake());
  std::stop_source never;
  // Take returns at once while a request is queued, here one of the four left.
  EXPECT_TRUE(q->Take(never.get_token()));
  // A fresh queue for the next run is empty; the old one keeps its requests.
  std::shared_ptr<StopQueue> next = ReplaceStopSignal();
  EXPECT_NE(next, q);
  EXPECT_FALSE(next->TryTake());
  EXPECT_TRUE(q->TryTake());

  // A waiter wakes for a request or for its own stop.
  std::stop_source done;
  std::jthread stopper([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    done.request_stop();
  });
  // With the queue empty, Take waits until its token's stop is requested about 5 ms later, then
  // returns false.
  EXPECT_FALSE(next->Take(done.get_token()));
  std::jthread putter([&] { next->TryPut(); });
  // Take waits for the putter's request; both jthreads join when they leave scope.
  EXPECT_TRUE(next->Take(never.get_token()));
}

TEST(State, Folders) {
  SetCtrlDir("/tmp/ctrl");
  SetStdDir("/opt/vn");
  EXPECT_EQ(CtrlDir(), "/tmp/ctrl");
  EXPECT_EQ(StdDir(), "/opt/vn");
  // Lock() returns a mutex that std::lock_guard can hold.
  std::lock_guard g(Lock());  // the lock is an ordinary mutex
}

}  // namespace
}  // namespace valid
