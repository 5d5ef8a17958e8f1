/*
 * Runs the checked window-system wrappers against the live system. The FatalThrows fixture swaps
 * the fatal handler for one that throws the message as std::runtime_error, so a failure that would
 * end the program becomes visible to EXPECT_THROW, and puts the previous handler back after each
 * test.
 */
#include "lib/fenra/w32/w32.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <stdexcept>

namespace fenra::w32 {
namespace {

struct FatalThrows : ::testing::Test {
  void SetUp() override {
    prev = SetFatalHandler([](const std::string& m) { throw std::runtime_error(m); });
  }
  void TearDown() override { SetFatalHandler(prev); }
  FatalHandler prev;
};

TEST_F(FatalThrows, ModuleHandleOfNoNameIsTheProgram) {
  // An empty name stands for the program's own module, and an unknown module yields null rather
  // than stopping the program.
  EXPECT_EQ(GetModuleHandle(""), ::GetModuleHandleW(nullptr));
  EXPECT_NE(GetModuleHandle("kernel32.dll"), nullptr);
  EXPECT_EQ(GetModuleHandle("no-such-module-here.dll"), nullptr);
}

TEST_F(FatalThrows, ThemeProceduresBindAndSetWindowThemeAnswers) {
  Start();
  Start();
  HWND h = CreateWindowExW(0, L"STATIC", L"", WS_POPUP, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr);
  ASSERT_NE(h, nullptr);
  EXPECT_FALSE(Failed(SetWindowTheme(h, "Explorer")));
  DestroyWindow(h);
}

TEST_F(FatalThrows, ImageListAddIconAppends) {
  HIMAGELIST list = ImageList_Create(16, 16, ILC_COLOR32, 0, 0);
  HICON icon = LoadIconW(nullptr, reinterpret_cast<LPCWSTR>(IDI_APPLICATION));
  ASSERT_NE(icon, nullptr);
  EXPECT_EQ(ImageList_AddIcon(list, icon), 0);
  EXPECT_EQ(ImageList_AddIcon(list, icon), 1);
  EXPECT_EQ(ImageList_GetImageCount(list), 2);
  EXPECT_TRUE(ImageList_Destroy(list));
}

// A drop handle as the shell makes one: the DROPFILES header, then the wide
// names, each ended by a zero unit, and a closing zero unit.
HDROP MakeDrop(const std::u16string& names, POINT at) {
  // The extra unit past the names stays zero through GMEM_ZEROINIT and closes the list.
  size_t bytes = sizeof(DROPFILES) + (names.size() + 1) * sizeof(char16_t);
  HGLOBAL mem = GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, bytes);
  auto* df = static_cast<DROPFILES*>(GlobalLock(mem));
  df->pFiles = sizeof(DROPFILES);
  df->pt = at;
  df->fNC = FALSE;
  // fWide marks the names as UTF-16; fNC FALSE puts the point in the client area, which
  // DragQueryPoint then reports as true.
  df->fWide = TRUE;
  std::memcpy(reinterpret_cast<char*>(df) + sizeof(DROPFILES), names.data(), names.size() * sizeof(char16_t));
  GlobalUnlock(mem);
  return static_cast<HDROP>(mem);
}

TEST_F(FatalThrows, DragQueryFileCountsAndNames) {
  HDROP drop = MakeDrop(std::u16string(u"C:\\a.txt\0C:\\b\u00e9.edi\0", 20), POINT{5, 7});
  // Index 0xFFFFFFFF asks only for the count, so no name comes back.
  auto [none, count] = DragQueryFile(drop, 0xFFFFFFFF);
  EXPECT_EQ(none, "");
  EXPECT_EQ(count, 2u);
  auto [first, len] = DragQueryFile(drop, 1);
  EXPECT_EQ(first, "C:\\b\xC3\xA9.edi");
  // The length counts wide units: 9 characters, though the UTF-8 name is 10 bytes.
  EXPECT_EQ(len, 9u);
  auto [x, y, in_client] = DragQueryPoint(drop);
  EXPECT_EQ(x, 5);
  EXPECT_EQ(y, 7);
  EXPECT_TRUE(in_client);
  // An index past the 2 names is treated as fatal.
  EXPECT_THROW(DragQueryFile(drop, 5), std::runtime_error);
  DragFinish(drop);
}

TEST_F(FatalThrows, CheckedWrappersStopOnFailure) {
  EXPECT_THROW(GetClientRect(reinterpret_cast<HWND>(0x1234)), std::runtime_error);
  try {
    GetClientRect(reinterpret_cast<HWND>(0x1234));
  } catch (const std::runtime_error& e) {
    // The handle 0x1234 is printed in decimal, as 4660.
    EXPECT_STREQ(e.what(), "GetClientRect(4660) failed");
  }
  EXPECT_THROW(SelectObject(nullptr, GetStockObject(BLACK_PEN)), std::runtime_error);
  EXPECT_EQ(SHGetPathFromIDList(nullptr), "");
}

TEST_F(FatalThrows, WindowTextRoundTrip) {
  HWND h = CreateWindowExW(0, L"STATIC", L"", WS_POPUP, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr);
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(GetWindowText(h), "");
  SetWindowTextW(h, L"Gr\u00fc\u00dfe");
  // The literal is split so that 'e' is not read as a further hex digit of \x9F.
  EXPECT_EQ(GetWindowText(h), "Gr\xC3\xBC\xC3\x9F" "e");
  auto r = GetClientRect(h);
  EXPECT_EQ(r.right, 10);
  DestroyWindow(h);
}

}  // namespace
}  // namespace fenra::w32
