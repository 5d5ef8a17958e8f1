#include "lib/fenra/list_rows.hpp"

namespace fenra {

bool StringListItem::SameRow(const ListItem& other) const {
  const auto* o = dynamic_cast<const StringListItem*>(&other);
  return o != nullptr && o->ID == ID && o->Data == Data && o->Check == Check;
}

size_t StringListItem::RowHash() const {
  size_t h = std::hash<std::string>{}(Data);
  h ^= std::hash<int64_t>{}(ID) + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2);
  return h ^ (Check ? 1u : 0u);
}

std::shared_ptr<StringListItem> NewStringListItem(int64_t id, std::string data, bool check) {
  return std::make_shared<StringListItem>(id, std::move(data), check);
}

namespace {

// Row texts come from outside (log rows, error texts of peers): a zero
// character, which the window system cannot take, ends the text shown
// there, as the control itself would end it.
std::string Shown(const std::string& text) { return text.substr(0, text.find('\0')); }

// A row without texts still needs a label: it shows an empty one.
std::string Label(const std::vector<std::string>& texts) { return texts.empty() ? std::string() : Shown(texts[0]); }

void SetSubItems(RowControl& ctl, int row, const std::vector<std::string>& texts) {
  for (size_t i = 1; i < texts.size(); i++) ctl.SetSubItem(row, static_cast<int>(i), Shown(texts[i]));
}

}  // namespace

void ListRows::Insert(const RowPtr& item, int index, bool with_image) {
  std::vector<std::string> texts = item->Text();
  int64_t handle = ++lastIndex_;
  handle2Item_[handle] = item;
  // An object that is already in the list now stands for its newest row.
  item2Handle_.erase(item);
  item2Handle_.emplace(item, handle);
  int image = item->ImageIndex();
  int row = ctl_.InsertRow(index, Label(texts), handle,
                           with_image ? std::optional<int>(image) : std::nullopt);
  // The sub-items go to the row the control made, which is `index` unless
  // the list sorts its rows or `index` lies past the end.
  if (row >= 0) SetSubItems(ctl_, row, texts);
}

bool ListRows::Update(const RowPtr& item, bool with_image) {
  auto it = item2Handle_.find(item);
  if (it == item2Handle_.end()) return false;
  int64_t handle = it->second;
  int row = ctl_.FindParam(handle);
  if (row < 0) return false;
  std::vector<std::string> texts = item->Text();
  int image = item->ImageIndex();
  ctl_.SetRow(row, Label(texts), handle, with_image ? std::optional<int>(image) : std::nullopt);
  SetSubItems(ctl_, row, texts);
  return true;
}

base::Error ListRows::Delete(const RowPtr& item) {
  int row = IndexOf(item);
  if (row < 0) return base::Error("item not found");
  if (!ctl_.DeleteRow(row)) return base::Error("SendMessage(TVM_DELETEITEM) failed");
  auto it = item2Handle_.find(item);
  if (it != item2Handle_.end()) {
    handle2Item_.erase(it->second);
    item2Handle_.erase(it);
  }
  return {};
}

bool ListRows::DeleteAll() {
  if (!ctl_.DeleteAll()) return false;
  item2Handle_.clear();
  handle2Item_.clear();
  return true;
}

int ListRows::IndexOf(const RowPtr& item) {
  if (item == nullptr) return -1;
  auto it = item2Handle_.find(item);
  if (it == item2Handle_.end()) return -1;
  return ctl_.FindParam(it->second);
}

RowPtr ListRows::ItemAt(int index) {
  auto param = ctl_.Param(index);
  if (!param) return nullptr;
  return ItemOfHandle(*param);
}

RowPtr ListRows::ItemOfHandle(int64_t handle) const {
  auto it = handle2Item_.find(handle);
  return it == handle2Item_.end() ? nullptr : it->second;
}

std::vector<RowPtr> ListRows::Selected() {
  std::vector<RowPtr> out;
  WalkSelected([&](int, RowPtr item) {
    out.push_back(std::move(item));
    return true;
  });
  return out;
}

std::pair<int, RowPtr> ListRows::FirstSelected() {
  std::pair<int, RowPtr> first{-1, nullptr};
  WalkSelected([&](int row, RowPtr item) {
    first = {row, std::move(item)};
    return false;
  });
  return first;
}

void ListRows::WalkSelected(const std::function<bool(int, RowPtr)>& visit) {
  // Bounded by the row count, so a control that answers out of order
  // cannot keep the walk going.
  int limit = ctl_.Count();
  int row = -1;
  for (int n = 0; n <= limit; n++) {
    int next = ctl_.NextSelected(row);
    if (next < 0 || next <= row) break;
    row = next;
    if (RowPtr item = ItemAt(row)) {
      if (!visit(row, std::move(item))) break;
    }
  }
}

std::vector<RowPtr> ListRows::Items() const {
  std::vector<RowPtr> out;
  out.reserve(item2Handle_.size());
  for (const auto& [item, handle] : item2Handle_) out.push_back(item);
  return out;
}

bool ToggleChecked(const RowPtr& item) {
  auto* c = dynamic_cast<ListItemChecker*>(item.get());
  if (c == nullptr) return false;
  c->SetChecked(!c->Checked());
  return true;
}

std::optional<uint32_t> CheckStateImage(const RowPtr& item) {
  auto* c = dynamic_cast<ListItemChecker*>(item.get());
  if (c == nullptr) return std::nullopt;
  return c->Checked() ? 0x2000u : 0x1000u;
}

}  // namespace fenra
