/*
 * Builds the ready-made controls and turns their system notifications into events. Every New*
 * factory goes through Make. Make creates the window, registers it for message routing, applies
 * the default font and any initial text, then sizes it. After that each control works only by
 * sending messages to hwnd_. Edit and MultiEdit fire their event only for EN_CHANGE, ComboBox only
 * for CBN_SELCHANGE, Button for any WM_COMMAND, and Label fires nothing. Every WndProc still
 * passes every message on to DefWindowProcW, so an event never stops the default handling.
 */
#include "lib/fenra/controls.hpp"

#include <fmt/format.h>

namespace fenra {

namespace {

// Creation common to every control: window, registry entry, default font,
// initial text and size at the parent's client origin.
template <typename T>
std::shared_ptr<T> Make(std::shared_ptr<Controller> parent, const char* cls, uint32_t exstyle, uint32_t style,
                        const char* text, int width, int height) {
  auto c = std::make_shared<T>();
  c->InitControl(cls, std::move(parent), exstyle, style);
  RegMsgHandler(c);
  c->SetFont(DefaultFont);
  // A null text leaves the window's text as InitControl set it; the edit fields and the combo box
  // pass null.
  if (text != nullptr) c->SetText(text);
  c->SetSize(width, height);
  return c;
}

}  // namespace

std::shared_ptr<PushButton> NewPushButton(std::shared_ptr<Controller> parent) {
  return Make<PushButton>(std::move(parent), "BUTTON", 0, 0x50010000, "Button", 100, 22);
}

std::shared_ptr<CheckBox> NewCheckBox(std::shared_ptr<Controller> parent) {
  // Same window class as NewPushButton; only the style word passed here differs.
  return Make<CheckBox>(std::move(parent), "BUTTON", 0, 0x50010003, "CheckBox", 100, 22);
}

std::shared_ptr<Edit> NewEdit(std::shared_ptr<Controller> parent) {
  // Edit fields start with no text and an extended style of 0x200, which NewMultiEdit also uses.
  return Make<Edit>(std::move(parent), "EDIT", 0x200, 0x50010080, nullptr, 200, 22);
}

std::shared_ptr<MultiEdit> NewMultiEdit(std::shared_ptr<Controller> parent) {
  // Same class and extended style as NewEdit, with its own style word and a 200 by 400 default
  // size.
  return Make<MultiEdit>(std::move(parent), "EDIT", 0x200, 0x503110C4, nullptr, 200, 400);
}

std::shared_ptr<Label> NewLabel(std::shared_ptr<Controller> parent) {
  return Make<Label>(std::move(parent), "STATIC", 0, 0x5000000C, "Label", 100, 25);
}

std::shared_ptr<ComboBox> NewComboBox(std::shared_ptr<Controller> parent) {
  // The combo box starts with no items; its 400 height is passed to SetSize like any other size.
  return Make<ComboBox>(std::move(parent), "COMBOBOX", 0, 0x50210003, nullptr, 200, 400);
}

// Buttons.

bool Button::Checked() { return SendMessageW(hwnd_, BM_GETCHECK, 0, 0) == BST_CHECKED; }
// BM_SETCHECK only ever gets 1 or 0. Checked reads true only for BST_CHECKED, so any other check
// state reads as false.
void Button::SetChecked(bool b) { SendMessageW(hwnd_, BM_SETCHECK, b ? 1 : 0, 0); }
void Button::SetIcon(const Icon& icon) {
  // Only the icon's handle reaches the button, not the Icon object.
  SendMessageW(hwnd_, BM_SETIMAGE, IMAGE_ICON, reinterpret_cast<LPARAM>(icon.Handle()));
}

void Button::SetResIcon(uint16_t id) {
  // The icon is loaded from the module in gAppInstance. A failed load is reported through
  // w32::Fatal with the ID, e.g. id 7 gives "missing icon with icon ID: 7".
  auto [icon, err] = NewIconFromResource(gAppInstance, id);
  if (err) w32::Fatal(fmt::format("missing icon with icon ID: {}", id));
  SetIcon(*icon);
}

LRESULT Button::WndProc(UINT msg, WPARAM wparam, LPARAM lparam) {
  if (msg == WM_COMMAND) {
    // Any WM_COMMAND reaching the button fires OnClick, whatever notification code wparam holds;
    // the event carries no data.
    Event e = NewEvent(this, {});
    onClick_.Fire(&e);
  }
  return DefWindowProcW(hwnd_, msg, wparam, lparam);
}

// Sets BS_DEFPUSHBUTTON and clears no bits; the result of the style change is dropped.
void PushButton::SetDefault() { (void)SetAndClearStyleBits(BS_DEFPUSHBUTTON, 0); }

// Edit fields.

void Edit::SetReadOnly(bool b) { SendMessageW(hwnd_, EM_SETREADONLY, b ? 1 : 0, 0); }
// The mask character is '*' or 0, and 0 turns the mask off again.
void Edit::SetPassword(bool b) { SendMessageW(hwnd_, EM_SETPASSWORDCHAR, b ? '*' : 0, 0); }

LRESULT Edit::WndProc(UINT msg, WPARAM wparam, LPARAM lparam) {
  // Only EN_CHANGE in the high word of wparam fires OnChange; other edit notifications go to the
  // default procedure alone.
  if (msg == WM_COMMAND && HIWORD(wparam) == EN_CHANGE) {
    Event e = NewEvent(this, {});
    onChange_.Fire(&e);
  }
  return DefWindowProcW(hwnd_, msg, wparam, lparam);
}

void MultiEdit::SetReadOnly(bool b) { SendMessageW(hwnd_, EM_SETREADONLY, b ? 1 : 0, 0); }
// Rebuilds the whole text: it reads the current text, lets AddLineText join the new line on, and
// writes the result back. Each call therefore costs as much as everything already in the field.
void MultiEdit::AddLine(const std::string& text) { SetText(AddLineText(Text(), text)); }

LRESULT MultiEdit::WndProc(UINT msg, WPARAM wparam, LPARAM lparam) {
  if (msg == WM_COMMAND && HIWORD(wparam) == EN_CHANGE) {
    Event e = NewEvent(this, {});
    onChange_.Fire(&e);
  }
  return DefWindowProcW(hwnd_, msg, wparam, lparam);
}

LRESULT Label::WndProc(UINT msg, WPARAM wparam, LPARAM lparam) {
  // Labels raise no events; every message goes straight to the default procedure.
  return DefWindowProcW(hwnd_, msg, wparam, lparam);
}

// Combo box.

bool ComboBox::InsertItem(int index, const std::string& text) {
  // The UTF-16 copy is a local, so its buffer stays valid for the whole synchronous SendMessageW
  // call.
  std::u16string t = w32::ToUTF16(text);
  // Success means any reply other than CB_ERR. The index is cast to WPARAM unchanged, so -1
  // reaches the control as the all-ones value.
  return SendMessageW(hwnd_, CB_INSERTSTRING, static_cast<WPARAM>(index), reinterpret_cast<LPARAM>(t.c_str())) !=
         CB_ERR;
}

bool ComboBox::DeleteItem(int index) {
  return SendMessageW(hwnd_, CB_DELETESTRING, static_cast<WPARAM>(index), 0) != CB_ERR;
}

bool ComboBox::DeleteAllItems() {
  // CB_RESETCONTENT's reply is not checked, so this always reports true.
  SendMessageW(hwnd_, CB_RESETCONTENT, 0, 0);
  return true;
}

// With no selection the reply is CB_ERR, which is -1 as an int.
int ComboBox::SelectedItem() { return static_cast<int>(SendMessageW(hwnd_, CB_GETCURSEL, 0, 0)); }

bool ComboBox::SetSelectedItem(int index) {
  // Success means the reply equals the index asked for. An out-of-range index is answered with
  // CB_ERR and gives false. Passing -1 compares CB_ERR with -1 and gives true.
  return static_cast<int>(SendMessageW(hwnd_, CB_SETCURSEL, static_cast<WPARAM>(index), 0)) == index;
}

LRESULT ComboBox::WndProc(UINT msg, WPARAM wparam, LPARAM lparam) {
  // Only CBN_SELCHANGE fires OnSelectedChange.
  if (msg == WM_COMMAND && HIWORD(wparam) == CBN_SELCHANGE) {
    Event e = NewEvent(this, {});
    onSelectedChange_.Fire(&e);
  }
  return DefWindowProcW(hwnd_, msg, wparam, lparam);
}

}  // namespace fenra
