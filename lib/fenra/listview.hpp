// The report-style list over the system's list control: one text per
// column, an optional small icon per row, optional check boxes kept by the
// row objects, selection, and events for clicks, keys, label edits, item
// changes, display requests and scrolling. Rows are the caller's objects
// (ListItem); selection, clicks and updates speak in row objects.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "lib/fenra/app.hpp"
#include "lib/fenra/gdi.hpp"
#include "lib/fenra/list_rows.hpp"

namespace fenra {

// The data of an onEndLabelEdit event.
struct LabelEditEventData {
  RowPtr Item;
  std::string Text;
};

class ListView;

namespace internal {
// The row bookkeeping's view of the system control.
class ListControl : public RowControl {
 public:
  explicit ListControl(ListView& lv) : lv_(lv) {}
  int InsertRow(int index, const std::string& label, int64_t param, std::optional<int> image) override;
  void SetRow(int index, const std::string& label, int64_t param, std::optional<int> image) override;
  void SetSubItem(int index, int sub, const std::string& text) override;
  int FindParam(int64_t param) override;
  std::optional<int64_t> Param(int index) override;
  bool DeleteRow(int index) override;
  bool DeleteAll() override;
  int Count() override;
  int NextSelected(int from) override;

 private:
  HWND Hwnd() const;
  ListView& lv_;
};
}  // namespace internal

class ListView : public ControlBase {
 public:
  ListView() : ctl_(*this), rows_(ctl_) {}

  // Columns.
  void AddColumn(const std::string& caption, int width);
  base::Error StretchLastColumn();

  // Rows.
  void AddItem(RowPtr item);
  void InsertItem(RowPtr item, int index);
  bool UpdateItem(RowPtr item);
  base::Error DeleteItem(RowPtr item);
  bool DeleteAllItems();
  int ItemCount();
  bool SetItemCount(int n);
  std::vector<RowPtr> Items() const { return rows_.Items(); }
  RowPtr ItemAt(int x, int y);
  bool EnsureVisible(RowPtr item);

  // Redrawing stops from BeginUpdate to the matching EndUpdate, which
  // shows the list as it is then: a refill of many rows costs the rows
  // only, not a repaint per row. Pairs may nest.
  void BeginUpdate();
  void EndUpdate();

  // Selection.
  std::vector<RowPtr> SelectedItems() { return rows_.Selected(); }
  RowPtr SelectedItem();
  int SelectedCount();
  int SelectedIndex();
  void setItemState(int index, UINT state, UINT mask);
  void SetSelectedIndex(int index);
  bool SetSelectedItem(RowPtr item);

  // Look and styles.
  void SetImageList(std::shared_ptr<ImageList> list);
  std::shared_ptr<ImageList> ImageListOf() const { return iml_; }
  void SetCheckBoxes(bool on);
  bool CheckBoxes();
  void EnableSingleSelect(bool on) { ToggleStyle(hwnd_, on, LVS_SINGLESEL); }
  void EnableSortHeader(bool on) { ToggleStyle(hwnd_, on, LVS_NOSORTHEADER); }
  void EnableSortAscending(bool on) { ToggleStyle(hwnd_, on, LVS_SORTASCENDING); }
  void EnableEditLabels(bool on) { ToggleStyle(hwnd_, on, LVS_EDITLABELS); }
  // Turning one of these on makes it the list's whole extended style set;
  // turning it off clears only that bit.
  void EnableFullRowSelect(bool on) { SetExtendedBit(on, LVS_EX_FULLROWSELECT); }
  void EnableDoubleBuffer(bool on) { SetExtendedBit(on, LVS_EX_DOUBLEBUFFER); }
  void EnableHotTrack(bool on) { SetExtendedBit(on, LVS_EX_TRACKSELECT); }

  // Events; every one has the list as its sender.
  EventManager& OnEndLabelEdit() { return onEndLabelEdit_; }  // LabelEditEventData
  EventManager& OnDoubleClick() { return onDoubleClick_; }
  EventManager& OnClick() { return onClick_; }                  // int32_t column
  EventManager& OnKeyDown() { return onKeyDown_; }              // uint16_t virtual key
  EventManager& OnItemChanging() { return onItemChanging_; }    // RowPtr, null for none
  EventManager& OnItemChanged() { return onItemChanged_; }      // RowPtr, null for none
  EventManager& OnCheckChanged() { return onCheckChanged_; }    // RowPtr
  EventManager& OnViewChange() { return onViewChange_; }
  EventManager& OnEndScroll() { return onEndScroll_; }

  LRESULT WndProc(UINT msg, WPARAM wparam, LPARAM lparam) override;

 private:
  void SetExtendedBit(bool on, DWORD bit);
  void Fire(EventManager& ev, std::any data);
  // Flips the check state of a row's object, tells the handler and redraws
  // the row.
  void ToggleRow(int row, const RowPtr& item);
  LRESULT Notify(NMHDR* hdr, WPARAM wparam, LPARAM lparam);

  internal::ListControl ctl_;
  ListRows rows_;
  std::shared_ptr<ImageList> iml_;
  int cols_ = 0;
  int updating_ = 0;
  EventManager onEndLabelEdit_, onDoubleClick_, onClick_, onKeyDown_, onItemChanging_, onItemChanged_,
      onCheckChanged_, onViewChange_, onEndScroll_;
};

std::shared_ptr<ListView> NewListView(std::shared_ptr<Controller> parent);

}  // namespace fenra
