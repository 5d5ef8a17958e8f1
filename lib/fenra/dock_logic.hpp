// The arithmetic of the docking layout and of the splitter's drag, over
// any child type that answers Visible, Width and Height and takes SetPos
// and SetSize (through a pointer), so that it runs over real windows and
// over plain objects in tests alike.
#pragma once

#include <algorithm>
#include <cstdint>
#include <vector>

namespace fenra {

enum Direction : int { DockTop = 0, DockBottom = 1, DockLeft = 2, DockRight = 3, DockFill = 4 };

template <typename Child>
struct BasicLayoutControl {
  Child child;
  Direction dir;
};

// Sorts the entries by direction; entries of one direction keep their
// docking order.
template <typename Child>
void SortLayout(std::vector<BasicLayoutControl<Child>>& entries) {
  std::stable_sort(entries.begin(), entries.end(),
                   [](const BasicLayoutControl<Child>& a, const BasicLayoutControl<Child>& b) { return a.dir < b.dir; });
}

// Places the entries, in their order, in a client area of width w and
// height h: each visible child against its edge of the area still free,
// a fill child over the whole free area. The room a child takes is read
// back after it is sized, so a child that keeps a height of its own (a
// toolbar) takes the height it chose. Nothing bounds the free area: too
// large children leave it empty or negative.
template <typename Child>
void PlaceLayout(const std::vector<BasicLayoutControl<Child>>& entries, int64_t client_w, int64_t client_h) {
  int64_t x = 0, y = 0, w = client_w, h = client_h;
  int64_t right = client_w, bottom = client_h;
  for (const auto& e : entries) {
    auto& c = *e.child;
    if (!c.Visible()) continue;
    switch (e.dir) {
      case DockTop:
        c.SetPos(x, y);
        c.SetSize(w, c.Height());
        y += c.Height();
        h -= c.Height();
        break;
      case DockBottom:
        c.SetPos(x, bottom - c.Height());
        c.SetSize(w, c.Height());
        bottom -= c.Height();
        h -= c.Height();
        break;
      case DockLeft:
        c.SetPos(x, y);
        c.SetSize(c.Width(), h);
        x += c.Width();
        w -= c.Width();
        break;
      case DockRight:
        c.SetPos(right - c.Width(), y);
        c.SetSize(c.Width(), h);
        right -= c.Width();
        w -= c.Width();
        break;
      case DockFill:
        c.SetPos(x, y);
        c.SetSize(w, h);
        break;
    }
  }
}

// The splitter is this wide; a pointer at x in its own client area is
// x - kSplitterMiddle from its middle.
inline constexpr int64_t kSplitterWidth = 20;
inline constexpr int64_t kSplitterMiddle = 10;

// The width of the control beside a splitter after one drag step with the
// pointer at x (the splitter's own client coordinate, 0 to 65535): the edge
// follows the pointer, so a left control grows by x - 10 and a right one
// shrinks by as much. The width never goes below min_width (nor below 0).
inline int64_t DragWidth(int64_t width, uint32_t x, Direction dir, int64_t min_width) {
  int64_t d = static_cast<int64_t>(x) - kSplitterMiddle;
  int64_t n = dir == DockRight ? width - d : width + d;
  return std::max<int64_t>(n, std::max<int64_t>(min_width, 0));
}

}  // namespace fenra
