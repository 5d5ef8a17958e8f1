/*
 * Creates the program's top-level windows and the standard boxes that open over them. NewForm and
 * NewDialog build the object first, then run InitTopLevel, which makes the window and registers
 * the shared pointer as its message handler. From then on the system's messages reach
 * Form::WndProc or Dialog::WndProc. A modal dialog disables its parent while it is shown. It stays
 * listed in gOpenModal from Show until Close, until its window is destroyed, or until its
 * destructor runs. BoxOwner reads that list, so message boxes and pickers are owned by the newest
 * open dialog instead of the window beneath it.
 */
#include "lib/fenra/form.hpp"

#include <vector>

#include "lib/fenra/menu.hpp"

namespace fenra {

namespace {

// The modal dialogs shown and not yet closed, oldest first.
std::vector<Dialog*> gOpenModal;

// The steps that forms and dialogs share once the object exists.
void InitTopLevel(ControlBase& w, const std::shared_ptr<Controller>& self, const char* cls,
                  std::shared_ptr<Controller> parent, uint32_t exstyle, uint32_t style) {
  // Marked as a form before the window exists; the class must be registered before CreateWindow
  // uses it.
  w.SetIsForm(true);
  RegClassOnlyOnce(cls);
  w.SetHandle(CreateWindow(cls, parent.get(), exstyle, style));
  w.SetParent(std::move(parent));
  // A missing application icon is not an error here: the small icon is simply not set and creation
  // continues.
  auto [icon, err] = NewIconFromResource(gAppInstance, AppIconID);
  if (!err) SendMessageW(w.Handle(), WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(icon->Handle()));
  SendMessageW(w.Handle(), WM_CHANGEUISTATE, UIS_INITIALIZE, 0);
  // Registers the owning shared pointer, so messages for this handle reach this object's WndProc.
  RegMsgHandler(self);
  w.SetFont(DefaultFont);
  // Every form and dialog starts with this caption until the program sets its own.
  w.SetText("Form");
}

}  // namespace

std::shared_ptr<Form> NewForm(std::shared_ptr<Controller> parent) {
  auto f = std::make_shared<Form>();
  InitTopLevel(*f, f, "fenra_Form", std::move(parent), WS_EX_CONTROLPARENT | WS_EX_APPWINDOW, WS_OVERLAPPEDWINDOW);
  return f;
}

std::shared_ptr<Dialog> NewDialog(std::shared_ptr<Controller> parent) {
  auto d = std::make_shared<Dialog>();
  // Set before InitTopLevel so the dialog is modal from creation; SetModal can still change it
  // before Show.
  d->isModal_ = true;
  InitTopLevel(*d, d, "fenra_Dialog", std::move(parent), WS_EX_CONTROLPARENT, 0xCC0000);
  d->SetSize(200, 100);
  return d;
}

// Form.

void Form::UpdateLayout() {
  if (layoutMng_ != nullptr) layoutMng_->Update();
}

std::shared_ptr<Menu> Form::NewMenu() {
  HMENU m = CreateMenu();
  // Any failure here or in SetMenu ends the program, so the returned menu always belongs to a menu
  // bar already attached to this window.
  if (m == nullptr) w32::Fatal("failed CreateMenu");
  auto menu = std::make_shared<fenra::Menu>(m, hwnd_);
  if (!SetMenu(hwnd_, m)) w32::Fatal("failed SetMenu");
  return menu;
}

void Form::Center() {
  int sw = GetSystemMetrics(SM_CXFULLSCREEN);
  int sh = GetSystemMetrics(SM_CYFULLSCREEN);
  // GetSystemMetrics returns 0 when it fails; the form then stays where it is.
  if (sw == 0 || sh == 0) return;
  auto [w, h] = Size();
  // For example, a 1920 x 1040 area and a 400 x 300 form give x = 960 - 200 = 760 and y = 520 -
  // 150 = 370.
  auto [x, y] = CenterPos(sw, sh, w, h);
  SetPos(x, y);
}

void Form::SetIcon(int icon_type, const Icon& icon) {
  if (icon_type > 1 || icon_type < 0) w32::Fatal("IconType is invalid");
  SendMessageW(hwnd_, WM_SETICON, static_cast<WPARAM>(icon_type), reinterpret_cast<LPARAM>(icon.Handle()));
}

void Form::EnableTopMost(bool b) {
  SetWindowPos(hwnd_, b ? HWND_TOPMOST : HWND_NOTOPMOST, 0, 0, 0, 0, SWP_NOSIZE | SWP_NOMOVE);
}

LRESULT Form::WndProc(UINT msg, WPARAM wparam, LPARAM lparam) {
  switch (msg) {
    case WM_DESTROY:
      // Destroying any Form ends the message loop; Dialog overrides WndProc and posts no quit.
      PostQuitMessage(0);
      return 0;
    case WM_CLOSE:
      // Swallowed, so the close box never destroys the form by itself; DefWindowProcW would
      // destroy it.
      return 0;
    case WM_SIZE:
    case WM_PAINT:
      // The layout is redone on every resize and paint, and the default handling still runs
      // afterwards.
      UpdateLayout();
      break;
    case WM_KEYDOWN:
      // First press only: bits 30 (previous state) and 31 (release) clear.
      if ((static_cast<uint64_t>(lparam) & 0xC0000000u) == 0 && Menus().FireShortcut) {
        Event e = NewEvent(this, {});
        Menus().FireShortcut(static_cast<uint16_t>(LOWORD(wparam)), &e);
      }
      break;
    case WM_COMMAND:
      // A zero lparam and a zero notification code mark a menu choice, not a control notification
      // or an accelerator.
      if (lparam == 0 && HIWORD(wparam) == 0 && Menus().FireCommand) {
        Event e = NewEvent(this, {});
        Menus().FireCommand(static_cast<uint16_t>(LOWORD(wparam)), &e, false);
      }
      break;
    default:
      break;
  }
  return DefWindowProcW(hwnd_, msg, wparam, lparam);
}

// Dialog.

void Dialog::SetButtons(std::shared_ptr<PushButton> btn_ok, std::shared_ptr<PushButton> btn_cancel) {
  btnOk_ = std::move(btn_ok);
  btnCancel_ = std::move(btn_cancel);
  // Makes Enter act on OK; a null OK button leaves the default button unchanged.
  if (btnOk_ != nullptr) btnOk_->SetDefault();
}

void Dialog::EnableParent(bool b) {
  // A non-modal dialog, or one without a parent, leaves the parent alone.
  if (isModal_ && parent_ != nullptr) parent_->SetEnabled(b);
}

void Dialog::Opened(bool open) {
  // Erasing first keeps each dialog listed at most once; a false open, or a non-modal dialog, only
  // removes it.
  std::erase(gOpenModal, this);
  if (open && isModal_) gOpenModal.push_back(this);
}

// Removes this pointer, so gOpenModal never keeps a dialog that no longer exists.
Dialog::~Dialog() { Opened(false); }

void Dialog::Show() {
  // The parent is disabled and the dialog listed before OnLoad handlers run, so a box they open is
  // owned by this dialog.
  EnableParent(false);
  Opened(true);
  Event e = NewEvent(this, {});
  onLoad_.Fire(&e);
  ShowWindow(hwnd_, SW_SHOWDEFAULT);
}

void Dialog::Close() {
  Opened(false);
  // The parent is enabled again before the window goes, so it can take activation back.
  EnableParent(true);
  ControlBase::Close();
}

bool Dialog::PreTranslateMessage(MSG* msg) {
  // Only messages from WM_KEYDOWN up to the upper bound reach IsDialogMessageW, which gives keys
  // their dialog meaning; true tells the loop the message is consumed.
  if (msg->message < WM_KEYDOWN || msg->message > 0x0108) return false;
  return IsDialogMessageW(hwnd_, msg) != 0;
}

void Dialog::CancelSequence() {
  // Both the close box and IDCANCEL run this: the Cancel button's click handlers first, then
  // OnCancel. The dialog itself is not closed here.
  if (btnCancel_ != nullptr) {
    Event e = NewEvent(btnCancel_.get(), {});
    btnCancel_->OnClick().Fire(&e);
  }
  Event e = NewEvent(this, {});
  onCancel_.Fire(&e);
}

LRESULT Dialog::WndProc(UINT msg, WPARAM wparam, LPARAM lparam) {
  switch (msg) {
    case WM_DESTROY:
      // Covers a window destroyed without Close; after Close, repeating both steps changes
      // nothing.
      Opened(false);
      EnableParent(true);
      break;
    case WM_CLOSE:
      CancelSequence();
      // Not passed on, so the window is not destroyed; the OnCancel handlers decide.
      return 0;
    case WM_COMMAND:
      if (LOWORD(wparam) == IDOK) {
        // The OK button's handlers run before OnOk, and 1 is returned without any default
        // handling.
        if (btnOk_ != nullptr) {
          Event e = NewEvent(btnOk_.get(), {});
          btnOk_->OnClick().Fire(&e);
        }
        Event e = NewEvent(this, {});
        onOk_.Fire(&e);
        return 1;
      }
      if (LOWORD(wparam) == IDCANCEL) {
        CancelSequence();
        return 1;
      }
      break;
    default:
      break;
  }
  return DefWindowProcW(hwnd_, msg, wparam, lparam);
}

// Standard dialogs.

HWND BoxOwner(Controller* parent) {
  if (parent == nullptr) return nullptr;
  HWND owner = parent->Handle();
  // Trace: parent F, dialog D1 over F, and D2 over D1. The first pass moves the owner to D1, the
  // second to D2, and the third finds nothing, so D2 is returned.
  for (bool deeper = true; deeper;) {
    deeper = false;
    for (auto it = gOpenModal.rbegin(); it != gOpenModal.rend(); ++it) {
      std::shared_ptr<Controller> p = (*it)->Parent();
      HWND d = (*it)->Handle();
      // The d != owner test stops a dialog from matching itself, and IsWindow skips listed dialogs
      // whose window is gone.
      if (p != nullptr && p->Handle() == owner && d != owner && IsWindow(d)) {
        owner = d;
        deeper = true;
        break;
      }
    }
  }
  return owner;
}

std::pair<std::string, bool> ShowOpenFileDlg(Controller* parent, const std::string& title, const std::string& filter,
                                             uint32_t filter_index, const std::string& initial_dir) {
  // Room for 1024 UTF-16 units of chosen path; GetOpenFileNameW fails on a longer one.
  std::vector<char16_t> buf(1024, 0);
  std::u16string filter16, title16, dir16;
  OPENFILENAMEW ofn{};
  ofn.lStructSize = sizeof(OPENFILENAMEW);
  ofn.hwndOwner = BoxOwner(parent);
  if (!filter.empty()) {
    w32::ToUTF16(filter);  // a zero character ends the program, as for any text
    filter16 = OpenFileFilter(filter);
    ofn.lpstrFilter = w32::W(filter16);
    ofn.nFilterIndex = filter_index;
  }
  ofn.lpstrFile = reinterpret_cast<LPWSTR>(buf.data());
  ofn.nMaxFile = static_cast<DWORD>(buf.size());
  if (!initial_dir.empty()) {
    dir16 = w32::ToUTF16(initial_dir);
    ofn.lpstrInitialDir = w32::W(dir16);
  }
  if (!title.empty()) {
    title16 = w32::ToUTF16(title);
    ofn.lpstrTitle = w32::W(title16);
  }
  // Jobs resolve relative paths against the working folder; browsing must
  // not move it.
  ofn.Flags = OFN_FILEMUSTEXIST | OFN_NOCHANGEDIR;
  // Cancel and errors both give an empty path and false.
  if (GetOpenFileNameW(&ofn) == 0) return {"", false};
  return {w32::UTF16PtrToString(buf.data()), true};
}

std::pair<std::string, bool> ShowBrowseFolderDlg(Controller* parent, const std::string& title) {
  std::u16string title16 = w32::ToUTF16(title);
  BROWSEINFOW bi{};
  bi.hwndOwner = BoxOwner(parent);
  bi.lpszTitle = w32::W(title16);
  bi.ulFlags = BIF_RETURNONLYFSDIRS | BIF_NEWDIALOGSTYLE;
  CoInitialize(nullptr);
  LPITEMIDLIST id = SHBrowseForFolderW(&bi);
  CoUninitialize();
  std::string folder = w32::SHGetPathFromIDList(id);
  if (id != nullptr) CoTaskMemFree(id);
  // An empty path counts as cancelled, including a choice that has no file-system path.
  return {folder, !folder.empty()};
}

int MsgBox(Controller* parent, const std::string& title, const std::string& caption, UINT flags) {
  return w32::MessageBox(BoxOwner(parent), caption, title, flags);
}

bool MsgBoxOkCancel(Controller* parent, const std::string& title, const std::string& caption) {
  // Only the OK button gives true; Cancel or closing the box gives false.
  return MsgBox(parent, title, caption, MB_OKCANCEL | MB_ICONWARNING) == IDOK;
}

}  // namespace fenra
