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
#include <vector>

#include <gtest/gtest.h>

#include "lib/fenra/app.hpp"
#include "lib/fenra/form.hpp"

namespace fenra::guitest {

// What the tests' fatal handler throws.
struct FatalError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// Serves queued messages for a while as the main loop would.
inline void Pump(int ms = 30) {
  auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  do {
    MSG m;
    while (PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE)) {
      if (m.message == WM_QUIT) continue;
      if (PreTranslateMessage(&m)) continue;
      TranslateMessage(&m);
      DispatchMessageW(&m);
    }
    Sleep(2);
  } while (std::chrono::steady_clock::now() < end);
}

// Serves messages until `done` answers true or `ms` have passed.
inline bool PumpUntil(const std::function<bool()>& done, int ms = 2000) {
  auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (!done()) {
    if (std::chrono::steady_clock::now() >= end) return false;
    Pump(5);
  }
  return true;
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
inline void MoveTo(int x, int y, int settle_ms = 40) {
  SetCursorPos(x, y);
  Pump(settle_ms);
}

// A real click (or double click) of the left or right button at a screen
// point.
inline void ClickAt(int x, int y, bool right = false, int clicks = 1) {
  MoveTo(x, y);
  for (int i = 0; i < clicks; i++) {
    SendMouse(right ? MOUSEEVENTF_RIGHTDOWN : MOUSEEVENTF_LEFTDOWN);
    SendMouse(right ? MOUSEEVENTF_RIGHTUP : MOUSEEVENTF_LEFTUP);
  }
  Pump(150);
}

// The screen point of (x, y) in a window's client area.
inline POINT ScreenOf(HWND hwnd, int x, int y) {
  POINT p{x, y};
  ClientToScreen(hwnd, &p);
  return p;
}

// Real key presses: the keys go down in order and come up in reverse.
inline void Keys(std::initializer_list<WORD> vks, int settle_ms = 120) {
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
  Pump(settle_ms);
}

// Brings a top-level window to the front with the keyboard focus.
inline void Activate(HWND top) {
  SetForegroundWindow(top);
  SetActiveWindow(top);
  Pump(100);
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
    Pump(100);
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
    Pump(20);
  }

  std::shared_ptr<Form> form;

 private:
  inline static std::shared_ptr<Form> shared_;
};

}  // namespace fenra::guitest
