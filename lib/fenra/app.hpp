// Core of the window toolkit: start-up, the registry from window handle to
// controller, the toolkit's window classes, the common base of every window
// and control with its events, the general window procedure and the
// message loop. Everything here runs on the one GUI thread.
#pragma once

#include "lib/fenra/w32/w32.hpp"

#include <any>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include "lib/base/error.hpp"
#include "lib/fenra/geom.hpp"

namespace fenra {

class Controller;
class Font;
class Canvas;
class MenuItem;  // menus live with the menu bar and toolbar

struct Event {
  Controller* Sender = nullptr;
  std::any Data;
};
using EventHandler = std::function<void(Event*)>;

class EventManager {
 public:
  // Replaces the handler; binding none clears it.
  void Bind(EventHandler handler) { handler_ = std::move(handler); }
  void Fire(Event* e) {
    if (handler_) handler_(e);
  }
  bool Bound() const { return static_cast<bool>(handler_); }

 private:
  EventHandler handler_;
};

Event NewEvent(Controller* sender, std::any data);

struct SizeEventData {
  uint64_t Type = 0;
  int64_t X = 0, Y = 0;
};
struct MouseEventData {
  int64_t X = 0, Y = 0;
  uint64_t Button = 0;
  int64_t Wheel = 0;
};
struct KeyUpEventData {
  int64_t VKey = 0, Code = 0;
};
struct PaintEventData {
  Canvas* Canvas = nullptr;
};
struct DropFilesEventData {
  int64_t X = 0, Y = 0;
  std::vector<std::string> Files;
};

// The interface of every window and control.
class Controller {
 public:
  virtual ~Controller() = default;
  virtual Rect Bounds() = 0;
  virtual Rect ClientRect() = 0;
  virtual std::shared_ptr<MenuItem> ContextMenu() = 0;
  virtual void EnableDragAcceptFiles(bool b) = 0;
  virtual bool Enabled() = 0;
  virtual std::shared_ptr<Font> Font() = 0;
  virtual HWND Handle() = 0;
  virtual int64_t Height() = 0;
  virtual void Hide() = 0;
  virtual void Invalidate(bool erase) = 0;
  virtual bool InvokeRequired() = 0;
  virtual EventManager& OnClose() = 0;
  virtual EventManager& OnCreate() = 0;
  virtual EventManager& OnDropFiles() = 0;
  virtual EventManager& OnKeyUp() = 0;
  virtual EventManager& OnKillFocus() = 0;
  virtual EventManager& OnLBDbl() = 0;
  virtual EventManager& OnLBDown() = 0;
  virtual EventManager& OnLBUp() = 0;
  virtual EventManager& OnMBDown() = 0;
  virtual EventManager& OnMBUp() = 0;
  virtual EventManager& OnMouseHover() = 0;
  virtual EventManager& OnMouseLeave() = 0;
  virtual EventManager& OnMouseMove() = 0;
  virtual EventManager& OnPaint() = 0;
  virtual EventManager& OnRBDbl() = 0;
  virtual EventManager& OnRBDown() = 0;
  virtual EventManager& OnRBUp() = 0;
  virtual EventManager& OnSetFocus() = 0;
  virtual EventManager& OnSize() = 0;
  virtual std::shared_ptr<Controller> Parent() = 0;
  virtual std::pair<int64_t, int64_t> Pos() = 0;
  virtual bool PreTranslateMessage(MSG* msg) = 0;
  virtual void SetContextMenu(std::shared_ptr<MenuItem> item) = 0;
  virtual void SetEnabled(bool b) = 0;
  virtual void SetFocus() = 0;
  virtual void SetFont(std::shared_ptr<fenra::Font> font) = 0;
  virtual void SetPos(int64_t x, int64_t y) = 0;
  virtual void SetSize(int64_t width, int64_t height) = 0;
  virtual void SetText(const std::string& caption) = 0;
  virtual void Show() = 0;
  virtual std::pair<int64_t, int64_t> Size() = 0;
  virtual std::string Text() = 0;
  virtual bool Visible() = 0;
  virtual int64_t Width() = 0;
  virtual LRESULT WndProc(UINT msg, WPARAM wparam, LPARAM lparam) = 0;
};

class ControlBase : public Controller {
 public:
  HWND Handle() override { return hwnd_; }
  void SetHandle(HWND hwnd) { hwnd_ = hwnd; }
  void SetIsForm(bool b) { isForm_ = b; }
  std::shared_ptr<Controller> Parent() override { return parent_; }
  void SetParent(std::shared_ptr<Controller> p) { parent_ = std::move(p); }
  std::shared_ptr<fenra::Font> Font() override { return font_; }
  std::shared_ptr<MenuItem> ContextMenu() override { return contextMenu_; }
  void SetContextMenu(std::shared_ptr<MenuItem> item) override { contextMenu_ = std::move(item); }

