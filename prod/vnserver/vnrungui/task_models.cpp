/*
 * Describes each task type's dialog as a TaskForm and presents a serv::Record through it. FormFor
 * maps a task key to a form built with FormBuilder. RecordFor chooses the record to edit: the
 * existing task when it has the key's type, otherwise a fresh record with defaults. Values reads
 * the record fields named by bound controls into TaskValues; Ok runs the form's checks, then Write
 * stores the values back and the task is added to or updated in its target job, whose file is
 * saved. taskList is the chooser's catalogue, and the commands at the end edit, delete and reorder
 * the selected job's tasks, saving after each change.
 */
#include "prod/vnserver/vnrungui/task_models.hpp"

#include <fmt/printf.h>

#include <algorithm>
#include <charconv>
#include <typeinfo>

#include "lib/base/log.hpp"
#include "lib/base/quote.hpp"
#include "pkg/serv/schedule_times.hpp"
#include "pkg/serv/tasks.hpp"

namespace vngui {

namespace {

// A whole decimal number: an optional sign, then digits only, within the
// signed 64-bit range.
std::optional<int64_t> ParseNumber(const std::string& s) {
  // from_chars takes a leading '-' but not '+', so a '+' is stripped first and a '-' right after
  // it is refused. For example, "+12" gives 12 and "-3" gives -3. "+-5", "", "12a" and " 5" give
  // nullopt, and so does a value past int64, which from_chars reports as out of range.
  std::string_view v = s;
  bool plus = !v.empty() && v.front() == '+';
  if (plus) v.remove_prefix(1);
  if (v.empty() || (plus && v.front() == '-')) return std::nullopt;
  int64_t n = 0;
  auto [end, ec] = std::from_chars(v.data(), v.data() + v.size(), n, 10);
  if (ec != std::errc() || end != v.data() + v.size()) return std::nullopt;
  return n;
}

// The first field of that name, or null when the record has none.
const serv::Field* FindField(const serv::Record& rec, const std::string& name) {
  for (const serv::Field& f : rec.Fields()) {
    if (f.name == name) return &f;
  }
  return nullptr;
}

// Only value controls with a field name carry data to and from the record. Browse and ShowPassword
// ctls also name a field but are not bound.
bool Bound(const TaskCtl& c) {
  switch (c.kind) {
    case CtlKind::Edit:
    case CtlKind::Password:
    case CtlKind::MultiEdit:
    case CtlKind::Check:
    case CtlKind::Combo:
      return !c.field.empty();
    default:
      return false;
  }
}

// Builds a form row by row: labels at x 10, 4 lower than their field.
class FormBuilder {
 public:
  // field_x is the x of every field column; in_label decides whether Ok puts a failed check's
  // message in the form's label or in an info box.
  FormBuilder(std::string title, int w, int h, int field_x, bool in_label) {
    f_.title = std::move(title);
    f_.width = w;
    f_.height = h;
    f_.messageInLabel = in_label;
    x_ = field_x;
  }

  // The returned reference is valid only until the next Add, since push_back may reallocate the
  // vector.
  TaskCtl& Add(TaskCtl c) {
    f_.ctls.push_back(std::move(c));
    return f_.ctls.back();
  }
  void Label(int x, int y, int w, std::string text, int h = 22) {
    Add({.kind = CtlKind::Label, .x = x, .y = y, .w = w, .h = h, .text = std::move(text)});
  }
  // A labelled field on row y; `label_y` when the label does not sit 4 lower.
  TaskCtl& Field(CtlKind kind, int y, std::string label, int label_w, int w, std::string field, int h = 22,
                 std::optional<int> label_y = std::nullopt) {
    // The label goes at x 10, 4 below the field unless label_y is given. For example, a field at y
    // 40 gets its label at y 44.
    if (!label.empty()) Label(10, label_y.value_or(y + 4), label_w, std::move(label));
    // The first Field call names the focus field; Check and Add do not set it.
    if (f_.focus.empty()) f_.focus = field;
    return Add({.kind = kind, .x = x_, .y = y, .w = w, .h = h, .field = std::move(field)});
  }
  void Edit(int y, std::string label, int label_w, int w, std::string field) {
    Field(CtlKind::Edit, y, std::move(label), label_w, w, std::move(field));
  }
  void Check(int y, std::string text, int w, std::string field) {
    Add({.kind = CtlKind::Check, .x = x_, .y = y, .w = w, .text = std::move(text), .field = std::move(field)});
  }
  void Browse(int y, std::string field, Picker picker, std::string title, std::string filter = "") {
    // The button sits at x 540 on the field's row and fills the field named by field with the
    // picked path.
    Add({.kind = CtlKind::Browse,
         .x = 540,
         .y = y,
         .w = 40,
         .text = "...",
         .field = std::move(field),
         .picker = picker,
         .pickTitle = std::move(title),
         .filter = std::move(filter)});
  }
  void Folder(int y, std::string field, std::string title) { Browse(y, std::move(field), Picker::Folder, std::move(title)); }
  void Message(int x, int y, int w, int h = 22, std::string text = "") {
    Add({.kind = CtlKind::Message, .x = x, .y = y, .w = w, .h = h, .text = std::move(text)});
  }
  // OK at x 10 and Cancel at x 110, each 100 wide, on row y.
  void Buttons(int y) {
    Add({.kind = CtlKind::Ok, .x = 10, .y = y, .w = 100, .text = "OK"});
    Add({.kind = CtlKind::Cancel, .x = 110, .y = y, .w = 100, .text = "Cancel"});
  }
  void NotEmpty(std::string field, std::string message) {
    f_.checks.push_back({TaskCheck::NotEmpty, std::move(field), "", std::move(message)});
  }
  void Number(std::string field, std::string message) {
    f_.checks.push_back({TaskCheck::Number, std::move(field), "", std::move(message)});
  }
  void NotBoth(std::string a, std::string b, std::string message) {
    f_.checks.push_back({TaskCheck::NotBoth, std::move(a), std::move(b), std::move(message)});
  }
  // Moves the form out, so the builder is left empty afterwards.
  TaskForm Done() { return std::move(f_); }

