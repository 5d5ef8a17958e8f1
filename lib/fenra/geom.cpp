/*
 * Carries out the rectangle rules and number conversions declared with it. Intersect, Union and
 * Substract treat an empty rectangle as all zeros, following the system's own rectangle functions.
 * Substract builds on Intersect.
 */
#include "lib/fenra/geom.hpp"

#include <algorithm>
#include <cstdlib>

#include "lib/base/utf.hpp"

namespace fenra {

namespace {

bool Empty(const W32Rect& r) { return r.left >= r.right || r.top >= r.bottom; }

}  // namespace

Rect NewRect(int32_t left, int32_t top, int32_t right, int32_t bottom) {
  Rect r;
  r.Set(left, top, right, bottom);
  return r;
}

bool Rect::IsEqual(const Rect& o) const {
  return r_.left == o.r_.left && r_.top == o.r_.top && r_.right == o.r_.right && r_.bottom == o.r_.bottom;
}

void Rect::Inflate(int32_t dx, int32_t dy) {
  r_.left -= dx;
  r_.top -= dy;
  r_.right += dx;
  r_.bottom += dy;
}

void Rect::Offset(int32_t dx, int32_t dy) {
  r_.left += dx;
  r_.right += dx;
  r_.top += dy;
  r_.bottom += dy;
}

bool Rect::IsEmpty() const { return Empty(r_); }

bool Rect::IsPointIn(int32_t x, int32_t y) const {
  return x >= r_.left && x < r_.right && y >= r_.top && y < r_.bottom;
}

void Rect::Intersect(const Rect& o) {
  W32Rect r{std::max(r_.left, o.r_.left), std::max(r_.top, o.r_.top), std::min(r_.right, o.r_.right),
            std::min(r_.bottom, o.r_.bottom)};
  // Any empty input or result gives all zeros; for example, (0,0,5,5) with (6,0,9,5) has left 6
  // above right 5, so it becomes zeros.
  if (Empty(r_) || Empty(o.r_) || Empty(r)) r = {};
  r_ = r;
}

void Rect::Union(const Rect& o) {
  // An empty other leaves this rectangle as it is, but clears it to zeros if it is empty too.
  if (Empty(o.r_)) {
    if (Empty(r_)) r_ = {};
    return;
  }
  if (Empty(r_)) {
    r_ = o.r_;
    return;
  }
  r_ = {std::min(r_.left, o.r_.left), std::min(r_.top, o.r_.top), std::max(r_.right, o.r_.right),
        std::max(r_.bottom, o.r_.bottom)};
}

void Rect::Substract(const Rect& o) {
  if (Empty(r_)) {
    r_ = {};
    return;
  }
  Rect cut = *this;
  cut.Intersect(o);
  // Only a cut that spans a full side and touches an edge shrinks the rectangle. For example,
  // (0,0,10,10) minus (0,0,10,4) is (0,4,10,10), while a hole in the middle changes nothing.
  if (cut.IsEmpty()) return;
  const W32Rect& c = cut.r_;
  if (c.left <= r_.left && c.right >= r_.right) {  // spans the whole width
    if (c.top <= r_.top && c.bottom >= r_.bottom) {
      r_ = {};
    } else if (c.top <= r_.top) {
      r_.top = c.bottom;
    } else if (c.bottom >= r_.bottom) {
      r_.bottom = c.top;
    }
  } else if (c.top <= r_.top && c.bottom >= r_.bottom) {  // the whole height
    if (c.left <= r_.left) {
      r_.left = c.right;
    } else if (c.right >= r_.right) {
      r_.right = c.left;
    }
  }
}

std::u16string OpenFileFilter(const std::string& filter) {
  std::u16string out = base::Utf16(filter);
  // For example, "Text|*.txt" becomes Text, a zero, *.txt, then two zeros.
  std::replace(out.begin(), out.end(), u'|', u'\0');
  out.push_back(u'\0');
  out.push_back(u'\0');
  return out;
}

int32_t MulDiv(int32_t a, int32_t b, int32_t c) {
  if (c == 0) return -1;
  int64_t p = static_cast<int64_t>(a) * b;
  bool neg = (p < 0) != (c < 0);
  int64_t ap = std::llabs(p), ac = std::llabs(static_cast<int64_t>(c));
  // Adding half the divisor to the magnitude rounds halves away from zero: 8 * 96 / 72 gives (768
  // + 36) / 72 = 11, and -8 gives -11.
  int64_t q = (ap + ac / 2) / ac;
  return static_cast<int32_t>(neg ? -q : q);
}

}  // namespace fenra
