// The job dialog: the job file name, the three switches and the mail
// settings of the error mail. The checks and the saving are the Manager's.
#include "prod/vnserver/vnrungui/app_win32.hpp"
#include "prod/vnserver/vnrungui/rows.hpp"

namespace vngui {

namespace {

// Keeps the concrete control type, so a caller gets back a check box or an edit with its own
// methods. Every control is 22 high. Text is set only when one is given, so `Field` can set an
// edit's text itself through `ListText`.
template <typename T>
std::shared_ptr<T> Place(std::shared_ptr<T> c, int x, int y, int w, const std::string& text = "") {
  c->SetPos(x, y);
  c->SetSize(w, 22);
  if (!text.empty()) c->SetText(text);
  return c;
}

// Labels sit in the left column at x 10 and 4 below their row's top, to line up with the 22-high
// field that `Field` puts at the same `y` in the column at x 110.
std::shared_ptr<fenra::Label> RowLabel(const std::shared_ptr<fenra::Dialog>& dlg, int y, const char* text) {
  return Place(fenra::NewLabel(dlg), 10, y + 4, 80, text);
}

// A text from a job file as an edit field can hold it.
std::shared_ptr<fenra::Edit> Field(const std::shared_ptr<fenra::Dialog>& dlg, int y, int w, const std::string& value) {
  auto e = Place(fenra::NewEdit(dlg), 110, y, w);
  e->SetText(ListText(value));
  return e;
}

}  // namespace

// Builds and shows the dialog, then returns at once. The checks and the saving happen later, in
// the OK handler, through `mgr_->JobDialogOk` with `target`.
void App::ShowJobDialog(const std::string& name, std::shared_ptr<serv::Job> job, bool edit) {
  JobDialogFor target{name, job, edit};
  // The OK handler captures `o` by copy, so it holds the options as they were when the dialog
  // opened. `JobDialogOk` writes into `job->Options`, and each later OK still compares the fields
  // against these opening values through `KeptText`.
  const serv::Options& o = job->Options;

  auto dlg = fenra::NewDialog(mw);
  dlg->SetText("Job");
  dlg->SetSize(630, 450);

  RowLabel(dlg, 10, "Job name:");
  auto name_edit = Field(dlg, 10, 410, name);
  auto verbose = Place(fenra::NewCheckBox(dlg), 110, 40, 140, "Verbose log output");
  verbose->SetChecked(o.Verbose);
  auto stop = Place(fenra::NewCheckBox(dlg), 110, 70, 140, "Stop on error");
  stop->SetChecked(o.StopOnError);
  auto email = Place(fenra::NewCheckBox(dlg), 110, 100, 140, "Email on error");
  email->SetChecked(o.EmailOnError);

  RowLabel(dlg, 140, "Server with port:");
  auto server = Field(dlg, 140, 310, o.Server);
  Place(fenra::NewLabel(dlg), 440, 144, 140, "e.g: mail.example.com:25");
  RowLabel(dlg, 170, "Your email:");
  auto addr = Field(dlg, 170, 310, o.Addr);
  RowLabel(dlg, 200, "Your password:");
  auto password = Field(dlg, 200, 310, o.Password);
  // The password starts masked; the "Show password" box below clears the mask while it is ticked.
  password->SetPassword(true);
  auto show_password = Place(fenra::NewCheckBox(dlg), 450, 200, 110, "Show password");
  RowLabel(dlg, 230, "Send to email:");
  auto to = Field(dlg, 230, 310, o.To);
  RowLabel(dlg, 260, "Subject:");
  auto subject = Field(dlg, 260, 410, o.Subject);
  RowLabel(dlg, 290, "Body:");
  auto body = Field(dlg, 290, 410, o.Body);
  auto message = Place(fenra::NewLabel(dlg), 110, 320, 410, "If enabled error emails are sent only once an hour.");

  auto ok = Place(fenra::NewPushButton(dlg), 10, 360, 100, "OK");
  auto cancel = Place(fenra::NewPushButton(dlg), 110, 360, 100, "Cancel");
  dlg->SetButtons(ok, cancel);

  // Each mail field follows the "Email on error" box. The lambda copies the shared pointers, so it
  // stays usable after this function returns. It is called once here so that the first state
  // matches `o.EmailOnError`.
  std::vector<std::shared_ptr<fenra::Edit>> mail = {server, addr, password, to, subject, body};
  auto enable_mail = [mail, email] {
    for (const auto& e : mail) e->SetEnabled(email->Checked());
  };
  enable_mail();
  email->OnClick().Bind([enable_mail](fenra::Event*) { enable_mail(); });
  // `Invalidate(true)` redraws the field, so the change of mask shows at once.
  show_password->OnClick().Bind([password, show_password](fenra::Event*) {
    password->SetPassword(!show_password->Checked());
    password->Invalidate(true);
  });

  // Closing lets the window go; the dialog object itself is not reused.
  std::weak_ptr<fenra::Dialog> weak = dlg;
  // Holds the dialog only weakly, so the handlers bound on the dialog's own buttons own no
  // reference to it. `jobDialog.reset()` drops the App's reference, which `jobDialog = dlg` set
  // below.
  auto close = [this, weak] {
    if (auto d = weak.lock()) d->Close();
    jobDialog.reset();
  };
  // A refusal either sets `r.label`, which replaces the hint text under the body field, or shows a
  // message box from the manager. Either way the dialog stays open and the user can correct the
  // fields. Only a successful save returns `r.close`.
  ok->OnClick().Bind([=, this](fenra::Event*) {
    JobFields f;
    f.name = name_edit->Text();
    f.verbose = verbose->Checked();
    f.stopOnError = stop->Checked();
    f.emailOnError = email->Checked();
    f.server = KeptText(o.Server, server->Text());
    f.addr = KeptText(o.Addr, addr->Text());
    f.password = KeptText(o.Password, password->Text());
    f.to = KeptText(o.To, to->Text());
    f.subject = KeptText(o.Subject, subject->Text());
    f.body = KeptText(o.Body, body->Text());
    JobDialogResult r = mgr_->JobDialogOk(target, f);
    if (!r.label.empty()) message->SetText(r.label);
    if (r.close) close();
  });
  cancel->OnClick().Bind([close](fenra::Event*) { close(); });

  // The App keeps the dialog alive while it is open; `close` above releases it.
  jobDialog = dlg;
  dlg->Center();
  dlg->Show();
  name_edit->SetFocus();
}

}  // namespace vngui
