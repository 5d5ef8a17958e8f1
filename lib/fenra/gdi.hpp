// Fonts, icons, image lists and the drawing set of the toolkit. Objects are
// freed only by an explicit Dispose or Destroy.
#pragma once

#include "lib/fenra/w32/w32.hpp"

#include <cstdint>
#include <memory>
#include <string>
#include <utility>

#include "lib/base/error.hpp"
#include "lib/fenra/geom.hpp"

namespace fenra {

// Wraps one font handle together with the family, size and style it was made from; only NewFont
// fills it.
class Font {
 public:
  HFONT GetHFONT() const { return hfont_; }
  const std::string& Family() const { return family_; }
  int PointSize() const { return pointSize_; }
  uint8_t Style() const { return style_; }
  // Bold through StrikeOut read the same style bits that NewFont takes.
  bool Bold() const { return (style_ & 1) != 0; }
  bool Italic() const { return (style_ & 2) != 0; }
  bool Underline() const { return (style_ & 4) != 0; }
  bool StrikeOut() const { return (style_ & 8) != 0; }
  void Dispose();

 private:
  friend std::shared_ptr<Font> NewFont(const std::string&, int, uint8_t);
  HFONT hfont_ = nullptr;
  std::string family_;
  int pointSize_ = 0;
  uint8_t style_ = 0;
};

// Style bits: 1 bold, 2 italic, 4 underline, 8 strike-out; above 15 ends
// the program.
std::shared_ptr<Font> NewFont(const std::string& family, int point_size, uint8_t style);
// The LOGFONT that NewFont hands to the system for the given resolution.
LOGFONTW FontRecord(const std::string& family, int point_size, uint8_t style, int dpi);

class Icon {
 public:
  // A null default handle gives an empty Icon, like the one NewIconFromResource returns on
  // failure.
  explicit Icon(HICON h = nullptr) : handle_(h) {}
  HICON Handle() const { return handle_; }
  // True only when the system frees the handle.
  bool Destroy() { return DestroyIcon(handle_) != 0; }

 private:
  HICON handle_;
};

std::pair<std::shared_ptr<Icon>, base::Error> NewIconFromResource(HINSTANCE instance, uint16_t id);

class ImageList {
 public:
  explicit ImageList(HIMAGELIST h) : handle_(h) {}
  HIMAGELIST Handle() const { return handle_; }
  bool Destroy() { return ImageList_Destroy(handle_) != 0; }
  int ImageCount() { return ImageList_GetImageCount(handle_); }
  bool SetImageCount(int n) { return ImageList_SetImageCount(handle_, static_cast<UINT>(n)) != 0; }
  int AddIcon(const Icon& icon) { return w32::ImageList_AddIcon(handle_, icon.Handle()); }
  void AddResIcon(uint16_t id);
  bool Remove(int i) { return ImageList_Remove(handle_, i) != 0; }
  // Index -1 removes every image in the list.
  bool RemoveAll() { return ImageList_Remove(handle_, -1) != 0; }

 private:
  HIMAGELIST handle_;
};

std::shared_ptr<ImageList> NewImageList(int cx, int cy);

// The size is stored with the handle rather than read from it, and DrawBitmap copies exactly Width
// by Height.
class Bitmap {
 public:
  Bitmap(HBITMAP h, int width, int height) : handle_(h), width_(width), height_(height) {}
  HBITMAP GetHBITMAP() const { return handle_; }
  std::pair<int, int> Size() const { return {width_, height_}; }
  int Width() const { return width_; }
  int Height() const { return height_; }
  void Dispose();

 private:
  HBITMAP handle_;
  int width_, height_;
};

class Brush {
 public:
  // The LOGBRUSH is kept because NewPen builds pens from it, not from the handle.
  Brush(HBRUSH h, LOGBRUSH lb) : hBrush_(h), logBrush_(lb) {}
  HBRUSH GetHBRUSH() const { return hBrush_; }
  const LOGBRUSH& GetLOGBRUSH() const { return logBrush_; }
  void Dispose();

 private:
  HBRUSH hBrush_;
  LOGBRUSH logBrush_;
};

std::shared_ptr<Brush> NewSolidColorBrush(Color color);
std::shared_ptr<Brush> NewSystemColorBrush(int index);
std::shared_ptr<Brush> NewNullBrush();

class Pen {
 public:
  // Holds its brush, so the brush object lives at least as long as the pen.
  Pen(HPEN h, uint32_t style, std::shared_ptr<Brush> brush) : hPen_(h), style_(style), brush_(std::move(brush)) {}
  HPEN GetHPEN() const { return hPen_; }
  uint32_t Style() const { return style_; }
  std::shared_ptr<fenra::Brush> Brush() const { return brush_; }
  void Dispose();

 private:
  HPEN hPen_;
  uint32_t style_;
  std::shared_ptr<fenra::Brush> brush_;
};

std::shared_ptr<Pen> NewPen(uint32_t style, uint32_t width, std::shared_ptr<Brush> brush);

// Copies the edges unchanged; Rect and RECT keep the same left, top, right, bottom order.
inline RECT ToRECT(const Rect& r) {
  auto d = r.Data();
  return RECT{d.left, d.top, d.right, d.bottom};
}

class Canvas {
 public:
  // Passing true for do_not_dispose marks a DC the canvas does not own, so Dispose leaves it
  // alone.
  Canvas(HWND hwnd, HDC hdc, bool do_not_dispose) : hwnd_(hwnd), hdc_(hdc), doNotDispose_(do_not_dispose) {}
  HDC Hdc() const { return hdc_; }
  void Dispose();
  void DrawBitmap(const Bitmap& bmp, int x, int y);
  void DrawStretchedBitmap(const Bitmap& bmp, const Rect& rect);
  bool DrawIcon(const Icon& icon, int x, int y);
  void DrawRect(const Rect& rect, const Pen& pen);
  void DrawFillRect(const Rect& rect, const Pen& pen, const Brush& brush);
  void FillRect(const Rect& rect, const Brush& brush);
  void DrawEllipse(const Rect& rect, const Pen& pen);
  void DrawFillEllipse(const Rect& rect, const Pen& pen, const Brush& brush);
  void DrawLine(int x, int y, int x2, int y2, const Pen& pen);
  void DrawText(const std::string& text, const Rect& rect, UINT format, const Font& font, Color text_color);

 private:
  // Null for a DC that came from no window; Dispose then deletes the DC instead of releasing it.
  HWND hwnd_;
  HDC hdc_;
  bool doNotDispose_;
};

// Ends the program when the window has no DC; the caller must Dispose the canvas.
std::unique_ptr<Canvas> NewCanvasFromHwnd(HWND hwnd);

// Process-wide objects, made while the toolkit starts.
extern std::shared_ptr<Font> DefaultFont;
// Filled by internal::MakeDrawingObjects; these pointers stay empty until then.
extern std::shared_ptr<Brush> DefaultBackgroundBrush;
extern std::shared_ptr<Brush> nullBrush;
extern std::shared_ptr<Pen> ImageBoxPen;
extern std::shared_ptr<Pen> ImageBoxHiPen;
extern std::shared_ptr<Brush> ImageBoxMarkBrush;
extern std::shared_ptr<Pen> ImageBoxMarkPen;
extern std::shared_ptr<Pen> errorPanelPen;
extern std::shared_ptr<Pen> errorPanelOkPen;

namespace internal {
// Fills every drawing global above except DefaultFont.
void MakeDrawingObjects();
// Fills DefaultFont, which InitTopLevel sets on each new form and dialog.
void MakeDefaultFont();
}  // namespace internal

}  // namespace fenra
