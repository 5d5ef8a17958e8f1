/*
 * Drives the docking layout over real windows and keeps it in the layout file. SimpleDock stores
 * its entries in docking order; Update sorts them and places them with the dock_logic arithmetic.
 * SaveState and ApplyState walk the entries in that same order, so a file only fits a dock whose
 * entries line up with it one for one. Loading goes from file to stream to bytes: LoadStateFile
 * checks the file, LoadState reads it within a size bound, and ApplyState decodes it, restores the
 * parent's placement, then the controls. VResizer turns mouse moves on its bar into width changes
 * of one docked control, then asks the form to lay out again.
 */
#include "lib/fenra/dock.hpp"

#include <filesystem>
#include <fstream>
#include <istream>
#include <ostream>
#include <sstream>

#include "lib/files/path.hpp"
// The window system's headers name a procedure of their own so.
#undef ReplaceFile
#include "lib/files/replace.hpp"

namespace fenra {

// Docking.

std::shared_ptr<SimpleDock> NewSimpleDock(std::shared_ptr<DockAllow> parent) {
  // The dock holds its parent only through a weak pointer, so it does not keep the parent alive.
  // Once the parent is gone, Update does nothing and ParentWindow gives null.
  auto dock = std::make_shared<SimpleDock>(parent);
  parent->SetLayout(dock);
  return dock;
}

// Only appends: a child docked twice gets two entries and is placed twice.
void SimpleDock::Dock(std::shared_ptr<Dockable> child, Direction dir) { layoutCtl_.push_back({std::move(child), dir}); }

void SimpleDock::Update() {
  auto parent = parent_.lock();
  if (parent == nullptr) return;
  // Sorting reorders layoutCtl_ itself, and that order is what SaveState writes and what
  // ApplyState matches by index.
  SortLayout(layoutCtl_);
  PlaceLayout(layoutCtl_, parent->ClientWidth(), parent->ClientHeight());
}

HWND SimpleDock::ParentWindow() const {
  auto parent = parent_.lock();
  return parent != nullptr ? parent->Handle() : nullptr;
}

// Layout file.

namespace {

Placement FromWin32(const WINDOWPLACEMENT& wp) {
  return Placement{wp.flags,
                   wp.showCmd,
                   wp.ptMinPosition.x,
                   wp.ptMinPosition.y,
                   wp.ptMaxPosition.x,
                   wp.ptMaxPosition.y,
                   wp.rcNormalPosition.left,
                   wp.rcNormalPosition.top,
                   wp.rcNormalPosition.right,
                   wp.rcNormalPosition.bottom};
}

WINDOWPLACEMENT ToWin32(const Placement& p) {
  WINDOWPLACEMENT wp{};
  // length must be set before the structure is passed to SetWindowPlacement.
  wp.length = sizeof(WINDOWPLACEMENT);
  wp.flags = p.flags;
  wp.showCmd = p.showCmd;
  wp.ptMinPosition = POINT{p.minX, p.minY};
  wp.ptMaxPosition = POINT{p.maxX, p.maxY};
  wp.rcNormalPosition = RECT{p.left, p.top, p.right, p.bottom};
  return wp;
}

bool GetPlacement(HWND hwnd, Placement& out) {
  WINDOWPLACEMENT wp{};
  wp.length = sizeof(WINDOWPLACEMENT);
  // The null check comes first, so a dock whose parent is gone reports failure instead of querying
  // a null window.
  if (hwnd == nullptr || !GetWindowPlacement(hwnd, &wp)) return false;
  out = FromWin32(wp);
  return true;
}

}  // namespace

base::Error SimpleDock::SaveState(std::ostream& w) {
  Placement p;
  // Without the parent's placement nothing at all is written.
  if (!GetPlacement(ParentWindow(), p)) return base::Error("GetWindowPlacement failed");
  std::vector<CtlState> controls;
  for (const auto& e : layoutCtl_) {
    auto [x, y] = e.child->Pos();
    // Entries are taken in the dock's current order: docking order before the first Update, sorted
    // order after it.
    controls.push_back(CtlState{x, y, e.child->Width(), e.child->Height()});
  }
  std::string bytes = EncodeLayout(p, controls);
  w.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  w.flush();
  // The stream state checked after flush covers both the write and the flush.
  if (!w) return base::Error("layout file: write failed");
  return {};
}

base::Error SimpleDock::LoadState(std::istream& r) {
  std::string bytes;
  char buf[4096];
  // Reads in 4096-byte blocks. The gcount test keeps the last short block, whose read sets failbit
  // and returns false.
  while (r.read(buf, sizeof buf) || r.gcount() > 0) {
    bytes.append(buf, static_cast<size_t>(r.gcount()));
    // Checked after every block, so reading stops as soon as the total passes kMaxLayoutFileSize,
    // at most one block past it.
    if (bytes.size() > kMaxLayoutFileSize) return base::Error("layout file: larger than 1 MiB");
  }
  // bad() rather than fail(): reaching the end sets failbit and is the normal way out of the loop.
  if (r.bad()) return base::Error("layout file: read failed");
  return ApplyState(bytes);
}

base::Error SimpleDock::ApplyState(std::string_view bytes) {
  auto st = DecodeLayout(bytes);
  // A malformed file returns here, before anything on screen changes; a bad window state returns
  // at the next check, also before any change.
  if (!st) return st.error();
  auto saved = ParseWindowState(st->WindowState);
  if (!saved) return saved.error();
  HWND hwnd = ParentWindow();
  Placement current;
  // If the current placement cannot be read, a default-constructed Placement is passed to
  // RestorablePlacement instead.
  if (!GetPlacement(hwnd, current)) current = Placement{};
  // The manager must never start invisible: a minimised, hidden or damaged
  // state comes back as a normal window.
  ScreenRect screen;
  // The virtual screen spans every monitor, so its origin can be negative; right and bottom are
  // that origin plus its size.
  screen.left = GetSystemMetrics(SM_XVIRTUALSCREEN);
  screen.top = GetSystemMetrics(SM_YVIRTUALSCREEN);
  screen.right = screen.left + GetSystemMetrics(SM_CXVIRTUALSCREEN);
  screen.bottom = screen.top + GetSystemMetrics(SM_CYVIRTUALSCREEN);
  WINDOWPLACEMENT wp = ToWin32(RestorablePlacement(*saved, current, screen));
  if (hwnd == nullptr || !SetWindowPlacement(hwnd, &wp)) return base::Error("SetWindowPlacement failed");
  // Controls are applied only when the file lists exactly as many as the dock has entries, matched
  // by index. Any other count, e.g. three in the file for six entries, restores only the
  // placement.
  if (st->Controls && st->Controls->size() == layoutCtl_.size()) {
    for (size_t i = 0; i < layoutCtl_.size(); i++) {
      const auto& c = (*st->Controls)[i];
      if (!c) continue;  // null in the file: this control keeps its place
      layoutCtl_[i].child->SetPos(c->X, c->Y);
      layoutCtl_[i].child->SetSize(c->Width, c->Height);
    }
  }
  return {};
}

base::Error SimpleDock::SaveStateFile(const std::string& file) {
  std::ostringstream out;
  // The layout is built whole in memory first, so a failed SaveState never touches the file.
  if (auto err = SaveState(out)) return err;
  return files::ReplaceFile(file, out.str());
}

base::Error SimpleDock::LoadStateFile(const std::string& file) {
  std::error_code ec;
  auto path = files::Path(file);
  // Only a regular file is read: a folder, a device or a pipe under the
  // name counts as a file that cannot be opened.
  auto st = std::filesystem::status(path, ec);
  // A missing path sets ec, and like a non-regular file it counts as no error.
  if (ec || !std::filesystem::is_regular_file(st)) return {};
  auto size = std::filesystem::file_size(path, ec);
  // Checked before opening, so an oversize file is refused without reading it. If file_size fails,
  // LoadState's own bound still applies.
  if (!ec && size > kMaxLayoutFileSize) return base::Errorf("layout file %s: larger than 1 MiB", file);
  std::ifstream in(path, std::ios::binary);
  if (!in) return {};
  return LoadState(in);
}

// Splitter.

std::shared_ptr<VResizer> NewVResizer(std::shared_ptr<Controller> parent) {
  auto vr = std::make_shared<VResizer>();
  // The bar is a window of its own class rather than a system control, so its WndProc gets the
  // mouse messages itself.
  vr->InitWindow("fenra_VResizer", std::move(parent), WS_EX_CONTROLPARENT, WS_CHILD | WS_VISIBLE);
  RegMsgHandler(vr);
  vr->SetFont(DefaultFont);
  vr->SetText("");
  // The width is kSplitterWidth, the same constant DragWidth's middle is based on; the height of
  // 100 is replaced when the dock lays the bar out.
  vr->SetSize(kSplitterWidth, 100);
  return vr;
}

void VResizer::SetControl(std::shared_ptr<Dockable> control1, std::shared_ptr<Dockable> control2, Direction dir,
                          int min_size) {
  control1_ = std::move(control1);
  control2_ = std::move(control2);
  // control2 is stored, but a drag only ever resizes control1.
  if (dir != DockLeft && dir != DockRight) w32::Fatal("invalid direction");
  dir_ = dir;
  minSize_ = min_size;
}

void VResizer::update(uint32_t x) {
  if (control1_ == nullptr) return;
  int64_t w1 = control1_->Width(), h1 = control1_->Height();
  // Only the width changes; the height is kept. E.g. width 340 with the pointer at x=25 gives 355
  // for DockLeft and 325 for DockRight.
  control1_->SetSize(DragWidth(w1, x, dir_, minSize_), h1);
  // A splitter on a window that is not a form has no layout to redo.
  if (auto* form = dynamic_cast<Form*>(parent_.get())) form->UpdateLayout();
  SetCursor(LoadCursorW(nullptr, w32::MakeIntResource(32512)));
}

LRESULT VResizer::WndProc(UINT msg, WPARAM wparam, LPARAM lparam) {
  switch (msg) {
    case WM_LBUTTONDOWN:
      // The drag starts on button down without capturing the mouse, so it continues only while
      // moves keep arriving at this window.
      drag_ = true;
      break;
    case WM_LBUTTONUP:
      drag_ = false;
      break;
    case WM_MOUSELEAVE:
      // Leaving the bar ends any drag and marks leave tracking to be requested again on the next
      // move.
      mouseLeft_ = true;
      drag_ = false;
      break;
    case WM_MOUSEMOVE:
      if (drag_) {
        // The low 16 bits of lparam hold x, read unsigned, so x = -1 arrives as 65535.
        update(static_cast<uint32_t>(lparam) & 0xFFFF);
      } else {
        SetCursor(LoadCursorW(nullptr, w32::MakeIntResource(32644)));
      }
      if (mouseLeft_) {
        // Called on the first move after each WM_MOUSELEAVE; mouseLeft_ starts true, so the very
        // first move calls it too.
        internalTrackMouseEvent(hwnd_);
        mouseLeft_ = false;
      }
      break;
    default:
      break;
  }
  // Every message, handled or not, still goes on to DefWindowProcW.
  return DefWindowProcW(hwnd_, msg, wparam, lparam);
}

}  // namespace fenra