 private:
  TaskForm f_;
  int x_;
};

constexpr char kInputDirs[] = "Select path for input files";
constexpr char kOutputDirs[] = "Select path for output files";
constexpr char kExeFilter[] = "All executable files (*.exe)|*.exe";
constexpr char kAllFiles[] = "All files (*.*)|*.*";

TaskForm EmailForm() {
  FormBuilder b("Email Task", 630, 360, 110, true);
  b.Edit(10, "Server with port:", 80, 310, "Server");
  b.Label(440, 14, 140, "e.g: mail.example.com:25");
  b.Edit(40, "Your email:", 80, 310, "Addr");
  b.Field(CtlKind::Password, 70, "Your password:", 80, 310, "Password");
  // The ShowPassword ctl names Password, but Bound leaves it out, so no value is read from it.
  b.Add({.kind = CtlKind::ShowPassword, .x = 450, .y = 70, .w = 110, .text = "Show password", .field = "Password"});
  b.Edit(120, "Send to email:", 80, 310, "To");
  b.Edit(150, "Subject:", 80, 410, "Subject");
  b.Edit(180, "Body:", 80, 410, "Body");
  b.Message(110, 210, 410);
  b.Buttons(260);
  b.NotEmpty("Server", "Server can not be blank.");
  b.NotEmpty("Addr", "Your email can not be blank.");
  b.NotEmpty("Password", "Password can not be blank.");
  b.NotEmpty("To", "Email to address can not be blank.");
  return b.Done();
}

TaskForm ProgramForm(bool custom) {
  FormBuilder b(custom ? "Custom Task" : "Executable Task", 630, 250, 110, false);
  b.Edit(10, "Executable:", 80, 410, "Cmd");
  b.Browse(10, "Cmd", Picker::OpenFile, "Executable Program", kExeFilter);
  if (custom) {
    b.Edit(40, "Input:", 80, 410, "Input");
    b.Edit(70, "Output:", 80, 410, "Output");
  } else {
    b.Edit(40, "Parameter:", 80, 410, "Params");
  }
  b.Buttons(160);
  b.NotEmpty("Cmd", "Missing executable command");
  return b.Done();
}

TaskForm FileDestForm(const std::string& title) {
  FormBuilder b(title, 630, 310, 120, true);
  b.Edit(10, "Source directory:", 120, 410, "Dir");
  b.Folder(10, "Dir", kInputDirs);
  b.Edit(40, "File pattern:", 80, 210, "FilePattern");
  b.Edit(70, "Destination directory:", 120, 410, "DestDir");
  b.Folder(70, "DestDir", kOutputDirs);
  b.Edit(100, "Limit:", 80, 50, "Limit");
  b.Label(190, 104, 320, "number of files per task execution. Set to 0 for no-limit.");
  b.Edit(130, "If contains:", 80, 410, "IfContains");
  b.Message(120, 134, 410);
  b.Label(120, 164, 350, "Files that have 'If contains' text in the first 1Kb will be moved or copied.");
  b.Label(120, 184, 330, "Leave 'If contains' field blank if you want to move or copy all files.");
  b.Buttons(220);
  b.NotEmpty("Dir", "Source directory can not be empty.");
  b.NotEmpty("FilePattern", "File pattern can not be empty.");
  b.NotEmpty("DestDir", "Destination directory can not be empty.");
  b.Number("Limit", "Limit has to be a number.");
  return b.Done();
}

TaskForm FileForm(const std::string& title) {
  FormBuilder b(title, 640, 250, 120, true);
  b.Edit(10, "Source directory:", 120, 410, "Dir");
  b.Folder(10, "Dir", kInputDirs);
  b.Edit(40, "File pattern:", 80, 210, "FilePattern");
  b.Message(120, 134, 410);
  b.Buttons(160);
  b.NotEmpty("Dir", "Source directory can not be empty.");
  b.NotEmpty("FilePattern", "File pattern can not be empty.");
  return b.Done();
}

TaskForm ScheduleForm() {
  FormBuilder b("Schedule Task", 590, 410, 110, true);
  b.Label(10, 14, 100, "Schedule:");
  // A combo with no field, so it is not bound. Its rows are the preset texts in ScheduleTimes
  // order, which makes a combo row the preset index AddPreset expects.
  TaskCtl& combo = b.Add({.kind = CtlKind::Combo, .x = 110, .y = 10, .w = 310});
  for (const auto& t : serv::ScheduleTimes) combo.items.emplace_back(t.Text);
  b.Add({.kind = CtlKind::Add, .x = 430, .y = 10, .w = 100, .text = "Add"});
  b.Add({.kind = CtlKind::Events, .x = 110, .y = 40, .w = 310, .h = 220, .text = "Events:"});
  b.Add({.kind = CtlKind::Delete, .x = 430, .y = 40, .w = 100, .text = "Delete"});
  b.Message(120, 280, 410);
  b.Buttons(320);
  return b.Done();
}

TaskForm OneFieldForm(const std::string& title, const std::string& label, int label_w, const std::string& field) {
  FormBuilder b(title, 620, 250, 110, false);
  b.Edit(10, label, label_w, 410, field);
  b.Buttons(160);
  return b.Done();
}

TaskForm PauseForm() {
  TaskForm f = OneFieldForm("Pause Task", "Pause in seconds:", 100, "Seconds");
  f.checks = {{TaskCheck::NotEmpty, "Seconds", "", "Missing seconds"},
              {TaskCheck::Number, "Seconds", "", "Seconds has to be a number"}};
  return f;
}

TaskForm LogForm() {
  TaskForm f = OneFieldForm("Log Task", "Log message:", 80, "Text");
  f.checks = {{TaskCheck::NotEmpty, "Text", "", "Missing text for the message"}};
  return f;
}

TaskForm FtpForm() {
  FormBuilder r("FTP Task", 630, 485, 120, true);
  // A bound combo on a bool field: row 0, "Send files", is true and "Receive files" is false.
  r.Field(CtlKind::Combo, 10, "Action:", 120, 210, "Send").items = {"Send files", "Receive files"};
  r.Edit(40, "FTP server:", 120, 410, "Host");
  r.Label(120, 74, 320, "Server should include port number, e.g: ftp.example.com:21");
  r.Edit(100, "Local directory:", 120, 410, "Dir");
  r.Folder(100, "Dir", kInputDirs);
  r.Edit(130, "File pattern:", 80, 210, "FilePattern");
  r.Edit(160, "Remote directory:", 120, 410, "RemoteDir");
  r.Check(190, "SSL TLS", 120, "SSL");
  r.Check(220, "SSH", 120, "SSH");
  r.Edit(250, "User name:", 120, 210, "User");
  r.Field(CtlKind::Password, 280, "Password:", 120, 210, "Password");
  r.Add({.kind = CtlKind::ShowPassword, .x = 350, .y = 280, .w = 210, .text = "Show password", .field = "Password"});
  // A label_y of 314 puts the label level with its field instead of 4 lower.
  r.Field(CtlKind::Edit, 314, "Max retries:", 120, 210, "MaxRetries", 22, 314);
  r.Message(120, 344, 410);
  r.Buttons(380);
  r.NotEmpty("Host", "FTP server can not be empty.");
  r.NotEmpty("Dir", "Source directory can not be empty.");
  r.NotEmpty("FilePattern", "File pattern can not be empty.");
  r.NotEmpty("User", "User name can not be empty.");
  r.NotEmpty("Password", "Password can not be empty.");
  r.NotBoth("SSL", "SSH", "Both SLL and SSH can not be selected.");
  r.Number("MaxRetries", "Max retries has to be a number.");
  return r.Done();
}

TaskForm OdbcForm(const std::string& title) {
  FormBuilder b(title, 720, 335, 110, true);
  b.Edit(10, "Connection:", 100, 510, "Conn");
  b.Add({.kind = CtlKind::Test, .x = 630, .y = 10, .w = 40, .text = "Test"});
  b.Field(CtlKind::MultiEdit, 40, "SQL:", 100, 510, "SQL", 122);
  b.Message(10, 172, 670, 52, "ODBC connection example: DSN=mydatasource;UID=myuser;PWD=mypassword");
  b.Buttons(240);
  b.NotEmpty("Conn", "Connection can not be blank.");
  b.NotEmpty("SQL", "SQL can not be blank.");
  return b.Done();
}

TaskForm ValidatorForm() {
  FormBuilder b("Validation Task", 630, 600, 120, true);
  b.Edit(10, "Input directory:", 120, 410, "InputDir");
  b.Folder(10, "InputDir", kInputDirs);
  b.Edit(40, "File pattern:", 120, 210, "FilePattern");
  b.Edit(70, "Output directory:", 120, 410, "OutputDir");
  b.Folder(70, "OutputDir", kOutputDirs);
  b.Edit(100, "Fail directory:", 120, 410, "FailDir");
  b.Folder(100, "FailDir", "Select path for failed files");
  b.Edit(130, "Success directory:", 120, 410, "SuccessDir");
  b.Folder(130, "SuccessDir", "Select path for successful files");
  b.Edit(160, "Format:", 120, 210, "Format");
  b.Label(340, 164, 240, "Use: txt,csv,html,997,999,ta1,cli .");
  b.Check(190, "AK2", 120, "AK2");
  b.Check(220, "AK3", 120, "AK3");
  b.Check(250, "Carriage return and line feed", 420, "CRLF");
  // Three separator rows at y 280, 310 and 340, each with its hint label.
  const char* seps[][2] = {{"Segment separator:", "Segmsep"}, {"Element separator:", "Elemsep"}, {"Sub separator:", "Subelemsep"}};
  int y = 280;
  for (auto& s : seps) {
    b.Edit(y, s[0], 120, 110, s[1]);
    b.Label(240, y + 4, 340, "Leave blank if you want to use incoming file separator.");
    y += 30;
  }
  b.Edit(370, "Special 997 values:", 120, 410, "Sub997");
  b.Edit(400, "Special 999 values:", 120, 410, "Sub999");
  b.Edit(430, "Exclude segments:", 120, 410, "Exclude");
  b.Message(120, 464, 410);
  b.Buttons(500);
  b.NotEmpty("InputDir", "Input directory can not be empty.");
  b.NotEmpty("FilePattern", "File pattern can not be empty.");
  return b.Done();
}

TaskForm X12SplitForm() {
  FormBuilder b("EDI X12 Split Task", 630, 300, 120, true);
  b.Edit(10, "Input directory:", 120, 410, "InputDir");
  b.Folder(10, "InputDir", kInputDirs);
  b.Edit(40, "File pattern:", 120, 210, "FilePattern");
  b.Edit(70, "Output directory:", 120, 410, "OutputDir");
  b.Folder(70, "OutputDir", kOutputDirs);
  b.Message(120, 104, 410);
  b.Buttons(200);
  b.NotEmpty("InputDir", "Input directory can not be empty.");
  b.NotEmpty("FilePattern", "File pattern can not be empty.");
  return b.Done();
}

TaskForm TranslatorForm(bool lite) {
  // The lite form is 20 shorter, has no StopOnWarnings check, and uses different hint and map
  // filter texts.
  FormBuilder b(lite ? "Varnel Lite Task" : "Varnel 2.x Task", 625, lite ? 350 : 370, 120, true);
  b.Edit(10, "Input:", 120, 410, "Input");
  b.Browse(10, "Input", Picker::OpenFile, "Select input file", kAllFiles);
  b.Edit(40, "Output:", 120, 410, "Output");
  b.Browse(40, "Output", Picker::OpenFile, "Select output file", kAllFiles);
  b.Label(120, 74, 380, "Input can contain wildcards eg.: *.txt instead of file name.");
  b.Label(120, 94, 440,
          lite ? "Output can contain macros eg.: $date$time_$count_out.txt instead of file name."
               : "Output can contain macros eg.: %SystemDateTime%_out.txt instead of file name.");
  b.Edit(130, "Map file:", 120, 410, "MapFile");
  b.Browse(130, "MapFile", Picker::OpenFile, "Select map file",
           lite ? "Map files (*.vnmap)|*.vnmap" : "Map files (*.vnmp)|*.vnmp");
  if (!lite) b.Check(220, "Treat translation warnings as error", 410, "StopOnWarnings");
  b.Message(120, lite ? 224 : 254, 410);
  b.Buttons(lite ? 260 : 290);
  b.NotEmpty("Input", "Input file or directory can not be empty.");
  b.NotEmpty("Output", "Output file or directory can not be empty.");
  b.NotEmpty("MapFile", "Map file can not be empty.");
  return b.Done();
}

// Any other key gives nullopt, including "fileop", which NewTaskDialog hands to NewFileOpDialog,
// and "exit", which has no dialog.
std::optional<TaskForm> FormFor(const std::string& key) {
  if (key == "email") return EmailForm();
  if (key == "exec") return ProgramForm(false);
  if (key == "custom") return ProgramForm(true);
  if (key == "schedule") return ScheduleForm();
  if (key == "pause") return PauseForm();
  if (key == "log") return LogForm();
  if (key == "ftp") return FtpForm();
  if (key == "odbc_exec") return OdbcForm("ODBC Execute Task");
  if (key == "odbc_has") return OdbcForm("ODBC Has Data Task");
  if (key == "validator") return ValidatorForm();
  if (key == "x12split") return X12SplitForm();
  if (key == "varnel2") return TranslatorForm(false);
  if (key == "varnel_lite") return TranslatorForm(true);
  return std::nullopt;
}

// A fresh record of the key with its dialog's defaults.
std::shared_ptr<serv::Record> NewDefaultRecord(const std::string& key, int64_t action) {
  // NewRecord gives null for a key it does not know. Only the types listed get defaults; every
  // other record keeps the values it was made with.
  auto rec = serv::NewRecord(key);
  if (rec == nullptr) return nullptr;
  rec->UID = serv::GenUUID();
  if (auto* f = dynamic_cast<serv::FileOp*>(rec.get())) {
    f->Action = action;
    f->FilePattern = "*.*";
  } else if (auto* p = dynamic_cast<serv::Pause*>(rec.get())) {
    p->Seconds = 10;
  } else if (auto* l = dynamic_cast<serv::Log*>(rec.get())) {
    l->Text = "Works";
  } else if (auto* t = dynamic_cast<serv::FTPOp*>(rec.get())) {
    t->Send = true;
    t->FilePattern = "*.*";
  } else if (auto* v = dynamic_cast<serv::Validator*>(rec.get())) {
    v->FilePattern = "*.*";
  } else if (auto* s = dynamic_cast<serv::X12Split*>(rec.get())) {
    s->FilePattern = "*.*";
  }
  return rec;
}

// The record to edit: the given task when it is a record of the key's own
// type (a damaged job file can pair a key with another record), else a new
// one.
std::shared_ptr<serv::Record> RecordFor(const std::string& key, const std::shared_ptr<serv::Runner>& task,
                                        int64_t action, bool& is_new) {
  // A null task means a new one; is_new becomes the TaskDialog's choice between adding and
  // updating.
  is_new = task == nullptr;
  if (is_new) return NewDefaultRecord(key, action);
  auto rec = std::dynamic_pointer_cast<serv::Record>(task);
  auto model = serv::NewRecord(key);
  // typeid on the dereferenced pointers compares dynamic types. A task of any other type gives
  // null, and then no dialog is made.
  if (rec == nullptr || model == nullptr || typeid(*rec) != typeid(*model)) return nullptr;
  return rec;
}

struct FileOpEntry {
  std::string title;
  int64_t action;
  bool dest;
};

// The title picks the form and the action. dest chooses the form with destination, limit and If
// contains fields. taskList passes these titles, and editTask finds an entry by action.
const FileOpEntry kFileOps[] = {
    {"File Copy Task", serv::OpCopy, true},       {"File Delete Task", serv::OpDelete, false},
    {"File Move Task", serv::OpMove, true},       {"File Move Sequential Task", serv::OpMoveSequential, true},
    {"File Polling Task", serv::OpPolling, false}, {"File Watch Task", serv::OpWatch, false},
};

// The Exit task has no dialog. A new one is added to the selected job at once, editing an Exit
// saves it again as it is, and any other task is ignored.
void exitDlg(Manager& mgr, std::shared_ptr<serv::Runner> task) {
  if (task == nullptr) {
    auto rec = std::make_shared<serv::Exit>();
    rec->UID = serv::GenUUID();
    addTaskInJob(mgr, SelectedTarget(mgr, nullptr), rec);
  } else if (std::dynamic_pointer_cast<serv::Exit>(task) != nullptr) {
    updateTaskInJob(mgr, SelectedTarget(mgr, task), task);
  }
}

}  // namespace

// Dialog.

bool TaskDialog::isSchedule() const { return dynamic_cast<serv::Schedule*>(record_.get()) != nullptr; }

// Int fields are shown as decimal text and text lists not at all. Controls whose field the record
// lacks are skipped.
TaskValues TaskDialog::Values() const {
  TaskValues v;
  for (const TaskCtl& c : form_.ctls) {
    if (!Bound(c)) continue;
    const serv::Field* f = FindField(*record_, c.field);
    if (f == nullptr) continue;
    switch (f->kind) {
      case serv::Kind::kText: v.text[c.field] = f->Ref<std::string>(record_.get()); break;
      case serv::Kind::kInt: v.text[c.field] = std::to_string(f->Ref<int64_t>(record_.get())); break;
      case serv::Kind::kBool: v.flag[c.field] = f->Ref<bool>(record_.get()); break;
      case serv::Kind::kTextList: break;
    }
  }
  if (auto* s = dynamic_cast<serv::Schedule*>(record_.get())) {
    // A text that is no preset (one written by hand in the job file) is
    // shown as it stands, so that the dialog keeps it.
    for (const auto& cron : s->Cron) {
      // CronToTime gives empty text when the cron matches no preset; that cron text is then shown
      // as the row itself.
      std::string text = serv::CronToTime(cron);
      v.events.push_back(text.empty() ? cron : text);
    }
  }
  return v;
}

// Checks run in form order and the first failing one's message is returned; empty means all
// passed. A missing value is empty text or false, so a Number check fails on empty text. PauseForm
// lists NotEmpty first so that empty seconds report "Missing seconds".
std::string TaskDialog::Check(const TaskValues& v) const {
  auto text = [&](const std::string& k) {
    auto it = v.text.find(k);
    return it == v.text.end() ? std::string() : it->second;
  };
  auto flag = [&](const std::string& k) {
    auto it = v.flag.find(k);
    return it != v.flag.end() && it->second;
  };
  for (const TaskCheck& c : form_.checks) {
    switch (c.kind) {
      case TaskCheck::NotEmpty:
        if (text(c.field).empty()) return c.message;
        break;
      case TaskCheck::Number:
        if (!ParseNumber(text(c.field))) return c.message;
        break;
      case TaskCheck::NotBoth:
        if (flag(c.field) && flag(c.field2)) return c.message;
        break;
    }
  }
  return "";
}

// Only fields present in v change. Int text that does not parse leaves the old number, which the
// Number checks keep from happening for the fields they cover.
void TaskDialog::Write(const TaskValues& v) const {
  for (const TaskCtl& c : form_.ctls) {
    if (!Bound(c)) continue;
    const serv::Field* f = FindField(*record_, c.field);
    if (f == nullptr) continue;
    switch (f->kind) {
      case serv::Kind::kText:
        if (auto it = v.text.find(c.field); it != v.text.end()) f->Ref<std::string>(record_.get()) = it->second;
        break;
      case serv::Kind::kInt:
        if (auto it = v.text.find(c.field); it != v.text.end()) {
          if (auto n = ParseNumber(it->second)) f->Ref<int64_t>(record_.get()) = *n;
        }
        break;
      case serv::Kind::kBool:
        if (auto it = v.flag.find(c.field); it != v.flag.end()) f->Ref<bool>(record_.get()) = it->second;
        break;
      case serv::Kind::kTextList: break;
    }
  }
  if (auto* s = dynamic_cast<serv::Schedule*>(record_.get())) {
    // The list holds each text once: a row listed twice is written once. A
    // row that shows no preset's text shows a cron text itself (one the job
    // file held) and is written as it stands: a row goes only when the
    // operator deletes it.
    s->Cron.clear();
    // For example, rows [A, B, A] write A's cron and then B's, once each.
    std::vector<std::string> seen;
    for (const auto& text : v.events) {
      if (std::find(seen.begin(), seen.end(), text) != seen.end()) continue;
      seen.push_back(text);
      bool preset = false;
      // The loop does not stop at a match, so every preset with this text adds its cron.
      for (const auto& t : serv::ScheduleTimes) {
        if (t.Text == text) {
          s->Cron.emplace_back(t.Cron);
          preset = true;
        }
      }
      if (!preset) s->Cron.push_back(text);
    }
  }
}

// Checks, writing and the job update all run inside mgr.Within. On a failed check nothing is
// written and close stays false.
TaskDialogResult TaskDialog::Ok(Manager& mgr, const TaskValues& v) const {
  TaskDialogResult result;
  mgr.Within([&] {
    std::string msg = Check(v);
    if (!msg.empty()) {
      if (form_.messageInLabel) {
        result.label = msg;
      } else {
        mgr.screen().Info(msg);
      }
      return;
    }
    Write(v);
    if (isNew_) {
      // isNew_ comes from RecordFor: a new record is appended to the target job, and an existing
      // one replaces itself there.
      addTaskInJob(mgr, target_, record_);
    } else {
      updateTaskInJob(mgr, target_, record_);
    }
    result.close = true;
  });
  return result;
}

// An out-of-range preset, such as -1 when there is no preset combo, returns empty and leaves v
// unchanged. A duplicate returns a message and also leaves v unchanged.
std::string TaskDialog::AddPreset(TaskValues& v) const {
  if (v.preset < 0 || v.preset >= static_cast<int>(serv::ScheduleTimes.size())) return "";
  std::string text(serv::ScheduleTimes[v.preset].Text);
  if (std::find(v.events.begin(), v.events.end(), text) != v.events.end()) {
    return fmt::sprintf("%s is already on the list.", base::Quote(text));
  }
  v.events.push_back(text);
  return "";
}

std::string TaskDialog::TestConnection(const std::string& conn,
                                       const std::function<base::Error(const std::string&)>& try_conn) {
  // try_conn is never called with an empty connection string.
  if (conn.empty()) return "Connection can not be blank.";
  base::Error err = try_conn(conn);
  return err ? err.message() : "Connected.";
}

// Catalogue.

std::shared_ptr<TaskDialog> NewTaskDialog(const std::string& key, std::shared_ptr<serv::Runner> task,
                                          const std::string& title, int64_t action) {
  // File operations share one key, so the title picks their form and entry.
  if (key == "fileop") return NewFileOpDialog(std::move(task), title, action);
  auto form = FormFor(key);
  if (!form) return nullptr;
  bool is_new = false;
  auto rec = RecordFor(key, task, action, is_new);
  if (rec == nullptr) return nullptr;
  return std::make_shared<TaskDialog>(std::move(*form), std::move(rec), is_new);
}

std::shared_ptr<TaskDialog> NewFileOpDialog(std::shared_ptr<serv::Runner> task, const std::string& title,
                                            int64_t action) {
  // The title must equal a kFileOps title exactly, otherwise no dialog is made.
  auto it = std::find_if(std::begin(kFileOps), std::end(kFileOps), [&](const FileOpEntry& e) { return e.title == title; });
  if (it == std::end(kFileOps)) return nullptr;
  bool is_new = false;
  auto rec = RecordFor("fileop", task, action, is_new);
  if (rec == nullptr) return nullptr;
  return std::make_shared<TaskDialog>(it->dest ? FileDestForm(title) : FileForm(title), std::move(rec), is_new);
}

const std::vector<task>& taskList() {
  // Built once on the first call. Each entry's typ is its position, which is the chooser row that
  // picks it.
  static const std::vector<task> list = [] {
    std::vector<task> out;
    auto dialog = [](std::string key, std::string title = "", int64_t action = 0) {
      // A null t opens a new-task dialog. The dialog's target is the job selected when it opens,
      // so OK adds or updates there even if the selection changes later.
      return [key, title, action](Manager& m, TaskWindows& wins, std::shared_ptr<serv::Runner> t) {
        if (auto dlg = NewTaskDialog(key, t, title, action)) {
          dlg->OpenFor(SelectedTarget(m, std::move(t)));
          wins.ShowTaskDialog(std::move(dlg));
        }
      };
    };
    auto add = [&](std::string long_name, std::string key, decltype(task::editFunc) f) {
      // typ equals the position, so row i of the names the chooser shows maps back to entry i.
      int typ = static_cast<int>(out.size());
      out.push_back({std::move(long_name), std::move(key), typ, std::move(f)});
    };
    add("Email", "email", dialog("email"));
    add("Execute Program", "exec", dialog("exec"));
    add("Exit", "exit", [](Manager& m, TaskWindows&, std::shared_ptr<serv::Runner> t) { exitDlg(m, std::move(t)); });
    // "File Move Sequential" has no row here, but editTask still opens its dialog through
    // kFileOps.
    add("File Copy", "fileop", dialog("fileop", "File Copy Task", serv::OpCopy));
    add("File Delete", "fileop", dialog("fileop", "File Delete Task", serv::OpDelete));
    add("File Move", "fileop", dialog("fileop", "File Move Task", serv::OpMove));
    add("File Polling", "fileop", dialog("fileop", "File Polling Task", serv::OpPolling));
    add("File Watch", "fileop", dialog("fileop", "File Watch Task", serv::OpWatch));
    add("FTP", "ftp", dialog("ftp"));
    add("ODBC Execute", "odbc_exec", dialog("odbc_exec"));
    add("ODBC Has Data", "odbc_has", dialog("odbc_has"));
    add("Schedule", "schedule", dialog("schedule"));
    add("Pause", "pause", dialog("pause"));
    add("Log", "log", dialog("log"));
    add("Validator", "validator", dialog("validator"));
    add("Varnel 2.x", "varnel2", dialog("varnel2"));
    add("Custom", "custom", dialog("custom"));
    add("EDI X12 Split", "x12split", dialog("x12split"));
    add("Varnel Lite", "varnel_lite", dialog("varnel_lite"));
    return out;
  }();
  return list;
}

// Commands.

namespace {

// Reports a failed save to the operator and logs a good one; callers refresh the list only after a
// good save.
bool SaveJob(Manager& mgr, const std::string& name, serv::Job& job) {
  if (base::Error err = job.SaveFile(mgr.runtime().FullPath(name))) {
    mgr.screen().Info(fmt::sprintf("Can not save job. %s", err.message()));
    return false;
  }
  base::Logf("job %s saved\n", name);
  return true;
}

// An index into taskList: rows 0 to 6 are Email, Execute Program, Exit, File Copy, File Delete,
// File Move and File Polling, so reordering taskList changes it.
constexpr int kChooserDefault = 6;  // "File Polling"

}  // namespace

void showTaskDlg(Manager& mgr, TaskWindows& wins) {
  if (mgr.selectedJob().second == nullptr) {
    mgr.screen().Error("Please select job");
    return;
  }
  std::vector<std::string> names;
  for (const task& t : taskList()) names.push_back(t.longName);
  Manager* m = &mgr;
  TaskWindows* w = &wins;
  // The callback keeps raw pointers, so mgr and wins must outlive the chooser.
  wins.ShowChooser(names, kChooserDefault, [m, w](int row) {
    // A row below zero means the combo had no selection, and nothing opens.
    if (row < 0) return;
    m->Within([&] {
      for (const task& t : taskList()) {
        // A null task makes editFunc open a new-task dialog, or add an Exit at once.
        if (t.typ == row) t.editFunc(*m, *w, nullptr);
      }
    });
  });
}

void newTask(Manager& mgr, TaskWindows& wins) {
  showTaskDlg(mgr, wins);
  mgr.enableDisable();
}

void editTask(Manager& mgr, TaskWindows& wins) {
  // Only a task that the selected job holds: an edit saved into another
  // job's file would be lost.
  auto sel = mgr.getSelTaskIndex();
  if (!sel) return;
  std::shared_ptr<serv::Runner> t = sel->job->Tasks[sel->index];
  std::string key = t->TaskName();
  // File operations share the key fileop, so the dialog is chosen by the record's Action. A FileOp
  // whose Action matches no entry opens nothing.
  if (key == "fileop") {
    if (auto op = std::dynamic_pointer_cast<serv::FileOp>(t)) {
      for (const FileOpEntry& e : kFileOps) {
        if (e.action != op->Action) continue;
        if (auto dlg = NewFileOpDialog(t, e.title, e.action)) {
          dlg->OpenFor({sel->name, sel->job, t});
          wins.ShowTaskDialog(std::move(dlg));
        }
      }
    }
  } else {
    for (const task& row : taskList()) {
      // The catalogue is matched by key; for an Exit task this saves it again as it is.
      if (row.name == key) row.editFunc(mgr, wins, t);
    }
  }
  mgr.enableDisable();
}

void delTask(Manager& mgr) {
  auto sel = mgr.getSelTaskIndex();
  if (!sel) return;
  if (!mgr.screen().OkCancel("Confirm", "Do you want to delete selected task?")) return;
  auto& tasks = sel->job->Tasks;
  // The task is erased in memory first; the list is refreshed only after the job file is saved.
  tasks.erase(tasks.begin() + sel->index);
  if (!SaveJob(mgr, sel->name, *sel->job)) return;
  mgr.refreshTasks(sel->index);
  mgr.enableDisable();
}

void downTask(Manager& mgr) {
  auto sel = mgr.getSelTaskIndex();
  if (!sel) return;
  auto& tasks = sel->job->Tasks;
  // The last task cannot move down.
  if (sel->index + 1 >= static_cast<int>(tasks.size())) return;
  std::swap(tasks[sel->index], tasks[sel->index + 1]);
  if (!SaveJob(mgr, sel->name, *sel->job)) return;
  // The selection follows the moved task.
  mgr.refreshTasks(sel->index + 1);
}

void upTask(Manager& mgr) {
  auto sel = mgr.getSelTaskIndex();
  // The first task cannot move up.
  if (!sel || sel->index == 0) return;
  auto& tasks = sel->job->Tasks;
  std::swap(tasks[sel->index], tasks[sel->index - 1]);
  if (!SaveJob(mgr, sel->name, *sel->job)) return;
  mgr.refreshTasks(sel->index - 1);
}

TaskTarget SelectedTarget(Manager& mgr, std::shared_ptr<serv::Runner> task) {
  // task is null for a new task, and job is null when no job is selected.
  auto [name, job] = mgr.selectedJob();
  return {std::move(name), std::move(job), std::move(task)};
}

void addTaskInJob(Manager& mgr, const TaskTarget& target, std::shared_ptr<serv::Runner> t) {
  if (target.job == nullptr) return;
  // The new task goes at the end of the job; refreshTasks gets -1 here.
  target.job->Tasks.push_back(std::move(t));
  if (!SaveJob(mgr, target.name, *target.job)) return;
  // The task list shows the selected job's tasks.
  if (mgr.selectedJob().second == target.job) mgr.refreshTasks(-1);
  mgr.enableDisable();
}

void updateTaskInJob(Manager& mgr, const TaskTarget& target, std::shared_ptr<serv::Runner> t) {
  if (target.job == nullptr || target.task == nullptr) return;
  auto& tasks = target.job->Tasks;
  // Found by pointer identity with the task that was opened. If it has left the job since, nothing
  // is replaced or saved.
  auto it = std::find(tasks.begin(), tasks.end(), target.task);
  if (it == tasks.end()) return;
  // The position is taken before the replacement so the list can reselect the updated row.
  int index = static_cast<int>(it - tasks.begin());
  *it = std::move(t);
  if (!SaveJob(mgr, target.name, *target.job)) return;
  if (mgr.selectedJob().second == target.job) mgr.refreshTasks(index);
}

}  // namespace vngui
