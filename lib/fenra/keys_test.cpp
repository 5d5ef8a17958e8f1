/*
 * Checks the key and modifier names, the shortcut and menu texts, the wrap of the menu identifier
 * counter, and the menu-item and button records against fixed values. Each case table pairs an
 * input with its expected output, and the loops print the failing key or case name.
 */
#include "lib/fenra/keys.hpp"

#include <gtest/gtest.h>

namespace fenra {
namespace {

TEST(Keys, NamesOfKeysAndModifiers) {
  // The listed names plus 70 generated ones, for digits, letters, numpad keys and F1 to F24.
  EXPECT_EQ(KeyNameCount(), 170u);
  struct Case {
    Key key;
    const char* name;
  } cases[] = {
      {0x01, "LButton"}, {0x07, ""},          {0x0D, "Return"}, {0x12, "Alt / Menu"}, {0x30, "0"},
      {0x39, "9"},       {0x41, "A"},         {0x5A, "Z"},      {0x60, "Numpad0"},    {0x69, "Numpad9"},
      {0x70, "F1"},      {0x87, "F24"},       {0x88, ""},       {0xBB, "OEMPlus"},    {0xFE, "OEMClear"},
      {0xFF, ""},        {0x1234, ""},
  };
  // The empty names cover a gap in the table (0x07), the code just after F24 (0x88), the last code
  // 0xFF and a code past the table.
  for (const auto& c : cases) EXPECT_EQ(KeyString(c.key), c.name) << std::hex << c.key;
  EXPECT_EQ(ModifiersString(0), "");
  EXPECT_EQ(ModifiersString(3), "Ctrl+Shift");
  // The modifier bitmask indexes the names directly: 3 is Shift and Ctrl, 7 is all three, and 8
  // lies past the table.
  EXPECT_EQ(ModifiersString(7), "Alt+Ctrl+Shift");
  EXPECT_EQ(ModifiersString(8), "");
}

TEST(Keys, ShortcutAndMenuTexts) {
  struct Case {
    Shortcut s;
    const char* shortcut;
    const char* label;  // of an item "Run"
  } cases[] = {
      {{ModControl, 0x74}, "Ctrl+F5", "Run\tCtrl+F5"},
      {{0, 0x74}, "F5", "Run\tF5"},
      {{ModControl, 0x4E}, "Ctrl+N", "Run\tCtrl+N"},
      {{ModControl, 0x07}, "Ctrl+", "Run\tCtrl+"},  // a key without a name
      {{ModControl | ModAlt, 0x74}, "Alt+Ctrl+F5", "Run\tAlt+Ctrl+F5"},
      {{ModAlt | ModShift, 0x38}, "Alt+Shift+8", "Run\tAlt+Shift+8"},
      {NoShortcut, "", "Run"},
      {{ModControl, 0}, "Ctrl+", "Run"},  // modifiers without a key make no shortcut
  };
  // String always joins the modifiers and the key, but the label drops the shortcut when its key
  // is 0. So Ctrl with key 0 reads "Ctrl+" yet labels as plain "Run".
  for (const auto& c : cases) {
    EXPECT_EQ(c.s.String(), c.shortcut);
    EXPECT_EQ(MenuItemLabel("Run", c.s), c.label);
  }
}

TEST(Keys, MenuIdentifiersStartAtThreeAndWrap) {
  MenuIDCounter ids;
  EXPECT_EQ(ids.Take(), 3);
  EXPECT_EQ(ids.Take(), 4);
  while (ids.Next() != 65535) ids.Take();
  EXPECT_EQ(ids.Take(), 65535);
  // The 16-bit counter wraps from 65535 to 0.
  EXPECT_EQ(ids.Take(), 0);
}

// Mask 0x143 covers state, id, string and type; checkable adds 0x8, an image adds 0x80 and a
// submenu adds 0x4. The separator keeps the plain mask but loses its text and shortcut, and a
// disabled item has state 3.
TEST(Keys, MenuItemRecord) {
  struct Case {
    const char* what;
    MenuItemFields got;
    uint32_t mask, type, state;
    const char* text;
    bool maps;
  } cases[] = {
      {"plain", MenuItemInfo("New", {ModControl, 'N'}, false, true, false, false, false), 0x143, 0, 0, "New\tCtrl+N",
       true},
      {"separator", MenuItemInfo("-", {ModControl, 'N'}, false, true, false, false, false), 0x143, 0x800, 0, "",
       false},
      {"disabled", MenuItemInfo("Run", NoShortcut, false, false, false, false, false), 0x143, 0, 3, "Run", false},
      {"checked", MenuItemInfo("Wrap", NoShortcut, false, true, true, true, false), 0x14B, 0, 8, "Wrap", false},
      {"image", MenuItemInfo("Open", NoShortcut, true, true, false, false, false), 0x1C3, 0, 0, "Open", false},
      {"submenu", MenuItemInfo("Job", NoShortcut, false, true, false, false, true), 0x147, 0, 0, "Job", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.got.mask, c.mask) << c.what;
    EXPECT_EQ(c.got.type, c.type) << c.what;
    EXPECT_EQ(c.got.state, c.state) << c.what;
    EXPECT_EQ(c.got.text, c.text) << c.what;
    EXPECT_EQ(c.got.mapsShortcut, c.maps) << c.what;
  }
}

// Style 0x10 is auto size, 0x40 shows text, 0x2 makes a check button and 0x1 a separator. State
// 0x4 is enabled and 0x1 is checked, so the disabled checked button has state 0x1 alone.
TEST(Keys, ToolbarButtonRecord) {
  struct Case {
    ButtonFields got;
    uint8_t style, state;
  } cases[] = {
      {ToolButtonInfo("Run", true, false, false), 0x50, 0x4},
      {ToolButtonInfo("", true, false, false), 0x10, 0x4},  // image only
      {ToolButtonInfo("Run", false, true, true), 0x52, 0x1},
      {ToolButtonInfo("-", true, true, false), 0x01, 0x4},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.got.style, c.style);
    EXPECT_EQ(c.got.state, c.state);
  }
}

}  // namespace
}  // namespace fenra
