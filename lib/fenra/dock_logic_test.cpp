/*
 * Tests the docking arithmetic without windows, using Box as the child type. Layout runs the same
 * sort-then-place pair as SimpleDock::Update. Each test checks the resulting rectangles against
 * numbers worked out by hand. The cases cover a main-window arrangement with a fixed-height
 * toolbar, ordering with hidden children, children wider than the client area, and the splitter's
 * drag step with its minimum.
 */
#include "lib/fenra/dock_logic.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace fenra {
namespace {

// A child that records where it was put. One with a height of its own
// (a toolbar) keeps that height whatever it is given.
struct Box {
  std::string name;
  int64_t x = 0, y = 0, w = 0, h = 0;
  bool visible = true;
  // A nonzero own_height overrides every height passed to SetSize, the way a toolbar keeps its
  // own.
  int64_t own_height = 0;
  bool Visible() const { return visible; }
  int64_t Width() const { return w; }
  int64_t Height() const { return h; }
  void SetPos(int64_t nx, int64_t ny) {
    x = nx;
    y = ny;
  }
  void SetSize(int64_t nw, int64_t nh) {
    w = nw;
    h = own_height != 0 ? own_height : nh;
  }
};

using Entry = BasicLayoutControl<std::shared_ptr<Box>>;

std::shared_ptr<Box> NewBox(std::string name, int64_t w, int64_t h, int64_t own_height = 0) {
  auto b = std::make_shared<Box>();
  b->name = std::move(name);
  b->w = w;
  b->h = h;
  b->own_height = own_height;
  return b;
}

struct Placed {
  int64_t x, y, w, h;
  friend bool operator==(const Placed&, const Placed&) = default;
};
// Captures where a box ended up as one value, so all four numbers are compared at once.
Placed At(const Box& b) { return {b.x, b.y, b.w, b.h}; }

void Layout(std::vector<Entry>& entries, int64_t w, int64_t h) {
  SortLayout(entries);
  PlaceLayout(entries, w, h);
}

TEST(Dock, MainWindowArrangement) {
  // Toolbar on top, three lists with two splitters side by side.
  auto bar = NewBox("bar", 200, 40, 28);
  auto left = NewBox("left", 340, 300), vr1 = NewBox("vr1", 20, 100), center = NewBox("center", 380, 300);
  auto vr2 = NewBox("vr2", 20, 100), right = NewBox("right", 450, 300);
  std::vector<Entry> e{{bar, DockTop},    {left, DockLeft},  {vr1, DockLeft},
                       {center, DockLeft}, {vr2, DockLeft}, {right, DockFill}};
  // The bar is given 1084 by 40 but keeps 28, so the rest start at y=28 with height 541-28=513.
  // Left edges add up to 340, 360, 740 and 760, and the fill takes 1084-760=324.
  Layout(e, 1084, 541);
  EXPECT_EQ(At(*bar), (Placed{0, 0, 1084, 28}));
  EXPECT_EQ(At(*left), (Placed{0, 28, 340, 513}));
  EXPECT_EQ(At(*vr1), (Placed{340, 28, 20, 513}));
  EXPECT_EQ(At(*center), (Placed{360, 28, 380, 513}));
  EXPECT_EQ(At(*vr2), (Placed{740, 28, 20, 513}));
  EXPECT_EQ(At(*right), (Placed{760, 28, 324, 513}));
}

TEST(Dock, EdgesOrderAndHiddenChildren) {
  auto fill = NewBox("fill", 10, 10), top1 = NewBox("top1", 0, 30), top2 = NewBox("top2", 0, 20);
  auto bottom = NewBox("bottom", 0, 25), rightb = NewBox("right", 50, 0), hidden = NewBox("hidden", 70, 0);
  auto fill2 = NewBox("fill2", 1, 1);
  hidden->visible = false;
  std::vector<Entry> e{{fill, DockFill},     {top1, DockTop},     {hidden, DockLeft}, {rightb, DockRight},
                       {bottom, DockBottom}, {top2, DockTop},     {fill2, DockFill}};
  Layout(e, 400, 300);
  std::vector<std::string> order;
  for (const auto& x : e) order.push_back(x.child->name);
  // Sorted by direction: both tops, the bottom, the left, the right, then both fills, each group
  // in docking order.
  EXPECT_EQ(order, (std::vector<std::string>{"top1", "top2", "bottom", "hidden", "right", "fill", "fill2"}));
  EXPECT_EQ(At(*top1), (Placed{0, 0, 400, 30}));
  EXPECT_EQ(At(*top2), (Placed{0, 30, 400, 20}));
  // The tops take 30+20=50, so the bottom sits at 300-25=275; right and fill get the height
  // between, 300-50-25=225.
  EXPECT_EQ(At(*bottom), (Placed{0, 275, 400, 25}));
  EXPECT_EQ(At(*hidden), (Placed{0, 0, 70, 0}));  // untouched, takes no room
  // Right starts at 400-50=350, and the hidden left took no width, so the fill starts at x=0.
  EXPECT_EQ(At(*rightb), (Placed{350, 50, 50, 225}));
  EXPECT_EQ(At(*fill), (Placed{0, 50, 350, 225}));
  // Every fill child gets the same whole remaining area.
  EXPECT_EQ(At(*fill2), At(*fill));
}

TEST(Dock, ChildrenLargerThanTheClientArea) {
  auto a = NewBox("a", 300, 0), b = NewBox("b", 300, 0), f = NewBox("f", 0, 0);
  std::vector<Entry> e{{a, DockLeft}, {b, DockLeft}, {f, DockFill}};
  Layout(e, 400, 100);
  // Nothing clamps: b starts at 300 with only 400 available, and the fill gets 400-600=-200.
  EXPECT_EQ(At(*b), (Placed{300, 0, 300, 100}));
  EXPECT_EQ(At(*f), (Placed{600, 0, -200, 100}));
}

TEST(Dock, SplitterDragStep) {
  struct Case {
    int64_t width;
    uint32_t x;
    Direction dir;
    int64_t min, want;
  } cases[] = {
      {340, 10, DockLeft, 0, 340},  {340, 25, DockLeft, 0, 355},   {340, 4, DockLeft, 0, 334},
      {340, 25, DockRight, 0, 325}, {340, 4, DockRight, 0, 346},   {5, 0, DockLeft, 0, 0},
      {30, 0, DockLeft, 25, 25},    {340, 65535, DockLeft, 0, 65865},
  };
  // At the middle, x=10 leaves the width unchanged. x=25 adds 15 to a left control and takes 15
  // from a right one. Width 5 at x=0 would become -5 and clamps to 0. Minimum 25 beats 30-10=20.
  // x=65535 counts as a large positive step.
  for (const auto& c : cases) {
    EXPECT_EQ(DragWidth(c.width, c.x, c.dir, c.min), c.want) << c.width << " " << c.x << " " << c.dir;
  }
}

}  // namespace
}  // namespace fenra
