// List view tests: a real list control on a shown form, driven by real
// mouse and keyboard input where the user would click or type.
#include "lib/fenra/listview.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "lib/fenra/form.hpp"
#include "lib/fenra/gui_testing.hpp"

namespace fenra {
namespace {

using guitest::ClickAt;
using guitest::Keys;
using guitest::Pump;
using guitest::ScreenOf;

// A row with its own check state: the list's check boxes read and write `checked`, `image` is the
// index passed to the image list, and `texts` fills the columns in order.
struct Row : ListItem, ListItemChecker {
  std::vector<std::string> texts;
  int image = 0;
  bool checked = false;
  explicit Row(std::vector<std::string> t, int img = 0) : texts(std::move(t)), image(img) {}
  int ImageIndex() override { return image; }
  std::vector<std::string> Text() override { return texts; }
  bool Checked() override { return checked; }
  void SetChecked(bool b) override { checked = b; }
};

// A row without a check state.
struct Plain : ListItem {
  int ImageIndex() override { return 0; }
  std::vector<std::string> Text() override { return {"plain"}; }
};

std::shared_ptr<Row> NewRow(std::vector<std::string> t, int img = 0) { return std::make_shared<Row>(std::move(t), img); }

// Every test gets a list 420 by 300 at (10,10) on the shared, shown form, with columns 120 and 150
// wide; Settle lets the window work finish before any input is sent.
struct ListViews : guitest::SharedFormTest {
  void SetUp() override {
    ShowForm(20, 20, 640, 480);
    list = NewListView(form);
    list->SetPos(10, 10);
    list->SetSize(420, 300);
    list->AddColumn("Job", 120);
    list->AddColumn("Last Error", 150);
    guitest::Settle();
  }

  // Reads a cell from the control itself, not from the row object, so tests see what is actually
  // displayed; a text longer than 255 characters would be cut by the buffer.
  std::string Cell(int row, int col) {
    wchar_t buf[256] = {};
    LVITEMW it{};
    it.iSubItem = col;
    it.pszText = buf;
    it.cchTextMax = 256;
    SendMessageW(list->Handle(), LVM_GETITEMTEXTW, static_cast<WPARAM>(row), reinterpret_cast<LPARAM>(&it));
    return w32::UTF16PtrToString(reinterpret_cast<const char16_t*>(buf));
  }
  // Returns the row's stored parameter, which is the handle the row bookkeeping gave it, and
  // leaves the row's image index in last_image as a second result.
  int64_t Param(int row) {
    LVITEMW it{};
    it.mask = LVIF_PARAM | LVIF_IMAGE;
    it.iItem = row;
    SendMessageW(list->Handle(), LVM_GETITEMW, 0, reinterpret_cast<LPARAM>(&it));
    last_image = it.iImage;
    return it.lParam;
  }
  // A point of row `row` (list client coordinates) whose hit test gives
  // `flags`: the check box or the label.
  RECT RowRect(int row) {
    RECT r{};
    // LVIR_BOUNDS in left asks for the rectangle of the whole row.
    r.left = LVIR_BOUNDS;
    SendMessageW(list->Handle(), LVM_GETITEMRECT, static_cast<WPARAM>(row), reinterpret_cast<LPARAM>(&r));
    return r;
  }
  // Walks the middle line of the row from left to right and takes the first point whose hit test
  // names this row with exactly the requested item part; the 2-pixel step moves off that part's
  // edge.
  POINT PointOn(int row, UINT flags) {
    RECT r = RowRect(row);
    int y = (r.top + r.bottom) / 2;
    for (int x = r.left; x < r.right; x++) {
      LVHITTESTINFO hit{};
      hit.pt = POINT{x, y};
      SendMessageW(list->Handle(), LVM_HITTEST, 0, reinterpret_cast<LPARAM>(&hit));
      if (hit.iItem == row && (hit.flags & flags) == flags && (hit.flags & ~LVHT_ONITEM) == (flags & ~LVHT_ONITEM)) {
        return POINT{x + 2 < r.right ? x + 2 : x, y};
      }
    }
    ADD_FAILURE() << "no point with hit flags " << flags << " on row " << row;
    return POINT{r.left, y};
  }
  void Click(POINT client, int clicks = 1) {
    // Client coordinates become screen ones, so the click goes through the real mouse input path.
    POINT s = ScreenOf(list->Handle(), client.x, client.y);
    ClickAt(s.x, s.y, false, clicks);
  }

