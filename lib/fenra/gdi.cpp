/*
 * Builds fonts, icons, image lists, brushes and pens from system handles, and draws with them on a
 * Canvas. Each New function ends the program through w32::Fatal when the system refuses a handle,
 * except NewIconFromResource, which returns an error instead. The internal functions fill the
 * process-wide objects. MakeDrawingObjects must run before DrawRect or DrawEllipse, because both
 * select nullBrush. Every drawing method that selects objects does so through Selection, so the
 * device context gets its previous objects back when the method returns.
 */
#include "lib/fenra/gdi.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "lib/fenra/app.hpp"

namespace fenra {

std::shared_ptr<Font> DefaultFont;
std::shared_ptr<Brush> DefaultBackgroundBrush;
std::shared_ptr<Brush> nullBrush;
std::shared_ptr<Pen> ImageBoxPen;
std::shared_ptr<Pen> ImageBoxHiPen;
std::shared_ptr<Brush> ImageBoxMarkBrush;
std::shared_ptr<Pen> ImageBoxMarkPen;
std::shared_ptr<Pen> errorPanelPen;
std::shared_ptr<Pen> errorPanelOkPen;

// Fonts.

LOGFONTW FontRecord(const std::string& family, int point_size, uint8_t style, int dpi) {
  LOGFONTW lf{};
  // A negative height asks for character height: 8 points at 96 dpi gives -MulDiv(8, 96, 72) =
  // -11.
  lf.lfHeight = FontHeight(point_size, dpi);
  // Bit 1 gives weight 700, else 400, and the other bits set italic, underline and strike-out; for
  // example, style 5 is bold and underlined.
  lf.lfWeight = (style & 1) != 0 ? 700 : 400;
  lf.lfItalic = (style & 2) != 0 ? 1 : 0;
  lf.lfUnderline = (style & 4) != 0 ? 1 : 0;
  lf.lfStrikeOut = (style & 8) != 0 ? 1 : 0;
  lf.lfCharSet = DEFAULT_CHARSET;
  lf.lfOutPrecision = OUT_TT_PRECIS;
  lf.lfClipPrecision = 0;
  lf.lfQuality = CLEARTYPE_QUALITY;
  lf.lfPitchAndFamily = VARIABLE_PITCH | FF_SWISS;
  std::u16string face = w32::ToUTF16(family);
  face.push_back(0);
  // The zero added above is copied too when the name fits; longer names are cut at LF_FACESIZE
  // units.
  size_t n = std::min<size_t>(face.size(), LF_FACESIZE);
  std::copy_n(face.begin(), n, reinterpret_cast<char16_t*>(lf.lfFaceName));
  return lf;
}

std::shared_ptr<Font> NewFont(const std::string& family, int point_size, uint8_t style) {
  if (style > 15) w32::Fatal("Invalid font style");
  // The value 96 stands only until GetDeviceCaps reports the screen's vertical resolution.
  int dpi = 96;
  {
    // The screen DC is released right after reading, so none is held.
    HDC screen = GetDC(nullptr);
    dpi = GetDeviceCaps(screen, LOGPIXELSY);
    ReleaseDC(nullptr, screen);
  }
  LOGFONTW lf = FontRecord(family, point_size, style, dpi);
  auto f = std::make_shared<Font>();
  f->hfont_ = CreateFontIndirectW(&lf);
  if (f->hfont_ == nullptr) w32::Fatal("CreateFontIndirect failed");
  f->family_ = family;
  f->pointSize_ = point_size;
  f->style_ = style;
  return f;
}

// Nulling the handle makes a second Dispose do nothing.
void Font::Dispose() {
  if (hfont_ != nullptr) {
    DeleteObject(hfont_);
    hfont_ = nullptr;
  }
}

// Icons and image lists.

std::pair<std::shared_ptr<Icon>, base::Error> NewIconFromResource(HINSTANCE instance, uint16_t id) {
  HICON h = LoadIconW(instance, w32::MakeIntResource(id));
  if (h == nullptr) {
    // On failure the icon is an empty one rather than null, so a caller that ignores the error can
    // still use it.
    return {std::make_shared<Icon>(), base::Error(fmt::format("Cannot load icon from resource with id {}", id))};
  }
  return {std::make_shared<Icon>(h), {}};
}

std::shared_ptr<ImageList> NewImageList(int cx, int cy) {
  return std::make_shared<ImageList>(w32::ImageList_Create(cx, cy, ILC_COLOR32, 0, 0));
}

void ImageList::AddResIcon(uint16_t id) {
  auto [icon, err] = NewIconFromResource(gAppInstance, id);
  // A missing resource ends the program instead of adding nothing.
  if (err) w32::Fatal(fmt::format("missing icon with icon ID: {}", id));
  AddIcon(*icon);
}

// Drawing objects.

void Bitmap::Dispose() {
  if (handle_ != nullptr) {
    DeleteObject(handle_);
    handle_ = nullptr;
  }
}

void Brush::Dispose() {
  if (hBrush_ != nullptr) {
    DeleteObject(hBrush_);
    hBrush_ = nullptr;
  }
}

void Pen::Dispose() {
  if (hPen_ != nullptr) {
    DeleteObject(hPen_);
    hPen_ = nullptr;
  }
}

std::shared_ptr<Brush> NewSolidColorBrush(Color color) {
  LOGBRUSH lb{BS_SOLID, color.Value(), 0};
  HBRUSH h = CreateBrushIndirect(&lb);
  if (h == nullptr) w32::Fatal("Faild to create solid color brush");
  return std::make_shared<Brush>(h, lb);
}

std::shared_ptr<Brush> NewSystemColorBrush(int index) {
  // The system owns this brush; its LOGBRUSH is recorded as BS_NULL rather than as the system
  // colour.
  HBRUSH h = GetSysColorBrush(index);
  if (h == nullptr) w32::Fatal("GetSysColorBrush failed");
  return std::make_shared<Brush>(h, LOGBRUSH{BS_NULL, 0, 0});
}

std::shared_ptr<Brush> NewNullBrush() {
  LOGBRUSH lb{BS_NULL, 0, 0};
  HBRUSH h = CreateBrushIndirect(&lb);
  if (h == nullptr) w32::Fatal("Failed to create null brush");
  return std::make_shared<Brush>(h, lb);
}

std::shared_ptr<Pen> NewPen(uint32_t style, uint32_t width, std::shared_ptr<Brush> brush) {
  // The pen is built from the brush's LOGBRUSH and keeps the brush through a shared pointer.
  if (brush == nullptr) w32::Fatal("Brush cannot be nil");
  HPEN h = ExtCreatePen(style, width, &brush->GetLOGBRUSH(), 0, nullptr);
  if (h == nullptr) w32::Fatal("Failed to create pen");
  return std::make_shared<Pen>(h, style, std::move(brush));
}

namespace internal {

void MakeDrawingObjects() {
  DefaultBackgroundBrush = NewSystemColorBrush(COLOR_BTNFACE);
  nullBrush = NewNullBrush();
  ImageBoxPen = NewPen(PS_GEOMETRIC, 2, NewSolidColorBrush(RGB(140, 140, 220)));
  ImageBoxHiPen = NewPen(PS_GEOMETRIC, 2, NewSolidColorBrush(RGB(220, 140, 140)));
  ImageBoxMarkBrush = NewSolidColorBrush(RGB(40, 40, 40));
  // Shares ImageBoxMarkBrush with the global of that name, so disposing one disposes the other's
  // handle.
  ImageBoxMarkPen = NewPen(PS_GEOMETRIC, 2, ImageBoxMarkBrush);
  errorPanelPen = NewPen(PS_GEOMETRIC, 2, NewSolidColorBrush(RGB(255, 128, 128)));
  errorPanelOkPen = NewPen(PS_GEOMETRIC, 2, NewSolidColorBrush(RGB(220, 220, 220)));
}

void MakeDefaultFont() { DefaultFont = NewFont("MS Shell Dlg 2", 8, 0); }

}  // namespace internal

// Canvas.

std::unique_ptr<Canvas> NewCanvasFromHwnd(HWND hwnd) {
  HDC hdc = GetDC(hwnd);
  if (hdc == nullptr) w32::Fatal(fmt::format("Create canvas from {} failed.", reinterpret_cast<uintptr_t>(hwnd)));
  // The canvas owns this DC, and its Dispose hands the DC back with ReleaseDC.
  return std::make_unique<Canvas>(hwnd, hdc, false);
}

void Canvas::Dispose() {
  // A canvas over a borrowed DC, or one already disposed, does nothing.
  if (doNotDispose_ || hdc_ == nullptr) return;
  // A window's DC came from GetDC and goes back with ReleaseDC; a DC without a window is deleted
  // instead.
  if (hwnd_ != nullptr) {
    ReleaseDC(hwnd_, hdc_);
  } else {
    DeleteDC(hdc_);
  }
  hdc_ = nullptr;
}

namespace {

// Selects objects into a device context and puts the previous ones back in
// reverse order when it goes.
class Selection {
 public:
  explicit Selection(HDC hdc) : hdc_(hdc) {}
  // Records what each Select replaced; the array holds three, and each caller here selects at most
  // two.
  void Select(HGDIOBJ obj) { prev_[n_++] = w32::SelectObject(hdc_, obj); }
  ~Selection() {
    while (n_ > 0) ::SelectObject(hdc_, prev_[--n_]);
  }

