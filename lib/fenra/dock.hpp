// The docking layout of a form, the vertical splitter between two docked
// controls, and the layout file that keeps the form's placement and the
// docked controls' positions and sizes from one run to the next.
#pragma once

#include <iosfwd>
#include <memory>
#include <string>
#include <vector>

#include "lib/fenra/app.hpp"
#include "lib/fenra/dock_logic.hpp"
#include "lib/fenra/form.hpp"
#include "lib/fenra/layout_file.hpp"

namespace fenra {

// Whatever can be docked or split: every window and control answers what
// the layout asks (handle, size, position, visibility, mouse events).
using Dockable = Controller;

using LayoutControl = BasicLayoutControl<std::shared_ptr<Dockable>>;
using LayoutControls = std::vector<LayoutControl>;

// Stacks its controls against the edges of the parent's client area and
// gives the rest to the filling control.
class SimpleDock : public LayoutManager {
 public:
  explicit SimpleDock(std::weak_ptr<DockAllow> parent) : parent_(std::move(parent)) {}
  void Dock(std::shared_ptr<Dockable> child, Direction dir);
  // Sorts the entries by direction (for good; entries of one direction keep
  // their docking order) and places them.
  void Update() override;
  const LayoutControls& Controls() const { return layoutCtl_; }

  // The layout as the layout file holds it: the parent's placement and the
  // entries' positions and sizes in the dock's current order.
  base::Error SaveState(std::ostream& w);
  // Reads a layout and applies it: the placement (a minimised, hidden or
  // damaged one as a normal window), then the controls when the file has
  // one object for each entry. Nothing changes when the file is malformed.
  base::Error LoadState(std::istream& r);
  // Writes the file whole through the atomic replace, so a failed write
  // leaves the previous layout.
  base::Error SaveStateFile(const std::string& file);
  // A file that is missing or cannot be opened is no error and changes
  // nothing.
  base::Error LoadStateFile(const std::string& file);

 private:
  base::Error ApplyState(std::string_view bytes);
  HWND ParentWindow() const;

  std::weak_ptr<DockAllow> parent_;
  LayoutControls layoutCtl_;
};

// A dock over `parent`, made its layout manager.
std::shared_ptr<SimpleDock> NewSimpleDock(std::shared_ptr<DockAllow> parent);

// A vertical bar that the user drags to widen or narrow the control on its
// left (DockLeft) or right (DockRight). It does not capture the mouse: a
// drag lasts while the button is down and the pointer stays over the bar.
class VResizer : public ControlBase {
 public:
  // A direction other than DockLeft or DockRight ends the program. A drag
  // never makes control1 narrower than min_size.
  void SetControl(std::shared_ptr<Dockable> control1, std::shared_ptr<Dockable> control2, Direction dir,
                  int min_size);
  bool Dragging() const { return drag_; }
  LRESULT WndProc(UINT msg, WPARAM wparam, LPARAM lparam) override;

 private:
  void update(uint32_t x);

  std::shared_ptr<Dockable> control1_, control2_;
  Direction dir_ = DockLeft;
  int minSize_ = 0;
  bool mouseLeft_ = true;
  bool drag_ = false;
};

std::shared_ptr<VResizer> NewVResizer(std::shared_ptr<Controller> parent);

}  // namespace fenra
