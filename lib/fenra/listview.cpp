/*
 * Joins the row bookkeeping to the system list-view control. internal::ListControl meets the
 * RowControl interface by sending LVM_ messages to the list's window. ListView routes row
 * insertion, update and deletion through rows_, while columns, selection, styles and redraw go
 * straight to the window. Notify turns WM_NOTIFY codes into the view's events, flips the check
 * states that row objects keep, and answers the control's requests for check-box images. WndProc
 * hands WM_NOTIFY to Notify.
 */
#include "lib/fenra/listview.hpp"

namespace fenra {

namespace internal {

HWND ListControl::Hwnd() const { return lv_.Handle(); }

namespace {

LRESULT Send(HWND h, UINT msg, WPARAM w, const void* l) {
  return SendMessageW(h, msg, w, reinterpret_cast<LPARAM>(l));
}

// pszText points into `text`'s buffer, so each caller keeps its UTF-16 string alive until its Send
// returns.
LVITEMW RowRecord(int index, int sub, UINT mask, std::u16string& text) {
  LVITEMW it{};
  it.mask = mask;
  it.iItem = index;
  it.iSubItem = sub;
  it.pszText = const_cast<LPWSTR>(w32::W(text));
  return it;
}

}  // namespace

// Returns the row number the control gave the new row, or -1 when it refused. The row's param
// carries the handle the bookkeeping chose, and LVIF_IMAGE is added only when an image is given.
int ListControl::InsertRow(int index, const std::string& label, int64_t param, std::optional<int> image) {
  std::u16string t = w32::ToUTF16(label);
  LVITEMW it = RowRecord(index, 0, LVIF_TEXT | LVIF_PARAM, t);
  it.lParam = static_cast<LPARAM>(param);
  if (image) {
    it.mask |= LVIF_IMAGE;
    it.iImage = *image;
  }
  return static_cast<int>(Send(Hwnd(), LVM_INSERTITEMW, 0, &it));
}

// The param is written again with the label, so the row keeps its handle.
void ListControl::SetRow(int index, const std::string& label, int64_t param, std::optional<int> image) {
  std::u16string t = w32::ToUTF16(label);
  LVITEMW it = RowRecord(index, 0, LVIF_TEXT | LVIF_PARAM, t);
  it.lParam = static_cast<LPARAM>(param);
  if (image) {
    it.mask |= LVIF_IMAGE;
    it.iImage = *image;
  }
  Send(Hwnd(), LVM_SETITEMW, 0, &it);
}

// Only the text mask is set, so a sub-item's param and image are left alone.
void ListControl::SetSubItem(int index, int sub, const std::string& text) {
  std::u16string t = w32::ToUTF16(text);
  LVITEMW it = RowRecord(index, sub, LVIF_TEXT, t);
  Send(Hwnd(), LVM_SETITEMW, 0, &it);
}

// A start index of -1 searches from the first row; the answer is -1 when no row carries the param.
int ListControl::FindParam(int64_t param) {
  LVFINDINFOW fi{};
  fi.flags = LVFI_PARAM;
  fi.lParam = static_cast<LPARAM>(param);
  return static_cast<int>(Send(Hwnd(), LVM_FINDITEMW, static_cast<WPARAM>(-1), &fi));
}

// Any answer other than 1 gives none, and ItemAt in the bookkeeping turns none into no object.
std::optional<int64_t> ListControl::Param(int index) {
  LVITEMW it{};
  it.mask = LVIF_PARAM;
  it.iItem = index;
  if (Send(Hwnd(), LVM_GETITEMW, 0, &it) != 1) return std::nullopt;
  return static_cast<int64_t>(it.lParam);
}

bool ListControl::DeleteRow(int index) {
  return SendMessageW(Hwnd(), LVM_DELETEITEM, static_cast<WPARAM>(index), 0) != 0;
}

bool ListControl::DeleteAll() { return SendMessageW(Hwnd(), LVM_DELETEALLITEMS, 0, 0) == 1; }

int ListControl::Count() { return static_cast<int>(SendMessageW(Hwnd(), LVM_GETITEMCOUNT, 0, 0)); }

// Passing -1 asks for the first selected row.
int ListControl::NextSelected(int from) {
  return static_cast<int>(SendMessageW(Hwnd(), LVM_GETNEXTITEM, static_cast<WPARAM>(from), LVNI_SELECTED));
}

}  // namespace internal

// RegMsgHandler registers the view so that WndProc can find it through GetMsgHandler. A failure to
// set the theme is ignored.
std::shared_ptr<ListView> NewListView(std::shared_ptr<Controller> parent) {
  auto lv = std::make_shared<ListView>();
  // Child, visible, tab stop, report view, selection shown without the
  // focus, label editing.
  lv->InitControl("SysListView32", std::move(parent), 0, 0x50010209);
  RegMsgHandler(lv);
  lv->SetFont(DefaultFont);
  lv->SetSize(200, 400);
  (void)lv->SetTheme("Explorer");
  return lv;
}

// Columns.

void ListView::AddColumn(const std::string& caption, int width) {
  std::u16string t = w32::ToUTF16(caption);
  LVCOLUMNW col{};
  col.mask = LVCF_TEXT;
  col.pszText = const_cast<LPWSTR>(w32::W(t));
  if (width != 0) {
    col.mask |= LVCF_WIDTH;
    col.cx = width;
  }
  SendMessageW(hwnd_, LVM_INSERTCOLUMNW, static_cast<WPARAM>(cols_), reinterpret_cast<LPARAM>(&col));
  cols_++;
}

// LVSCW_AUTOSIZE_USEHEADER widens the last column to fill the rest of the list. With no columns
// nothing is sent, and the result is always an empty error.
base::Error ListView::StretchLastColumn() {
  if (cols_ > 0) SendMessageW(hwnd_, LVM_SETCOLUMNWIDTH, static_cast<WPARAM>(cols_ - 1), LVSCW_AUTOSIZE_USEHEADER);
  return {};
}

// Rows.

void ListView::AddItem(RowPtr item) { InsertItem(std::move(item), ItemCount()); }

// Images are passed only once an image list has been set, in Insert here and in Update below.
void ListView::InsertItem(RowPtr item, int index) { rows_.Insert(item, index, iml_ != nullptr); }

bool ListView::UpdateItem(RowPtr item) { return rows_.Update(item, iml_ != nullptr); }

base::Error ListView::DeleteItem(RowPtr item) { return rows_.Delete(item); }

bool ListView::DeleteAllItems() { return rows_.DeleteAll(); }

int ListView::ItemCount() { return ctl_.Count(); }

bool ListView::SetItemCount(int n) {
  return SendMessageW(hwnd_, LVM_SETITEMCOUNT, static_cast<WPARAM>(n), 0) != 0;
}

// A point on no row gives -1, and no object is returned.
RowPtr ListView::ItemAt(int x, int y) {
  LVHITTESTINFO hit{};
  hit.pt = POINT{x, y};
  int row = static_cast<int>(SendMessageW(hwnd_, LVM_HITTEST, 0, reinterpret_cast<LPARAM>(&hit)));
  if (row < 0) return nullptr;
  return rows_.ItemAt(row);
}

bool ListView::EnsureVisible(RowPtr item) {
  int row = rows_.IndexOf(item);
  if (row < 0) return false;
  return SendMessageW(hwnd_, LVM_ENSUREVISIBLE, static_cast<WPARAM>(row), TRUE) != 0;
}

// Calls nest: only the outermost BeginUpdate stops drawing. After Begin, Begin, End, drawing stays
// off until the second End, and an End without a matching Begin does nothing.
void ListView::BeginUpdate() {
  if (updating_++ == 0) SendMessageW(hwnd_, WM_SETREDRAW, FALSE, 0);
}

void ListView::EndUpdate() {
  if (updating_ == 0 || --updating_ > 0) return;
  // The list brings its scroll bars up to date itself; its header is a
  // window of its own that kept drawing. Only the rows are to be shown.
  SendMessageW(hwnd_, WM_SETREDRAW, TRUE, 0);
  InvalidateRect(hwnd_, nullptr, TRUE);
}

// Selection.

RowPtr ListView::SelectedItem() {
  auto [row, item] = rows_.FirstSelected();
  (void)row;
  return item;
}

// Counts every selected row, including rows that have no object.
int ListView::SelectedCount() { return static_cast<int>(SendMessageW(hwnd_, LVM_GETSELECTEDCOUNT, 0, 0)); }

int ListView::SelectedIndex() { return ctl_.NextSelected(-1); }

void ListView::setItemState(int index, UINT state, UINT mask) {
  LVITEMW it{};
  it.stateMask = mask;
  it.state = state;
  SendMessageW(hwnd_, LVM_SETITEMSTATE, static_cast<WPARAM>(index), reinterpret_cast<LPARAM>(&it));
}

// Adds the row to the selection; rows that were already selected stay selected.
void ListView::SetSelectedIndex(int index) { setItemState(index, LVIS_SELECTED, LVIS_SELECTED); }

bool ListView::SetSelectedItem(RowPtr item) {
  int row = rows_.IndexOf(item);
  if (row < 0) return false;
  SetSelectedIndex(row);
  return true;
}

// Look and styles.

void ListView::SetImageList(std::shared_ptr<ImageList> list) {
  SendMessageW(hwnd_, LVM_SETIMAGELIST, LVSIL_SMALL, reinterpret_cast<LPARAM>(list ? list->Handle() : nullptr));
  iml_ = std::move(list);
}

// The extended style is rewritten only when it actually changes. A refused callback mask is fatal.
void ListView::SetCheckBoxes(bool on) {
  auto ex = static_cast<DWORD>(SendMessageW(hwnd_, LVM_GETEXTENDEDLISTVIEWSTYLE, 0, 0));
  DWORD want = on ? ex | LVS_EX_CHECKBOXES : ex & ~static_cast<DWORD>(LVS_EX_CHECKBOXES);
  if (want != ex) SendMessageW(hwnd_, LVM_SETEXTENDEDLISTVIEWSTYLE, 0, want);
  // With the state images in the callback mask the control keeps no check
  // state of its own: it asks the row object each time it draws a row.
  auto mask = static_cast<UINT>(SendMessageW(hwnd_, LVM_GETCALLBACKMASK, 0, 0));
  mask = on ? mask | LVIS_STATEIMAGEMASK : mask & ~static_cast<UINT>(LVIS_STATEIMAGEMASK);
  if (SendMessageW(hwnd_, LVM_SETCALLBACKMASK, mask, 0) == 0) w32::Fatal("SendMessage(LVM_SETCALLBACKMASK)");
}

bool ListView::CheckBoxes() {
  return (SendMessageW(hwnd_, LVM_GETEXTENDEDLISTVIEWSTYLE, 0, 0) & LVS_EX_CHECKBOXES) != 0;
}

void ListView::SetExtendedBit(bool on, DWORD bit) {
  if (on) {
    SendMessageW(hwnd_, LVM_SETEXTENDEDLISTVIEWSTYLE, 0, bit);
  } else {
    // wParam names the bits to change and lParam 0 clears them, so the other extended styles are
    // left as they are.
    SendMessageW(hwnd_, LVM_SETEXTENDEDLISTVIEWSTYLE, bit, 0);
  }
}

// Notifications.

void ListView::Fire(EventManager& ev, std::any data) {
  Event e = NewEvent(this, std::move(data));
  ev.Fire(&e);
}

// The event fires only for an object that keeps a check state. LVM_UPDATE redraws the row, which
// makes the control ask for its state image again through LVN_GETDISPINFOW, and a refusal there is
// fatal.
void ListView::ToggleRow(int row, const RowPtr& item) {
  if (ToggleChecked(item)) Fire(onCheckChanged_, item);
  if (SendMessageW(hwnd_, LVM_UPDATE, static_cast<WPARAM>(row), 0) == 0) w32::Fatal("SendMessage(LVM_UPDATE)");
}

LRESULT ListView::Notify(NMHDR* hdr, WPARAM wparam, LPARAM lparam) {
  switch (hdr->code) {
    // A click flips the check state only when it lands on a row's state icon and the row's object
    // keeps a check state. A second hit test then finds the column under the click, which onClick_
    // receives as an int32_t.
    case NM_CLICK: {
      auto* ia = reinterpret_cast<NMITEMACTIVATE*>(lparam);
      LVHITTESTINFO hit{};
      hit.pt = ia->ptAction;
      SendMessageW(hwnd_, LVM_HITTEST, 0, reinterpret_cast<LPARAM>(&hit));
      if (hit.flags == LVHT_ONITEMSTATEICON) {
        RowPtr item = rows_.ItemAt(hit.iItem);
        if (item != nullptr && dynamic_cast<ListItemChecker*>(item.get()) != nullptr) ToggleRow(hit.iItem, item);
      }
      LVHITTESTINFO sub{};
      sub.pt = ia->ptAction;
      SendMessageW(hwnd_, LVM_SUBITEMHITTEST, 0, reinterpret_cast<LPARAM>(&sub));
      Fire(onClick_, static_cast<int32_t>(sub.iSubItem));
      break;
    }
    case NM_DBLCLK:
      Fire(onDoubleClick_, {});
      break;
    case LVN_ITEMCHANGING:
    case LVN_ITEMCHANGED: {
      auto* nm = reinterpret_cast<NMLISTVIEW*>(lparam);
      // The answer stays the default: a handler cannot stop the change.
      Fire(hdr->code == LVN_ITEMCHANGING ? onItemChanging_ : onItemChanged_, rows_.ItemAt(nm->iItem));
      break;
    }
    // Space with check boxes on flips only the first selected row that has an object. The key is
    // then reported to onKeyDown_ and passed on to the parent.
    case LVN_KEYDOWN: {
      auto* kd = reinterpret_cast<NMLVKEYDOWN*>(lparam);
      WORD key = kd->wVKey;
      if (key == VK_SPACE && CheckBoxes()) {
        auto [row, item] = rows_.FirstSelected();
        if (item != nullptr) ToggleRow(row, item);
      }
      Fire(onKeyDown_, static_cast<uint16_t>(key));
      // The parent's shortcuts work while the list has the focus.
      if (parent_ != nullptr) SendMessageW(parent_->Handle(), WM_KEYDOWN, key, 0);
      break;
    }
    // A null text means the edit was cancelled, and the default reply follows. Otherwise the row's
    // object is found through the handle stored in its param, and returning TRUE here skips
    // DefWindowProcW.
    case LVN_ENDLABELEDITW: {
      auto* di = reinterpret_cast<NMLVDISPINFOW*>(lparam);
      if (di->item.pszText == nullptr) break;  // cancelled
      std::string text = w32::UTF16PtrToString(reinterpret_cast<const char16_t*>(di->item.pszText));
      if (RowPtr item = rows_.ItemOfHandle(static_cast<int64_t>(di->item.lParam))) {
        Fire(onEndLabelEdit_, LabelEditEventData{item, text});
      }
      return TRUE;  // the control keeps the new label
    }
    // The control asks for the state image because SetCheckBoxes put LVIS_STATEIMAGEMASK in the
    // callback mask. Only the state-image bits are replaced, and a row whose object keeps no check
    // state is left as it is. onViewChange_ fires on every display request.
    case LVN_GETDISPINFOW: {
      auto* di = reinterpret_cast<NMLVDISPINFOW*>(lparam);
      if ((di->item.stateMask & LVIS_STATEIMAGEMASK) != 0) {
        if (auto image = CheckStateImage(rows_.ItemOfHandle(static_cast<int64_t>(di->item.lParam)))) {
          di->item.state = (di->item.state & ~static_cast<UINT>(LVIS_STATEIMAGEMASK)) | *image;
        }
      }
      Fire(onViewChange_, {});
      break;
    }
    case LVN_ENDSCROLL:
      Fire(onEndScroll_, {});
      break;
    default:
      break;
  }
  // Every case that breaks out of the switch ends with the default reply.
  return DefWindowProcW(hwnd_, WM_NOTIFY, wparam, lparam);
}

LRESULT ListView::WndProc(UINT msg, WPARAM wparam, LPARAM lparam) {
  // An lparam of 0 would leave no NMHDR to read, so such a message goes straight to
  // DefWindowProcW.
  if (msg == WM_NOTIFY && lparam != 0) {
    // A local reference: a handler may close the list.
    auto keep = GetMsgHandler(hwnd_);
    return Notify(reinterpret_cast<NMHDR*>(lparam), wparam, lparam);
  }
  return DefWindowProcW(hwnd_, msg, wparam, lparam);
}

}  // namespace fenra