 private:
  HDC hdc_;
  HGDIOBJ prev_[3] = {};
  int n_ = 0;
};

}  // namespace

void Canvas::DrawBitmap(const Bitmap& bmp, int x, int y) {
  // A memory DC compatible with the screen serves as the copy's source.
  HDC mem = CreateCompatibleDC(nullptr);
  if (mem == nullptr) w32::Fatal("Create compatible DC failed");
  {
    Selection sel(mem);
    sel.Select(bmp.GetHBITMAP());
    w32::BitBlt(hdc_, x, y, bmp.Width(), bmp.Height(), mem, 0, 0, SRCCOPY);
  }
  DeleteDC(mem);
}

void Canvas::DrawStretchedBitmap(const Bitmap& bmp, const Rect& rect) {
  HDC mem = CreateCompatibleDC(nullptr);
  if (mem == nullptr) w32::Fatal("Create compatible DC failed");
  {
    Selection sel(mem);
    sel.Select(bmp.GetHBITMAP());
    // The destination is the rectangle itself.
    w32::StretchBlt(hdc_, rect.Data().left, rect.Data().top, rect.Width(), rect.Height(), mem, 0, 0, bmp.Width(),
                    bmp.Height(), SRCCOPY);
  }
  DeleteDC(mem);
}

// True when the system draws the icon.
bool Canvas::DrawIcon(const Icon& icon, int x, int y) { return ::DrawIcon(hdc_, x, y, icon.Handle()) != 0; }

void Canvas::DrawRect(const Rect& rect, const Pen& pen) {
  Selection sel(hdc_);
  sel.Select(pen.GetHPEN());
  // The null brush leaves the inside unpainted, so only the pen's outline is drawn.
  sel.Select(nullBrush->GetHBRUSH());
  auto d = rect.Data();
  Rectangle(hdc_, d.left, d.top, d.right, d.bottom);
}

void Canvas::DrawFillRect(const Rect& rect, const Pen& pen, const Brush& brush) {
  Selection sel(hdc_);
  sel.Select(pen.GetHPEN());
  sel.Select(brush.GetHBRUSH());
  auto d = rect.Data();
  Rectangle(hdc_, d.left, d.top, d.right, d.bottom);
}

void Canvas::FillRect(const Rect& rect, const Brush& brush) {
  // The system's FillRect paints the left and top edges but not the right and bottom, and changes
  // no selection.
  RECT r = ToRECT(rect);
  ::FillRect(hdc_, &r, brush.GetHBRUSH());
}

void Canvas::DrawEllipse(const Rect& rect, const Pen& pen) {
  Selection sel(hdc_);
  sel.Select(pen.GetHPEN());
  sel.Select(nullBrush->GetHBRUSH());
  auto d = rect.Data();
  Ellipse(hdc_, d.left, d.top, d.right, d.bottom);
}

void Canvas::DrawFillEllipse(const Rect& rect, const Pen& pen, const Brush& brush) {
  Selection sel(hdc_);
  sel.Select(pen.GetHPEN());
  sel.Select(brush.GetHBRUSH());
  auto d = rect.Data();
  Ellipse(hdc_, d.left, d.top, d.right, d.bottom);
}

void Canvas::DrawLine(int x, int y, int x2, int y2, const Pen& pen) {
  // The current position is set before the pen changes, since selecting a pen does not move it;
  // LineTo stops short of (x2, y2).
  MoveToEx(hdc_, x, y, nullptr);
  Selection sel(hdc_);
  sel.Select(pen.GetHPEN());
  LineTo(hdc_, x2, y2);
}

void Canvas::DrawText(const std::string& text, const Rect& rect, UINT format, const Font& font, Color text_color) {
  Selection sel(hdc_);
  sel.Select(font.GetHFONT());
  // Text is drawn without painting its background; the mode and colour are put back below, and the
  // font is restored when the Selection ends.
  int prev_mode = w32::SetBkMode(hdc_, TRANSPARENT);
  COLORREF prev_color = w32::SetTextColor(hdc_, text_color.Value());
  std::u16string t = w32::ToUTF16(text);
  // The length is passed as t.size(), so DrawTextW needs no terminator.
  RECT r = ToRECT(rect);
  ::DrawTextW(hdc_, w32::W(t), static_cast<int>(t.size()), &r, format);
  ::SetTextColor(hdc_, prev_color);
  ::SetBkMode(hdc_, prev_mode);
}

}  // namespace fenra
