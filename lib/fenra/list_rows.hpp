// Rows of a list view: the row objects that callers hand in, and the
// bookkeeping that ties each row of the control to its object. The control
// is reached through RowControl, so the bookkeeping runs the same over the
// system's list control and over a fake one in tests.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "lib/base/error.hpp"

namespace fenra {

// A row object. Two row objects are the same row when SameRow says so: by
// default an object is only itself; a value row (StringListItem) is the
// same as any other with equal fields. A row object must not change what
// SameRow and RowHash answer while a list holds it.
class ListItem {
 public:
  virtual ~ListItem() = default;
  // Index of the row's icon in the list's image list.
  virtual int ImageIndex() = 0;
  // One text per column, the first for column 0.
  virtual std::vector<std::string> Text() = 0;

  virtual bool SameRow(const ListItem& other) const { return this == &other; }
  virtual size_t RowHash() const { return std::hash<const void*>{}(this); }
};

// Optional on row objects: the object keeps the state of its check box.
class ListItemChecker {
 public:
  virtual ~ListItemChecker() = default;
  virtual bool Checked() = 0;
  virtual void SetChecked(bool checked) = 0;
};

// A ready-made row of one text. Rows with equal fields are the same row.
class StringListItem : public ListItem, public ListItemChecker {
 public:
  StringListItem() = default;
  StringListItem(int64_t id, std::string data, bool check = false) : ID(id), Data(std::move(data)), Check(check) {}
  int64_t ID = 0;
  std::string Data;
  bool Check = false;

  int ImageIndex() override { return 0; }
  std::vector<std::string> Text() override { return {Data}; }
  bool Checked() override { return Check; }
  void SetChecked(bool) override {}
  bool SameRow(const ListItem& other) const override;
  size_t RowHash() const override;
};

std::shared_ptr<StringListItem> NewStringListItem(int64_t id, std::string data, bool check = false);

// What the bookkeeping asks of the list control. Row numbers are the
// control's; a row's param is the handle the bookkeeping gave it.
class RowControl {
 public:
  virtual ~RowControl() = default;
  // Inserts a row at `index` with its label and param (and image, when
  // given); the row number it got, -1 when the control refused.
  virtual int InsertRow(int index, const std::string& label, int64_t param, std::optional<int> image) = 0;
  // Rewrites label, param and (when given) image of row `index`.
  virtual void SetRow(int index, const std::string& label, int64_t param, std::optional<int> image) = 0;
  virtual void SetSubItem(int index, int sub, const std::string& text) = 0;
  // The row whose param is `param`, -1 when none.
  virtual int FindParam(int64_t param) = 0;
  // The param of row `index`; none when the control cannot read the row.
  virtual std::optional<int64_t> Param(int index) = 0;
  virtual bool DeleteRow(int index) = 0;
  virtual bool DeleteAll() = 0;
  virtual int Count() = 0;
  // The next selected row after `from` (-1: from the start), -1 when none.
  virtual int NextSelected(int from) = 0;
};

using RowPtr = std::shared_ptr<ListItem>;

// The two-way association between rows and their objects. Each insertion
// takes the next handle (the first row a list ever gets has handle 1);
// handles are never reused, not even after every row is deleted.
class ListRows {
 public:
  explicit ListRows(RowControl& control) : ctl_(control) {}

  // Inserts `item` at row `index`; the image is passed when `with_image`.
  void Insert(const RowPtr& item, int index, bool with_image);
  // Rewrites the row of `item`; false when the object is not in the list.
  bool Update(const RowPtr& item, bool with_image);
  // "item not found", or "SendMessage(TVM_DELETEITEM) failed" when the
  // control refuses; the maps change only on success.
  base::Error Delete(const RowPtr& item);
  // Empties both maps when the control removed every row.
  bool DeleteAll();

  // The row number of `item`, -1 when it has none.
  int IndexOf(const RowPtr& item);
  // The object of row `index`, none when the row has none.
  RowPtr ItemAt(int index);
  // The object recorded under a row handle, none when there is none.
  RowPtr ItemOfHandle(int64_t handle) const;
  // Every object, in no defined order.
  std::vector<RowPtr> Items() const;
  // The selected rows' objects in row order; rows without one are skipped.
  std::vector<RowPtr> Selected();
  // The first selected row that has an object, and the object; (-1, none)
  // when there is none.
  std::pair<int, RowPtr> FirstSelected();

  int64_t LastIndex() const { return lastIndex_; }
  size_t HandleCount() const { return handle2Item_.size(); }

 private:
  struct Hash {
    size_t operator()(const RowPtr& p) const { return p->RowHash(); }
  };
  struct Same {
    bool operator()(const RowPtr& a, const RowPtr& b) const { return a->SameRow(*b); }
  };

  // Calls `visit` for each selected row with an object, in row order, until
  // it answers false.
  void WalkSelected(const std::function<bool(int, RowPtr)>& visit);

  RowControl& ctl_;
  int64_t lastIndex_ = 0;
  std::unordered_map<RowPtr, int64_t, Hash, Same> item2Handle_;
  std::unordered_map<int64_t, RowPtr> handle2Item_;
};

// Flips the check state of a row object that keeps one; false (and no
// change) for an object that does not.
bool ToggleChecked(const RowPtr& item);

// The state-image bits that answer a display request for a row object:
// 0x2000 (ticked) or 0x1000 (not ticked); none for an object without a
// check state.
std::optional<uint32_t> CheckStateImage(const RowPtr& item);

}  // namespace fenra
