/*
 * Names keys and modifier sets for shortcut texts, and fills the flag words that go into the
 * window system's menu-item and toolbar-button records. The name tables are built once, on the
 * first call of Tables, and are only read after that. KeyString and ModifiersString hand out
 * references into them, or into one shared empty string for codes past the tables. ShortcutString
 * and MenuItemLabel put those names together into menu text, while MenuItemInfo and ToolButtonInfo
 * turn item options into bit masks.
 */
#include "lib/fenra/keys.hpp"

#include <array>
#include <utility>

namespace fenra {

namespace {

// Key names are indexed by virtual-key code, and modifier-set names by the bitmask 1 Shift, 2
// Ctrl, 4 Alt. Entries never set keep an empty name.
struct KeyTables {
  std::array<std::string, 256> keys;
  std::array<std::string, 8> mods;
  size_t named = 0;
};

// Fills the table from the fixed list, then adds generated runs: 10 digits, 26 letters, 10 numpad
// keys and 24 function keys.
KeyTables* Build() {
  auto* t = new KeyTables;  // kept for the life of the process
  auto set = [&](unsigned code, std::string name) {
    t->keys[code] = std::move(name);
    // Counts each call, and this count is what KeyNameCount reports.
    t->named++;
  };
  // Codes missing from this list and from the runs below, such as 0x07, keep an empty name.
  static constexpr std::pair<unsigned, const char*> kNamed[] = {
      {0x01, "LButton"},
      {0x02, "RButton"},
      {0x03, "Cancel"},
      {0x04, "MButton"},
      {0x05, "XButton1"},
      {0x06, "XButton2"},
      {0x08, "Back"},
      {0x09, "Tab"},
      {0x0C, "Clear"},
      {0x0D, "Return"},
      {0x10, "Shift"},
      {0x11, "Control"},
      {0x12, "Alt / Menu"},
      {0x13, "Pause"},
      {0x14, "Capital"},
      {0x15, "Kana / Hangul"},
      {0x17, "Junja"},
      {0x18, "Final"},
      {0x19, "Hanja / Kanji"},
      {0x1B, "Escape"},
      {0x1C, "Convert"},
      {0x1D, "Nonconvert"},
      {0x1E, "Accept"},
      {0x1F, "ModeChange"},
      {0x20, "Space"},
      {0x21, "Prior"},
      {0x22, "Next"},
      {0x23, "End"},
      {0x24, "Home"},
      {0x25, "Left"},
      {0x26, "Up"},
      {0x27, "Right"},
      {0x28, "Down"},
      {0x29, "Select"},
      {0x2A, "Print"},
      {0x2B, "Execute"},
      {0x2C, "Snapshot"},
      {0x2D, "Insert"},
      {0x2E, "Delete"},
      {0x2F, "Help"},
      {0x5B, "LWIN"},
      {0x5C, "RWIN"},
      {0x5D, "Apps"},
      {0x5F, "Sleep"},
      {0x6A, "Multiply"},
      {0x6B, "Add"},
      {0x6C, "Separator"},
      {0x6D, "Subtract"},
      {0x6E, "Decimal"},
      {0x6F, "Divide"},
      {0x90, "Numlock"},
      {0x91, "Scroll"},
      {0xA0, "LShift"},
      {0xA1, "RShift"},
      {0xA2, "LControl"},
      {0xA3, "RControl"},
      {0xA4, "LMenu"},
      {0xA5, "RMenu"},
      {0xA6, "BrowserBack"},
      {0xA7, "BrowserForward"},
      {0xA8, "BrowserRefresh"},
      {0xA9, "BrowserStop"},
      {0xAA, "BrowserSearch"},
      {0xAB, "BrowserFavorites"},
      {0xAC, "BrowserHome"},
      {0xAD, "VolumeMute"},
      {0xAE, "VolumeDown"},
      {0xAF, "VolumeUp"},
      {0xB0, "MediaNextTrack"},
      {0xB1, "MediaPrevTrack"},
      {0xB2, "MediaStop"},
      {0xB3, "MediaPlayPause"},
      {0xB4, "LaunchMail"},
      {0xB5, "LaunchMediaSelect"},
      {0xB6, "LaunchApp1"},
      {0xB7, "LaunchApp2"},
      {0xBA, "OEM1"},
      {0xBB, "OEMPlus"},
      {0xBC, "OEMComma"},
      {0xBD, "OEMMinus"},
      {0xBE, "OEMPeriod"},
      {0xBF, "OEM2"},
      {0xC0, "OEM3"},
      {0xDB, "OEM4"},
      {0xDC, "OEM5"},
      {0xDD, "OEM6"},
      {0xDE, "OEM7"},
      {0xDF, "OEM8"},
      {0xE2, "OEM102"},
      {0xE5, "ProcessKey"},
      {0xE7, "Packet"},
      {0xF6, "Attn"},
      {0xF7, "CRSel"},
      {0xF8, "EXSel"},
      {0xF9, "ErEOF"},
      {0xFA, "Play"},
      {0xFB, "Zoom"},
      {0xFC, "NoName"},
      {0xFD, "PA1"},
      {0xFE, "OEMClear"},
  };
  for (const auto& [code, name] : kNamed) set(code, name);
  for (unsigned i = 0; i <= 9; i++) set(0x30 + i, std::string(1, static_cast<char>('0' + i)));
  for (unsigned i = 0; i < 26; i++) set(0x41 + i, std::string(1, static_cast<char>('A' + i)));
  // The names are put together by append: g++ 12 at -O3 takes "F" +
  // std::to_string(n) for an overlapping copy (a false -Wrestrict).
  for (unsigned i = 0; i <= 9; i++) set(0x60 + i, std::string("Numpad").append(std::to_string(i)));
  // F1 sits at 0x70, and F24, the 24th name, at 0x87.
  for (unsigned i = 0; i < 24; i++) set(0x70 + i, std::string("F").append(std::to_string(i + 1)));

  // Index 0, no modifiers, keeps its empty name, so a shortcut without modifiers shows the key
  // name alone.
  t->mods[1] = "Shift";
  t->mods[2] = "Ctrl";
  t->mods[3] = "Ctrl+Shift";
  t->mods[4] = "Alt";
  t->mods[5] = "Alt+Shift";
  // Ctrl and Alt together reach a form as an ordinary key press, so such a
  // shortcut fires; its menu text names both, in the order of the others.
  t->mods[6] = "Alt+Ctrl";
  t->mods[7] = "Alt+Ctrl+Shift";
  return t;
}

const KeyTables& Tables() {
  // The function-local static runs Build once, even when several threads make the first call. The
  // tables are never freed, so every reference handed out stays valid until the process ends.
  static const KeyTables* t = Build();
  return *t;
}

// Returned by reference for codes past the tables, so it must outlive every caller, which a
// namespace-scope object does.
const std::string kNone;

}  // namespace

// Lets startup pay the building cost early; the reference is thrown away.
void MakeKeyTables() { (void)Tables(); }

size_t KeyNameCount() { return Tables().named; }

// Codes of 256 and up, such as 0x1234, fall past the table and get the empty name.
const std::string& KeyString(Key key) { return key < 256 ? Tables().keys[key] : kNone; }

const std::string& ModifiersString(Modifiers mods) { return mods < 8 ? Tables().mods[mods] : kNone; }

std::string ShortcutString(Shortcut s) {
  const std::string& m = ModifiersString(s.Modifiers);
  // With modifiers, the "+" is added even when the key has no name, which gives "Ctrl+" for code
  // 0x07.
  if (m.empty()) return KeyString(s.Key);
  return m + "+" + KeyString(s.Key);
}

std::string Shortcut::String() const { return ShortcutString(*this); }

std::string MenuItemLabel(const std::string& text, Shortcut s) {
  // Key 0 means no shortcut, so modifiers alone add nothing to the label.
  if (s.Key == 0) return text;
  return text + "\t" + s.String();
}

MenuItemFields MenuItemInfo(const std::string& text, Shortcut s, bool has_image, bool enabled, bool checkable,
                            bool checked, bool has_submenu) {
  // The mask says which record fields are filled in; type and state describe the item itself. A
  // plain item sets state, id, string and type: 0x1 | 0x2 | 0x40 | 0x100 = 0x143.
  constexpr uint32_t kState = 0x1, kID = 0x2, kSubMenu = 0x4, kCheckMarks = 0x8, kString = 0x40, kBitmap = 0x80,
                     kFType = 0x100;
  constexpr uint32_t kSeparator = 0x800, kDisabledGrayed = 0x3, kChecked = 0x8;
  MenuItemFields f;
  f.mask = kState | kID | kString | kFType;
  if (has_image) f.mask |= kBitmap;
  // A separator gets no text and no shortcut mapping even when a shortcut is passed. The state and
  // mask bits below still apply to it.
  if (text == "-") {
    f.type = kSeparator;
  } else {
    f.type = 0;
    f.text = MenuItemLabel(text, s);
    f.mapsShortcut = s.Key != 0;
  }
  // kDisabledGrayed holds both bits, 0x3, so a disabled item is also drawn grey.
  if (!enabled) f.state |= kDisabledGrayed;
  if (checkable) f.mask |= kCheckMarks;
  if (checked) f.state |= kChecked;
  if (has_submenu) f.mask |= kSubMenu;
  return f;
}

ButtonFields ToolButtonInfo(const std::string& text, bool enabled, bool checkable, bool checked) {
  constexpr uint8_t kAutoSize = 0x10, kCheck = 0x2, kShowText = 0x40, kSep = 0x1;
  constexpr uint8_t kStateChecked = 0x1, kStateEnabled = 0x4;
  ButtonFields f;
  // A "-" text makes a separator, whose style is 0x1 alone, and checkable is ignored for it.
  if (text == "-") {
    f.style = kSep;
  } else {
    // A button with empty text shows only its image, style 0x10. "Run" adds show-text for 0x50,
    // and checkable adds 0x2 for 0x52.
    f.style = kAutoSize;
    if (checkable) f.style |= kCheck;
    if (!text.empty()) f.style |= kShowText;
  }
  // State bits are set for separators too: enabled gives 0x4 and checked gives 0x1.
  if (checked) f.state |= kStateChecked;
  if (enabled) f.state |= kStateEnabled;
  return f;
}

}  // namespace fenra
