// The layout file: the main window's placement and the docked controls'
// positions and sizes, kept from one run to the next as one JSON object:
//   {"WindowState":"<ten integers>","Controls":[{"X":..,"Y":..,"Width":..,"Height":..},...]}
// followed by one line feed; "Controls" is null for a dock without entries.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lib/base/error.hpp"

namespace fenra {

// A window's placement as the window system reports it: flags and show
// command, the minimised and maximised positions and the normal (restored)
// rectangle.
struct Placement {
  uint32_t flags = 0, showCmd = 0;
  int32_t minX = 0, minY = 0, maxX = 0, maxY = 0;
  int32_t left = 0, top = 0, right = 0, bottom = 0;
  friend bool operator==(const Placement&, const Placement&) = default;
};

// The ten numbers separated by single blanks.
std::string FormatWindowState(const Placement& p);
// Reads ten decimal numbers separated by white space; text after the tenth
// is ignored. A missing, malformed or out-of-range number is an error.
base::Result<Placement> ParseWindowState(std::string_view text);

// The placement to restore from a saved one, so that the window never
// comes back invisible: a minimised, hidden or unknown show command becomes
// the normal one, flags keep only the bits the system knows, and a normal
// rectangle that is damaged (without area, beyond the window system's
// 16-bit coordinates, or wholly outside the screen rectangle `screen`,
// left, top, right, bottom) is replaced by the window's current one.
struct ScreenRect {
  int32_t left = 0, top = 0, right = 0, bottom = 0;
};
Placement RestorablePlacement(const Placement& saved, const Placement& current, const ScreenRect& screen);

struct CtlState {
  int64_t X = 0, Y = 0, Width = 0, Height = 0;
  friend bool operator==(const CtlState&, const CtlState&) = default;
};

struct LayoutState {
  std::string WindowState;
  // None when the file has no controls (null, or the member is missing).
  // An entry is none where the file holds null in place of an object: that
  // control keeps its position and size.
  std::optional<std::vector<std::optional<CtlState>>> Controls;
};

// The file's bytes for a placement and the controls in dock order.
std::string EncodeLayout(const Placement& p, const std::vector<CtlState>& controls);

// Reads one JSON object: member names match without regard to case, other
// members are ignored, a missing member leaves its field empty, and what
// follows the object is not read. Malformed JSON or a member of the wrong
// type is an error.
base::Result<LayoutState> DecodeLayout(std::string_view bytes);

// Layout files are small; a larger file is refused unread.
inline constexpr size_t kMaxLayoutFileSize = 1 << 20;

}  // namespace fenra
