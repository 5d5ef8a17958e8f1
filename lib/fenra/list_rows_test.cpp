/*
 * Exercises ListRows against FakeRows, an in-memory RowControl, using two row types: Job, a row
 * identified by its pointer that stores a check state, and Plain, which has neither texts nor a
 * check state. Each test builds its own control and bookkeeping and inserts rows. It then changes
 * the fake's rows directly (selection flags, params, labels, refusals) to check handle numbering,
 * texts and sub-items, the sharing of equal value rows, deletes that fail, the selection walk and
 * check-state images.
 */
#include "lib/fenra/list_rows.hpp"

#include <gtest/gtest.h>

#include <algorithm>

namespace fenra {
namespace {

// A list control in memory, with the system control's rules for row
// numbers: an index past the end appends, and a sorting list puts a row
// where its label belongs.
class FakeRows : public RowControl {
 public:
  // subs gets one slot per column when the row is made. selected is set only by the tests
  // themselves, never by the bookkeeping.
  struct Row {
    std::string label;
    int64_t param;
    std::optional<int> image;
    std::vector<std::string> subs;
    bool selected = false;
  };
  std::vector<Row> rows;
  // sorted makes InsertRow ignore the index it is given. refuse_delete makes both delete calls
  // fail and change nothing. columns sets the number of text slots each new row gets.
  bool sorted = false, refuse_delete = false;
  int columns = 3;

  // A negative index is refused with -1, and an index past the end appends. A sorting list puts
  // the new row before the first label that is not less than it: inserting "a" into ["m"] gives
  // row 0. The returned row is the one the bookkeeping then writes the sub-items to.
  int InsertRow(int index, const std::string& label, int64_t param, std::optional<int> image) override {
    if (index < 0) return -1;
    size_t at = std::min<size_t>(static_cast<size_t>(index), rows.size());
    if (sorted) {
      at = 0;
      while (at < rows.size() && rows[at].label < label) at++;
    }
    rows.insert(rows.begin() + static_cast<long>(at), Row{label, param, image, std::vector<std::string>(columns)});
    return static_cast<int>(at);
  }
  void SetRow(int index, const std::string& label, int64_t param, std::optional<int> image) override {
    if (!Valid(index)) return;
    rows[index].label = label;
    rows[index].param = param;
    // The image changes only when one is given; otherwise the row keeps its old image.
    if (image) rows[index].image = image;
  }
  void SetSubItem(int index, int sub, const std::string& text) override {
    // Texts past the last column are dropped, as the control does.
    if (Valid(index) && sub < columns) rows[index].subs[sub] = text;
  }
  // A linear scan that returns the first row carrying the param.
  int FindParam(int64_t param) override {
    for (size_t i = 0; i < rows.size(); i++) {
      if (rows[i].param == param) return static_cast<int>(i);
    }
    return -1;
  }
  std::optional<int64_t> Param(int index) override {
    if (!Valid(index)) return std::nullopt;
    return rows[index].param;
  }
  bool DeleteRow(int index) override {
    if (refuse_delete || !Valid(index)) return false;
    rows.erase(rows.begin() + index);
    return true;
  }
  bool DeleteAll() override {
    if (refuse_delete) return false;
    rows.clear();
    return true;
  }
  int Count() override { return static_cast<int>(rows.size()); }
  // The search starts strictly after `from`, so -1 starts at row 0, the same contract the
  // selection walk relies on.
  int NextSelected(int from) override {
    for (int i = from + 1; i < Count(); i++) {
      if (rows[i].selected) return i;
    }
    return -1;
  }

  // Labels in row order, used to check where a sorting list placed its rows.
  std::vector<std::string> Labels() const {
    std::vector<std::string> out;
    for (const auto& r : rows) out.push_back(r.label);
    return out;
  }

