// Helpers of the toolkit's window tests: serving messages as the main loop
// would, catching program-ending failures, and real mouse and keyboard
// input through the window system's input queue.
#pragma once

#include "lib/fenra/w32/w32.hpp"

#include <chrono>
#include <functional>
#include <initializer_list>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "lib/fenra/app.hpp"
#include "lib/fenra/form.hpp"

namespace fenra::guitest {

// What the tests' fatal handler throws.
struct FatalError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// How long a test waits for what it needs before it gives up: long enough
// for a machine whose every core is busy with something else.
inline constexpr int kDeadlineMs = 60000;

// Serves what is queued now as the main loop would.
inline void ServeQueued() {
  MSG m;
  while (PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE)) {
    if (m.message == WM_QUIT) continue;
    if (PreTranslateMessage(&m)) continue;
    TranslateMessage(&m);
    DispatchMessageW(&m);
  }
}

// Serves queued messages for a while as the main loop would. Tests wait
// with PumpUntil, WaitFor or Settle instead.
inline void Pump(int ms = 30) {
  auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  do {
    ServeQueued();
    Sleep(2);
  } while (std::chrono::steady_clock::now() < end);
}

// Serves messages until `done` answers true or `ms` have passed.
inline bool PumpUntil(const std::function<bool()>& done, int ms = kDeadlineMs) {
  auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (!done()) {
    if (std::chrono::steady_clock::now() >= end) return false;
    ServeQueued();
    MsgWaitForMultipleObjects(0, nullptr, FALSE, 5, QS_ALLINPUT);
  }
  return true;
}

// PumpUntil for an assertion: a failure says what was waited for and, from
// `seen`, what there was instead.
inline ::testing::AssertionResult WaitFor(const std::string& what, const std::function<bool()>& done,
                                          const std::function<std::string()>& seen = nullptr) {
  if (PumpUntil(done)) return ::testing::AssertionSuccess();
  auto fail = ::testing::AssertionFailure();
  fail << "waited " << kDeadlineMs / 1000 << " s for " << what;
  if (seen) fail << "; there was: " << seen();
  return fail;
}

// Serves messages until none is queued for this thread: input sent before
// has reached its windows, and what they posted in turn has been served.
// What other threads or programs do is waited for with WaitFor.
inline void Settle() {
  auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(kDeadlineMs);
  do {
    ServeQueued();
    if (HIWORD(GetQueueStatus(QS_ALLINPUT)) == 0) return;
  } while (std::chrono::steady_clock::now() < end);
}

// The message a program-ending failure inside `f` gave; "" for none.
inline std::string FatalOf(const std::function<void()>& f) {
  try {
    f();
  } catch (const FatalError& e) {
    return e.what();
  }
  return "";
}

inline void SendMouse(DWORD flags) {
  INPUT in{};
  in.type = INPUT_MOUSE;
  in.mi.dwFlags = flags;
  SendInput(1, &in, sizeof(INPUT));
}

// Moves the pointer to the screen point (x, y) and lets the windows see it.
inline void MoveTo(int x, int y) {
  SetCursorPos(x, y);
  EXPECT_TRUE(WaitFor("the pointer at " + std::to_string(x) + "," + std::to_string(y), [&] {
    POINT p{};
    return GetCursorPos(&p) && p.x == x && p.y == y;
  }));
  Settle();
}

// A real click (or double click) of the left or right button at a screen
// point.
inline void ClickAt(int x, int y, bool right = false, int clicks = 1) {
  MoveTo(x, y);
  for (int i = 0; i < clicks; i++) {
    SendMouse(right ? MOUSEEVENTF_RIGHTDOWN : MOUSEEVENTF_LEFTDOWN);
    SendMouse(right ? MOUSEEVENTF_RIGHTUP : MOUSEEVENTF_LEFTUP);
  }
  Settle();
}

// A real left click in the middle of a window.
inline void ClickCenter(HWND hwnd) {
  RECT r{};
  GetWindowRect(hwnd, &r);
  ClickAt((r.left + r.right) / 2, (r.top + r.bottom) / 2);
}

