// Shows a form with each basic control so that a screenshot can be taken:
//   fenra_shot READY DONE
// writes the file READY (what the picture must show, see shot.hpp) once the
// form is on the screen and drawn, and ends when the file DONE appears,
// removing READY as it goes. Under Wine it runs itself again inside a
// virtual desktop of its own, which gives the form its frame.
#include "lib/fenra/w32/w32.hpp"

#include <string>

#include "lib/fenra/app.hpp"
#include "lib/fenra/controls.hpp"
#include "lib/fenra/form.hpp"
#include "lib/fenra/shot.hpp"

int main() {
  int argc = 0;
  wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &argc);
  if (argc < 3) return 2;
  if (!fenra::shot::InDesktop()) return fenra::shot::RunInDesktop(L"640x480");

  fenra::Start();
  auto form = fenra::NewForm(nullptr);
  form->SetText("Basic controls");
  form->SetPos(40, 30);
  form->SetSize(480, 380);

  auto label = fenra::NewLabel(form);
  label->SetText("Job name:");
  label->SetPos(16, 18);
  auto edit = fenra::NewEdit(form);
  edit->SetText("Nightly 850 import");
  edit->SetPos(120, 16);
  auto pw_label = fenra::NewLabel(form);
  pw_label->SetText("Password:");
  pw_label->SetPos(16, 50);
  auto pw = fenra::NewEdit(form);
  pw->SetText("secret");
  pw->SetPassword(true);
  pw->SetPos(120, 48);
  auto combo = fenra::NewComboBox(form);
  combo->SetPos(120, 80);
  combo->SetSize(200, 200);
  combo->InsertItem(-1, "Every hour");
  combo->InsertItem(-1, "Every day at 02:00");
  combo->SetSelectedItem(1);
  auto check = fenra::NewCheckBox(form);
  check->SetText("Stop on error");
  check->SetPos(120, 112);
  check->SetSize(160, 22);
  check->SetChecked(true);
  auto multi = fenra::NewMultiEdit(form);
  multi->SetPos(16, 144);
  multi->SetSize(430, 140);
  multi->AddLine("Started job Nightly 850 import");
  multi->AddLine("Copied in/850_0001.edi to archive/");
  multi->AddLine("K\xC3\xB6ln \xE2\x82\xAC 12,50");
  auto ok = fenra::NewPushButton(form);
  ok->SetText("OK");
  ok->SetPos(236, 300);
  ok->SetDefault();
  auto cancel = fenra::NewPushButton(form);
  cancel->SetText("Cancel");
  cancel->SetPos(346, 300);
  form->Show();
  edit->SetFocus();
  return fenra::shot::HoldForPicture(argv[1], argv[2], [&] { return form->Handle(); });
}