 private:
  bool Valid(int index) const { return index >= 0 && static_cast<size_t>(index) < rows.size(); }
};

// A row type referred to by pointer: each object is its own row.
struct Job : ListItem, ListItemChecker {
  std::vector<std::string> texts;
  int image = 0;
  bool checked = false;
  explicit Job(std::vector<std::string> t, int img = 0) : texts(std::move(t)), image(img) {}
  int ImageIndex() override { return image; }
  std::vector<std::string> Text() override { return texts; }
  bool Checked() override { return checked; }
  void SetChecked(bool b) override { checked = b; }
};

// Plain has no check state and no texts, so its row gets an empty label.
struct Plain : ListItem {
  int ImageIndex() override { return 0; }
  std::vector<std::string> Text() override { return {}; }
};

// Object a gets handle 1 and b gets handle 2. DeleteAll empties both maps but leaves the counter
// at 2, so inserting a again gives handle 3. A successful Delete returns an empty error, which
// tests false, and b's new row then gets handle 4.
TEST(ListRows, HandlesStartAtOneAndAreNeverReused) {
  FakeRows ctl;
  ListRows rows(ctl);
  auto a = std::make_shared<Job>(std::vector<std::string>{"a"});
  auto b = std::make_shared<Job>(std::vector<std::string>{"b"});
  rows.Insert(a, 0, false);
  EXPECT_EQ(ctl.rows[0].param, 1);
  rows.Insert(b, 1, false);
  EXPECT_TRUE(rows.DeleteAll());
  EXPECT_TRUE(rows.Items().empty());
  EXPECT_EQ(rows.HandleCount(), 0u);
  rows.Insert(a, 0, false);
  EXPECT_EQ(ctl.rows[0].param, 3);
  EXPECT_EQ(rows.LastIndex(), 3);
  EXPECT_FALSE(rows.Delete(a));
  rows.Insert(b, 0, false);
  EXPECT_EQ(ctl.rows[0].param, 4);
}

// With only two columns, the third text is dropped. Insert without an image leaves the row's image
// unset. Update with an image sets it, and the row's handle does not change. An object that was
// never inserted cannot be updated.
TEST(ListRows, TextsImagesAndUpdates) {
  FakeRows ctl;
  ctl.columns = 2;
  ListRows rows(ctl);
  auto job = std::make_shared<Job>(std::vector<std::string>{"nightly", "no error", "dropped"}, 1);
  rows.Insert(job, 0, false);
  EXPECT_EQ(ctl.rows[0].label, "nightly");
  EXPECT_EQ(ctl.rows[0].subs[1], "no error");  // the third text has no column
  EXPECT_FALSE(ctl.rows[0].image.has_value());

  job->texts = {"nightly", "timeout"};
  job->image = 0;
  EXPECT_TRUE(rows.Update(job, true));
  EXPECT_EQ(ctl.rows[0].subs[1], "timeout");
  EXPECT_EQ(ctl.rows[0].image, 0);
  EXPECT_EQ(ctl.rows[0].param, 1);  // the same handle
  EXPECT_FALSE(rows.Update(std::make_shared<Job>(std::vector<std::string>{"other"}), true));

  // A row object without texts shows an empty label.
  rows.Insert(std::make_shared<Plain>(), 1, true);
  EXPECT_EQ(ctl.rows[1].label, "");
  EXPECT_EQ(ctl.rows[1].image, 0);

  // A zero character (a peer's reply in an error text) ends what is shown.
  using namespace std::string_literals;
  // String literals with the s suffix keep their embedded zero characters, and each shown text is
  // cut at its first zero.
  rows.Insert(std::make_shared<Job>(std::vector<std::string>{"ftp\0job"s, "550 \0\x01garbage"s}), 2, false);
  EXPECT_EQ(ctl.rows[2].label, "ftp");
  EXPECT_EQ(ctl.rows[2].subs[1], "550 ");
}

// "a" asks for row 1 but sorts to row 0, and "z" asks for row 99 and is appended. Each row's
// second text still lands on the row that holds its label.
TEST(ListRows, SubItemsFollowTheRowTheControlMade) {
  FakeRows ctl;
  ctl.sorted = true;
  ListRows rows(ctl);
  rows.Insert(std::make_shared<Job>(std::vector<std::string>{"m", "middle"}), 0, false);
  rows.Insert(std::make_shared<Job>(std::vector<std::string>{"a", "first"}), 1, false);
  rows.Insert(std::make_shared<Job>(std::vector<std::string>{"z", "last"}), 99, false);
  EXPECT_EQ(ctl.Labels(), (std::vector<std::string>{"a", "m", "z"}));
  EXPECT_EQ(ctl.rows[0].subs[1], "first");
  EXPECT_EQ(ctl.rows[1].subs[1], "middle");
  EXPECT_EQ(ctl.rows[2].subs[1], "last");
}

// The two objects have equal fields, so they form one key. The second insert replaces the key and
// moves it to handle 2, while handle 1 still maps to older. Update(older) therefore rewrites row
// 1, undoing the label edit. Deleting a third equal value removes row 1, handle 2 and the key, but
// leaves handle 1 and row 0 in place.
TEST(ListRows, EqualValueRowsShareOneObject) {
  FakeRows ctl;
  ListRows rows(ctl);
  auto older = NewStringListItem(0, "Every hour");
  auto newer = NewStringListItem(0, "Every hour");
  rows.Insert(older, 0, false);
  rows.Insert(newer, 1, false);
  EXPECT_EQ(ctl.rows.size(), 2u);
  EXPECT_EQ(rows.Items().size(), 1u);
  EXPECT_EQ(rows.IndexOf(older), 1);  // both reach the newer row
  older->Data = "Every hour";
  ctl.rows[1].label = "edited";
  EXPECT_TRUE(rows.Update(older, false));
  EXPECT_EQ(ctl.Labels(), (std::vector<std::string>{"Every hour", "Every hour"}));
  EXPECT_FALSE(rows.Delete(NewStringListItem(0, "Every hour")));
  EXPECT_EQ(ctl.rows.size(), 1u);
  EXPECT_EQ(ctl.rows[0].param, 1);  // the older row stays on show
  EXPECT_TRUE(rows.Items().empty());
  EXPECT_EQ(rows.ItemAt(0), older);  // and its handle still names the value

  // Values that differ in any field are different rows; pointer rows are
  // always different objects.
  rows.Insert(NewStringListItem(1, "Every hour"), 1, false);
  rows.Insert(NewStringListItem(0, "Every hour", true), 2, false);
  rows.Insert(std::make_shared<Job>(std::vector<std::string>{"x"}), 3, false);
  rows.Insert(std::make_shared<Job>(std::vector<std::string>{"x"}), 4, false);
  EXPECT_EQ(rows.Items().size(), 4u);
}

// While the control refuses, neither delete call touches the maps, so the row can still be found
// at row 0. Once the refusal is lifted the delete succeeds, and the list ends with no rows and no
// object at row 0.
TEST(ListRows, FailedDeletesChangeNothing) {
  FakeRows ctl;
  ListRows rows(ctl);
  auto job = std::make_shared<Job>(std::vector<std::string>{"a"});
  EXPECT_EQ(rows.Delete(job).message(), "item not found");
  rows.Insert(job, 0, false);
  ctl.refuse_delete = true;
  EXPECT_EQ(rows.Delete(job).message(), "SendMessage(TVM_DELETEITEM) failed");
  EXPECT_FALSE(rows.DeleteAll());
  EXPECT_EQ(rows.Items().size(), 1u);
  EXPECT_EQ(rows.IndexOf(job), 0);
  ctl.refuse_delete = false;
  EXPECT_FALSE(rows.Delete(job));
  EXPECT_EQ(rows.IndexOf(job), -1);
  EXPECT_EQ(rows.ItemAt(0), nullptr);
}

// Rows 1, 2 and 3 are selected. Row 2 is given param 999, a handle the bookkeeping never issued,
// so it has no object and is skipped. After row 1's param changes too, the first selected row with
// an object is row 3. Row -1 has no param at all.
TEST(ListRows, SelectionInRowOrderSkipsRowsWithoutObjects) {
  FakeRows ctl;
  ListRows rows(ctl);
  std::vector<std::shared_ptr<Job>> jobs;
  for (const char* n : {"a", "b", "c", "d"}) {
    jobs.push_back(std::make_shared<Job>(std::vector<std::string>{n}));
    rows.Insert(jobs.back(), static_cast<int>(jobs.size()) - 1, false);
  }
  ctl.rows[3].selected = ctl.rows[1].selected = ctl.rows[2].selected = true;
  ctl.rows[2].param = 999;  // a row the list did not make
  EXPECT_EQ(rows.Selected(), (std::vector<RowPtr>{jobs[1], jobs[3]}));
  EXPECT_EQ(rows.FirstSelected(), (std::pair<int, RowPtr>{1, jobs[1]}));
  ctl.rows[1].param = 998;
  EXPECT_EQ(rows.FirstSelected(), (std::pair<int, RowPtr>{3, jobs[3]}));
  ctl.rows[3].selected = false;
  EXPECT_EQ(rows.FirstSelected(), (std::pair<int, RowPtr>{-1, nullptr}));
  EXPECT_EQ(rows.ItemAt(2), nullptr);
  EXPECT_EQ(rows.ItemAt(-1), nullptr);
}

// A Job starts unticked and answers 0x1000; after one toggle it answers 0x2000. Plain is not a
// checker, so it cannot be toggled and has no image. A value row accepts the toggle, but its
// SetChecked ignores it, so Check stays true.
TEST(ListRows, CheckStates) {
  auto job = std::make_shared<Job>(std::vector<std::string>{"a"});
  EXPECT_EQ(CheckStateImage(job), 0x1000u);
  EXPECT_TRUE(ToggleChecked(job));
  EXPECT_TRUE(job->checked);
  EXPECT_EQ(CheckStateImage(job), 0x2000u);
  auto plain = std::make_shared<Plain>();
  EXPECT_FALSE(ToggleChecked(plain));
  EXPECT_FALSE(CheckStateImage(plain).has_value());
  auto value = NewStringListItem(0, "x", true);
  EXPECT_TRUE(ToggleChecked(value));  // SetChecked has no effect on a value row
  EXPECT_TRUE(value->Check);
  EXPECT_EQ(CheckStateImage(value), 0x2000u);
}

}  // namespace
}  // namespace fenra
