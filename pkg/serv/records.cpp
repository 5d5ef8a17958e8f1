// The member tables of the job file, one per record, in file order.
#include <array>

#include "pkg/serv/job.hpp"
#include "pkg/serv/tasks.hpp"

namespace serv {

namespace {

// Builds a table entry for a member of Options. Its addr casts the owner back to Options*, so the
// owner handed in must be an Options*. This helper takes no holds argument, so every Options text
// member keeps Holds::kText.
template <auto M>
constexpr Field OptionField(std::string_view name, bool secret = false) {
  return MakeField<Options, M>(name, secret);
}

// Passed as the secret flag: the member is read and written through the machine's data protection,
// not as plain text.
constexpr bool kSecret = true;
// kPath marks text that the load checks as a full local file or folder; kNamed marks text that is
// only checked for control characters.
constexpr Holds kPath = Holds::kPath;
constexpr Holds kNamed = Holds::kName;

// Every task table begins with these two entries, which keeps the rule in Record::Fields that UID
// and Name come first. Their addr goes through Record, so the same entry serves every task type.
constexpr Field kUID = TaskField<&Record::UID>("UID");
constexpr Field kName = TaskField<&Record::Name>("Name");

}  // namespace

// Options is not a task record, so its table has no UID or Name. The mail password is its only
// secret. Each table is a function-local static constexpr array, so the span returned stays valid
// for the whole program and no call allocates.
std::span<const Field> Options::Fields() {
  static constexpr Field f[] = {
      OptionField<&Options::Verbose>("Verbose"),
      OptionField<&Options::StopOnError>("StopOnError"),
      OptionField<&Options::EmailOnError>("EmailOnError"),
      OptionField<&Options::Server>("Server"),
      OptionField<&Options::Addr>("Addr"),
      OptionField<&Options::Password>("Password", kSecret),
      OptionField<&Options::To>("To"),
      OptionField<&Options::Subject>("Subject"),
      OptionField<&Options::Body>("Body"),
      OptionField<&Options::TaskTypes>("TaskTypes"),
  };
  return f;
}

// Custom's program and its input and output are checked as names only, not as full local paths.
std::span<const Field> Custom::Fields() const {
  static constexpr Field f[] = {kUID, kName, TaskField<&Custom::Cmd>("Cmd", kNamed), TaskField<&Custom::Input>("Input", kNamed),
                                TaskField<&Custom::Output>("Output", kNamed)};
  return f;
}

// Email has the same mail members, with the same names, as Options; only Password is protected.
std::span<const Field> Email::Fields() const {
  static constexpr Field f[] = {kUID,
                                kName,
                                TaskField<&Email::Server>("Server"),
                                TaskField<&Email::Addr>("Addr"),
                                TaskField<&Email::Password>("Password", kSecret),
                                TaskField<&Email::To>("To"),
                                TaskField<&Email::Subject>("Subject"),
                                TaskField<&Email::Body>("Body")};
  return f;
}

// Params is plain text, so it gets no control-character check, while Cmd is checked as a name.
std::span<const Field> Exec::Fields() const {
  static constexpr Field f[] = {kUID, kName, TaskField<&Exec::Cmd>("Cmd", kNamed), TaskField<&Exec::Params>("Params")};
  return f;
}

// Exit has no settings of its own, so a job file holds only its UID and Name.
std::span<const Field> Exit::Fields() const {
  static constexpr Field f[] = {kUID, kName};
  return f;
}

// Both local folders must be written in full, while FilePattern is only checked as a name. Whether
// Limit is read as text or as an integer follows from its member type at compile time.
std::span<const Field> FileOp::Fields() const {
  static constexpr Field f[] = {kUID,
                                kName,
                                TaskField<&FileOp::Dir>("Dir", kPath),
                                TaskField<&FileOp::FilePattern>("FilePattern", kNamed),
                                TaskField<&FileOp::DestDir>("DestDir", kPath),
                                TaskField<&FileOp::IfContains>("IfContains"),
                                TaskField<&FileOp::Limit>("Limit"),
                                TaskField<&FileOp::Action>("Action")};
  return f;
}

// Dir is the local folder and is checked as a full path. RemoteDir is on the remote host and is
// only checked as a name. Password is the only secret.
std::span<const Field> FTPOp::Fields() const {
  static constexpr Field f[] = {kUID,
                                kName,
                                TaskField<&FTPOp::Send>("Send"),
                                TaskField<&FTPOp::Host>("Host"),
                                TaskField<&FTPOp::Dir>("Dir", kPath),
                                TaskField<&FTPOp::FilePattern>("FilePattern", kNamed),
                                TaskField<&FTPOp::RemoteDir>("RemoteDir", kNamed),
                                TaskField<&FTPOp::SSL>("SSL"),
                                TaskField<&FTPOp::SSH>("SSH"),
                                TaskField<&FTPOp::User>("User"),
                                TaskField<&FTPOp::Password>("Password", kSecret),
                                TaskField<&FTPOp::MaxRetries>("MaxRetries")};
  return f;
}

std::span<const Field> Log::Fields() const {
  static constexpr Field f[] = {kUID, kName, TaskField<&Log::Text>("Text")};
  return f;
}

// The whole connection text is stored protected, because an ODBC connection text can carry a
// password.
std::span<const Field> ODBCExec::Fields() const {
  static constexpr Field f[] = {kUID, kName, TaskField<&ODBCExec::Conn>("Conn", kSecret),
                                TaskField<&ODBCExec::SQL>("SQL")};
  return f;
}

// This table has the same layout as ODBCExec's, with the connection text secret and the SQL plain.
std::span<const Field> ODBCHas::Fields() const {
  static constexpr Field f[] = {kUID, kName, TaskField<&ODBCHas::Conn>("Conn", kSecret),
                                TaskField<&ODBCHas::SQL>("SQL")};
  return f;
}

std::span<const Field> Pause::Fields() const {
  static constexpr Field f[] = {kUID, kName, TaskField<&Pause::Seconds>("Seconds")};
  return f;
}

std::span<const Field> Schedule::Fields() const {
  static constexpr Field f[] = {kUID, kName, TaskField<&Schedule::Cron>("Cron")};
  return f;
}

// Its four local folders are full paths. The separators and flags are plain members, and KindOf
// picks each one's kind from its C++ type.
std::span<const Field> Validator::Fields() const {
  static constexpr Field f[] = {kUID,
                                kName,
                                TaskField<&Validator::InputDir>("InputDir", kPath),
                                TaskField<&Validator::FilePattern>("FilePattern", kNamed),
                                TaskField<&Validator::OutputDir>("OutputDir", kPath),
                                TaskField<&Validator::FailDir>("FailDir", kPath),
                                TaskField<&Validator::SuccessDir>("SuccessDir", kPath),
                                TaskField<&Validator::Format>("Format"),
                                TaskField<&Validator::Exclude>("Exclude"),
                                TaskField<&Validator::Segmsep>("Segmsep"),
                                TaskField<&Validator::Elemsep>("Elemsep"),
                                TaskField<&Validator::Subelemsep>("Subelemsep"),
                                TaskField<&Validator::AK2>("AK2"),
                                TaskField<&Validator::AK3>("AK3"),
                                TaskField<&Validator::CRLF>("CRLF"),
                                TaskField<&Validator::Sub997>("Sub997"),
                                TaskField<&Validator::Sub999>("Sub999")};
  return f;
}

// X12Split splits files from InputDir into OutputDir, choosing the files by FilePattern.
std::span<const Field> X12Split::Fields() const {
  static constexpr Field f[] = {kUID, kName, TaskField<&X12Split::InputDir>("InputDir", kPath),
                                TaskField<&X12Split::FilePattern>("FilePattern", kNamed),
                                TaskField<&X12Split::OutputDir>("OutputDir", kPath)};
  return f;
}

// NewRecord builds this type for both the "varnel1" and the "varnel2" keys.
std::span<const Field> Varnel1::Fields() const {
  static constexpr Field f[] = {kUID,
                                kName,
                                TaskField<&Varnel1::MapFile>("MapFile", kNamed),
                                TaskField<&Varnel1::Input>("Input", kNamed),
                                TaskField<&Varnel1::Output>("Output", kNamed),
                                TaskField<&Varnel1::StopOnWarnings>("StopOnWarnings")};
  return f;
}

std::span<const Field> Varnel3::Fields() const {
  static constexpr Field f[] = {kUID, kName, TaskField<&Varnel3::MapFile>("MapFile", kNamed),
                                TaskField<&Varnel3::Input>("Input", kNamed), TaskField<&Varnel3::Output>("Output", kNamed)};
  return f;
}

// Unlike Varnel1 and Varnel3, which check these three members only as names, VarnelLite requires
// each of them to be a full local path.
std::span<const Field> VarnelLite::Fields() const {
  static constexpr Field f[] = {kUID, kName, TaskField<&VarnelLite::MapFile>("MapFile", kPath),
                                TaskField<&VarnelLite::Input>("Input", kPath), TaskField<&VarnelLite::Output>("Output", kPath)};
  return f;
}

// These are all the task-type keys, in listing order. Each key has a branch in NewRecord, and
// "varnel2" and "varnel1" both produce Varnel1, so the 17 keys give 16 record types.
std::span<const std::string_view> TaskTypeKeys() {
  static constexpr std::string_view keys[] = {"custom",   "email",     "exec",     "exit",    "fileop",  "ftp",
                                              "log",      "odbc_exec", "odbc_has", "pause",   "schedule", "validator",
                                              "x12split", "varnel2",   "varnel3",  "varnel_lite", "varnel1"};
  return keys;
}

// Makes a fresh record for a task-type key. The comparison is exact and case-sensitive, so "Email"
// does not match. Any key outside TaskTypeKeys returns null, and the caller must check for that
// before use.
std::shared_ptr<Record> NewRecord(std::string_view key) {
  if (key == "custom") return std::make_shared<Custom>();
  if (key == "email") return std::make_shared<Email>();
  if (key == "exec") return std::make_shared<Exec>();
  if (key == "exit") return std::make_shared<Exit>();
  if (key == "fileop") return std::make_shared<FileOp>();
  if (key == "ftp") return std::make_shared<FTPOp>();
  if (key == "log") return std::make_shared<Log>();
  if (key == "odbc_exec") return std::make_shared<ODBCExec>();
  if (key == "odbc_has") return std::make_shared<ODBCHas>();
  if (key == "pause") return std::make_shared<Pause>();
  if (key == "schedule") return std::make_shared<Schedule>();
  if (key == "validator") return std::make_shared<Validator>();
  if (key == "x12split") return std::make_shared<X12Split>();
  // The two keys map to one record type, so a job file that uses either key loads as Varnel1.
  if (key == "varnel2" || key == "varnel1") return std::make_shared<Varnel1>();
  if (key == "varnel3") return std::make_shared<Varnel3>();
  if (key == "varnel_lite") return std::make_shared<VarnelLite>();
  return nullptr;
}

// Builds the error for a task type that cannot be used yet. The key is copied into a std::string
// so the formatter receives an owned string.
base::Error NotAvailable(std::string_view key) {
  return base::Errorf("task type %s is not available yet", std::string(key));
}

}  // namespace serv
