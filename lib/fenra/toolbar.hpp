// A toolbar of buttons with images over the system's toolbar control. A
// button's command identifier is its index; the toolbar receives its
// buttons' commands through its parent's window procedure.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "lib/fenra/app.hpp"
#include "lib/fenra/gdi.hpp"

namespace fenra {

class Toolbar;

class ToolButton {
 public:
  EventManager& OnClick() { return onClick_; }
  const std::string& Text() const { return text_; }
  bool Enabled() const { return enabled_; }
  bool Checkable() const { return checkable_; }
  // The state last set by the program; a click on a check button toggles
  // only the control's own state.
  bool Checked() const { return checked_; }
  int Image() const { return image_; }
  void SetText(const std::string& s);
  void SetEnabled(bool b);
  void SetCheckable(bool b);
  void SetChecked(bool b);
  void SetImage(int i);
  bool IsSeparator() const { return text_ == "-"; }
  void SetSeparator() { text_ = "-"; }

 private:
  friend class Toolbar;
  Toolbar* tb_ = nullptr;
  std::string text_;
  bool enabled_ = true, checkable_ = false, checked_ = false;
  int image_ = 0;
  EventManager onClick_;
};

class Toolbar : public ControlBase {
 public:
  void SetImageList(std::shared_ptr<ImageList> list);
  std::shared_ptr<ImageList> ImageListOf() const { return iml_; }
  // Appends a button; a text of "-" makes a separator, an empty text a
  // button that shows its image only.
  std::shared_ptr<ToolButton> AddButton(const std::string& text, int image);
  void AddSeparator() { AddButton("-", 0); }
  const std::vector<std::shared_ptr<ToolButton>>& Buttons() const { return buttons_; }
  void update(const ToolButton& button);
  LRESULT WndProc(UINT msg, WPARAM wparam, LPARAM lparam) override;

 private:
  std::shared_ptr<ImageList> iml_;
  std::vector<std::shared_ptr<ToolButton>> buttons_;
};

// A flat toolbar with tool tips, not shown until the program shows it.
std::shared_ptr<Toolbar> NewToolbar(std::shared_ptr<Controller> parent);
std::shared_ptr<Toolbar> newToolbar(std::shared_ptr<Controller> parent, uint32_t style);

}  // namespace fenra
