/*
 * Runs the window toolkit on one GUI thread. Start prepares the process once, and windows are then
 * made through InitWindow or InitControl. Every toolkit window class uses GeneralWndprocCallBack,
 * which looks up the window's Controller in gControllerRegistry, lets its WndProc answer first,
 * then fires the matching EventManager. WM_NOTIFY and WM_COMMAND are handed to the control that
 * sent them. A window gets this handling only after RegMsgHandler has stored its controller under
 * its handle. RunMainLoop pumps messages, offering key and mouse input to controllers first, until
 * Exit posts the quit message.
 */
#include "lib/fenra/app.hpp"

#include <fmt/format.h>

#include <mutex>

#include "lib/fenra/gdi.hpp"
#include "lib/fenra/menu.hpp"

namespace fenra {

HINSTANCE gAppInstance = nullptr;
// Holds the owning reference to each registered controller, keyed by window handle; entries leave
// through UnRegMsgHandler or when Start clears the map.
std::map<HWND, std::shared_ptr<Controller>> gControllerRegistry;
// Names already registered by RegClassOnlyOnce; searched linearly.
std::vector<std::string> gRegisteredClasses;
uint16_t AppIconID = 3;

namespace {

DWORD gui_thread = 0;
std::once_flag started;

}  // namespace

MenuHooks& Menus() {
  // Created on first call and never destroyed, so the hooks stay usable however late they are
  // reached.
  static MenuHooks* hooks = new MenuHooks;
  return *hooks;
}

Event NewEvent(Controller* sender, std::any data) { return Event{sender, std::move(data)}; }

void Start() {
  // Later calls return at once; a call from another thread while the first is running waits for it
  // to finish.
  std::call_once(started, [] {
    w32::Start();
    internal::MakeDrawingObjects();
    internal::MakeMenuTables();
    gui_thread = GetCurrentThreadId();
    gAppInstance = w32::GetModuleHandle("");
    // Without a module handle no class or window can be created, so the program ends.
    if (gAppInstance == nullptr) w32::Fatal("Error occurred in App.Init");
    INITCOMMONCONTROLSEX icc{sizeof(INITCOMMONCONTROLSEX), 0x2F};
    InitCommonControlsEx(&icc);  // an old comctl32 still draws the controls we use
    internal::MakeDefaultFont();
    gControllerRegistry.clear();
    gRegisteredClasses.clear();
    w32::GdiplusStartupInput input;
    // RunMainLoop shuts GDI+ down when the loop ends, so the loop must run after Start.
    w32::GdiplusStartup(&input, nullptr);
  });
}

// Registry.

void RegMsgHandler(std::shared_ptr<Controller> controller) {
  HWND h = controller->Handle();
  // A second controller for the same handle replaces the first and drops its reference.
  gControllerRegistry[h] = std::move(controller);
}

void UnRegMsgHandler(HWND hwnd) { gControllerRegistry.erase(hwnd); }

std::shared_ptr<Controller> GetMsgHandler(HWND hwnd) {
  auto it = gControllerRegistry.find(hwnd);
  // A null result means the handle was never registered or was already removed; callers treat it
  // as a window without a controller.
  return it == gControllerRegistry.end() ? nullptr : it->second;
}

// Classes and windows.

void RegClassOnlyOnce(const std::string& class_name) {
  for (const auto& c : gRegisteredClasses) {
    if (c == class_name) return;
  }
  // Every class registered this way sends its messages to GeneralWndprocCallBack.
  RegisterClass(class_name, GeneralWndprocCallBack);
  gRegisteredClasses.push_back(class_name);
}

void RegisterClass(const std::string& class_name, WNDPROC wndproc) {
  std::u16string name = w32::ToUTF16(class_name);
  HICON icon = LoadIconW(gAppInstance, w32::MakeIntResource(32512));
  WNDCLASSEXW wc{};
  wc.cbSize = sizeof(WNDCLASSEXW);
  wc.style = CS_VREDRAW | CS_HREDRAW;
  wc.lpfnWndProc = wndproc;
  wc.hInstance = gAppInstance;
  wc.hIcon = icon;
  wc.hIconSm = icon;
  wc.hCursor = LoadCursorW(nullptr, w32::MakeIntResource(32512));
  // A system colour index plus one is the form RegisterClassExW takes for a system-colour
  // background.
  wc.hbrBackground = reinterpret_cast<HBRUSH>(static_cast<INT_PTR>(COLOR_BTNFACE + 1));
  wc.lpszClassName = w32::W(name);
  // A failed registration ends the program with the system's error text, so RegClassOnlyOnce
  // records only names that succeeded.
  if (RegisterClassExW(&wc) == 0) w32::Fatal(w32::ErrorText(GetLastError()));
}

// Creates a window at the default position and size. Unlike InitControl, it stores no parent and
// registers nothing.
HWND CreateWindow(const std::string& class_name, Controller* parent, uint32_t ex_style, uint32_t style) {
  HWND parent_hwnd = parent != nullptr ? parent->Handle() : nullptr;
  std::u16string name = w32::ToUTF16(class_name);
  HWND h = CreateWindowExW(ex_style, w32::W(name), nullptr, style, CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT,
                           CW_USEDEFAULT, parent_hwnd, nullptr, gAppInstance, nullptr);
  if (h == nullptr) {
    w32::Fatal(fmt::format("Error occurred in CreateWindow({}, {}, {}, {})", class_name,
                           reinterpret_cast<uintptr_t>(parent_hwnd), ex_style, style));
  }
  return h;
}

void ControlBase::InitControl(const std::string& class_name, std::shared_ptr<Controller> parent, uint32_t exstyle,
                              uint32_t style) {
  HWND parent_hwnd = parent != nullptr ? parent->Handle() : nullptr;
  std::u16string name = w32::ToUTF16(class_name);
  hwnd_ = CreateWindowExW(exstyle, w32::W(name), nullptr, style, CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT,
                          CW_USEDEFAULT, parent_hwnd, nullptr, gAppInstance, nullptr);
  // The window is not put in the registry here; the caller must call RegMsgHandler for the parent
  // to route notifications to it.
  if (hwnd_ == nullptr) w32::Fatal("cannot create window for " + class_name);
  // parent_ is set only after creation succeeds; Pos converts to this parent's client coordinates.
  parent_ = std::move(parent);
}

void ControlBase::InitWindow(const std::string& class_name, std::shared_ptr<Controller> parent, uint32_t exstyle,
                             uint32_t style) {
  // Registration must come first, because CreateWindowExW fails for an unknown class. Messages
  // sent during creation find no registry entry yet and go to DefWindowProcW.
  RegClassOnlyOnce(class_name);
  InitControl(class_name, std::move(parent), exstyle, style);
}

// ControlBase.

void ControlBase::SetText(const std::string& caption) {
  std::u16string t = w32::ToUTF16(caption);
  SetWindowTextW(hwnd_, w32::W(t));
}

std::string ControlBase::Text() { return w32::GetWindowText(hwnd_); }

void ControlBase::Close() {
  // The registry may hold the last reference to this object; keep it alive
  // until the window is gone.
  auto keep = GetMsgHandler(hwnd_);
  // For a toolkit class, removing the entry first sends the destroy messages to DefWindowProcW.
  UnRegMsgHandler(hwnd_);
  DestroyWindow(hwnd_);
}

// The outer size including borders; a window from left 10 to right 110 is 100 wide.
std::pair<int64_t, int64_t> ControlBase::Size() {
  RECT r{};
  GetWindowRect(hwnd_, &r);
  return {r.right - r.left, r.bottom - r.top};
}

// A form reports its screen position. A child converts its top-left corner to its parent's client
// coordinates: screen (300, 200) under a client area starting at (250, 150) gives (50, 50).
std::pair<int64_t, int64_t> ControlBase::Pos() {
  RECT r{};
  GetWindowRect(hwnd_, &r);
  int64_t x = r.left, y = r.top;
  if (!isForm_ && parent_ != nullptr) {
    auto [cx, cy, ok] = w32::ScreenToClient(parent_->Handle(), r.left, r.top);
    (void)ok;
    x = cx;
    y = cy;
  }
  return {x, y};
}

void ControlBase::SetSize(int64_t width, int64_t height) {
  // MoveWindow places a child in its parent's client coordinates, which is what Pos returns, so
  // the window stays where it was.
  auto [x, y] = Pos();
  MoveWindow(hwnd_, static_cast<int>(x), static_cast<int>(y), static_cast<int>(width), static_cast<int>(height),
             TRUE);
}

void ControlBase::SetPos(int64_t x, int64_t y) {
  auto [w0, h0] = Size();
  // The current size is kept, adjusted by SizeForMove; TRUE asks for a repaint.
  auto [w, h] = SizeForMove(w0, h0);
  MoveWindow(hwnd_, static_cast<int>(x), static_cast<int>(y), static_cast<int>(w), static_cast<int>(h), TRUE);
}

bool ControlBase::Visible() { return IsWindowVisible(hwnd_) != 0; }
void ControlBase::Show() { ShowWindow(hwnd_, SW_SHOWDEFAULT); }
void ControlBase::Hide() { ShowWindow(hwnd_, SW_HIDE); }

// Returns the visibility after the change.
bool ControlBase::ToggleVisible() {
  if (Visible()) {
    Hide();
    return false;
  }
  Show();
  return true;
}

bool ControlBase::Enabled() { return IsWindowEnabled(hwnd_) != 0; }
void ControlBase::SetEnabled(bool b) { EnableWindow(hwnd_, b ? TRUE : FALSE); }
void ControlBase::SetFocus() { ::SetFocus(hwnd_); }
void ControlBase::Invalidate(bool erase) { InvalidateRect(hwnd_, nullptr, erase ? TRUE : FALSE); }

void ControlBase::SetFont(std::shared_ptr<fenra::Font> font) {
  // The window receives the new font before font_ releases the old one, and font_ keeps the font
  // alive while the window uses its handle. A null font sends a null handle, and the last argument
  // asks for a redraw.
  SendMessageW(hwnd_, WM_SETFONT, reinterpret_cast<WPARAM>(font ? font->GetHFONT() : nullptr), 1);
  font_ = std::move(font);
}

void ControlBase::EnableDragAcceptFiles(bool b) { DragAcceptFiles(hwnd_, b ? TRUE : FALSE); }

// True when the caller is not the thread that owns the window; with no window there is nothing to
// marshal to.
bool ControlBase::InvokeRequired() {
  if (hwnd_ == nullptr) return false;
  return GetWindowThreadProcessId(hwnd_, nullptr) != GetCurrentThreadId();
}

base::Error ControlBase::SetAndClearStyleBits(uint32_t set, uint32_t clear) {
  auto old = static_cast<uint32_t>(GetWindowLongW(hwnd_, GWL_STYLE));
  // A zero style is taken as a failed read.
  if (old == 0) return base::Error("GetWindowLong");
  uint32_t style = StyleBits(old, set, clear);
  // Nothing is written when the computed style equals the old one. Since the old style is non-zero
  // and SetWindowLongW returns the previous value, a zero return can only mean failure.
  if (style != old) {
    SetLastError(0);
    if (SetWindowLongW(hwnd_, GWL_STYLE, static_cast<LONG>(style)) == 0) return base::Error("SetWindowLong");
  }
  return {};
}

base::Error ControlBase::SetTheme(const std::string& app_name) {
  HRESULT hr = w32::SetWindowTheme(hwnd_, app_name);
  if (w32::Failed(hr)) return base::Error(fmt::format("SetWindowTheme {}", hr));
  return {};
}

Rect ControlBase::Bounds() {
  RECT r{};
  GetWindowRect(hwnd_, &r);
  Rect out = NewRect(r.left, r.top, r.right, r.bottom);
  if (!isForm_) out = ScreenToClientRect(hwnd_, out);
  return out;
}

Rect ControlBase::ClientRect() {
  RECT r = w32::GetClientRect(hwnd_);
  return ScreenToClientRect(hwnd_, NewRect(r.left, r.top, r.right, r.bottom));
}

// The client area, which excludes the borders and caption, unlike Width.
int64_t ControlBase::ClientWidth() {
  RECT r = w32::GetClientRect(hwnd_);
  return r.right - r.left;
}

int64_t ControlBase::ClientHeight() {
  RECT r = w32::GetClientRect(hwnd_);
  return r.bottom - r.top;
}

// Helpers of the other toolkit parts.

void ToggleStyle(HWND hwnd, bool b, uint32_t style) {
  // Sets the bits when b is true and clears them otherwise; a zero style read leaves the window
  // untouched, and no error is reported.
  auto old = static_cast<uint32_t>(GetWindowLongW(hwnd, GWL_STYLE));
  if (old == 0) return;
  SetWindowLongW(hwnd, GWL_STYLE, static_cast<LONG>(b ? old | style : old & ~style));
}

Rect ScreenToClientRect(HWND hwnd, const Rect& rect) {
  auto d = rect.Data();
  auto [l, t, ok1] = w32::ScreenToClient(hwnd, d.left, d.top);
  auto [r, b, ok2] = w32::ScreenToClient(hwnd, d.right, d.bottom);
  (void)ok1;
  (void)ok2;
  return NewRect(l, t, r, b);
}

void internalTrackMouseEvent(HWND hwnd) {
  // Asks for one WM_MOUSELEAVE when the cursor leaves hwnd. Windows drops the request once it is
  // sent, so each leave needs a new call.
  TRACKMOUSEEVENT tme{sizeof(TRACKMOUSEEVENT), TME_LEAVE, hwnd, HOVER_DEFAULT};
  _TrackMouseEvent(&tme);
}

DropFilesEventData genDropFilesEventArg(HDROP hdrop) {
  DropFilesEventData data;
  // Index 0xFFFFFFFF makes DragQueryFile return the file count instead of a name.
  auto [none, count] = w32::DragQueryFile(hdrop, 0xFFFFFFFF);
  (void)none;
  for (UINT i = 0; i < count; i++) data.Files.push_back(std::get<0>(w32::DragQueryFile(hdrop, i)));
  auto [x, y, in_client] = w32::DragQueryPoint(hdrop);
  (void)in_client;
  data.X = x;
  data.Y = y;
  // DragFinish frees the drop handle, so every name and the point are read before it.
  DragFinish(hdrop);
  return data;
}

MouseEventData genMouseEventArg(WPARAM wparam, LPARAM lparam) {
  auto [x, y] = GenPoint(static_cast<uint64_t>(lparam));
  // wparam passes through unchanged as the key and button state of the mouse message; Wheel stays
  // 0.
  return MouseEventData{x, y, static_cast<uint64_t>(wparam), 0};
}

// The window procedure of every toolkit class.

namespace {

void FireMouse(EventManager& ev, Controller* c, WPARAM wparam, LPARAM lparam) {
  Event e = NewEvent(c, genMouseEventArg(wparam, lparam));
  ev.Fire(&e);
}

// Hands a notification to the controller of the child that sent it. A non-zero answer from that
// controller becomes 1; otherwise, or when the sender has no controller, the receiving window's
// own answer r stands.
LRESULT RouteToSource(HWND source, UINT msg, WPARAM wparam, LPARAM lparam, LRESULT r) {
  auto src = GetMsgHandler(source);
  if (src == nullptr) return r;
  return src->WndProc(msg, wparam, lparam) != 0 ? 1 : r;
}

// Shows the context menu of the window named in wparam and fires the chosen command with that
// window as sender. When that window has a menu the result is 0, even with no hooks set or nothing
// chosen; otherwise r is returned.
LRESULT ContextMenu(WPARAM wparam, LPARAM lparam, LRESULT r) {
  auto target = GetMsgHandler(reinterpret_cast<HWND>(wparam));
  if (wparam == 0 || target == nullptr || target->ContextMenu() == nullptr) return r;
  auto [x, y] = GenPoint(static_cast<uint64_t>(lparam));
  UINT id = 0;
  // The menu belongs to the control it was asked for (a list view's menu
  // to the list view), not to the window the message reached.
  if (Menus().TrackContextMenu) {
    id = Menus().TrackContextMenu(*target->ContextMenu(), target->Handle(), static_cast<int>(x),
                                  static_cast<int>(y));
  }
  if (id != 0 && Menus().FireCommand) {
    Event e = NewEvent(target.get(), MouseEventData{x, y, static_cast<uint64_t>(wparam), 0});
    Menus().FireCommand(static_cast<uint16_t>(id), &e, false);
  }
  return 0;
}

}  // namespace

LRESULT CALLBACK GeneralWndprocCallBack(HWND hwnd, UINT msg, WPARAM wparam, LPARAM lparam) {
  // A local reference: a handler may close the window and drop its entry.
  auto c = GetMsgHandler(hwnd);
  if (c == nullptr) return DefWindowProcW(hwnd, msg, wparam, lparam);
  // The controller's WndProc runs before any event fires, and its result r is what most messages
  // return; event handlers cannot change it.
  LRESULT r = c->WndProc(msg, wparam, lparam);
  Controller* self = c.get();
  switch (msg) {
    case WM_SIZE: {
      // wparam is the kind of resize; the low and high words of lparam are the new client width
      // and height.
      Event e = NewEvent(self, SizeEventData{static_cast<uint64_t>(wparam), static_cast<int64_t>(LOWORD(lparam)),
                                             static_cast<int64_t>(HIWORD(lparam))});
      c->OnSize().Fire(&e);
      break;
    }
    case WM_SETFOCUS: {
      Event e = NewEvent(self, {});
      c->OnSetFocus().Fire(&e);
      break;
    }
    case WM_KILLFOCUS: {
      Event e = NewEvent(self, {});
      c->OnKillFocus().Fire(&e);
      break;
    }
    case WM_PAINT: {
      auto canvas = NewCanvasFromHwnd(hwnd);
      Event e = NewEvent(self, PaintEventData{canvas.get()});
      c->OnPaint().Fire(&e);
      // The canvas lives only for this paint, so a handler must not keep its Canvas pointer.
      canvas->Dispose();
      break;
    }
    case WM_CLOSE: {
      Event e = NewEvent(self, {});
      c->OnClose().Fire(&e);
      break;
    }
    case WM_NOTIFY: {
      auto* hdr = reinterpret_cast<NMHDR*>(lparam);
      // NMHDR names the child that sent the notification, and that child's controller answers.
      if (hdr != nullptr) return RouteToSource(hdr->hwndFrom, msg, wparam, lparam, r);
      break;
    }
    case WM_CONTEXTMENU:
      return ContextMenu(wparam, lparam, r);
    case WM_KEYUP: {
      Event e = NewEvent(self, KeyUpEventData{static_cast<int64_t>(wparam), static_cast<int64_t>(lparam)});
      c->OnKeyUp().Fire(&e);
      break;
    }
    case WM_COMMAND:
      // A non-zero lparam is the control that sent the command; a zero one stays with this window.
      if (lparam != 0) return RouteToSource(reinterpret_cast<HWND>(lparam), msg, wparam, lparam, r);
      break;
    case WM_MOUSEMOVE: FireMouse(c->OnMouseMove(), self, wparam, lparam); break;
    case WM_LBUTTONDOWN: FireMouse(c->OnLBDown(), self, wparam, lparam); break;
    case WM_LBUTTONUP: FireMouse(c->OnLBUp(), self, wparam, lparam); break;
    case WM_LBUTTONDBLCLK: FireMouse(c->OnLBDbl(), self, wparam, lparam); break;
    case WM_RBUTTONDOWN: FireMouse(c->OnRBDown(), self, wparam, lparam); break;
    case WM_RBUTTONUP: FireMouse(c->OnRBUp(), self, wparam, lparam); break;
    case WM_RBUTTONDBLCLK: FireMouse(c->OnRBDbl(), self, wparam, lparam); break;
    case WM_MBUTTONDOWN: FireMouse(c->OnMBDown(), self, wparam, lparam); break;
    case WM_MBUTTONUP: FireMouse(c->OnMBUp(), self, wparam, lparam); break;
    case WM_DROPFILES: {
      Event e = NewEvent(self, genDropFilesEventArg(reinterpret_cast<HDROP>(wparam)));
      c->OnDropFiles().Fire(&e);
      break;
    }
    default:
      break;
  }
  return r;
}

// Loop.

bool PreTranslateMessage(MSG* msg) {
  // Only messages from WM_KEYDOWN through 0x0108 and from WM_MOUSEMOVE through 0x020D are offered,
  // and only when they are aimed at a window.
  bool key = msg->message >= WM_KEYDOWN && msg->message <= 0x0108;
  bool mouse = msg->message >= WM_MOUSEMOVE && msg->message <= 0x020D;
  if ((!key && !mouse) || msg->hwnd == nullptr) return false;
  auto c = GetMsgHandler(msg->hwnd);
  // Offers the message to the target's controller, then to each ancestor through Parent. The first
  // that returns true consumes it, so TranslateMessage and DispatchMessageW never see it.
  while (c != nullptr) {
    if (c->PreTranslateMessage(msg)) return true;
    c = c->Parent();
  }
  return false;
}

int RunMainLoop() {
  MSG msg{};
  // GetMessageW returns 0 for WM_QUIT and -1 on error, and either one ends the loop.
  while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
    if (PreTranslateMessage(&msg)) continue;
    TranslateMessage(&msg);
    DispatchMessageW(&msg);
  }
  w32::GdiplusShutdown();
  // After WM_QUIT, wParam holds the code given to PostQuitMessage, which is 0 when Exit posted it.
  return static_cast<int>(msg.wParam);
}

void Exit() { PostQuitMessage(0); }

}  // namespace fenra
