// Keyboard shortcuts and the numbers behind menu items and toolbar buttons:
// key and modifier names, the texts that menus show, the menu-identifier
// counter and the flag words of a menu item and a toolbar button. Nothing
// here needs the window system.
#pragma once

#include <compare>
#include <cstdint>
#include <string>

namespace fenra {

// A virtual-key code of the window system.
using Key = uint16_t;

// A set of modifier keys: 1 Shift, 2 Ctrl, 4 Alt.
using Modifiers = uint8_t;
inline constexpr Modifiers ModShift = 1;
inline constexpr Modifiers ModControl = 2;
inline constexpr Modifiers ModAlt = 4;

struct Shortcut {
  fenra::Modifiers Modifiers = 0;
  fenra::Key Key = 0;
  // "Ctrl+N", "F5"; see ShortcutString.
  std::string String() const;
  friend auto operator<=>(const Shortcut&, const Shortcut&) = default;
};

// No modifiers and key 0: the item has no shortcut.
inline constexpr Shortcut NoShortcut{};

// The name of a key ("F5", "N", "Return"); "" for a code without a name.
const std::string& KeyString(Key key);
// The name of a modifier set ("Ctrl", "Ctrl+Shift"); "" for none.
const std::string& ModifiersString(Modifiers mods);
// The modifiers' name, "+" and the key's name; the key's name alone when
// the modifiers have none.
std::string ShortcutString(Shortcut s);

// Number of named keys; the key table is made once, at first use or when
// the toolkit starts.
size_t KeyNameCount();
void MakeKeyTables();

// The text a menu shows for an item: its own text, then a tab and the
// shortcut when the shortcut has a key (modifiers without a key make no
// shortcut).
std::string MenuItemLabel(const std::string& text, Shortcut s);

// Command identifiers of menu items: the first is 3, each item (separators
// and submenu entries too) takes the next, and the 16-bit counter wraps.
class MenuIDCounter {
 public:
  uint16_t Take() { return next_++; }
  uint16_t Next() const { return next_; }

 private:
  uint16_t next_ = 3;
};

// The fields of the window system's menu-item record that the toolkit
// fills for every insertion and update of an item.
struct MenuItemFields {
  uint32_t mask = 0;
  uint32_t type = 0;
  uint32_t state = 0;
  std::string text;           // empty for a separator
  bool mapsShortcut = false;  // the item becomes the one its shortcut fires
};
MenuItemFields MenuItemInfo(const std::string& text, Shortcut s, bool has_image, bool enabled, bool checkable,
                            bool checked, bool has_submenu);

// Style and state bytes of a toolbar button.
struct ButtonFields {
  uint8_t style = 0;
  uint8_t state = 0;
};
ButtonFields ToolButtonInfo(const std::string& text, bool enabled, bool checkable, bool checked);

}  // namespace fenra