// The screen point of (x, y) in a window's client area.
inline POINT ScreenOf(HWND hwnd, int x, int y) {
  POINT p{x, y};
  ClientToScreen(hwnd, &p);
  return p;
}

// Real key presses: the keys go down in order and come up in reverse.
inline void Keys(std::initializer_list<WORD> vks) {
  std::vector<INPUT> in;
  for (WORD vk : vks) {
    INPUT i{};
    i.type = INPUT_KEYBOARD;
    i.ki.wVk = vk;
    in.push_back(i);
  }
  for (auto it = vks.end(); it != vks.begin();) {
    --it;
    INPUT i{};
    i.type = INPUT_KEYBOARD;
    i.ki.wVk = *it;
    i.ki.dwFlags = KEYEVENTF_KEYUP;
    in.push_back(i);
  }
  SendInput(static_cast<UINT>(in.size()), in.data(), sizeof(INPUT));
  Settle();
}

// Brings a top-level window to the front with the keyboard focus.
inline void Activate(HWND top) {
  SetForegroundWindow(top);
  SetActiveWindow(top);
  EXPECT_TRUE(WaitFor("the window in front", [&] { return GetForegroundWindow() == top && GetActiveWindow() == top; }));
  Settle();
}

// Answers the next visible top-level window of class `cls` titled `title`
// (any title for nullptr) from a helper thread: `before` sees it, then
// `command` is posted to it. The
// window is waited for up to the deadline; `which` may pick among them.
inline std::thread Answer(const wchar_t* cls, const wchar_t* title, WPARAM command,
                          std::function<void(HWND)> before = nullptr, std::function<bool(HWND)> which = nullptr) {
  std::wstring t = title ? title : L"";
  bool any_title = title == nullptr;
  return std::thread([=] {
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(kDeadlineMs);
    while (std::chrono::steady_clock::now() < end) {
      HWND h = FindWindowW(cls, any_title ? nullptr : t.c_str());
      if (h != nullptr && IsWindowVisible(h) && (!which || which(h))) {
        if (before) before(h);
        PostMessageW(h, WM_COMMAND, command, 0);
        return;
      }
      Sleep(10);
    }
  });
}

// Answers the next message box titled `title` with OK and hands over its
// text, "(no box)" while none came.
inline std::thread AnswerBox(const std::wstring& title, std::string* text) {
  *text = "(no box)";
  return Answer(L"#32770", title.c_str(), IDOK, [text](HWND h) {
    // The box is shown with its text set.
    *text = w32::GetWindowText(GetDlgItem(h, 0xFFFF));
  });
}

// Destroys every child window of `hwnd` and drops their registry entries.
inline void DestroyChildren(HWND hwnd) {
  for (HWND c = GetWindow(hwnd, GW_CHILD); c != nullptr; c = GetWindow(hwnd, GW_CHILD)) {
    UnRegMsgHandler(c);
    DestroyWindow(c);
  }
}

// A shown form shared by the tests of a suite. Without a window manager,
// taking a shown top-level window off the screen costs Wine seconds, so the
// form goes once per suite; each test gets it back at its place and size,
// without children, menu bar or layout.
class SharedFormTest : public ::testing::Test {
 public:
  static void SetUpTestSuite() {
    shared_ = NewForm(nullptr);
    shared_->Show();
    EXPECT_TRUE(WaitFor("the shared form on the screen", [] { return IsWindowVisible(shared_->Handle()) != 0; }));
    Settle();
  }
  static void TearDownTestSuite() {
    shared_->Close();
    shared_.reset();
  }

 protected:
  void ShowForm(int x, int y, int w, int h) {
    form = shared_;
    form->SetPos(x, y);
    form->SetSize(w, h);
    Activate(form->Handle());
  }
  void TearDown() override {
    form->SetLayout(nullptr);
    SetMenu(form->Handle(), nullptr);
    DestroyChildren(form->Handle());
    Settle();
  }

  std::shared_ptr<Form> form;

 private:
  inline static std::shared_ptr<Form> shared_;
};

}  // namespace fenra::guitest
