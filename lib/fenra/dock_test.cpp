// Docking, splitter and layout-file tests on a shown form arranged like the
// desktop manager's main window.
#include "lib/fenra/dock.hpp"

#include <gtest/gtest.h>
#include <fmt/format.h>

#include <array>
#include <filesystem>
#include <sstream>

#include "lib/files/testing.hpp"
#include "lib/fenra/gui_testing.hpp"
#include "lib/fenra/listview.hpp"
#include "lib/fenra/toolbar.hpp"

namespace fenra {
namespace {

using guitest::FatalOf;
using guitest::Settle;
using Rect4 = std::array<int64_t, 4>;

Rect4 Place(Controller& c) {
  auto [x, y] = c.Pos();
  return {x, y, c.Width(), c.Height()};
}

WINDOWPLACEMENT PlacementOf(HWND h) {
  WINDOWPLACEMENT wp{};
  wp.length = sizeof wp;
  GetWindowPlacement(h, &wp);
  return wp;
}

struct Docked : guitest::SharedFormTest {
  void SetUp() override {
    ShowForm(30, 30, 900, 500);
    bar = NewToolbar(form);
    bar->AddButton("New Job", 0);
    bar->Show();
    left = NewListView(form);
    left->SetSize(340, 300);
    center = NewListView(form);
    center->SetSize(380, 300);
    right = NewListView(form);
    right->SetSize(450, 300);
    dock = NewSimpleDock(form);
    vr1 = NewVResizer(form);
    vr1->SetControl(left, center, DockLeft, 0);
    vr2 = NewVResizer(form);
    vr2->SetControl(center, right, DockLeft, 0);
    dock->Dock(bar, DockTop);
    dock->Dock(left, DockLeft);
    dock->Dock(vr1, DockLeft);
    dock->Dock(center, DockLeft);
    dock->Dock(vr2, DockLeft);
    dock->Dock(right, DockFill);
    dock->Update();
    Settle();
    w = form->ClientWidth();
    h = form->ClientHeight();
    th = bar->Height();
  }
  // The layout as the file must hold it, from what the system reports.
  std::string Expected() {
    WINDOWPLACEMENT wp = PlacementOf(form->Handle());
    std::string out = fmt::format("{{\"WindowState\":\"{} {} {} {} {} {} {} {} {} {}\",\"Controls\":[", wp.flags,
                                  wp.showCmd, wp.ptMinPosition.x, wp.ptMinPosition.y, wp.ptMaxPosition.x,
                                  wp.ptMaxPosition.y, wp.rcNormalPosition.left, wp.rcNormalPosition.top,
                                  wp.rcNormalPosition.right, wp.rcNormalPosition.bottom);
    Controller* all[] = {bar.get(), left.get(), vr1.get(), center.get(), vr2.get(), right.get()};
    for (size_t i = 0; i < 6; i++) {
      Rect4 r = Place(*all[i]);
      out += fmt::format("{}{{\"X\":{},\"Y\":{},\"Width\":{},\"Height\":{}}}", i ? "," : "", r[0], r[1], r[2], r[3]);
    }
    return out + "]}\n";
  }

