#include "lib/fenra/w32/w32.hpp"

#include <shellapi.h>
#include <shlobj.h>

#include <fmt/format.h>

#include <mutex>
#include <vector>

#include "lib/base/utf.hpp"

// GDI+ flat entry points; declared here so the C++ class headers stay out.
extern "C" {
int WINAPI GdiplusStartup(ULONG_PTR* token, const void* input, void* output);
void WINAPI GdiplusShutdown(ULONG_PTR token);
}

namespace fenra::w32 {

namespace {

using SetWindowThemeFn = HRESULT(WINAPI*)(HWND, LPCWSTR, LPCWSTR);
SetWindowThemeFn set_window_theme = nullptr;
ULONG_PTR gdiplus_token = 0;
std::once_flag started;

}  // namespace

std::string ErrorText(DWORD code) {
  wchar_t* buf = nullptr;
  DWORD n = FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, code, 0, reinterpret_cast<LPWSTR>(&buf), 0, nullptr);
  std::string text;
  if (n > 0 && buf != nullptr) {
    text = base::Utf8(std::u16string_view(reinterpret_cast<const char16_t*>(buf), n));
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ')) {
      text.pop_back();
    }
  }
  if (buf != nullptr) LocalFree(buf);
  if (text.empty()) text = fmt::format("system error {}", code);
  return text;
}

void Start() {
  std::call_once(started, [] {
    // Loaded from the system folder only: a theme library planted beside
    // the program or a job's files is never picked up.
    HMODULE theme = LoadLibraryExW(L"uxtheme.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
    if (theme == nullptr) Fatal(ErrorText(GetLastError()));
    void* found = nullptr;
    for (const char* name : {"CloseThemeData", "DrawThemeBackground", "DrawThemeText",
                             "GetThemeTextExtent", "OpenThemeData", "SetWindowTheme"}) {
      found = reinterpret_cast<void*>(GetProcAddress(theme, name));
      if (found == nullptr) Fatal(ErrorText(GetLastError()));
    }
    set_window_theme = reinterpret_cast<SetWindowThemeFn>(found);
  });
}

HRESULT SetWindowTheme(HWND hwnd, const std::string& app_name) {
  Start();
  std::u16string name = ToUTF16(app_name);
  return set_window_theme(hwnd, W(name), nullptr);
}

HIMAGELIST ImageList_Create(int cx, int cy, UINT flags, int initial, int grow) {
  HIMAGELIST h = ::ImageList_Create(cx, cy, flags, initial, grow);
  if (h == nullptr) Fatal("Create image list failed");
  return h;
}

int ImageList_AddIcon(HIMAGELIST himl, HICON hicon) { return ::ImageList_ReplaceIcon(himl, -1, hicon); }

void BitBlt(HDC dst, int x, int y, int cx, int cy, HDC src, int x1, int y1, DWORD rop) {
  if (!::BitBlt(dst, x, y, cx, cy, src, x1, y1, rop)) Fatal("BitBlt failed");
}

void StretchBlt(HDC dst, int x, int y, int cx, int cy, HDC src, int x1, int y1, int cx1, int cy1, DWORD rop) {
  if (!::StretchBlt(dst, x, y, cx, cy, src, x1, y1, cx1, cy1, rop)) Fatal("StretchBlt failed");
}

HGDIOBJ SelectObject(HDC hdc, HGDIOBJ obj) {
  HGDIOBJ prev = ::SelectObject(hdc, obj);
  if (prev == nullptr) Fatal("SelectObject failed");
  return prev;
}

int SetBkMode(HDC hdc, int mode) {
  int prev = ::SetBkMode(hdc, mode);
  if (prev == 0) Fatal("SetBkMode failed");
  return prev;
}

COLORREF SetTextColor(HDC hdc, COLORREF color) {
  COLORREF prev = ::SetTextColor(hdc, color);
  if (prev == CLR_INVALID) Fatal("SetTextColor failed");
  return prev;
}

void GdiplusStartup(const GdiplusStartupInput* input, GdiplusStartupOutput* output) {
  int status = ::GdiplusStartup(&gdiplus_token, input, output);
  if (status != 0) Fatal("GdiplusStartup failed with status " + GetGpStatus(status));
}

void GdiplusShutdown() { ::GdiplusShutdown(gdiplus_token); }

HMODULE GetModuleHandle(const std::string& name) {
  if (name.empty()) return ::GetModuleHandleW(nullptr);
  std::u16string n = ToUTF16(name);
  return ::GetModuleHandleW(W(n));
}

std::string GetWindowText(HWND hwnd) {
  int n = ::GetWindowTextLengthW(hwnd);
  std::vector<char16_t> buf(static_cast<size_t>(n > 0 ? n : 0) + 1, 0);
  ::GetWindowTextW(hwnd, reinterpret_cast<LPWSTR>(buf.data()), n + 1);
  return UTF16PtrToString(buf.data());
}

RECT GetClientRect(HWND hwnd) {
  RECT r{};
  if (!::GetClientRect(hwnd, &r)) {
    Fatal(fmt::format("GetClientRect({}) failed", reinterpret_cast<uintptr_t>(hwnd)));
  }
  return r;
}

std::tuple<int, int, bool> ScreenToClient(HWND hwnd, int x, int y) {
  POINT p{x, y};
  bool ok = ::ScreenToClient(hwnd, &p) != 0;
  return {p.x, p.y, ok};
}

std::tuple<std::string, UINT> DragQueryFile(HDROP hdrop, UINT index) {
  if (index == 0xFFFFFFFF) return {"", ::DragQueryFileW(hdrop, index, nullptr, 0)};
  UINT len = ::DragQueryFileW(hdrop, index, nullptr, 0);
  std::vector<char16_t> buf(len + 1, 0);
  UINT got = ::DragQueryFileW(hdrop, index, reinterpret_cast<LPWSTR>(buf.data()), len + 1);
  if (got == 0) Fatal("Invoke DragQueryFile error.");
  return {UTF16PtrToString(buf.data()), got};
}

std::tuple<int, int, bool> DragQueryPoint(HDROP hdrop) {
  POINT p{};
  BOOL in_client = ::DragQueryPoint(hdrop, &p);
  return {p.x, p.y, in_client == 1};
}

std::string SHGetPathFromIDList(LPCITEMIDLIST id_list) {
  std::vector<char16_t> buf(1024, 0);
  if (id_list != nullptr) ::SHGetPathFromIDListW(id_list, reinterpret_cast<LPWSTR>(buf.data()));
  return UTF16PtrToString(buf.data());
}

int MessageBox(HWND hwnd, const std::string& text, const std::string& title, UINT flags) {
  std::u16string t = ToUTF16(text);
  std::u16string c = ToUTF16(title);
  return ::MessageBoxW(hwnd, W(t), W(c), flags);
}

}  // namespace fenra::w32