  void SetText(const std::string& caption) override;
  std::string Text() override;
  virtual void Close();
  std::pair<int64_t, int64_t> Size() override;
  int64_t Width() override { return Size().first; }
  int64_t Height() override { return Size().second; }
  std::pair<int64_t, int64_t> Pos() override;
  void SetSize(int64_t width, int64_t height) override;
  void SetPos(int64_t x, int64_t y) override;
  bool Visible() override;
  void Show() override;
  void Hide() override;
  bool ToggleVisible();
  bool Enabled() override;
  void SetEnabled(bool b) override;
  void SetFocus() override;
  void Invalidate(bool erase) override;
  void SetFont(std::shared_ptr<fenra::Font> font) override;
  void EnableDragAcceptFiles(bool b) override;
  bool InvokeRequired() override;
  bool PreTranslateMessage(MSG*) override { return false; }
  base::Error SetAndClearStyleBits(uint32_t set, uint32_t clear);
  base::Error SetTheme(const std::string& app_name);
  Rect Bounds() override;
  Rect ClientRect() override;
  int64_t ClientWidth();
  int64_t ClientHeight();

  EventManager& OnCreate() override { return onCreate_; }
  EventManager& OnClose() override { return onClose_; }
  EventManager& OnKillFocus() override { return onKillFocus_; }
  EventManager& OnSetFocus() override { return onSetFocus_; }
  EventManager& OnDropFiles() override { return onDropFiles_; }
  EventManager& OnLBDown() override { return onLBDown_; }
  EventManager& OnLBUp() override { return onLBUp_; }
  EventManager& OnLBDbl() override { return onLBDbl_; }
  EventManager& OnMBDown() override { return onMBDown_; }
  EventManager& OnMBUp() override { return onMBUp_; }
  EventManager& OnRBDown() override { return onRBDown_; }
  EventManager& OnRBUp() override { return onRBUp_; }
  EventManager& OnRBDbl() override { return onRBDbl_; }
  EventManager& OnMouseMove() override { return onMouseMove_; }
  EventManager& OnMouseHover() override { return onMouseHover_; }
  EventManager& OnMouseLeave() override { return onMouseLeave_; }
  EventManager& OnKeyUp() override { return onKeyUp_; }
  EventManager& OnPaint() override { return onPaint_; }
  EventManager& OnSize() override { return onSize_; }

  // Creates a window of a system class; no window ends the program.
  void InitControl(const std::string& class_name, std::shared_ptr<Controller> parent, uint32_t exstyle,
                   uint32_t style);
  // The same for a class of the toolkit's own, registered on first use.
  void InitWindow(const std::string& class_name, std::shared_ptr<Controller> parent, uint32_t exstyle,
                  uint32_t style);

 protected:
  HWND hwnd_ = nullptr;
  std::shared_ptr<fenra::Font> font_;
  std::shared_ptr<Controller> parent_;
  std::shared_ptr<MenuItem> contextMenu_;
  bool isForm_ = false;
  EventManager onCreate_, onClose_, onKillFocus_, onSetFocus_, onDropFiles_, onLBDown_, onLBUp_, onLBDbl_,
      onMBDown_, onMBUp_, onRBDown_, onRBUp_, onRBDbl_, onMouseMove_, onMouseHover_, onMouseLeave_, onKeyUp_,
      onPaint_, onSize_;
};

// Process-wide state.
extern HINSTANCE gAppInstance;
extern std::map<HWND, std::shared_ptr<Controller>> gControllerRegistry;
extern std::vector<std::string> gRegisteredClasses;
extern uint16_t AppIconID;
LRESULT CALLBACK GeneralWndprocCallBack(HWND hwnd, UINT msg, WPARAM wparam, LPARAM lparam);

// Starts the toolkit on the calling thread, which becomes the GUI thread:
// theme procedures, drawing objects, module handle, common controls,
// DefaultFont and GDI+. A failure ends the program. Runs once.
void Start();

void RegMsgHandler(std::shared_ptr<Controller> controller);
void UnRegMsgHandler(HWND hwnd);
std::shared_ptr<Controller> GetMsgHandler(HWND hwnd);

void RegClassOnlyOnce(const std::string& class_name);
void RegisterClass(const std::string& class_name, WNDPROC wndproc);
HWND CreateWindow(const std::string& class_name, Controller* parent, uint32_t ex_style, uint32_t style);

int RunMainLoop();
bool PreTranslateMessage(MSG* msg);
void Exit();

void ToggleStyle(HWND hwnd, bool b, uint32_t style);
Rect ScreenToClientRect(HWND hwnd, const Rect& rect);
void internalTrackMouseEvent(HWND hwnd);
DropFilesEventData genDropFilesEventArg(HDROP hdrop);
MouseEventData genMouseEventArg(WPARAM wparam, LPARAM lparam);

// The menu part fills these in: the pop-up context menu of a window and the
// look-up of a menu item by its command identifier. Until then a window
// with a context menu answers WM_CONTEXTMENU like one without.
struct MenuHooks {
  // Shows the context menu `item` at (x, y) owned by `owner`; returns the
  // chosen command identifier or 0.
  std::function<UINT(MenuItem& item, HWND owner, int x, int y)> TrackContextMenu;
  // Fires the onClick of the item with command `id`, when there is one.
  std::function<void(uint16_t id, Event* e, bool only_enabled)> FireCommand;
  // Fires the enabled item bound to a key with the modifiers now down.
  std::function<void(uint16_t key, Event* e)> FireShortcut;
};
MenuHooks& Menus();

}  // namespace fenra
