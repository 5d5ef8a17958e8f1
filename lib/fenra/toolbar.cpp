#include "lib/fenra/toolbar.hpp"

#include "lib/fenra/keys.hpp"

namespace fenra {

std::shared_ptr<Toolbar> NewToolbar(std::shared_ptr<Controller> parent) {
  return newToolbar(std::move(parent), 0x40000B40);
}

std::shared_ptr<Toolbar> newToolbar(std::shared_ptr<Controller> parent, uint32_t style) {
  auto tb = std::make_shared<Toolbar>();
  tb->InitControl("ToolbarWindow32", std::move(parent), 0, style);
  // Drop-down arrows drawn apart, and text only where a button asks for it.
  auto ex = static_cast<LPARAM>(SendMessageW(tb->Handle(), TB_GETEXTENDEDSTYLE, 0, 0));
  SendMessageW(tb->Handle(), TB_SETEXTENDEDSTYLE, 0, ex + 9);
  RegMsgHandler(tb);
  tb->SetFont(DefaultFont);
  tb->SetPos(0, 0);
  tb->SetSize(200, 40);
  return tb;
}

void Toolbar::SetImageList(std::shared_ptr<ImageList> list) {
  SendMessageW(hwnd_, TB_SETIMAGELIST, 0, reinterpret_cast<LPARAM>(list ? list->Handle() : nullptr));
  iml_ = std::move(list);
}

std::shared_ptr<ToolButton> Toolbar::AddButton(const std::string& text, int image) {
  auto b = std::make_shared<ToolButton>();
  b->tb_ = this;
  b->text_ = text;
  b->image_ = image;
  int index = static_cast<int>(buttons_.size());
  buttons_.push_back(b);
  ButtonFields f = ToolButtonInfo(b->text_, b->enabled_, b->checkable_, b->checked_);
  std::u16string t = w32::ToUTF16(text);
  TBBUTTON rec{};
  rec.iBitmap = image;
  rec.idCommand = index;
  rec.fsState = f.state;
  rec.fsStyle = f.style;
  rec.dwData = 0;
  rec.iString = reinterpret_cast<INT_PTR>(t.c_str());
  SendMessageW(hwnd_, TB_BUTTONSTRUCTSIZE, sizeof(TBBUTTON), 0);
  if (SendMessageW(hwnd_, TB_INSERTBUTTONW, static_cast<WPARAM>(index), reinterpret_cast<LPARAM>(&rec)) == 0) {
    w32::Fatal("SendMessage(TB_ADDBUTTONS)");
  }
  SendMessageW(hwnd_, TB_AUTOSIZE, 0, 0);
  return b;
}

void Toolbar::update(const ToolButton& button) {
  int index = static_cast<int>(buttons_.size()) - 1;
  for (size_t i = 0; i < buttons_.size(); i++) {
    if (buttons_[i].get() == &button) index = static_cast<int>(i);
  }
  ButtonFields f = ToolButtonInfo(button.text_, button.enabled_, button.checkable_, button.checked_);
  std::u16string t = w32::ToUTF16(button.text_);
  TBBUTTONINFOW info{};
  info.cbSize = sizeof(TBBUTTONINFOW);
  info.dwMask = TBIF_IMAGE | TBIF_TEXT | TBIF_STATE | TBIF_STYLE;
  info.iImage = button.image_;
  info.fsState = f.state;
  info.fsStyle = f.style;
  info.pszText = const_cast<LPWSTR>(w32::W(t));
  info.cchText = static_cast<int>(t.size());
  if (SendMessageW(hwnd_, TB_SETBUTTONINFOW, static_cast<WPARAM>(index), reinterpret_cast<LPARAM>(&info)) == 0) {
    w32::Fatal("SendMessage(TB_SETBUTTONINFO) failed");
  }
}

LRESULT Toolbar::WndProc(UINT msg, WPARAM wparam, LPARAM lparam) {
  if (msg == WM_COMMAND && HIWORD(wparam) == 0) {
    size_t index = LOWORD(wparam);
    if (index < buttons_.size()) {
      // A local reference: the handler may add buttons.
      auto b = buttons_[index];
      Event e = NewEvent(this, {});
      b->OnClick().Fire(&e);
    }
  }
  return DefWindowProcW(hwnd_, msg, wparam, lparam);
}

void ToolButton::SetText(const std::string& s) {
  text_ = s;
  tb_->update(*this);
}
void ToolButton::SetEnabled(bool b) {
  enabled_ = b;
  tb_->update(*this);
}
void ToolButton::SetCheckable(bool b) {
  checkable_ = b;
  tb_->update(*this);
}
void ToolButton::SetChecked(bool b) {
  checked_ = b;
  tb_->update(*this);
}
void ToolButton::SetImage(int i) {
  image_ = i;
  tb_->update(*this);
}

}  // namespace fenra