  std::shared_ptr<ListView> list;
  int last_image = 0;
};

TEST_F(ListViews, NewListIsAReportWithLabelEditingAndMultipleSelection) {
  auto fresh = NewListView(form);
  // The style word is compared as a whole; a fresh list is 200 by 400 at the origin and has no
  // rows and no selection.
  EXPECT_EQ(static_cast<uint32_t>(GetWindowLongW(fresh->Handle(), GWL_STYLE)), 0x50010209u);
  EXPECT_EQ(fresh->Size(), (std::pair<int64_t, int64_t>{200, 400}));
  EXPECT_EQ(fresh->Pos(), (std::pair<int64_t, int64_t>{0, 0}));
  EXPECT_FALSE(fresh->CheckBoxes());
  EXPECT_EQ(fresh->ItemCount(), 0);
  EXPECT_EQ(fresh->SelectedIndex(), -1);
  EXPECT_EQ(fresh->SelectedItem(), nullptr);
  // The handle maps back to this same list object, which is how its window messages reach it.
  EXPECT_EQ(GetMsgHandler(fresh->Handle()), fresh);
  fresh->EnableSingleSelect(true);
  fresh->EnableEditLabels(false);
  EXPECT_EQ(static_cast<uint32_t>(GetWindowLongW(fresh->Handle(), GWL_STYLE)), 0x5001000Du);
}

TEST_F(ListViews, RowsShowTheirTextsAndIcons) {
  auto a = NewRow({"nightly", "no error", "not shown"}, 1);
  list->AddItem(a);
  EXPECT_EQ(Cell(0, 0), "nightly");
  EXPECT_EQ(Cell(0, 1), "no error");
  // Handles are numbered from 1 in the order rows are added: a gets 1, b below gets 2, and a gets
  // 3 when it is added again after the clear.
  EXPECT_EQ(Param(0), 1);
  EXPECT_EQ(last_image, 0);  // no image list: the image index is not used

  auto icons = NewImageList(16, 16);
  Icon app(LoadIconW(nullptr, reinterpret_cast<LPCWSTR>(IDI_APPLICATION)));
  icons->AddIcon(app);
  icons->AddIcon(app);
  list->SetImageList(icons);
  auto b = NewRow({"weekly"}, 1);
  // Inserting b at index 0 pushes a down to row 1, so later reads of a use row 1.
  list->InsertItem(b, 0);
  EXPECT_EQ(Cell(0, 0), "weekly");
  EXPECT_EQ(Param(0), 2);
  EXPECT_EQ(last_image, 1);
  a->texts = {"nightly", "timed out"};
  // The update rewrites a's texts and, now that an image list is set, its image, while a keeps
  // handle 1.
  EXPECT_TRUE(list->UpdateItem(a));
  EXPECT_EQ(Cell(1, 1), "timed out");
  EXPECT_EQ(Param(1), 1);
  EXPECT_EQ(last_image, 1);

  EXPECT_TRUE(list->DeleteAllItems());
  EXPECT_TRUE(list->Items().empty());
  list->AddItem(a);
  EXPECT_EQ(Param(0), 3);  // handles go on after a clear
  // b left the list with the clear, so deleting it and updating it both fail; a is found and
  // deleted, and a successful delete gives an error that tests false.
  EXPECT_EQ(list->DeleteItem(b).message(), "item not found");
  EXPECT_FALSE(list->UpdateItem(b));
  EXPECT_FALSE(list->DeleteItem(a));
  EXPECT_EQ(list->ItemCount(), 0);
  EXPECT_TRUE(list->SetItemCount(500));
}

TEST_F(ListViews, SelectionSpeaksInRowObjects) {
  std::vector<std::shared_ptr<Row>> rows;
  for (int i = 0; i < 40; i++) {
    rows.push_back(NewRow({"job " + std::to_string(i)}));
    list->AddItem(rows.back());
  }
  std::vector<RowPtr> changed;
  list->OnItemChanged().Bind([&](Event* e) {
    EXPECT_EQ(e->Sender, list.get());
    changed.push_back(std::any_cast<RowPtr>(e->Data));
  });
  EXPECT_EQ(list->SelectedIndex(), -1);
  // Selecting row 7 by object and then row 3 by index keeps both rows selected, because multiple
  // selection is on; the lists come back in row order, with row 3 first.
  EXPECT_TRUE(list->SetSelectedItem(rows[7]));
  list->SetSelectedIndex(3);
  EXPECT_EQ(list->SelectedItems(), (std::vector<RowPtr>{rows[3], rows[7]}));
  EXPECT_EQ(list->SelectedItem(), rows[3]);
  EXPECT_EQ(list->SelectedIndex(), 3);
  EXPECT_EQ(list->SelectedCount(), 2);
  ASSERT_FALSE(changed.empty());
  // The first change event comes from row 7, which was selected first.
  EXPECT_EQ(changed.front(), rows[7]);
  // A row object that was never added is not found, so nothing is selected.
  EXPECT_FALSE(list->SetSelectedItem(NewRow({"other"})));

  EXPECT_TRUE(list->EnsureVisible(rows[0]));  // already visible
  // Row 39 is brought into view, so PointOn below finds it on screen and ItemAt maps that point
  // back to the row object.
  EXPECT_TRUE(list->EnsureVisible(rows[39]));
  EXPECT_FALSE(list->EnsureVisible(NewRow({"other"})));
  POINT p = PointOn(39, LVHT_ONITEMLABEL);
  EXPECT_EQ(list->ItemAt(p.x, p.y), rows[39]);
  // A new, empty list has no row under any point.
  EXPECT_EQ(NewListView(form)->ItemAt(5, 40), nullptr);

  list->SetSelectedIndex(-1);  // every row of a multiple-selection list
  EXPECT_EQ(list->SelectedCount(), 40);
}

TEST_F(ListViews, ClicksAndCheckBoxesWithRealInput) {
  auto a = NewRow({"nightly", "ok"});
  auto b = NewRow({"weekly", "ok"});
  auto plain = std::make_shared<Plain>();
  list->AddItem(a);
  list->AddItem(b);
  list->AddItem(plain);
  // Check boxes are turned on after the rows already exist; Settle lets the control draw them
  // before any point is hit-tested.
  list->SetCheckBoxes(true);
  EXPECT_TRUE(list->CheckBoxes());
  guitest::Settle();
  std::vector<std::string> seen;
  list->OnCheckChanged().Bind([&](Event* e) {
    auto item = std::any_cast<RowPtr>(e->Data);
    seen.push_back("check " + item->Text()[0]);
  });
  list->OnClick().Bind([&](Event* e) { seen.push_back("click " + std::to_string(std::any_cast<int32_t>(e->Data))); });
  int doubles = 0;
  list->OnDoubleClick().Bind([&](Event*) { doubles++; });

  // Clicks at one place come apart by more than the double-click time:
  // a time of the system's, not a wait for the windows.
  auto pause = [] { Pump(GetDoubleClickTime() + 50); };
  // Clicking b's box ticks b through its object and also fires a click for column 0, which gives
  // the first two entries in seen.
  Click(PointOn(1, LVHT_ONITEMSTATEICON));
  EXPECT_TRUE(b->checked);
  EXPECT_FALSE(a->checked);
  pause();
  Click(PointOn(1, LVHT_ONITEMSTATEICON));
  EXPECT_FALSE(b->checked);
  Click(PointOn(0, LVHT_ONITEMLABEL));
  // An x of 130 lies past the first column's 120 pixels, so this click reports column 1.
  Click(POINT{130, (RowRect(0).top + RowRect(0).bottom) / 2});  // in the second column
  // Plain has no check state, so clicking its box gives only a click and no check event.
  Click(PointOn(2, LVHT_ONITEMSTATEICON));                       // a row without a check state
  EXPECT_EQ(seen, (std::vector<std::string>{"check weekly", "click 0", "check weekly", "click 0", "click 0",
                                            "click 1", "click 0"}));
  // No double click fired: the repeated click at the same place came after a pause, and the others
  // hit different places.
  EXPECT_EQ(doubles, 0);
  EXPECT_FALSE(a->checked);

  // The control draws the state the row object holds.
  a->checked = true;
  // a was ticked on its object only, with no UpdateItem: the control asks the row object for its
  // state, so row 0 now reads differently from the unticked row 1.
  EXPECT_EQ(SendMessageW(list->Handle(), LVM_GETITEMSTATE, 0, LVIS_STATEIMAGEMASK), 0x2000);
  EXPECT_EQ(SendMessageW(list->Handle(), LVM_GETITEMSTATE, 1, LVIS_STATEIMAGEMASK), 0x1000);

  // The space bar ticks the first selected row.
  seen.clear();
  // Focus and a settled selection send the space key to the list, where it acts on b.
  list->SetFocus();
  list->SetSelectedItem(b);
  guitest::Settle();
  Keys({VK_SPACE});
  EXPECT_TRUE(b->checked);
  EXPECT_EQ(seen, (std::vector<std::string>{"check weekly"}));

  pause();
  Click(PointOn(0, LVHT_ONITEMLABEL), 2);
  EXPECT_EQ(doubles, 1);
}

TEST_F(ListViews, FullRowSelectReplacesTheExtendedStyles) {
  list->SetCheckBoxes(true);
  list->EnableFullRowSelect(true);
  // Turning full-row select on replaces all the extended styles, so the check boxes are lost.
  EXPECT_FALSE(list->CheckBoxes());
  list->SetCheckBoxes(true);
  auto ex = SendMessageW(list->Handle(), LVM_GETEXTENDEDLISTVIEWSTYLE, 0, 0);
  EXPECT_EQ(ex & (LVS_EX_FULLROWSELECT | LVS_EX_CHECKBOXES), LVS_EX_FULLROWSELECT | LVS_EX_CHECKBOXES);
  // Turning it off clears only its own bit, so the check boxes stay.
  list->EnableFullRowSelect(false);
  ex = SendMessageW(list->Handle(), LVM_GETEXTENDEDLISTVIEWSTYLE, 0, 0);
  EXPECT_EQ(ex & (LVS_EX_FULLROWSELECT | LVS_EX_CHECKBOXES), LVS_EX_CHECKBOXES);
  list->SetCheckBoxes(false);
  EXPECT_FALSE(list->CheckBoxes());
  // With check boxes off, the control no longer asks for state images through the callback mask.
  EXPECT_EQ(SendMessageW(list->Handle(), LVM_GETCALLBACKMASK, 0, 0) & LVIS_STATEIMAGEMASK, 0);
}

TEST_F(ListViews, LabelEdits) {
  auto a = NewStringListItem(0, "Every hour");
  list->AddItem(a);
  std::vector<std::string> edits;
  list->OnEndLabelEdit().Bind([&](Event* e) {
    auto d = std::any_cast<LabelEditEventData>(e->Data);
    EXPECT_EQ(d.Item, a);
    edits.push_back(d.Text);
  });
  list->SetFocus();
  auto edit_label = [&](const wchar_t* text, WORD key) {
    // LVM_EDITLABELW opens the label editor on row 0 and returns its edit control; the text is set
    // there and the key then ends the edit.
    auto edit = reinterpret_cast<HWND>(SendMessageW(list->Handle(), LVM_EDITLABELW, 0, 0));
    ASSERT_NE(edit, nullptr);
    guitest::Settle();
    SetWindowTextW(edit, text);
    Keys({key});
  };
  // Escape cancels the edit: no event fires and the cell keeps its old text.
  edit_label(L"Twice a day", VK_ESCAPE);
  EXPECT_TRUE(edits.empty());
  EXPECT_EQ(Cell(0, 0), "Every hour");
  // Return commits the edit: the handler gets the new text and the cell shows it.
  edit_label(L"Twice a day", VK_RETURN);
  EXPECT_EQ(edits, (std::vector<std::string>{"Twice a day"}));
  EXPECT_EQ(Cell(0, 0), "Twice a day");
  EXPECT_EQ(a->Data, "Every hour");  // only the display changes
}

TEST_F(ListViews, RefillInsideAnUpdatePairShowsTheRows) {
  int draws = 0;
  list->OnViewChange().Bind([&](Event*) { draws++; });
  // A third column is added, so Cell(499, 2) below can read each row's third text.
  list->AddColumn("", 200);
  list->BeginUpdate();
  // The two begins nest, so the first end below closes only the inner pair and drawing stays off.
  list->BeginUpdate();
  EXPECT_TRUE(list->DeleteAllItems());
  for (int i = 0; i < 500; i++) list->AddItem(NewRow({"2024-01-0" + std::to_string(i % 9), "Copied", "in/a.edi"}));
  list->EndUpdate();
  EXPECT_EQ(list->ItemCount(), 500);
  UpdateWindow(list->Handle());
  RECT pending{};
  EXPECT_FALSE(GetUpdateRect(list->Handle(), &pending, FALSE));  // nothing drawn while suspended
  list->EndUpdate();
  EXPECT_TRUE(GetUpdateRect(list->Handle(), &pending, FALSE));   // the new rows are to be shown
  list->EndUpdate();  // an unmatched end changes nothing
  // The extra end leaves the list shown.
  EXPECT_TRUE(list->Visible());
  EXPECT_TRUE(IsWindowVisible(list->Handle()));
  EXPECT_EQ(Cell(499, 2), "in/a.edi");
  EXPECT_EQ(draws, 0);  // no check boxes: no display requests
}

}  // namespace
}  // namespace fenra
