// Menu, shortcut, context-menu and toolbar tests on a shown form, with real
// mouse and keyboard input.
#include "lib/fenra/menu.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "lib/fenra/form.hpp"
#include "lib/fenra/gui_testing.hpp"
#include "lib/fenra/listview.hpp"
#include "lib/fenra/toolbar.hpp"

namespace fenra {
namespace {

using guitest::ClickAt;
using guitest::FatalOf;
using guitest::Keys;
using guitest::WaitFor;

std::string MenuText(HMENU m, int pos) {
  wchar_t buf[128] = {};
  GetMenuStringW(m, static_cast<UINT>(pos), buf, 128, MF_BYPOSITION);
  return w32::UTF16PtrToString(reinterpret_cast<const char16_t*>(buf));
}

// Waits on a helper thread for a shown pop-up menu and then does `act`:
// the menu's loop takes the input that `act` sends in its order.
std::thread WhenMenuShows(std::function<void(HWND popup)> act) {
  return std::thread([act] {
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(guitest::kDeadlineMs);
    while (std::chrono::steady_clock::now() < end) {
      HWND h = FindWindowW(L"#32768", nullptr);
      if (h != nullptr && IsWindowVisible(h)) {
        act(h);
        return;
      }
      Sleep(10);
    }
  });
}

struct MenuBar : guitest::SharedFormTest {
  void SetUp() override {
    ShowForm(40, 40, 600, 400);
    menu = form->NewMenu();
    job = menu->AddSubMenu("Job");
    newJob = job->AddItem("New", Shortcut{ModControl, 'N'});
    job->AddSeparator();
    run = job->AddItem("Run", Shortcut{ModControl, VK_F5});
    runAll = job->AddItem("Run All", Shortcut{0, VK_F5});
    help = menu->AddSubMenu("Help");
    about = help->AddItem("About", NoShortcut);
    menu->Show();
    for (auto* item : {&newJob, &run, &runAll, &about}) {
      auto name = (*item)->Text();
      (*item)->OnClick().Bind([this, name](Event* e) {
        senders.push_back(e->Sender);
        fired.push_back(name);
      });
    }
    guitest::Settle();
  }

