// The toolkit's window-system layer: the procedures bound at start, the
// wrappers that check what the toolkit cannot go on without, and the GDI+
// token. Procedures that only pass their arguments through are called
// directly from the Windows headers included here.
#pragma once

#include <windows.h>
#include <commctrl.h>
#include <commdlg.h>
#include <shellapi.h>
#include <shlobj.h>

// The wrappers below take the names of these procedures; the headers' own
// ANSI/wide-selecting macros would rename them.
#undef GetWindowText
#undef MessageBox
#undef GetModuleHandle
#undef ImageList_AddIcon
#undef DragQueryFile
#undef SHGetPathFromIDList
// Names the toolkit gives its own operations.
#undef CreateWindow
#undef RegisterClass
#undef RGB
#undef DrawText

#include <cstdint>
#include <string>
#include <tuple>

#include "lib/fenra/w32/status.hpp"

namespace fenra::w32 {

// Binds the theme procedures from the system folder's theme library; a
// missing library or procedure ends the program with the system's error
// text. Runs before any window is made; a second call does nothing.
void Start();

// Text of a system error code, without the trailing line end.
std::string ErrorText(DWORD code);

inline LPCWSTR MakeIntResource(uint16_t id) {
  return reinterpret_cast<LPCWSTR>(static_cast<ULONG_PTR>(id));
}
inline LPCWSTR W(const std::u16string& s) { return reinterpret_cast<LPCWSTR>(s.c_str()); }

// SetWindowTheme, bound from the theme library at start.
HRESULT SetWindowTheme(HWND hwnd, const std::string& app_name);

HIMAGELIST ImageList_Create(int cx, int cy, UINT flags, int initial, int grow);
int ImageList_AddIcon(HIMAGELIST himl, HICON hicon);
void BitBlt(HDC dst, int x, int y, int cx, int cy, HDC src, int x1, int y1, DWORD rop);
void StretchBlt(HDC dst, int x, int y, int cx, int cy, HDC src, int x1, int y1, int cx1, int cy1, DWORD rop);
HGDIOBJ SelectObject(HDC hdc, HGDIOBJ obj);
int SetBkMode(HDC hdc, int mode);
COLORREF SetTextColor(HDC hdc, COLORREF color);

struct GdiplusStartupInput {
  UINT32 GdiplusVersion = 1;
  void* DebugEventCallback = nullptr;
  BOOL SuppressBackgroundThread = FALSE;
  BOOL SuppressExternalCodecs = FALSE;
};
struct GdiplusStartupOutput {
  void* NotificationHook;
  void* NotificationUnhook;
};
void GdiplusStartup(const GdiplusStartupInput* input, GdiplusStartupOutput* output);
void GdiplusShutdown();

HMODULE GetModuleHandle(const std::string& name);
std::string GetWindowText(HWND hwnd);
RECT GetClientRect(HWND hwnd);
std::tuple<int, int, bool> ScreenToClient(HWND hwnd, int x, int y);
std::tuple<std::string, UINT> DragQueryFile(HDROP hdrop, UINT index);
std::tuple<int, int, bool> DragQueryPoint(HDROP hdrop);
std::string SHGetPathFromIDList(LPCITEMIDLIST id_list);
int MessageBox(HWND hwnd, const std::string& text, const std::string& title, UINT flags);

// Layout sizes the toolkit writes into size fields; checked at compile time
// so a header change cannot shift them.
static_assert(sizeof(WNDCLASSEXW) == 80);
static_assert(sizeof(MENUITEMINFOW) == 80);
static_assert(sizeof(TBBUTTON) == 32);
static_assert(sizeof(TBBUTTONINFOW) == 48);
static_assert(sizeof(OPENFILENAMEW) == 152);
static_assert(sizeof(WINDOWPLACEMENT) == 44);
static_assert(sizeof(TRACKMOUSEEVENT) == 24);
static_assert(sizeof(INITCOMMONCONTROLSEX) == 8);

}  // namespace fenra::w32