  std::shared_ptr<Toolbar> bar;
  std::shared_ptr<ListView> left, center, right;
  std::shared_ptr<VResizer> vr1, vr2;
  std::shared_ptr<SimpleDock> dock;
  int64_t w = 0, h = 0, th = 0;
  files::testing::TempDir dir{"fenra_layout_"};
};

TEST_F(Docked, ControlsStackAgainstTheEdges) {
  EXPECT_EQ(form->Layout(), dock);
  EXPECT_GT(th, 0);
  EXPECT_EQ(Place(*bar), (Rect4{0, 0, w, th}));
  EXPECT_EQ(Place(*left), (Rect4{0, th, 340, h - th}));
  EXPECT_EQ(Place(*vr1), (Rect4{340, th, 20, h - th}));
  EXPECT_EQ(Place(*center), (Rect4{360, th, 380, h - th}));
  EXPECT_EQ(Place(*vr2), (Rect4{740, th, 20, h - th}));
  EXPECT_EQ(Place(*right), (Rect4{760, th, w - 760, h - th}));

  // Laying out on every paint does not itself ask for more paints.
  int paints = 0;
  form->OnPaint().Bind([&](Event*) { paints++; });
  Settle();
  form->OnPaint().Bind(nullptr);
  EXPECT_LE(paints, 2);

  // Sizing the form lays it out again.
  form->SetSize(1000, 600);
  Settle();
  EXPECT_EQ(Place(*right), (Rect4{760, th, form->ClientWidth() - 760, form->ClientHeight() - th}));

  // A hidden control takes no room.
  center->Hide();
  dock->Update();
  EXPECT_EQ(Place(*vr2)[0], 360);
}

TEST_F(Docked, SplitterDragWithRealInput) {
  // The bar does not capture the mouse, so the pointer moves in steps
  // that stay on it, as a hand does: each step moves the bar under the
  // pointer, which is then at the bar's middle again.
  auto drag = [&](VResizer& vr, int step, int steps) {
    POINT at = guitest::ScreenOf(vr.Handle(), 10, 100);
    guitest::MoveTo(at.x, at.y);
    guitest::SendMouse(MOUSEEVENTF_LEFTDOWN);
    Settle();
    EXPECT_TRUE(vr.Dragging());
    for (int i = 0; i < steps; i++) {
      at.x += step;
      guitest::MoveTo(at.x, at.y);
    }
    guitest::SendMouse(MOUSEEVENTF_LEFTUP);
    Settle();
    EXPECT_FALSE(vr.Dragging());
  };
  drag(*vr1, 5, 3);
  EXPECT_EQ(left->Width(), 355);
  EXPECT_EQ(Place(*vr1)[0], 355);
  EXPECT_EQ(Place(*center)[0], 375);
  EXPECT_EQ(center->Width(), 380);
  drag(*vr1, -3, 2);
  EXPECT_EQ(left->Width(), 349);
  EXPECT_EQ(Place(*center)[0], 369);
  drag(*vr2, 4, 5);
  EXPECT_EQ(center->Width(), 400);
  EXPECT_EQ(Place(*right)[0], 369 + 400 + 20);
}

TEST_F(Docked, SplitterNeedsADirection) {
  EXPECT_EQ(FatalOf([&] { vr1->SetControl(left, center, DockTop, 0); }), "invalid direction");
  vr1->SetControl(left, center, DockRight, 0);
  // The bar's own procedure takes the steps a drag sends it.
  SendMessageW(vr1->Handle(), WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(10, 50));
  SendMessageW(vr1->Handle(), WM_MOUSEMOVE, MK_LBUTTON, MAKELPARAM(25, 50));
  EXPECT_EQ(left->Width(), 325);
  SendMessageW(vr1->Handle(), WM_MOUSELEAVE, 0, 0);
  SendMessageW(vr1->Handle(), WM_MOUSEMOVE, 0, MAKELPARAM(40, 50));
  EXPECT_EQ(left->Width(), 325);  // leaving the bar ended the drag
  vr1->SetControl(left, center, DockLeft, 300);
  SendMessageW(vr1->Handle(), WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(10, 50));
  SendMessageW(vr1->Handle(), WM_MOUSEMOVE, MK_LBUTTON, MAKELPARAM(0, 50));
  SendMessageW(vr1->Handle(), WM_MOUSEMOVE, MK_LBUTTON, MAKELPARAM(0, 50));
  SendMessageW(vr1->Handle(), WM_MOUSEMOVE, MK_LBUTTON, MAKELPARAM(0, 50));
  SendMessageW(vr1->Handle(), WM_LBUTTONUP, 0, MAKELPARAM(0, 50));
  EXPECT_EQ(left->Width(), 300);
}

TEST_F(Docked, LayoutSavedMovedAndRestored) {
  std::string file = dir.At("layout.json");
  std::string before = Expected();
  ASSERT_FALSE(dock->SaveStateFile(file));
  EXPECT_EQ(files::testing::ReadAll(file), before);
  Rect4 left_before = Place(*left);
  Rect form_before = form->Bounds();

  form->SetPos(200, 150);
  left->SetSize(100, 50);
  Settle();
  ASSERT_NE(form->Pos(), (std::pair<int64_t, int64_t>{form_before.Data().left, form_before.Data().top}));
  ASSERT_FALSE(dock->LoadStateFile(file));
  Settle();
  EXPECT_TRUE(form->Bounds().IsEqual(form_before));
  EXPECT_EQ(Place(*left), left_before);
  EXPECT_EQ(Expected(), before);

  // Saving again replaces the file whole and leaves nothing else behind.
  left->SetSize(222, left_before[3]);
  ASSERT_FALSE(dock->SaveStateFile(file));
  EXPECT_EQ(files::testing::ReadAll(file), Expected());
  size_t entries = 0;
  for (auto& e : std::filesystem::directory_iterator(files::Path(dir.path()))) entries += e.is_regular_file();
  EXPECT_EQ(entries, 1u);
  EXPECT_TRUE(dock->SaveStateFile(dir.At("missing/layout.json")));
}

TEST_F(Docked, SavedStatesThatWouldHideTheWindowComeBackNormal) {
  for (const char* show : {"2", "0", "6", "77"}) {
    std::string file = dir.Write(std::string("state") + show + ".json",
                                 std::string("{\"WindowState\":\"2 ") + show +
                                     " -32000 -32000 -1 -1 50 60 650 460\",\"Controls\":null}");
    ASSERT_FALSE(dock->LoadStateFile(file)) << show;
    Settle();
    EXPECT_TRUE(form->Visible()) << show;
    EXPECT_FALSE(IsIconic(form->Handle())) << show;
    EXPECT_EQ(PlacementOf(form->Handle()).showCmd, static_cast<UINT>(SW_SHOWNORMAL)) << show;
    EXPECT_EQ(form->Pos(), (std::pair<int64_t, int64_t>{50, 60})) << show;
  }
  // A normal position off every screen (a screen that is gone) or beyond
  // the window system's coordinates: the window stays where it is.
  for (const char* rect : {"5000 5000 5600 5400", "-2147483648 -2147483648 2147483647 2147483647"}) {
    std::string file = dir.Write("far.json", std::string("{\"WindowState\":\"0 1 -1 -1 -1 -1 ") + rect + "\"}");
    ASSERT_FALSE(dock->LoadStateFile(file)) << rect;
    Settle();
    EXPECT_EQ(form->Pos(), (std::pair<int64_t, int64_t>{50, 60})) << rect;
    EXPECT_TRUE(form->Visible());
  }
}

TEST_F(Docked, FilesThatRestoreNothingOrOnlyThePlacement) {
  std::string saved = dir.At("layout.json");
  ASSERT_FALSE(dock->SaveStateFile(saved));
  std::string state = files::testing::ReadAll(saved);
  state = state.substr(0, state.find(",\"Controls\""));
  std::string before = Expected();

  // Missing, a folder in its place: no error, nothing changes.
  EXPECT_FALSE(dock->LoadStateFile(dir.At("none.json")));
  EXPECT_FALSE(dock->LoadStateFile(dir.Mkdir("folder.json")));
  // Malformed or with nine numbers: an error, nothing changes.
  form->SetPos(120, 110);
  Settle();
  before = Expected();
  EXPECT_TRUE(dock->LoadStateFile(dir.Write("bad.json", "{\"WindowState\":")));
  EXPECT_EQ(dock->LoadStateFile(dir.Write("nine.json", "{\"WindowState\":\"0 1 -1 -1 -1 -1 1 2 300\"}"))
                .message(),
            "window state: 9 numbers instead of 10");
  EXPECT_TRUE(dock->LoadStateFile(dir.Write("huge.json", std::string(kMaxLayoutFileSize + 1, ' '))));
  Settle();
  EXPECT_EQ(Expected(), before);

  // Three controls for a dock of six: only the window placement.
  Rect4 left_before = Place(*left);
  std::string three = state + ",\"Controls\":[{\"X\":0,\"Y\":0,\"Width\":5,\"Height\":5},{},{}]}";
  EXPECT_FALSE(dock->LoadStateFile(dir.Write("three.json", three)));
  Settle();
  EXPECT_NE(form->Pos(), (std::pair<int64_t, int64_t>{120, 110}));
  EXPECT_EQ(Place(*left), left_before);
}

struct DockOrder : guitest::SharedFormTest {};

TEST_F(DockOrder, AfterTheFirstUpdateIsWhatTheFileLists) {
  // The form is shown: the controls of a hidden form are not visible and
  // take no room.
  ShowForm(30, 30, 400, 300);
  auto empty = NewSimpleDock(form);
  std::ostringstream out;
  ASSERT_FALSE(empty->SaveState(out));
  EXPECT_NE(out.str().find(",\"Controls\":null}\n"), std::string::npos);

  auto dock = NewSimpleDock(form);
  auto fill = NewListView(form);
  auto top = NewListView(form);
  top->SetSize(100, 30);
  auto hidden = NewListView(form);
  hidden->SetSize(70, 10);
  hidden->Hide();
  dock->Dock(fill, DockFill);
  dock->Dock(hidden, DockTop);
  dock->Dock(top, DockTop);
  dock->Update();
  EXPECT_EQ(dock->Controls()[0].child, hidden);
  EXPECT_EQ(dock->Controls()[1].child, top);
  EXPECT_EQ(dock->Controls()[2].child, fill);
  EXPECT_EQ(Place(*top), (Rect4{0, 0, form->ClientWidth(), 30}));
  EXPECT_EQ(Place(*fill)[1], 30);
  std::ostringstream saved;
  ASSERT_FALSE(dock->SaveState(saved));
  EXPECT_NE(saved.str().find("\"Controls\":[{\"X\":0,\"Y\":0,\"Width\":70,\"Height\":10},{\"X\":0,\"Y\":0,"),
            std::string::npos)
      << saved.str();
}

}  // namespace
}  // namespace fenra
