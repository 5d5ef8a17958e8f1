// Ready-made controls over the system's control classes. They keep the
// system's window procedure; their parent's window procedure hands them
// their command notifications.
#pragma once

#include <memory>
#include <string>

#include "lib/fenra/app.hpp"
#include "lib/fenra/gdi.hpp"

namespace fenra {

// Base of both button kinds. It holds one click event, raised from WndProc for every WM_COMMAND,
// plus check-state and icon calls sent straight to the window.
class Button : public ControlBase {
 public:
  EventManager& OnClick() { return onClick_; }
  bool Checked();
  void SetChecked(bool b);
  void SetIcon(const Icon& icon);
  void SetResIcon(uint16_t id);
  LRESULT WndProc(UINT msg, WPARAM wparam, LPARAM lparam) override;

 protected:
  // Protected so that PushButton and CheckBox share it; callers bind through OnClick.
  EventManager onClick_;
};

class PushButton : public Button {
 public:
  void SetDefault();
};

// Adds nothing to Button; it differs only by the style word NewCheckBox creates it with.
class CheckBox : public Button {};

class Edit : public ControlBase {
 public:
  EventManager& OnChange() { return onChange_; }
  void SetReadOnly(bool b);
  // Shows every character as "*"; the caller repaints the field.
  void SetPassword(bool b);
  LRESULT WndProc(UINT msg, WPARAM wparam, LPARAM lparam) override;

 private:
  EventManager onChange_;
};

// A separate type from Edit rather than a subclass, so it has no SetPassword; it keeps its own
// onChange_, fired on EN_CHANGE.
class MultiEdit : public ControlBase {
 public:
  EventManager& OnChange() { return onChange_; }
  void SetReadOnly(bool b);
  void AddLine(const std::string& text);
  LRESULT WndProc(UINT msg, WPARAM wparam, LPARAM lparam) override;

 private:
  EventManager onChange_;
};

class Label : public ControlBase {
 public:
  LRESULT WndProc(UINT msg, WPARAM wparam, LPARAM lparam) override;
};

class ComboBox : public ControlBase {
 public:
  EventManager& OnSelectedChange() { return onSelectedChange_; }
  // Each bool result is false when the control answers CB_ERR. SetSelectedItem instead compares
  // the reply with the index it was given.
  bool InsertItem(int index, const std::string& text);
  bool DeleteItem(int index);
  bool DeleteAllItems();
  int SelectedItem();
  bool SetSelectedItem(int index);
  LRESULT WndProc(UINT msg, WPARAM wparam, LPARAM lparam) override;

 private:
  EventManager onSelectedChange_;
};

// Each factory takes a shared pointer to the parent and returns the control already created, with
// its default font and size.
std::shared_ptr<PushButton> NewPushButton(std::shared_ptr<Controller> parent);
std::shared_ptr<CheckBox> NewCheckBox(std::shared_ptr<Controller> parent);
std::shared_ptr<Edit> NewEdit(std::shared_ptr<Controller> parent);
std::shared_ptr<MultiEdit> NewMultiEdit(std::shared_ptr<Controller> parent);
std::shared_ptr<Label> NewLabel(std::shared_ptr<Controller> parent);
std::shared_ptr<ComboBox> NewComboBox(std::shared_ptr<Controller> parent);

}  // namespace fenra
