// The toolkit's arithmetic that needs no window system: colours,
// rectangles with the window system's rules, the open-file filter list and
// the few computations that the windows and controls make from numbers.
#pragma once

#include <cstdint>
#include <string>
#include <utility>

namespace fenra {

// 0x00BBGGRR: red in the low byte.
class Color {
 public:
  constexpr Color() = default;
  constexpr explicit Color(uint32_t v) : v_(v) {}
  constexpr uint32_t Value() const { return v_; }
  constexpr uint8_t R() const { return static_cast<uint8_t>(v_ & 0xFF); }
  constexpr uint8_t G() const { return static_cast<uint8_t>((v_ >> 8) & 0xFF); }
  constexpr uint8_t B() const { return static_cast<uint8_t>((v_ >> 16) & 0xFF); }

 private:
  uint32_t v_ = 0;
};

constexpr Color RGB(uint8_t r, uint8_t g, uint8_t b) {
  return Color(static_cast<uint32_t>(r) + static_cast<uint32_t>(g) * 256u + static_cast<uint32_t>(b) * 65536u);
}

// One window-system rectangle; the operations follow the system's own
// rectangle functions (an empty result is all zeros, points on the right
// and bottom edges lie outside).
struct W32Rect {
  int32_t left = 0, top = 0, right = 0, bottom = 0;
};

class Rect {
 public:
  Rect() = default;
  struct Edges {
    int32_t left, top, right, bottom;
  };
  Edges Data() const { return {r_.left, r_.top, r_.right, r_.bottom}; }
  int32_t Width() const { return r_.right - r_.left; }
  int32_t Height() const { return r_.bottom - r_.top; }
  const W32Rect& GetW32Rect() const { return r_; }
  W32Rect& GetW32Rect() { return r_; }
  void Set(int32_t left, int32_t top, int32_t right, int32_t bottom) { r_ = {left, top, right, bottom}; }
  bool IsEqual(const Rect& o) const;
  void Inflate(int32_t dx, int32_t dy);
  void Offset(int32_t dx, int32_t dy);
  bool IsEmpty() const;
  bool IsPointIn(int32_t x, int32_t y) const;
  void Intersect(const Rect& o);
  void Union(const Rect& o);
  void Substract(const Rect& o);

 private:
  W32Rect r_;
};

Rect NewRect(int32_t left, int32_t top, int32_t right, int32_t bottom);

// The filter list of the open-file dialog: `filter` in UTF-16 with every
// "|" a zero unit, ending in two zero units.
std::u16string OpenFileFilter(const std::string& filter);

// a * b / c rounded to the nearest integer (halves away from zero), as the
// system's MulDiv; -1 when c is 0.
int32_t MulDiv(int32_t a, int32_t b, int32_t c);

// LOGFONT height of a font of `point_size` points at `dpi` dots per inch.
inline int32_t FontHeight(int32_t point_size, int32_t dpi) { return -MulDiv(point_size, dpi, 72); }

// Top-left corner that centres a window of outer size w x h on a screen of
// sw x sh.
inline std::pair<int64_t, int64_t> CenterPos(int64_t sw, int64_t sh, int64_t w, int64_t h) {
  return {sw / 2 - w / 2, sh / 2 - h / 2};
}

// Size kept by SetPos: a side of 0 becomes 100 wide or 25 high.
inline std::pair<int64_t, int64_t> SizeForMove(int64_t w, int64_t h) {
  return {w == 0 ? 100 : w, h == 0 ? 25 : h};
}

// New style from `old`: `set` wins over `clear`.
constexpr uint32_t StyleBits(uint32_t old, uint32_t set, uint32_t clear) { return set | (old & ~clear); }

// Text of a multi-line field after one more line.
inline std::string AddLineText(const std::string& current, const std::string& line) {
  return current.empty() ? line : current + "\r\n" + line;
}

// Mouse position of a mouse message: low and high 16 bits, each unsigned.
inline std::pair<int64_t, int64_t> GenPoint(uint64_t lparam) {
  return {static_cast<int64_t>(lparam & 0xFFFF), static_cast<int64_t>((lparam >> 16) & 0xFFFF)};
}

}  // namespace fenra
