/*
 * Builds the chooser and each task dialog as toolkit controls laid out from a TaskForm, then hands
 * what the operator entered to the TaskDialog presenter. Each TaskCtl becomes one control at its
 * coordinates, and the controls bound to a field are kept in OpenTaskWindow::fields under that
 * field's name. The button handlers read those controls into a TaskValues and pass it to the
 * model. Only one window sits in open_ at a time. close moves it to closed_, so the closing
 * handler's own objects outlive the click, and releases the window closed before it. Both Show
 * calls point the global behind TheTaskWindows at this object.
 */
#include "prod/vnserver/vnrungui/task_dialogs_win32.hpp"

#include "pkg/serv/task_odbc.hpp"
#include "prod/vnserver/vnrungui/app_win32.hpp"
#include "prod/vnserver/vnrungui/rows.hpp"

namespace vngui {

namespace {

// Set by each Show call; stays null until the first chooser or dialog is shown.
TaskWindowsWin32* g_windows = nullptr;

template <typename T>
std::shared_ptr<T> Place(std::shared_ptr<T> c, const TaskCtl& ctl) {
  c->SetPos(ctl.x, ctl.y);
  c->SetSize(ctl.w, ctl.h);
  if (!ctl.text.empty()) c->SetText(ctl.text);
  return c;
}

// A field missing from the values reads as empty text.
std::string TextOf(const TaskValues& v, const std::string& field) {
  auto it = v.text.find(field);
  return it == v.text.end() ? std::string() : it->second;
}

// A field missing from the values reads as false.
bool FlagOf(const TaskValues& v, const std::string& field) {
  auto it = v.flag.find(field);
  return it != v.flag.end() && it->second;
}

}  // namespace

TaskWindowsWin32* TheTaskWindows() { return g_windows; }

void TaskWindowsWin32::close() {
  // Called from a handler of the dialog's own buttons: the dialog's objects
  // (that handler among them) live on until the next dialog closes.
  auto older = std::move(closed_);
  // closed_ now holds the window being closed, and the one closed before it (older) is released
  // when this call returns. With nothing open, open_ is null and nothing is closed.
  closed_ = std::move(open_);
  if (closed_ && closed_->dlg) closed_->dlg->Close();
}

void TaskWindowsWin32::ShowChooser(const std::vector<std::string>& names, int selected,
                                   std::function<void(int)> chosen) {
  g_windows = this;
  auto w = std::make_shared<OpenTaskWindow>();
  auto dlg = fenra::NewDialog(app_.mw);
  w->dlg = dlg;
  dlg->SetText("Task");
  dlg->SetSize(590, 200);
  w->all.push_back(Place(fenra::NewLabel(dlg), TaskCtl{.x = 10, .y = 14, .w = 80, .text = "Task:"}));
  w->combo = Place(fenra::NewComboBox(dlg), TaskCtl{.x = 90, .y = 10, .w = 410});
  // Item i is names[i], so the selected row handed to chosen is an index into names.
  for (size_t i = 0; i < names.size(); i++) w->combo->InsertItem(static_cast<int>(i), names[i]);
  w->combo->SetSelectedItem(selected);
  w->ok = Place(fenra::NewPushButton(dlg), TaskCtl{.x = 10, .y = 120, .w = 100, .text = "OK"});
  w->cancel = Place(fenra::NewPushButton(dlg), TaskCtl{.x = 110, .y = 120, .w = 100, .text = "Cancel"});
  dlg->SetButtons(w->ok, w->cancel);

  // Handlers capture the raw pointer instead of w. w owns the buttons that own the handlers, so
  // capturing w would keep the window alive forever. raw stays valid while open_ or closed_ holds
  // w.
  OpenTaskWindow* raw = w.get();
  w->ok->OnClick().Bind([this, raw, chosen](fenra::Event*) {
    // The row is read before close. chosen runs after close, so the dialog it shows becomes open_
    // and is not the one this close moves away.
    int row = raw->combo->SelectedItem();
    close();
    // The chosen dialog opens once the chooser has gone.
    chosen(row);
  });
  w->cancel->OnClick().Bind([this](fenra::Event*) { close(); });

  open_ = w;
  dlg->Center();
  dlg->Show();
  w->combo->SetFocus();
}

void TaskWindowsWin32::ShowTaskDialog(std::shared_ptr<TaskDialog> model) {
  g_windows = this;
  const TaskForm& form = model->form();
  TaskValues values = model->Values();

  auto w = std::make_shared<OpenTaskWindow>();
  w->model = model;
  auto dlg = fenra::NewDialog(app_.mw);
  w->dlg = dlg;
  dlg->SetText(form.title);
  dlg->SetSize(form.width, form.height);

  // The value each edit shows, for OK to keep where the edit was left as
  // it was shown (see KeptText).
  std::map<std::string, std::string> shown;
  // These locals are copied into the OK handler below and outlive this call there.
  std::map<std::string, std::shared_ptr<fenra::CheckBox>> checks;
  std::map<std::string, std::shared_ptr<fenra::ComboBox>> bools;
  std::shared_ptr<fenra::Edit> password;
  std::vector<std::pair<std::shared_ptr<fenra::PushButton>, TaskCtl>> browse;
  std::shared_ptr<fenra::CheckBox> show_password;

  // One control per ctl, in form order. A later Password, preset Combo or Message ctl replaces the
  // earlier one kept in the single slot.
  for (const TaskCtl& c : form.ctls) {
    switch (c.kind) {
      case CtlKind::Label:
        w->all.push_back(Place(fenra::NewLabel(dlg), c));
        break;
      case CtlKind::Edit:
      case CtlKind::Password: {
        auto e = Place(fenra::NewEdit(dlg), c);
        shown[c.field] = TextOf(values, c.field);
        // The edit shows ListText of the value, while shown keeps the value itself for OK to
        // compare against.
        e->SetText(ListText(shown[c.field]));
        if (c.kind == CtlKind::Password) {
          e->SetPassword(true);
          password = e;
        }
        w->fields[c.field] = e;
        break;
      }
      case CtlKind::MultiEdit: {
        auto e = Place(fenra::NewMultiEdit(dlg), c);
        shown[c.field] = TextOf(values, c.field);
        e->SetText(ListText(shown[c.field]));
        w->fields[c.field] = e;
        break;
      }
      case CtlKind::Check: {
        auto b = Place(fenra::NewCheckBox(dlg), c);
        b->SetChecked(FlagOf(values, c.field));
        checks[c.field] = b;
        w->fields[c.field] = b;
        break;
      }
      case CtlKind::Combo: {
        auto cb = Place(fenra::NewComboBox(dlg), c);
        for (size_t i = 0; i < c.items.size(); i++) cb->InsertItem(static_cast<int>(i), c.items[i]);
        // A combo with no field is the schedule's preset picker. It starts on its first row and is
        // not read by OK.
        if (c.field.empty()) {
          cb->SetSelectedItem(0);
          w->combo = cb;
        } else {
          // A boolean as a drop-down: the first row is true.
          cb->SetSelectedItem(FlagOf(values, c.field) ? 0 : 1);
          bools[c.field] = cb;
          w->fields[c.field] = cb;
        }
        break;
      }
      case CtlKind::Message:
        // Empty unless the form gives a first text (a new label is not).
        w->message = Place(fenra::NewLabel(dlg), c);
        w->message->SetText(c.text);
        break;
      case CtlKind::ShowPassword:
        // Not put in fields, so OK reads no value from it; it only toggles the password edit.
        show_password = Place(fenra::NewCheckBox(dlg), c);
        w->all.push_back(show_password);
        break;
      case CtlKind::Browse: {
        auto b = Place(fenra::NewPushButton(dlg), c);
        browse.emplace_back(b, c);
        w->all.push_back(b);
        break;
      }
      case CtlKind::Test:
        w->test = Place(fenra::NewPushButton(dlg), c);
        break;
      case CtlKind::Events: {
        // Not Place: the ctl's text is the column header here, not the control's text.
        auto lv = fenra::NewListView(dlg);
        lv->SetPos(c.x, c.y);
        lv->SetSize(c.w, c.h);
        lv->EnableSingleSelect(true);
        lv->AddColumn(c.text, 280);
        for (const auto& text : values.events) lv->AddItem(fenra::NewStringListItem(0, text));
        w->events = lv;
        break;
      }
      case CtlKind::Add:
        w->add = Place(fenra::NewPushButton(dlg), c);
        break;
      case CtlKind::Delete:
        w->del = Place(fenra::NewPushButton(dlg), c);
        break;
      case CtlKind::Ok:
        w->ok = Place(fenra::NewPushButton(dlg), c);
        break;
      case CtlKind::Cancel:
        w->cancel = Place(fenra::NewPushButton(dlg), c);
        break;
    }
  }
  dlg->SetButtons(w->ok, w->cancel);

  OpenTaskWindow* raw = w.get();
  for (auto& [button, ctl] : browse) {
    // Each handler gets its own copy of its ctl.
    TaskCtl c = ctl;
    button->OnClick().Bind([raw, c](fenra::Event*) {
      // The dialog owns its pickers: the main window stays disabled under
      // it and it stays in front when the picker closes.
      fenra::Controller* owner = raw->dlg.get();
      auto [path, ok] = c.picker == Picker::Folder ? fenra::ShowBrowseFolderDlg(owner, c.pickTitle)
                                                   : fenra::ShowOpenFileDlg(owner, c.pickTitle, c.filter, 0, "");
      // A cancelled picker leaves the field as it was.
      if (ok) raw->fields.at(c.field)->SetText(path);
    });
  }
  // Toggling is wired only when the form has both controls. The toggled edit is the last Password
  // one built.
  if (show_password && password) {
    show_password->OnClick().Bind([password, show_password](fenra::Event*) {
      password->SetPassword(!show_password->Checked());
      password->Invalidate(true);
    });
  }
  // The list's current row texts in list order; empty when the form has no events list.
  auto rows = [raw] {
    std::vector<std::string> out;
    if (!raw->events) return out;
    for (const auto& r : raw->events->Items()) {
      if (auto s = std::dynamic_pointer_cast<fenra::StringListItem>(r)) out.push_back(s->Data);
    }
    return out;
  };
  // Delete is enabled only while the list has at least one row.
  auto enable_delete = [raw] {
    if (raw->del && raw->events) raw->del->SetEnabled(raw->events->ItemCount() > 0);
  };
  if (w->add) {
    w->add->OnClick().Bind([raw, rows, enable_delete](fenra::Event*) {
      TaskValues v;
      v.events = rows();
      // With no preset combo the preset is -1, which AddPreset turns away without a message.
      v.preset = raw->combo ? raw->combo->SelectedItem() : -1;
      std::string msg = raw->model->AddPreset(v);
      if (!msg.empty()) {
        raw->message->SetText(msg);
        return;
      }
      // AddPreset appends to v.events only when it accepts the preset. So a longer list than the
      // rows shown means one row was added, and that new text is appended.
      if (v.events.size() > rows().size()) {
        raw->events->AddItem(fenra::NewStringListItem(0, v.events.back()));
        raw->events->SetSelectedIndex(0);
      }
      enable_delete();
    });
  }
  if (w->del) {
    w->del->OnClick().Bind([raw, enable_delete](fenra::Event*) {
      // With no row selected nothing is deleted.
      if (auto row = raw->events->SelectedItem()) (void)raw->events->DeleteItem(row);
      enable_delete();
    });
    enable_delete();
  }
  if (w->test) {
    w->test->OnClick().Bind([raw](fenra::Event*) {
      // On the GUI thread: the window waits for the driver manager.
      raw->message->SetText(ListText(TaskDialog::TestConnection(raw->fields.at("Conn")->Text(), serv::TryODBCConn)));
    });
  }
  w->ok->OnClick().Bind([this, raw, shown, checks, bools, rows](fenra::Event*) {
    TaskValues v;
    // Walks the form again so that only edits with a field name give text. Checks and boolean
    // combos are read from their own maps below.
    for (const TaskCtl& c : raw->model->form().ctls) {
      if (c.field.empty()) continue;
      if (c.kind == CtlKind::Edit || c.kind == CtlKind::Password || c.kind == CtlKind::MultiEdit) {
        auto it = shown.find(c.field);
        std::string text = raw->fields.at(c.field)->Text();
        v.text[c.field] = it == shown.end() ? text : KeptText(it->second, text);
      }
    }
    for (const auto& [field, b] : checks) v.flag[field] = b->Checked();
    // Row 0 means true, matching how the combo was set when shown.
    for (const auto& [field, cb] : bools) v.flag[field] = cb->SelectedItem() == 0;
    v.events = rows();
    // The dialog may close inside Ok; keep the model alive meanwhile.
    auto model = raw->model;
    TaskDialogResult r = model->Ok(app_.manager(), v);
    // The label is set only when the model returned text and the form has a message control.
    if (!r.label.empty() && raw->message) raw->message->SetText(ListText(r.label));
    // A failed check leaves r.close false, so the dialog stays open for correction.
    if (r.close) close();
  });
  w->cancel->OnClick().Bind([this](fenra::Event*) { close(); });

  open_ = w;
  dlg->Center();
  dlg->Show();
  // Focus goes to the form's focus field, the first labelled field. Without one it goes to the
  // preset combo, if any.
  if (auto it = w->fields.find(form.focus); it != w->fields.end()) {
    it->second->SetFocus();
  } else if (w->combo) {
    w->combo->SetFocus();
  }
}

}  // namespace vngui
