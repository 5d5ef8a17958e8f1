// Top-level windows: the program's form, data-entry dialogs with OK and
// Cancel, and the system's file picker, folder picker and message boxes.
#pragma once

#include <fmt/printf.h>

#include <memory>
#include <string>
#include <utility>

#include "lib/fenra/app.hpp"
#include "lib/fenra/controls.hpp"

namespace fenra {

class Menu;

// Arranges a form's children; the docking layout provides one.
class LayoutManager {
 public:
  virtual ~LayoutManager() = default;
  virtual void Update() = 0;
};

// What a docking layout needs of the window whose children it arranges.
class DockAllow {
 public:
  virtual ~DockAllow() = default;
  virtual int64_t ClientHeight() = 0;
  virtual int64_t ClientWidth() = 0;
  virtual HWND Handle() = 0;
  virtual void SetLayout(std::shared_ptr<LayoutManager> mng) = 0;
};

class Form : public ControlBase, public DockAllow {
 public:
  HWND Handle() override { return hwnd_; }
  int64_t ClientHeight() override { return ControlBase::ClientHeight(); }
  int64_t ClientWidth() override { return ControlBase::ClientWidth(); }
  void SetLayout(std::shared_ptr<LayoutManager> mng) override { layoutMng_ = std::move(mng); }
  std::shared_ptr<LayoutManager> Layout() const { return layoutMng_; }
  void UpdateLayout();
  // Gives the form a menu bar; the program adds its submenus and shows it.
  std::shared_ptr<fenra::Menu> NewMenu();
  void Center();
  // 0 small, 1 big; anything else ends the program.
  void SetIcon(int icon_type, const Icon& icon);
  void EnableMaxButton(bool b) { ToggleStyle(hwnd_, b, WS_MAXIMIZEBOX); }
  void EnableMinButton(bool b) { ToggleStyle(hwnd_, b, WS_MINIMIZEBOX); }
  void EnableSizable(bool b) { ToggleStyle(hwnd_, b, WS_THICKFRAME); }
  void EnableDragMove(bool) {}
  void EnableTopMost(bool b);
  LRESULT WndProc(UINT msg, WPARAM wparam, LPARAM lparam) override;

 protected:
  std::shared_ptr<LayoutManager> layoutMng_;
};

class Dialog : public Form {
 public:
  ~Dialog() override;
  void SetModal(bool b) { isModal_ = b; }
  // `btn_ok` becomes the default push button; `btn_cancel` may be none.
  void SetButtons(std::shared_ptr<PushButton> btn_ok, std::shared_ptr<PushButton> btn_cancel);
  EventManager& OnLoad() { return onLoad_; }
  EventManager& OnOk() { return onOk_; }
  EventManager& OnCancel() { return onCancel_; }
  void Show() override;
  void Close() override;
  bool PreTranslateMessage(MSG* msg) override;
  LRESULT WndProc(UINT msg, WPARAM wparam, LPARAM lparam) override;

 private:
  friend std::shared_ptr<Dialog> NewDialog(std::shared_ptr<Controller> parent);
  void CancelSequence();
  void EnableParent(bool b);
  void Opened(bool open);
  bool isModal_ = true;
  std::shared_ptr<PushButton> btnOk_, btnCancel_;
  EventManager onLoad_, onOk_, onCancel_;
};

std::shared_ptr<Form> NewForm(std::shared_ptr<Controller> parent);
std::shared_ptr<Dialog> NewDialog(std::shared_ptr<Controller> parent);

// The window that owns a box or picker opened over `parent`: the modal
// dialog open over it (over that one the dialog open over it, and so on),
// else `parent` itself. A box owned by the window under an open dialog would
// enable that window again when it closes and bring it over the dialog.
HWND BoxOwner(Controller* parent);

// The standard dialogs below are owned by BoxOwner(parent).
std::pair<std::string, bool> ShowOpenFileDlg(Controller* parent, const std::string& title, const std::string& filter,
                                             uint32_t filter_index, const std::string& initial_dir);
std::pair<std::string, bool> ShowBrowseFolderDlg(Controller* parent, const std::string& title);
int MsgBox(Controller* parent, const std::string& title, const std::string& caption, UINT flags);
bool MsgBoxOkCancel(Controller* parent, const std::string& title, const std::string& caption);

template <typename... Args>
void Printf(Controller* parent, const std::string& format, const Args&... data) {
  MsgBox(parent, "Information", fmt::sprintf(format, data...), MB_ICONINFORMATION);
}

template <typename... Args>
void Errorf(Controller* parent, const std::string& format, const Args&... data) {
  MsgBox(parent, "Error", fmt::sprintf(format, data...), MB_ICONERROR);
}

}  // namespace fenra
