// Menus of a form: the menu bar with its submenus and items, the process's
// command tables through which a form fires an item for its menu command or
// its shortcut, and the state of the modifier keys.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "lib/fenra/app.hpp"
#include "lib/fenra/gdi.hpp"
#include "lib/fenra/keys.hpp"

namespace fenra {

class MenuItem {
 public:
  // A plain item (checkable, or with an image) at the end of this item's
  // submenu.
  std::shared_ptr<MenuItem> AddItem(const std::string& text, Shortcut shortcut);
  std::shared_ptr<MenuItem> AddItemCheckable(const std::string& text, Shortcut shortcut);
  std::shared_ptr<MenuItem> AddItemWithBitmap(const std::string& text, Shortcut shortcut,
                                              std::shared_ptr<Bitmap> image);
  void AddSeparator();

  EventManager& OnClick() { return onClick_; }
  const std::string& Text() const { return text_; }
  const std::string& ToolTip() const { return toolTip_; }
  std::shared_ptr<Bitmap> Image() const { return image_; }
  bool Enabled() const { return enabled_; }
  bool Checkable() const { return checkable_; }
  bool Checked() const { return checked_; }
  fenra::Shortcut GetShortcut() const { return shortcut_; }
  uint16_t ID() const { return id_; }
  // The menu that holds the item, and the item's own submenu (none for a
  // plain item).
  HMENU MenuHandle() const { return hMenu_; }
  HMENU SubMenuHandle() const { return hSubMenu_; }

  // Each setter rebuilds the item in place; the menu shows the change when
  // it is next opened.
  void SetText(const std::string& s);
  void SetToolTip(const std::string& s);
  void SetImage(std::shared_ptr<Bitmap> image);
  void SetEnabled(bool b);
  void SetCheckable(bool b);
  void SetChecked(bool b);
  bool IsSeparator() const { return text_ == "-"; }
  void SetSeparator() { text_ = "-"; }

  void update();

 private:
  friend std::shared_ptr<MenuItem> addMenuItem(HMENU, HMENU, const std::string&, fenra::Shortcut,
                                               std::shared_ptr<Bitmap>, bool);
  HMENU hMenu_ = nullptr;
  HMENU hSubMenu_ = nullptr;
  std::string text_, toolTip_;
  std::shared_ptr<Bitmap> image_;
  fenra::Shortcut shortcut_;
  bool enabled_ = true, checkable_ = false, checked_ = false;
  uint16_t id_ = 0;
  EventManager onClick_;
};

// Appends an item to `hMenu`; `hSubMenu` makes it a submenu entry. Every
// item takes the next command identifier.
std::shared_ptr<MenuItem> addMenuItem(HMENU hMenu, HMENU hSubMenu, const std::string& text, Shortcut shortcut,
                                      std::shared_ptr<Bitmap> image, bool checkable);
// The item's position in its menu; -1 when it is not there.
int indexInObserver(const MenuItem& item);
std::shared_ptr<MenuItem> findMenuItemByID(uint16_t id);

// The menu bar of a form (Form::NewMenu makes one).
class Menu {
 public:
  Menu(HMENU hmenu, HWND hwnd) : hMenu_(hmenu), hwnd_(hwnd) {}
  // A submenu entry on the menu bar.
  std::shared_ptr<MenuItem> AddSubMenu(const std::string& text);
  // Draws the menu bar once it is built.
  void Show();
  void Dispose();
  bool IsDisposed() const { return hMenu_ == nullptr; }
  HMENU Handle() const { return hMenu_; }

 private:
  HMENU hMenu_;
  HWND hwnd_;
};

// Whether a modifier key is down for the message being handled.
bool ShiftDown();
bool ControlDown();
bool AltDown();
Modifiers ModifiersDown();

// The process's command tables, made empty when the toolkit starts and used
// on the GUI thread only. Entries are never removed.
extern MenuIDCounter nextMenuItemID;
extern std::map<uint16_t, std::shared_ptr<MenuItem>> actionsByID;
extern std::map<Shortcut, std::shared_ptr<MenuItem>> shortcut2Action;
extern std::map<HMENU, std::vector<std::shared_ptr<MenuItem>>> menuItems;

namespace internal {
// Makes the tables and fills the application core's menu hooks.
void MakeMenuTables();
}  // namespace internal

}  // namespace fenra