  std::shared_ptr<Menu> menu;
  std::shared_ptr<MenuItem> job, newJob, run, runAll, help, about;
  std::vector<std::string> fired;
  std::vector<Controller*> senders;
};

TEST_F(MenuBar, ItemsShowTheirShortcutsAndTakeIdentifiersInTurn) {
  HMENU sub = job->SubMenuHandle();
  EXPECT_EQ(MenuText(menu->Handle(), 0), "Job");
  EXPECT_EQ(MenuText(sub, 0), "New\tCtrl+N");
  EXPECT_EQ(GetMenuState(sub, 1, MF_BYPOSITION) & MF_SEPARATOR, static_cast<UINT>(MF_SEPARATOR));
  EXPECT_EQ(MenuText(sub, 2), "Run\tCtrl+F5");
  EXPECT_EQ(MenuText(sub, 3), "Run All\tF5");
  EXPECT_EQ(MenuText(help->SubMenuHandle(), 0), "About");
  // Submenu entries and separators take identifiers too.
  EXPECT_EQ(newJob->ID(), job->ID() + 1);
  EXPECT_EQ(run->ID(), newJob->ID() + 2);
  EXPECT_EQ(GetMenuItemID(sub, 2), run->ID());
  EXPECT_EQ(findMenuItemByID(run->ID()), run);
  EXPECT_EQ(indexInObserver(*runAll), 3);
  EXPECT_EQ(menuItems[sub].size(), 4u);

  run->SetText("Run now");
  EXPECT_EQ(MenuText(sub, 2), "Run now\tCtrl+F5");
  run->SetCheckable(true);
  run->SetChecked(true);
  EXPECT_NE(GetMenuState(sub, 2, MF_BYPOSITION) & MF_CHECKED, 0u);
  run->SetEnabled(false);
  EXPECT_NE(GetMenuState(sub, 2, MF_BYPOSITION) & MF_GRAYED, 0u);
  EXPECT_FALSE(run->Enabled());
}

TEST_F(MenuBar, CommandsByMouse) {
  RECT bar{};
  ASSERT_TRUE(GetMenuItemRect(form->Handle(), menu->Handle(), 0, &bar));
  auto helper = WhenMenuShows([&](HWND) {
    RECT r{};
    // "Run" is the third entry of the opened Job menu.
    if (!GetMenuItemRect(nullptr, job->SubMenuHandle(), 2, &r)) return;
    SetCursorPos((r.left + r.right) / 2, (r.top + r.bottom) / 2);
    guitest::SendMouse(MOUSEEVENTF_LEFTDOWN);
    guitest::SendMouse(MOUSEEVENTF_LEFTUP);
  });
  ClickAt((bar.left + bar.right) / 2, (bar.top + bar.bottom) / 2);
  EXPECT_TRUE(WaitFor("the chosen item's command", [&] { return !fired.empty(); }));
  helper.join();
  guitest::Settle();
  EXPECT_EQ(fired, (std::vector<std::string>{"Run"}));
  ASSERT_EQ(senders.size(), 1u);
  EXPECT_EQ(senders[0], form.get());
}

TEST_F(MenuBar, ShortcutsFireEnabledItems) {
  form->SetFocus();
  guitest::Settle();
  Keys({VK_CONTROL, 'N'});
  Keys({VK_CONTROL, VK_F5});
  Keys({VK_F5});
  Keys({VK_SHIFT, VK_F5});  // no item has Shift+F5
  EXPECT_EQ(fired, (std::vector<std::string>{"New", "Run", "Run All"}));
  EXPECT_EQ(senders[0], form.get());

  fired.clear();
  run->SetEnabled(false);
  Keys({VK_CONTROL, VK_F5});
  EXPECT_TRUE(fired.empty());
  run->SetEnabled(true);

  // The item built or updated last owns a shortcut.
  auto again = job->AddItem("Run again", Shortcut{ModControl, VK_F5});
  again->OnClick().Bind([&](Event*) { fired.push_back("Run again"); });
  Keys({VK_CONTROL, VK_F5});
  run->SetText("Run");
  Keys({VK_CONTROL, VK_F5});
  EXPECT_EQ(fired, (std::vector<std::string>{"Run again", "Run"}));
}

TEST_F(MenuBar, ListForwardsItsKeysToTheFormShortcuts) {
  auto list = NewListView(form);
  list->SetSize(300, 200);
  std::vector<std::string> order;
  list->OnKeyDown().Bind([&](Event* e) { order.push_back("key " + std::to_string(std::any_cast<uint16_t>(e->Data))); });
  runAll->OnClick().Bind([&](Event* e) {
    EXPECT_EQ(e->Sender, form.get());
    order.push_back("Run All");
  });
  list->SetFocus();
  guitest::Settle();
  Keys({VK_F5});
  EXPECT_EQ(order, (std::vector<std::string>{"key 116", "Run All"}));
}

TEST_F(MenuBar, ContextMenuBelongsToTheControlItWasAskedFor) {
  auto list = NewListView(form);
  list->SetPos(10, 10);
  list->SetSize(300, 200);
  list->AddColumn("Job", 100);
  list->SetContextMenu(runAll);  // shows the menu that holds the item
  guitest::Settle();
  // The menu's owner gets the menu-loop messages.
  static std::atomic<int> owner_saw{0};
  static WNDPROC list_proc = nullptr;
  owner_saw = 0;
  list_proc = reinterpret_cast<WNDPROC>(SetWindowLongPtrW(
      list->Handle(), GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(+[](HWND h, UINT m, WPARAM w, LPARAM l) -> LRESULT {
        if (m == WM_INITMENUPOPUP || m == WM_ENTERMENULOOP) owner_saw++;
        return CallWindowProcW(list_proc, h, m, w, l);
      })));
  auto helper = WhenMenuShows([&](HWND) {
    // Down past "New", the separator and "Run" to "Run All", and choose it.
    INPUT in[2]{};
    in[0].type = in[1].type = INPUT_KEYBOARD;
    for (int i = 0; i < 3; i++) {
      in[0].ki = KEYBDINPUT{VK_DOWN, 0, 0, 0, 0};
      in[1].ki = KEYBDINPUT{VK_DOWN, 0, KEYEVENTF_KEYUP, 0, 0};
      SendInput(2, in, sizeof(INPUT));
    }
    in[0].ki = KEYBDINPUT{VK_RETURN, 0, 0, 0, 0};
    in[1].ki = KEYBDINPUT{VK_RETURN, 0, KEYEVENTF_KEYUP, 0, 0};
    SendInput(2, in, sizeof(INPUT));
  });
  MouseEventData where;
  runAll->OnClick().Bind([&](Event* e) {
    senders.push_back(e->Sender);
    where = std::any_cast<MouseEventData>(e->Data);
  });
  POINT p = guitest::ScreenOf(list->Handle(), 60, 100);
  ClickAt(p.x, p.y, true);
  EXPECT_TRUE(WaitFor("the context menu's command", [&] { return !senders.empty(); }));
  helper.join();
  SetWindowLongPtrW(list->Handle(), GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(list_proc));
  ASSERT_EQ(senders.size(), 1u);
  EXPECT_EQ(senders[0], list.get());
  EXPECT_EQ(where.X, p.x);
  EXPECT_EQ(where.Y, p.y);
  EXPECT_EQ(where.Button, reinterpret_cast<uint64_t>(list->Handle()));
  EXPECT_GT(owner_saw.load(), 0);

  // A menu closed without a choice fires nothing.
  senders.clear();
  auto closer = WhenMenuShows([](HWND) {
    INPUT in[2]{};
    in[0].type = in[1].type = INPUT_KEYBOARD;
    in[0].ki = KEYBDINPUT{VK_ESCAPE, 0, 0, 0, 0};
    in[1].ki = KEYBDINPUT{VK_ESCAPE, 0, KEYEVENTF_KEYUP, 0, 0};
    SendInput(2, in, sizeof(INPUT));
  });
  EXPECT_EQ(SendMessageW(form->Handle(), WM_CONTEXTMENU, reinterpret_cast<WPARAM>(list->Handle()),
                         MAKELPARAM(p.x, p.y)),
            0);
  closer.join();
  guitest::Settle();
  EXPECT_TRUE(senders.empty());
}

TEST_F(MenuBar, DisposeTwice) {
  auto other = NewForm(nullptr);
  auto m = other->NewMenu();
  EXPECT_FALSE(m->IsDisposed());
  SetMenu(other->Handle(), nullptr);
  m->Dispose();
  m->Dispose();
  EXPECT_TRUE(m->IsDisposed());
  other->Close();
}

// Toolbar.

struct Toolbars : guitest::SharedFormTest {
  void SetUp() override {
    ShowForm(40, 40, 600, 300);
    bar = NewToolbar(form);
    auto icons = NewImageList(16, 16);
    Icon app(LoadIconW(nullptr, reinterpret_cast<LPCWSTR>(IDI_APPLICATION)));
    Icon info(LoadIconW(nullptr, reinterpret_cast<LPCWSTR>(IDI_INFORMATION)));
    icons->AddIcon(app);
    icons->AddIcon(info);
    bar->SetImageList(icons);
    newJob = bar->AddButton("New Job", 0);
    clearLog = bar->AddButton("Clear Log", 1);
    bar->AddSeparator();
    run = bar->AddButton("Run", 1);
    iconOnly = bar->AddButton("", 0);
    for (auto* b : {&newJob, &clearLog, &run, &iconOnly}) {
      std::string name = (*b)->Text();
      (*b)->OnClick().Bind([this, name](Event* e) {
        EXPECT_EQ(e->Sender, bar.get());
        clicks.push_back(name);
      });
    }
    EXPECT_FALSE(bar->Visible());
    bar->Show();
    guitest::Settle();
  }
  void ClickButton(int index) {
    RECT r{};
    ASSERT_TRUE(SendMessageW(bar->Handle(), TB_GETITEMRECT, static_cast<WPARAM>(index), reinterpret_cast<LPARAM>(&r)));
    POINT p = guitest::ScreenOf(bar->Handle(), (r.left + r.right) / 2, (r.top + r.bottom) / 2);
    ClickAt(p.x, p.y);
  }
  TBBUTTON Button(int index) {
    TBBUTTON b{};
    SendMessageW(bar->Handle(), TB_GETBUTTON, static_cast<WPARAM>(index), reinterpret_cast<LPARAM>(&b));
    return b;
  }

