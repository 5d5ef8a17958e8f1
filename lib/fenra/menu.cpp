/*
 * Keeps process-wide tables of menu items and turns each item into an entry of a window-system
 * menu. addMenuItem gives a new item the next command number and records it by that number and
 * under its menu handle in append order. Through BuildRecord it also records the item by its
 * shortcut, then appends it to the system menu. Each setter on an item rebuilds the same record
 * and rewrites the entry at the item's index in its menu's list. MakeMenuTables empties the tables
 * and installs the hooks that turn a command number or a key press back into an item's click
 * event.
 */
#include "lib/fenra/menu.hpp"

namespace fenra {

MenuIDCounter nextMenuItemID;
std::map<uint16_t, std::shared_ptr<MenuItem>> actionsByID;
std::map<Shortcut, std::shared_ptr<MenuItem>> shortcut2Action;
// Each menu's list is in append order and no entry is ever removed, so an item's index here is
// also its position in the system menu; update relies on this.
std::map<HMENU, std::vector<std::shared_ptr<MenuItem>>> menuItems;

namespace {

// The record handed to the window system for an insertion or an update.
// Building it maps the item's shortcut to the item: the item built or
// updated last is the one a shortcut fires.
struct ItemRecord {
  MENUITEMINFOW info{};
  std::u16string text;
};

// MenuItemInfo decides the mask, type, state and text, and whether the shortcut is mapped. The
// UTF-16 text lives in rec so that the pointer in info stays good while rec lives, which is why
// callers keep rec until the system call returns. Separators get no text at all.
void BuildRecord(const std::shared_ptr<MenuItem>& item, ItemRecord& rec) {
  MenuItemFields f = MenuItemInfo(item->Text(), item->GetShortcut(), item->Image() != nullptr, item->Enabled(),
                                  item->Checkable(), item->Checked(), item->SubMenuHandle() != nullptr);
  if (f.mapsShortcut) shortcut2Action[item->GetShortcut()] = item;
  rec.info.cbSize = sizeof(MENUITEMINFOW);
  rec.info.fMask = f.mask;
  rec.info.fType = f.type;
  rec.info.fState = f.state;
  rec.info.wID = item->ID();
  rec.info.hSubMenu = item->SubMenuHandle();
  if (item->Image() != nullptr) rec.info.hbmpItem = item->Image()->GetHBITMAP();
  if (!item->IsSeparator()) {
    rec.text = w32::ToUTF16(f.text);
    rec.info.dwTypeData = const_cast<LPWSTR>(w32::W(rec.text));
    rec.info.cch = static_cast<UINT>(rec.text.size());
  }
}

// Scans the item's menu list by address to find the shared pointer that owns it, so the shortcut
// table can hold the owner; gives null when no list holds the item.
std::shared_ptr<MenuItem> SelfOf(const MenuItem& item) {
  for (const auto& p : menuItems[item.MenuHandle()]) {
    if (p.get() == &item) return p;
  }
  return nullptr;
}

}  // namespace

std::shared_ptr<MenuItem> addMenuItem(HMENU hMenu, HMENU hSubMenu, const std::string& text, Shortcut shortcut,
                                      std::shared_ptr<Bitmap> image, bool checkable) {
  auto item = std::make_shared<MenuItem>();
  item->hMenu_ = hMenu;
  item->hSubMenu_ = hSubMenu;
  item->text_ = text;
  item->shortcut_ = shortcut;
  item->image_ = std::move(image);
  item->checkable_ = checkable;
  // The number is taken before the item enters the tables and the menu, so the command message for
  // this entry maps back to this item.
  item->id_ = nextMenuItemID.Take();
  actionsByID[item->id_] = item;
  menuItems[hMenu].push_back(item);
  ItemRecord rec;
  BuildRecord(item, rec);
  // A failed insert ends the process, so the tables never name an entry that the menu lacks.
  if (!InsertMenuItemW(hMenu, 0xFFFFFFFF, TRUE, &rec.info)) w32::Fatal("InsertMenuItem failed");
  return item;
}

int indexInObserver(const MenuItem& item) {
  auto it = menuItems.find(item.MenuHandle());
  // A menu handle that is not in the table gives -1.
  if (it == menuItems.end()) return -1;
  for (size_t i = 0; i < it->second.size(); i++) {
    if (it->second[i].get() == &item) return static_cast<int>(i);
  }
  return -1;
}

std::shared_ptr<MenuItem> findMenuItemByID(uint16_t id) {
  auto it = actionsByID.find(id);
  return it == actionsByID.end() ? nullptr : it->second;
}

// MenuItem.

std::shared_ptr<MenuItem> MenuItem::AddItem(const std::string& text, fenra::Shortcut shortcut) {
  // Items added here go into this item's own submenu, the handle given when the item was made; a
  // plain item was made with a null one.
  return addMenuItem(hSubMenu_, nullptr, text, shortcut, nullptr, false);
}

std::shared_ptr<MenuItem> MenuItem::AddItemCheckable(const std::string& text, fenra::Shortcut shortcut) {
  return addMenuItem(hSubMenu_, nullptr, text, shortcut, nullptr, true);
}

std::shared_ptr<MenuItem> MenuItem::AddItemWithBitmap(const std::string& text, fenra::Shortcut shortcut,
                                                      std::shared_ptr<Bitmap> image) {
  return addMenuItem(hSubMenu_, nullptr, text, shortcut, std::move(image), false);
}

// A separator is an item whose text is "-", so it still takes a command number and a table entry.
void MenuItem::AddSeparator() { addMenuItem(hSubMenu_, nullptr, "-", NoShortcut, nullptr, false); }

void MenuItem::SetText(const std::string& s) {
  text_ = s;
  update();
}
void MenuItem::SetToolTip(const std::string& s) {
  toolTip_ = s;
  update();
}
void MenuItem::SetImage(std::shared_ptr<Bitmap> image) {
  image_ = std::move(image);
  update();
}
void MenuItem::SetEnabled(bool b) {
  enabled_ = b;
  update();
}
void MenuItem::SetCheckable(bool b) {
  checkable_ = b;
  update();
}
void MenuItem::SetChecked(bool b) {
  checked_ = b;
  update();
}

// Rebuilding maps the shortcut to this item again, so a setter called on one of two items that
// share a shortcut makes that item the one the shortcut fires. The position passed is the item's
// index in its menu's list.
void MenuItem::update() {
  auto self = SelfOf(*this);
  if (self == nullptr) w32::Fatal("SetMenuItemInfo failed");  // an item no menu holds
  ItemRecord rec;
  BuildRecord(self, rec);
  if (!SetMenuItemInfoW(hMenu_, static_cast<UINT>(indexInObserver(*this)), TRUE, &rec.info)) {
    w32::Fatal("SetMenuItemInfo failed");
  }
}

// Menu.

std::shared_ptr<MenuItem> Menu::AddSubMenu(const std::string& text) {
  // The new handle becomes the submenu of an entry appended to the bar; items added to the
  // returned item go into it.
  HMENU sub = CreateMenu();
  if (sub == nullptr) w32::Fatal("failed CreateMenu");
  return addMenuItem(hMenu_, sub, text, NoShortcut, nullptr, false);
}

void Menu::Show() {
  if (!DrawMenuBar(hwnd_)) w32::Fatal("DrawMenuBar failed");
}

void Menu::Dispose() {
  // Clearing the handle after destroying the menu makes a second call do nothing and makes
  // IsDisposed true.
  if (hMenu_ == nullptr) return;
  DestroyMenu(hMenu_);
  hMenu_ = nullptr;
}

// Keyboard.

bool ShiftDown() { return (static_cast<uint16_t>(GetKeyState(VK_SHIFT)) & 0x8000) != 0; }
// GetKeyState sets the high bit of its result while the key is down, as of the message being
// handled; each of these three functions tests only that bit.
bool ControlDown() { return (static_cast<uint16_t>(GetKeyState(VK_CONTROL)) & 0x8000) != 0; }
bool AltDown() { return (static_cast<uint16_t>(GetKeyState(VK_MENU)) & 0x8000) != 0; }

Modifiers ModifiersDown() {
  Modifiers m = 0;
  if (ShiftDown()) m |= ModShift;
  if (ControlDown()) m |= ModControl;
  if (AltDown()) m |= ModAlt;
  return m;
}

namespace internal {

// Resets the counter and every table, so items made before the call can no longer be reached by
// command number or shortcut; the hooks are set again on each call.
void MakeMenuTables() {
  MakeKeyTables();
  nextMenuItemID = MenuIDCounter();
  actionsByID.clear();
  shortcut2Action.clear();
  menuItems.clear();

  MenuHooks& hooks = Menus();
  // TPM_RETURNCMD makes the call return the chosen command number, or 0 when nothing is chosen,
  // instead of posting a command message.
  hooks.TrackContextMenu = [](MenuItem& item, HWND owner, int x, int y) -> UINT {
    return static_cast<UINT>(
        TrackPopupMenuEx(item.MenuHandle(), TPM_RETURNCMD | TPM_NOANIMATION, x, y, owner, nullptr));
  };
  // `only_enabled` decides whether a disabled item may still fire; an unknown command number is
  // ignored.
  hooks.FireCommand = [](uint16_t id, Event* e, bool only_enabled) {
    // A local reference: the handler may build menus and grow the tables.
    auto item = findMenuItemByID(id);
    if (item != nullptr && (!only_enabled || item->Enabled())) item->OnClick().Fire(e);
  };
  hooks.FireShortcut = [](uint16_t key, Event* e) {
    // The key is looked up together with the modifiers down right now, so the same key with and
    // without Control is two different entries; a disabled item's shortcut does nothing.
    auto it = shortcut2Action.find(Shortcut{ModifiersDown(), key});
    if (it == shortcut2Action.end()) return;
    auto item = it->second;
    if (item->Enabled()) item->OnClick().Fire(e);
  };
}

}  // namespace internal

}  // namespace fenra
