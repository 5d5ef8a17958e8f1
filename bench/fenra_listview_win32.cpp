// Refilling a visible list view: the log list of the desktop manager is
// emptied and filled with 500 rows of three columns after every task of the
// selected job. Measures the refill with redrawing suspended around it
// (BeginUpdate/EndUpdate, as the manager does), and without, in one run,
// each time up to the repaint that shows the new rows. A refill without the
// pair takes seconds, so it runs only twice.
//
// Windows build only; run it under Wine with an X display:
//   lib/fenra/gui-test build/windows/lib/fenra/fenra_listview_bench.exe [ROUNDS]
#include "lib/fenra/w32/w32.hpp"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "lib/fenra/app.hpp"
#include "lib/fenra/form.hpp"
#include "lib/fenra/listview.hpp"

namespace {

struct LogRow : fenra::ListItem {
  std::vector<std::string> texts;
  explicit LogRow(std::vector<std::string> t) : texts(std::move(t)) {}
  int ImageIndex() override { return 0; }
  std::vector<std::string> Text() override { return texts; }
};

void Pump() {
  MSG m;
  while (PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE)) {
    TranslateMessage(&m);
    DispatchMessageW(&m);
  }
}

std::vector<fenra::RowPtr> Rows(int round) {
  std::vector<fenra::RowPtr> rows;
  for (int i = 0; i < 500; i++) {
    char ts[32];
    std::snprintf(ts, sizeof ts, "2024-05-%02d 02:%02d:%02d", 1 + round % 28, (i / 60) % 60, i % 60);
    rows.push_back(std::make_shared<LogRow>(
        std::vector<std::string>{ts, "Copied", "in\\po_" + std::to_string(round * 1000 + i) + ".x12"}));
  }
  return rows;
}

struct Times {
  double rows = 0;   // the rows are in the list
  double shown = 0;  // and painted
};

// One refill as the manager makes it.
Times Refill(fenra::ListView& list, const std::vector<fenra::RowPtr>& rows, bool suspend) {
  auto t0 = std::chrono::steady_clock::now();
  auto ms = [&] { return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count(); };
  if (suspend) list.BeginUpdate();
  list.DeleteAllItems();
  for (const auto& r : rows) list.AddItem(r);
  if (suspend) list.EndUpdate();
  Times t;
  t.rows = ms();
  UpdateWindow(list.Handle());
  Pump();
  t.shown = ms();
  return t;
}

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  int rounds = argc > 1 ? std::max(3, std::atoi(argv[1])) : 15;
  fenra::Start();
  auto form = fenra::NewForm(nullptr);
  form->SetPos(10, 10);
  form->SetSize(900, 600);
  auto list = fenra::NewListView(form);
  list->SetPos(0, 0);
  list->SetSize(880, 560);
  list->EnableFullRowSelect(true);
  list->EnableEditLabels(false);
  list->AddColumn("Timestamp", 120);
  list->AddColumn("Message", 130);
  list->AddColumn("", 340);
  form->Show();
  Pump();
  Sleep(300);
  Pump();

  std::vector<double> rows_in, with, without;
  Refill(*list, Rows(0), true);  // warm-up
  for (int i = 0; i < rounds; i++) {
    // The slow refills come between the others, so that both see the same
    // machine load.
    Times t = Refill(*list, Rows(i + 1), true);
    rows_in.push_back(t.rows);
    with.push_back(t.shown);
    if (i == rounds / 3 || i == 2 * rounds / 3) without.push_back(Refill(*list, Rows(i + 1), false).shown);
  }
  double a = Median(with), b = Median(without);
  std::printf("refill of a visible list view, 500 rows x 3 columns, %d rounds (median)\n", rounds);
  std::printf("  redrawing suspended: %8.2f ms shown (%.2f ms until the rows are in; target: under 50 ms)\n", a,
              Median(rows_in));
  std::printf("  redrawing on:        %8.2f ms shown (%.0fx the suspended refill, %zu rounds)\n", b, b / a,
              without.size());
  std::fflush(stdout);
  // The process ends with its windows; destroying a shown one only costs time.
  std::_Exit(0);
}