  std::shared_ptr<Toolbar> bar;
  std::shared_ptr<ToolButton> newJob, clearLog, run, iconOnly;
  std::vector<std::string> clicks;
};

TEST_F(Toolbars, ButtonsAreNumberedInOrderAndClicked) {
  EXPECT_EQ(SendMessageW(bar->Handle(), TB_BUTTONCOUNT, 0, 0), 5);
  for (int i = 0; i < 5; i++) EXPECT_EQ(Button(i).idCommand, i);
  EXPECT_EQ(Button(2).fsStyle & BTNS_SEP, BTNS_SEP);
  EXPECT_EQ(Button(4).fsStyle & BTNS_SHOWTEXT, 0);  // image only
  EXPECT_EQ(Button(3).fsStyle & BTNS_SHOWTEXT, BTNS_SHOWTEXT);
  EXPECT_EQ(bar->Pos(), (std::pair<int64_t, int64_t>{0, 0}));
  ClickButton(3);
  ClickButton(0);
  ClickButton(4);
  EXPECT_EQ(clicks, (std::vector<std::string>{"Run", "New Job", ""}));
  // A command for an index past the last button fires nothing.
  SendMessageW(form->Handle(), WM_COMMAND, MAKEWPARAM(9, 0), reinterpret_cast<LPARAM>(bar->Handle()));
  EXPECT_EQ(clicks.size(), 3u);
}

TEST_F(Toolbars, DisabledButtonsSendNothing) {
  run->SetEnabled(false);
  EXPECT_EQ(SendMessageW(bar->Handle(), TB_GETSTATE, 3, 0) & TBSTATE_ENABLED, 0);
  ClickButton(3);
  EXPECT_TRUE(clicks.empty());
  run->SetEnabled(true);
  EXPECT_NE(SendMessageW(bar->Handle(), TB_GETSTATE, 3, 0) & TBSTATE_ENABLED, 0);
  ClickButton(3);
  EXPECT_EQ(clicks, (std::vector<std::string>{"Run"}));

  clearLog->SetCheckable(true);
  clearLog->SetChecked(true);
  EXPECT_TRUE(SendMessageW(bar->Handle(), TB_ISBUTTONCHECKED, 1, 0));
  clearLog->SetText("Clear");
  clearLog->SetImage(0);
  EXPECT_EQ(Button(1).iBitmap, 0);
  EXPECT_TRUE(clearLog->Checked());
}

}  // namespace
}  // namespace fenra
