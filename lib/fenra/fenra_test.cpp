// Toolkit tests: real windows and controls under Wine, driven by messages
// and answered from helper threads where the system runs a modal loop.
#include "lib/fenra/w32/w32.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <stdexcept>
#include <thread>
#include <vector>

#include "lib/fenra/app.hpp"
#include "lib/fenra/controls.hpp"
#include "lib/fenra/form.hpp"
#include "lib/fenra/gdi.hpp"
#include "lib/fenra/gui_testing.hpp"
#include "lib/base/utf.hpp"

namespace fenra {
namespace {

using guitest::FatalError;
using guitest::FatalOf;

using guitest::Answer;
using guitest::Settle;

// Packs a WM_COMMAND the way a child control reports a notification: control id 0 in the low word,
// the notification code in the high word, and the source window in lParam. It is sent
// synchronously, so the parent's reply comes back as the result.
LRESULT Command(Controller& parent, Controller& source, WORD code) {
  return SendMessageW(parent.Handle(), WM_COMMAND, MAKEWPARAM(0, code), reinterpret_cast<LPARAM>(source.Handle()));
}

// A control of a toolkit class whose own procedure answers a set value.
class Probe : public ControlBase {
 public:
  // The value the probe returns for both WM_COMMAND and WM_NOTIFY, so tests can see how the parent
  // passes a child's reply back to the sender.
  LRESULT answer = 0;
  // Counters of how many commands and notifications reached this probe's own procedure.
  int commands = 0, notifies = 0;
  // Counts and answers only commands and notifications. Every other message goes to
  // DefWindowProcW, so creation, text and sizing behave as they would for a plain window.
  LRESULT WndProc(UINT msg, WPARAM wparam, LPARAM lparam) override {
    if (msg == WM_COMMAND) {
      commands++;
      return answer;
    }
    if (msg == WM_NOTIFY) {
      notifies++;
      return answer;
    }
    return DefWindowProcW(hwnd_, msg, wparam, lparam);
  }
};

// Creates a visible child of parent and registers it. Without RegMsgHandler the window would have
// no handler entry and would get the default procedure, as the first Core test shows.
std::shared_ptr<Probe> NewProbe(std::shared_ptr<Controller> parent) {
  auto p = std::make_shared<Probe>();
  p->InitWindow("fenra_TestProbe", std::move(parent), 0, WS_CHILD | WS_VISIBLE);
  RegMsgHandler(p);
  return p;
}

// Core: registry, events, positions, routing, styles, loop.

TEST(Core, UnregisteredWindowGetsDefaultProcedure) {
  // The class is registered but the window is created directly, without a toolkit object, so no
  // handler entry exists for it.
  RegClassOnlyOnce("fenra_Form");
  HWND h = CreateWindow("fenra_Form", nullptr, 0, WS_OVERLAPPEDWINDOW);
  EXPECT_EQ(GetMsgHandler(h), nullptr);
  SendMessageW(h, WM_CLOSE, 0, 0);  // the default procedure destroys it
  EXPECT_FALSE(IsWindow(h));
}

// An EventManager holds one handler at most: a later Bind replaces the earlier one, and binding
// nullptr removes it.
TEST(Core, BindReplacesAndFireWithoutHandlerDoesNothing) {
  EventManager ev;
  // The event has a null sender and empty data; no handler here reads either.
  Event e = NewEvent(nullptr, {});
  // Firing before any Bind must call nothing and must not fail.
  ev.Fire(&e);
  int first = 0, second = 0;
  ev.Bind([&](Event*) { first++; });
  ev.Bind([&](Event*) { second++; });
  ev.Fire(&e);
  EXPECT_EQ(first, 0);
  EXPECT_EQ(second, 1);
  // After binding nullptr, the next Fire runs nothing, so second stays at 1.
  ev.Bind(nullptr);
  ev.Fire(&e);
  EXPECT_EQ(second, 1);
}

TEST(Core, RegisterClassOnce) {
  // The count is taken relative to its current value because earlier tests have already registered
  // classes.
  size_t n = gRegisteredClasses.size();
  RegClassOnlyOnce("fenra_TestOnce");
  RegClassOnlyOnce("fenra_TestOnce");
  EXPECT_EQ(gRegisteredClasses.size(), n + 1);
}

TEST(Core, PositionsAndSizes) {
  auto form = NewForm(nullptr);
  form->SetPos(40, 50);
  form->SetSize(400, 300);
  EXPECT_EQ(form->Pos(), (std::pair<int64_t, int64_t>{40, 50}));
  EXPECT_EQ(form->Size(), (std::pair<int64_t, int64_t>{400, 300}));

  auto probe = NewProbe(form);
  // NewProbe gives no size, so a fresh probe measures 0 x 0.
  EXPECT_EQ(probe->Size(), (std::pair<int64_t, int64_t>{0, 0}));
  probe->SetPos(10, 20);  // a control without size gets 100 x 25
  EXPECT_EQ(probe->Pos(), (std::pair<int64_t, int64_t>{10, 20}));
  EXPECT_EQ(probe->Size(), (std::pair<int64_t, int64_t>{100, 25}));
  // The size is set before the position, so the later SetPos must keep 30 x 40; the 100 x 25
  // default applies only while the size is zero.
  probe->SetSize(30, 40);
  probe->SetPos(5, 6);
  EXPECT_EQ(probe->Size(), (std::pair<int64_t, int64_t>{30, 40}));
  EXPECT_EQ(probe->Pos(), (std::pair<int64_t, int64_t>{5, 6}));
  EXPECT_EQ(probe->Text(), "");
  // A UTF-8 string with multi-byte sequences; reading it back checks the conversion to and from
  // the window's wide text.
  probe->SetText("Gr\xC3\xBC\xC3\x9F" "e");
  EXPECT_EQ(probe->Text(), "Gr\xC3\xBC\xC3\x9F" "e");
  // After SetSize(400, 300) the client area must have a positive width.
  EXPECT_GT(form->ClientWidth(), 0);
  form->Close();
}

TEST(Core, CommandsReachTheirSourceOnly) {
  auto form = NewForm(nullptr);
  auto probe = NewProbe(form);
  probe->answer = 0;
  // With an answer of 0 the parent returns 0. With 7, the next line shows the parent reduces any
  // non-zero answer to 1.
  EXPECT_EQ(Command(*form, *probe, BN_CLICKED), 0);
  probe->answer = 7;
  EXPECT_EQ(Command(*form, *probe, BN_CLICKED), 1);
  EXPECT_EQ(probe->commands, 2);
  // lParam 0 names no source control, so nothing is routed to the probe and its counter stays at
  // 2.
  SendMessageW(form->Handle(), WM_COMMAND, 0, 0);  // a menu command
  EXPECT_EQ(probe->commands, 2);
  // hwndFrom is the probe, so the form routes WM_NOTIFY by that field to the probe's procedure.
  NMHDR hdr{probe->Handle(), 0, 0};
  EXPECT_EQ(SendMessageW(form->Handle(), WM_NOTIFY, 0, reinterpret_cast<LPARAM>(&hdr)), 1);
  EXPECT_EQ(probe->notifies, 1);
  probe->answer = 0;
  EXPECT_EQ(SendMessageW(form->Handle(), WM_NOTIFY, 0, reinterpret_cast<LPARAM>(&hdr)), 0);
  // The two notifications did not add to commands, so the two message kinds are counted apart.
  EXPECT_EQ(probe->commands, 2);
  form->Close();
}

TEST(Core, CommonEventsOfToolkitWindowsOnly) {
  auto form = NewForm(nullptr);
  auto button = NewPushButton(form);
  std::vector<std::string> seen;
  SizeEventData size;
  MouseEventData mouse;
  KeyUpEventData key;
  form->OnSize().Bind([&](Event* e) {
    seen.push_back("size");
    size = std::any_cast<SizeEventData>(e->Data);
  });
  form->OnLBDown().Bind([&](Event* e) {
    seen.push_back("lbdown");
    mouse = std::any_cast<MouseEventData>(e->Data);
  });
  form->OnKeyUp().Bind([&](Event* e) {
    seen.push_back("keyup");
    key = std::any_cast<KeyUpEventData>(e->Data);
  });
  form->OnClose().Bind([&](Event* e) {
    EXPECT_EQ(e->Sender, form.get());
    seen.push_back("close");
  });
  form->OnPaint().Bind([&](Event* e) {
    EXPECT_NE(std::any_cast<PaintEventData>(e->Data).Canvas, nullptr);
    seen.push_back("paint");
  });
  button->OnLBDown().Bind([&](Event*) { seen.push_back("button lbdown"); });
  // SIZE_MAXIMIZED is 2; lParam packs width 300 in the low word and height 200 in the high word.
  SendMessageW(form->Handle(), WM_SIZE, SIZE_MAXIMIZED, MAKELPARAM(300, 200));
  // 0xFFFF0010 gives x = 0x10 = 16 and y = 0xFFFF. The expected Y of 65535 shows the high word is
  // read unsigned and is not sign-extended to -1.
  SendMessageW(form->Handle(), WM_LBUTTONDOWN, MK_LBUTTON, 0xFFFF0010);
  // 0xC01E0001 has a repeat count of 1, scan code 0x1E and bits 30 and 31 set, the usual key-up
  // form. It must reach the handler unchanged as Code.
  SendMessageW(form->Handle(), WM_KEYUP, 'A', 0xC01E0001);
  // The expected list has no "button lbdown", so the push button's bound OnLBDown does not run for
  // these two messages.
  SendMessageW(button->Handle(), WM_LBUTTONDOWN, MK_LBUTTON, 0);
  SendMessageW(button->Handle(), WM_LBUTTONUP, 0, 0);
  // WM_PAINT is sent directly, outside a real repaint, and the handler must still get a non-null
  // Canvas.
  SendMessageW(form->Handle(), WM_PAINT, 0, 0);
  SendMessageW(form->Handle(), WM_CLOSE, 0, 0);
  EXPECT_EQ(seen, (std::vector<std::string>{"size", "lbdown", "keyup", "paint", "close"}));
  EXPECT_EQ(size.Type, 2u);
  EXPECT_EQ(size.X, 300);
  EXPECT_EQ(size.Y, 200);
  EXPECT_EQ(mouse.X, 16);
  EXPECT_EQ(mouse.Y, 65535);
  EXPECT_EQ(mouse.Button, static_cast<uint64_t>(MK_LBUTTON));
  EXPECT_EQ(key.VKey, 'A');
  EXPECT_EQ(key.Code, 0xC01E0001);
  EXPECT_TRUE(IsWindow(form->Handle()));  // the close box destroys nothing
  form->Close();
}

TEST(Core, DroppedFilesReachTheHandler) {
  auto form = NewForm(nullptr);
  form->EnableDragAcceptFiles(true);
  DropFilesEventData got;
  form->OnDropFiles().Bind([&](Event* e) { got = std::any_cast<DropFilesEventData>(e->Data); });
  // Two wide paths, each ending in a null. The explicit length of 24 (12 units per path) keeps the
  // embedded nulls that the literal alone would cut off.
  std::u16string names(u"C:\\in\\a.edi\0C:\\in\\b.x12\0", 24);
  // Header plus 25 UTF-16 units: the 24 copied below and one more for the final null that ends the
  // list.
  size_t bytes = sizeof(DROPFILES) + (names.size() + 1) * sizeof(char16_t);
  HGLOBAL mem = GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, bytes);
  auto* df = static_cast<DROPFILES*>(GlobalLock(mem));
  // pFiles is the offset from the start of the structure to the name list, which here follows the
  // header directly.
  df->pFiles = sizeof(DROPFILES);
  df->pt = POINT{12, 34};
  // fWide marks the names as UTF-16 rather than ANSI.
  df->fWide = TRUE;
  // Copies 48 bytes. The last unit stays zero from GMEM_ZEROINIT, which gives the double null that
  // ends the list.
  memcpy(reinterpret_cast<char*>(df) + sizeof(DROPFILES), names.data(), names.size() * 2);
  GlobalUnlock(mem);
  SendMessageW(form->Handle(), WM_DROPFILES, reinterpret_cast<WPARAM>(mem), 0);
  // The handler receives the names as UTF-8 strings in list order, and the drop point from pt.
  EXPECT_EQ(got.Files, (std::vector<std::string>{"C:\\in\\a.edi", "C:\\in\\b.x12"}));
  EXPECT_EQ(got.X, 12);
  EXPECT_EQ(got.Y, 34);
  form->Close();
}

TEST(Core, StyleBits) {
  auto form = NewForm(nullptr);
  auto probe = NewProbe(form);
  auto style = [&] { return static_cast<uint32_t>(GetWindowLongW(probe->Handle(), GWL_STYLE)); };
  // With the same bit to set and to clear, the bit ends up set; the call returns false here.
  EXPECT_FALSE(probe->SetAndClearStyleBits(1, 1));
  EXPECT_EQ(style() & 1u, 1u);
  uint32_t before = style();
  // Clearing bit 0x2 leaves the style as it was, and setting it adds exactly that bit.
  ToggleStyle(probe->Handle(), false, 0x2);
  EXPECT_EQ(style(), before);
  ToggleStyle(probe->Handle(), true, 0x2);
  EXPECT_EQ(style(), before | 0x2);
  EXPECT_FALSE(probe->SetTheme("Explorer"));
  form->Close();
}

TEST(Core, InvokeRequiredFromAnotherThread) {
  auto form = NewForm(nullptr);
  // This Probe never creates a window, and InvokeRequired reports false for it.
  Probe none;
  EXPECT_FALSE(none.InvokeRequired());
  EXPECT_FALSE(form->InvokeRequired());
  bool other = false;
  // Only a thread other than the one that created the form sees true.
  std::thread([&] { other = form->InvokeRequired(); }).join();
  EXPECT_TRUE(other);
  form->Close();
}

TEST(Core, CloseRemovesOnlyTheOwnEntry) {
  auto form = NewForm(nullptr);
  auto dlg = NewDialog(form);
  auto edit = NewEdit(dlg);
  HWND dh = dlg->Handle();
  // Closing the dialog destroys its window together with the child edit, but removes only the
  // dialog's handler entry.
  dlg->Close();
  EXPECT_EQ(GetMsgHandler(dh), nullptr);
  EXPECT_FALSE(IsWindow(dh));
  EXPECT_EQ(GetMsgHandler(edit->Handle()), edit);
  // The edit's entry outlives its window, so the test removes it by hand.
  UnRegMsgHandler(edit->Handle());
  form->Close();
}

// Controls.

struct Controls : ::testing::Test {
  // Each Controls test gets a fresh 500 x 400 form, and TearDown closes it.
  void SetUp() override {
    form = NewForm(nullptr);
    form->SetSize(500, 400);
  }
  void TearDown() override { form->Close(); }
  std::shared_ptr<Form> form;
};

TEST_F(Controls, StartAtOriginWithTheirSizeAndText) {
  struct Case {
    std::shared_ptr<ControlBase> c;
    int64_t w, h;
    const char* text;
  } cases[] = {
      {NewPushButton(form), 100, 22, "Button"}, {NewCheckBox(form), 100, 22, "CheckBox"},
      {NewEdit(form), 200, 22, ""},             {NewMultiEdit(form), 200, 400, ""},
      {NewLabel(form), 100, 25, "Label"},       {NewComboBox(form), 200, 400, ""},
  };
  for (auto& c : cases) {
    EXPECT_EQ(c.c->Pos(), (std::pair<int64_t, int64_t>{0, 0})) << c.text;
    // The width is checked for every case. The height is skipped where 400 is given, which covers
    // the multi-line edit as well as the combo box.
    EXPECT_EQ(c.c->Size().first, c.w) << c.text;
    // A drop-down list reports the height of its closed box.
    if (c.h != 400) {
      EXPECT_EQ(c.c->Size().second, c.h) << c.text;
    }
    EXPECT_EQ(c.c->Text(), c.text);
    // Each control shares the DefaultFont object, and its window holds that font's HFONT.
    EXPECT_EQ(c.c->Font(), DefaultFont);
    EXPECT_EQ(reinterpret_cast<HFONT>(SendMessageW(c.c->Handle(), WM_GETFONT, 0, 0)), DefaultFont->GetHFONT());
  }
}

TEST_F(Controls, CheckBoxTogglesBeforeClickHandlerRuns) {
  auto check = NewCheckBox(form);
  auto push = NewPushButton(form);
  std::vector<bool> seen;
  check->OnClick().Bind([&](Event* e) {
    EXPECT_EQ(e->Sender, check.get());
    // The first click records true, so the check state flips before OnClick runs.
    seen.push_back(check->Checked());
  });
  int pushes = 0;
  push->OnClick().Bind([&](Event*) { pushes++; });
  // BM_CLICK runs a whole simulated click synchronously, without real mouse input.
  SendMessageW(check->Handle(), BM_CLICK, 0, 0);
  SendMessageW(check->Handle(), BM_CLICK, 0, 0);
  SendMessageW(push->Handle(), BM_CLICK, 0, 0);
  EXPECT_EQ(seen, (std::vector<bool>{true, false}));
  EXPECT_EQ(pushes, 1);
  EXPECT_FALSE(push->Checked());
  check->SetChecked(true);
  EXPECT_TRUE(check->Checked());
  // SetDefault must add BS_DEFPUSHBUTTON to the button's style.
  push->SetDefault();
  EXPECT_EQ(GetWindowLongW(push->Handle(), GWL_STYLE) & BS_DEFPUSHBUTTON, BS_DEFPUSHBUTTON);
  // main installs a fatal handler that throws FatalError, which FatalOf catches to return the
  // message.
  EXPECT_EQ(FatalOf([&] { push->SetResIcon(999); }), "missing icon with icon ID: 999");
}

TEST_F(Controls, CheckBoxClickedWithRealInput) {
  auto check = NewCheckBox(form);
  check->SetPos(20, 20);
  form->Show();
  // The form is shown and activated so that the synthetic mouse input reaches it.
  guitest::Activate(form->Handle());
  int clicks = 0;
  check->OnClick().Bind([&](Event*) { clicks++; });
  RECT r;
  GetWindowRect(check->Handle(), &r);
  // Moves the pointer 6 pixels inside the left edge at the vertical middle of the check box.
  guitest::MoveTo(r.left + 6, (r.top + r.bottom) / 2);
  INPUT in[2]{};
  in[0].type = in[1].type = INPUT_MOUSE;
  in[0].mi.dwFlags = MOUSEEVENTF_LEFTDOWN;
  in[1].mi.dwFlags = MOUSEEVENTF_LEFTUP;
  // If the system refuses the input, the test stops here instead of reporting a misleading click
  // count.
  ASSERT_EQ(SendInput(2, in, sizeof(INPUT)), 2u);
  // SendInput only queues the events; Settle lets them be processed before the checks.
  Settle();
  EXPECT_EQ(clicks, 1);
  EXPECT_TRUE(check->Checked());
}

TEST_F(Controls, EditFields) {
  auto edit = NewEdit(form);
  auto multi = NewMultiEdit(form);
  int changes = 0;
  edit->OnChange().Bind([&](Event*) { changes++; });
  // SetText fires OnChange exactly once.
  edit->SetText("abc");
  EXPECT_EQ(changes, 1);
  edit->SetPassword(true);
  // With the password flag set the mask character is '*', and clearing it gives 0.
  EXPECT_EQ(SendMessageW(edit->Handle(), EM_GETPASSWORDCHAR, 0, 0), '*');
  edit->SetPassword(false);
  EXPECT_EQ(SendMessageW(edit->Handle(), EM_GETPASSWORDCHAR, 0, 0), 0);
  edit->SetReadOnly(true);
  EXPECT_NE(GetWindowLongW(edit->Handle(), GWL_STYLE) & ES_READONLY, 0);
  // The first line is added without a separator. Each later line is preceded by "\r\n", giving
  // "a\r\nb".
  multi->AddLine("a");
  EXPECT_EQ(multi->Text(), "a");
  multi->AddLine("b");
  EXPECT_EQ(multi->Text(), "a\r\nb");
}

TEST_F(Controls, ComboBoxEntriesAndSelection) {
  auto combo = NewComboBox(form);
  // Clearing an empty list succeeds, and no item is selected (-1).
  EXPECT_TRUE(combo->DeleteAllItems());
  EXPECT_EQ(combo->SelectedItem(), -1);
  // -1 appends. Inserting at 1 then gives one, two, three, and index 9 lies past the end, so it
  // fails.
  EXPECT_TRUE(combo->InsertItem(-1, "one"));
  EXPECT_TRUE(combo->InsertItem(-1, "three"));
  EXPECT_TRUE(combo->InsertItem(1, "two"));
  EXPECT_FALSE(combo->InsertItem(9, "far"));
  EXPECT_TRUE(combo->SetSelectedItem(2));
  EXPECT_EQ(combo->Text(), "three");
  EXPECT_FALSE(combo->SetSelectedItem(5));
  // -1 clears the selection and still counts as success.
  EXPECT_TRUE(combo->SetSelectedItem(-1));
  EXPECT_EQ(combo->SelectedItem(), -1);
  EXPECT_TRUE(combo->DeleteItem(0));
  // After the delete only two items remain, so index 7 fails.
  EXPECT_FALSE(combo->DeleteItem(7));
  int changes = 0;
  combo->OnSelectedChange().Bind([&](Event*) { changes++; });
  Command(*form, *combo, CBN_SELCHANGE);
  // Only CBN_SELCHANGE fires OnSelectedChange; CBN_DROPDOWN is ignored.
  Command(*form, *combo, CBN_DROPDOWN);
  EXPECT_EQ(changes, 1);
}

// Fonts, icons, images, drawing.

TEST(Gdi, Fonts) {
  HDC screen = GetDC(nullptr);
  // The screen's vertical dpi, which DefaultFont's height must be derived from.
  int dpi = GetDeviceCaps(screen, LOGPIXELSY);
  ReleaseDC(nullptr, screen);
  LOGFONTW lf{};
  ASSERT_NE(GetObjectW(DefaultFont->GetHFONT(), sizeof lf, &lf), 0);
  // DefaultFont is an 8-point font whose height is computed by FontHeight at the screen's dpi.
  EXPECT_EQ(lf.lfHeight, FontHeight(8, dpi));
  EXPECT_EQ(w32::UTF16PtrToString(reinterpret_cast<const char16_t*>(lf.lfFaceName)), "MS Shell Dlg 2");

  // Style 16 is rejected, while 15 turns on bold, italic, underline and strike-out together, as
  // the checks below show.
  EXPECT_EQ(FatalOf([] { NewFont("MS Shell Dlg 2", 8, 16); }), "Invalid font style");
  auto all = NewFont("Tahoma", 10, 15);
  EXPECT_TRUE(all->Bold() && all->Italic() && all->Underline() && all->StrikeOut());
  ASSERT_NE(GetObjectW(all->GetHFONT(), sizeof lf, &lf), 0);
  // Bold maps to weight 700.
  EXPECT_EQ(lf.lfWeight, 700);
  EXPECT_TRUE(lf.lfItalic && lf.lfUnderline && lf.lfStrikeOut);
  all->Dispose();
  // A second Dispose is harmless, and the handle then reads as null.
  all->Dispose();
  EXPECT_EQ(all->GetHFONT(), nullptr);

  // A 31-character name fits the 32-unit face-name field with its terminating null.
  std::string name31(31, 'F');
  LOGFONTW rec = FontRecord(name31, 8, 0, 96);
  EXPECT_EQ(w32::UTF16PtrToString(reinterpret_cast<const char16_t*>(rec.lfFaceName)), name31);
  rec = FontRecord(std::string(40, 'G'), 8, 0, 96);  // 32 units fill the field, no zero
  EXPECT_EQ(rec.lfFaceName[31], L'G');
}

TEST(Gdi, IconsAndImageLists) {
  // A missing resource yields an error and an icon whose handle is null, rather than a fatal stop.
  auto [icon, err] = NewIconFromResource(gAppInstance, 4711);
  EXPECT_EQ(err.message(), "Cannot load icon from resource with id 4711");
  EXPECT_EQ(icon->Handle(), nullptr);
  auto list = NewImageList(16, 16);
  Icon app(LoadIconW(nullptr, reinterpret_cast<LPCWSTR>(IDI_APPLICATION)));
  // AddIcon returns the new image's index, counting up from 0.
  EXPECT_EQ(list->AddIcon(app), 0);
  EXPECT_EQ(list->AddIcon(app), 1);
  EXPECT_EQ(list->ImageCount(), 2);
  EXPECT_TRUE(list->Remove(0));
  EXPECT_EQ(list->ImageCount(), 1);
  EXPECT_TRUE(list->RemoveAll());
  EXPECT_EQ(list->ImageCount(), 0);
  // Unlike NewIconFromResource, AddResIcon treats a missing resource as fatal.
  EXPECT_EQ(FatalOf([&] { list->AddResIcon(4711); }), "missing icon with icon ID: 4711");
  EXPECT_TRUE(list->Destroy());
}

TEST(Gdi, DrawingKeepsTheContextAsItWas) {
  HDC screen = GetDC(nullptr);
  // A memory context backed by a 40 x 40 bitmap, so the drawn pixels can be read back.
  HDC mem = CreateCompatibleDC(screen);
  HBITMAP bmp = CreateCompatibleBitmap(screen, 40, 40);
  ReleaseDC(nullptr, screen);
  HGDIOBJ old_bmp = SelectObject(mem, bmp);
  // With the third argument true, Dispose leaves the context alone; the test deletes it at the
  // end.
  Canvas canvas(nullptr, mem, true);

  auto red = NewSolidColorBrush(RGB(255, 0, 0));
  canvas.FillRect(NewRect(0, 0, 40, 40), *red);
  EXPECT_EQ(GetPixel(mem, 5, 5), RGB(255, 0, 0).Value());
  auto blue = NewSolidColorBrush(RGB(0, 0, 255));
  auto pen = NewPen(PS_GEOMETRIC, 1, blue);
  // A one-pixel outline from 10 to 30: (10, 20) lies on the left edge and turns blue, while (20,
  // 20) inside stays red.
  canvas.DrawRect(NewRect(10, 10, 30, 30), *pen);
  EXPECT_EQ(GetPixel(mem, 10, 20), RGB(0, 0, 255).Value());
  EXPECT_EQ(GetPixel(mem, 20, 20), RGB(255, 0, 0).Value());  // inside untouched
  // DrawFillRect also fills the interior with the brush, so the centre turns blue.
  canvas.DrawFillRect(NewRect(10, 10, 30, 30), *pen, *blue);
  EXPECT_EQ(GetPixel(mem, 20, 20), RGB(0, 0, 255).Value());
  canvas.DrawLine(0, 39, 39, 39, *ImageBoxMarkPen);

  // The selected font and pen are recorded before DrawText, to check that it puts them back.
  HGDIOBJ font_before = GetCurrentObject(mem, OBJ_FONT);
  HGDIOBJ pen_before = GetCurrentObject(mem, OBJ_PEN);
  // Opaque mode and colour (1, 2, 3) differ from the green text drawn below, so any leftover
  // change would show.
  SetBkMode(mem, OPAQUE);
  SetTextColor(mem, RGB(1, 2, 3).Value());
  canvas.DrawText("K\xC3\xB6ln \xE2\x82\xAC", NewRect(0, 0, 40, 40), DT_LEFT, *DefaultFont, RGB(0, 255, 0));
  EXPECT_EQ(GetCurrentObject(mem, OBJ_FONT), font_before);
  EXPECT_EQ(GetCurrentObject(mem, OBJ_PEN), pen_before);
  EXPECT_EQ(GetBkMode(mem), OPAQUE);
  EXPECT_EQ(GetTextColor(mem), RGB(1, 2, 3).Value());
  canvas.Dispose();  // doNotDispose: the context stays

  // The original bitmap is selected back first, because GDI cannot delete a bitmap that is still
  // selected into a context.
  SelectObject(mem, old_bmp);
  DeleteObject(bmp);
  DeleteDC(mem);
  pen->Dispose();
  pen->Dispose();
  EXPECT_EQ(pen->GetHPEN(), nullptr);
  // Creating a pen from a null brush is fatal.
  EXPECT_EQ(FatalOf([] { NewPen(PS_GEOMETRIC, 1, nullptr); }), "Brush cannot be nil");
  // The system colour brush reports BS_NULL as its style in the LOGBRUSH.
  EXPECT_EQ(NewSystemColorBrush(COLOR_BTNFACE)->GetLOGBRUSH().lbStyle, static_cast<UINT>(BS_NULL));
}

// Forms and dialogs.

TEST(Forms, CenterAndIcons) {
  auto form = NewForm(nullptr);
  auto dlg = NewDialog(form);
  // A new dialog is 200 x 100 and titled "Form".
  EXPECT_EQ(dlg->Size(), (std::pair<int64_t, int64_t>{200, 100}));
  EXPECT_EQ(dlg->Text(), "Form");
  dlg->Center();
  int sw = GetSystemMetrics(SM_CXFULLSCREEN), sh = GetSystemMetrics(SM_CYFULLSCREEN);
  // Center places the window's middle at the middle of the full-screen area. For example, with
  // 1024 x 768 it moves to (412, 334).
  EXPECT_EQ(dlg->Pos(), (std::pair<int64_t, int64_t>{sw / 2 - 100, sh / 2 - 50}));
  Icon app(LoadIconW(nullptr, reinterpret_cast<LPCWSTR>(IDI_APPLICATION)));
  // Icon type 2 is rejected; type 1 sets the big icon.
  EXPECT_EQ(FatalOf([&] { form->SetIcon(2, app); }), "IconType is invalid");
  form->SetIcon(1, app);
  EXPECT_EQ(reinterpret_cast<HICON>(SendMessageW(form->Handle(), WM_GETICON, ICON_BIG, 0)), app.Handle());
  form->EnableMaxButton(false);
  EXPECT_EQ(GetWindowLongW(form->Handle(), GWL_STYLE) & WS_MAXIMIZEBOX, 0);
  // A form is not visible until it is shown.
  EXPECT_FALSE(form->Visible());
  dlg->Close();
  form->Close();
}

TEST(Forms, ShortcutsOnFirstPressAndMenuCommands) {
  auto form = NewForm(nullptr);
  // Menus() returns shared hooks. They are saved here and restored below so that other tests see
  // the originals.
  MenuHooks saved = Menus();
  std::vector<int> keys, commands;
  Menus().FireShortcut = [&](uint16_t key, Event* e) {
    EXPECT_EQ(e->Sender, form.get());
    keys.push_back(key);
  };
  Menus().FireCommand = [&](uint16_t id, Event*, bool) { commands.push_back(id); };
  // Bit 30 of lParam is clear for a first press. In the next message it is set, marking
  // auto-repeat, which is ignored.
  SendMessageW(form->Handle(), WM_KEYDOWN, 'N', 0x00310001);  // first press
  SendMessageW(form->Handle(), WM_KEYDOWN, 'N', 0x40310001);  // auto-repeat
  // lParam 0 also counts as a first press.
  SendMessageW(form->Handle(), WM_KEYDOWN, VK_F5, 0);         // forwarded by a list
  // A high word of 0 marks a menu command, so id 42 reaches FireCommand. The high word 1 below is
  // not passed on.
  SendMessageW(form->Handle(), WM_COMMAND, MAKEWPARAM(42, 0), 0);
  SendMessageW(form->Handle(), WM_COMMAND, MAKEWPARAM(43, 1), 0);  // an accelerator, not a menu
  Menus() = saved;
  EXPECT_EQ(keys, (std::vector<int>{'N', VK_F5}));
  EXPECT_EQ(commands, (std::vector<int>{42}));
  form->Close();
}

TEST(Forms, ModalDialogDisablesItsParent) {
  auto form = NewForm(nullptr);
  auto dlg = NewDialog(form);
  int loads = 0;
  // OnLoad runs once during Show, when the parent is already disabled.
  dlg->OnLoad().Bind([&](Event*) {
    loads++;
    EXPECT_FALSE(form->Enabled());
  });
  dlg->Show();
  EXPECT_EQ(loads, 1);
  EXPECT_TRUE(dlg->Visible());
  dlg->Close();
  EXPECT_TRUE(form->Enabled());

  auto free = NewDialog(form);
  // A modeless dialog leaves its parent enabled while it is open and after it closes.
  free->SetModal(false);
  free->Show();
  EXPECT_TRUE(form->Enabled());
  free->Close();
  EXPECT_TRUE(form->Enabled());

  auto owned = NewDialog(form);
  owned->Show();
  EXPECT_FALSE(form->Enabled());
  DestroyWindow(owned->Handle());  // destroyed by other means
  // The parent is enabled again even though the dialog was destroyed without Close.
  EXPECT_TRUE(form->Enabled());
  form->Close();
}

struct DialogKeys : ::testing::Test {
  void SetUp() override {
    form = NewForm(nullptr);
    dlg = NewDialog(form);
    dlg->SetSize(320, 240);
    edit = NewEdit(dlg);
    edit->SetPos(10, 10);
    multi = NewMultiEdit(dlg);
    multi->SetPos(10, 40);
    multi->SetSize(200, 80);
    ok = NewPushButton(dlg);
    ok->SetText("OK");
    ok->SetPos(10, 130);
    cancel = NewPushButton(dlg);
    cancel->SetText("Cancel");
    cancel->SetPos(120, 130);
    // SetButtons makes ok and cancel the buttons that Enter and Escape trigger, as the DialogKeys
    // tests show.
    dlg->SetButtons(ok, cancel);
    ok->OnClick().Bind([&](Event*) { seen.push_back("ok click"); });
    cancel->OnClick().Bind([&](Event*) { seen.push_back("cancel click"); });
    dlg->OnOk().Bind([&](Event*) { seen.push_back("onOk"); });
    dlg->OnCancel().Bind([&](Event*) { seen.push_back("onCancel"); });
    // Show and then Activate, so that posted keystrokes land in the dialog's focused control.
    dlg->Show();
    guitest::Activate(dlg->Handle());
  }
  void TearDown() override {
    // Closes the dialog only if its window still exists.
    if (IsWindow(dlg->Handle())) dlg->Close();
    form->Close();
  }
  // The keys are posted, not sent, so they pass through the queue that Settle pumps, as real
  // keystrokes do.
  void Key(HWND target, UINT vk) {
    target_focus(target);
    PostMessageW(target, WM_KEYDOWN, vk, 1);
    // 0xC0000001 is the key-up form: repeat count 1, with bits 30 and 31 set.
    PostMessageW(target, WM_KEYUP, vk, 0xC0000001);
    Settle();
  }
  void target_focus(HWND h) {
    ::SetFocus(h);
    Settle();
  }
  std::shared_ptr<Form> form;
  std::shared_ptr<Dialog> dlg;
  std::shared_ptr<Edit> edit;
  std::shared_ptr<MultiEdit> multi;
  std::shared_ptr<PushButton> ok, cancel;
  std::vector<std::string> seen;
};

TEST_F(DialogKeys, CloseBoxAndEscapeRunTheCancelSequence) {
  // The close box runs the cancel button's click and then OnCancel. The dialog stays open, since
  // nothing here closes it.
  SendMessageW(dlg->Handle(), WM_CLOSE, 0, 0);
  EXPECT_EQ(seen, (std::vector<std::string>{"cancel click", "onCancel"}));
  EXPECT_TRUE(IsWindow(dlg->Handle()));
  seen.clear();
  Key(edit->Handle(), VK_ESCAPE);
  EXPECT_EQ(seen, (std::vector<std::string>{"cancel click", "onCancel"}));
}

TEST_F(DialogKeys, EnterInEditRunsOkOnFocusedButtonOnlyTheClick) {
  // Enter in a single-line edit clicks OK and then fires OnOk.
  Key(edit->Handle(), VK_RETURN);
  EXPECT_EQ(seen, (std::vector<std::string>{"ok click", "onOk"}));
  seen.clear();
  // When the OK button itself has focus, Enter gives only its click and no OnOk, the same as
  // BM_CLICK.
  Key(ok->Handle(), VK_RETURN);
  EXPECT_EQ(seen, (std::vector<std::string>{"ok click"}));
  seen.clear();
  SendMessageW(ok->Handle(), BM_CLICK, 0, 0);
  EXPECT_EQ(seen, (std::vector<std::string>{"ok click"}));
  seen.clear();
  multi->SetText("x");
  // A multi-line edit keeps Enter for itself, so neither button reacts.
  Key(multi->Handle(), VK_RETURN);
  EXPECT_EQ(seen, (std::vector<std::string>{}));
}

TEST_F(DialogKeys, TabMovesFocusInDialogs) {
  target_focus(edit->Handle());
  // Tab from the edit moves focus to the multi-line edit, the next control created.
  PostMessageW(edit->Handle(), WM_KEYDOWN, VK_TAB, 1);
  Settle();
  EXPECT_EQ(GetFocus(), multi->Handle());
}

TEST(Forms, MessageBoxesAnsweredFromAnotherThread) {
  auto form = NewForm(nullptr);
  // Answer starts a helper thread that waits for a dialog-class window with this title and presses
  // the given button. MsgBoxOkCancel blocks in the system's modal loop until then.
  auto t1 = Answer(L"#32770", L"Ask one", IDOK);
  EXPECT_TRUE(MsgBoxOkCancel(form.get(), "Ask one", "Go on?"));
  t1.join();
  auto t2 = Answer(L"#32770", L"Ask two", IDCANCEL);
  // A message box may have no owner; Cancel makes the result false.
  EXPECT_FALSE(MsgBoxOkCancel(nullptr, "Ask two", "Go on?"));
  t2.join();
  auto t3 = Answer(L"#32770", L"Information", IDOK);
  // Printf formats its arguments printf-style and shows them in a box titled "Information".
  Printf(form.get(), "%d jobs in %s", 3, "C:\\jobs");
  t3.join();
  form->Close();
}

TEST(Forms, OpenFilePickerKeepsTheWorkingFolder) {
  auto form = NewForm(nullptr);
  wchar_t before[MAX_PATH];
  GetCurrentDirectoryW(MAX_PATH, before);
  auto t1 = Answer(L"#32770", L"Pick a map", IDCANCEL);
  // The filter lists name and pattern pairs separated by '|'. Cancelling yields an empty path and
  // false.
  auto [none, accepted] = ShowOpenFileDlg(form.get(), "Pick a map", "Maps (*.map)|*.map|All|*.*", 0, "");
  t1.join();
  EXPECT_FALSE(accepted);
  EXPECT_EQ(none, "");

  // A file in another folder, chosen by typing its full name.
  wchar_t tmp[MAX_PATH];
  GetTempPathW(MAX_PATH, tmp);
  std::wstring dir = std::wstring(tmp) + L"fenra-pick";
  CreateDirectoryW(dir.c_str(), nullptr);
  std::wstring file = dir + L"\\in.map";
  // An empty file that the helper thread selects by typing its full path.
  HANDLE f = CreateFileW(file.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
  CloseHandle(f);
  // The callback fills the file-name box before the helper presses OK.
  auto t2 = Answer(L"#32770", L"Pick again", IDOK, [&](HWND dlg) {
    // The file-name box: an edit (edt1) or a combo box (cmb13).
    if (!SetDlgItemTextW(dlg, 0x480, file.c_str())) SetDlgItemTextW(dlg, 0x47C, file.c_str());
  });
  // The picker starts in the temp folder. The working directory checked below must still match the
  // one recorded before the first picker.
  auto [path, ok] = ShowOpenFileDlg(form.get(), "Pick again", "", 0, base::Utf8(std::u16string(
                                                                            reinterpret_cast<const char16_t*>(tmp))));
  t2.join();
  EXPECT_TRUE(ok);
  // The returned path is the full name in UTF-8.
  EXPECT_EQ(path, base::Utf8(std::u16string(reinterpret_cast<const char16_t*>(file.c_str()))));
  wchar_t after[MAX_PATH];
  GetCurrentDirectoryW(MAX_PATH, after);
  EXPECT_EQ(std::wstring(after), std::wstring(before));
  DeleteFileW(file.c_str());
  RemoveDirectoryW(dir.c_str());
  form->Close();
}

TEST(Forms, FolderPickerCancelled) {
  auto form = NewForm(nullptr);
  HWND owner = form->Handle();
  // With no title to match, the predicate picks the dialog owned by this form.
  auto t = Answer(L"#32770", nullptr, IDCANCEL, nullptr, [owner](HWND h) { return GetWindow(h, GW_OWNER) == owner; });
  auto [folder, accepted] = ShowBrowseFolderDlg(form.get(), "Pick a folder");
  t.join();
  EXPECT_FALSE(accepted);
  EXPECT_EQ(folder, "");
  form->Close();
}

// Last: the loop ends the process's GDI+.
TEST(ZLoop, ExitEndsTheLoopWithZero) {
  // Pending messages are drained first. Exit is called before RunMainLoop, so the loop ends at
  // once with 0.
  Settle();
  Exit();
  EXPECT_EQ(RunMainLoop(), 0);
}

}  // namespace
}  // namespace fenra

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  // Fatal errors become FatalError exceptions, which FatalOf catches to return the message.
  fenra::w32::SetFatalHandler([](const std::string& m) { throw fenra::guitest::FatalError(m); });
  // The toolkit is started before any test creates a window.
  fenra::Start();
  return RUN_ALL_TESTS();
}
