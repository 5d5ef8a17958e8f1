// The task records. Each record's member table (Fields) is in records.cpp;
// each record's Run and String are in its own file task_<key>.cpp, so a task
// type is implemented by replacing that one file (the build picks up every
// .cpp file of this folder by name). Until a task type is implemented its
// Run returns NotAvailable(key).
//
// Members that are not in the job file (a file operation's running count, a
// schedule's firing queue) are plain members below the file members.
#pragma once

#include <cstdint>
#include <memory>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "lib/base/wait.hpp"
#include "pkg/serv/record.hpp"

namespace serv {

#define VN_SERV_TASK_OPERATIONS                                   \
  base::Error Run(std::stop_token stop, Job& job) override;       \
  std::string String() const override;                           \
  std::span<const Field> Fields() const override;

struct Custom : Record {
  Custom() : Record("custom") {}
  std::string Cmd, Input, Output;
  VN_SERV_TASK_OPERATIONS
};

struct Email : Record {
  Email() : Record("email") {}
  std::string Server, Addr, Password, To, Subject, Body;
  VN_SERV_TASK_OPERATIONS
};

struct Exec : Record {
  Exec() : Record("exec") {}
  std::string Cmd, Params;
  VN_SERV_TASK_OPERATIONS
};

struct Exit : Record {
  Exit() : Record("exit") {}
  VN_SERV_TASK_OPERATIONS
};

// File operations: the values of FileOp::Action.
using Op = int64_t;
inline constexpr Op OpCopy = 0;
inline constexpr Op OpDelete = 1;
inline constexpr Op OpMove = 2;
inline constexpr Op OpMoveSequential = 3;
inline constexpr Op OpPolling = 4;
inline constexpr Op OpWatch = 5;

struct FileOp : Record {
  FileOp() : Record("fileop") {}
  std::string Dir, FilePattern, DestDir, IfContains;
  int64_t Limit = 0;
  Op Action = OpCopy;
  // Files handled so far in the current run.
  int64_t count = 0;
  VN_SERV_TASK_OPERATIONS
};

struct FTPOp : Record {
  FTPOp() : Record("ftp") {}
  bool Send = false;
  std::string Host, Dir, FilePattern, RemoteDir;
  bool SSL = false, SSH = false;
  std::string User, Password;
  int64_t MaxRetries = 0;
  // Names passed over ("skipped") already told of in the log.
  std::set<std::string> skipped_told;
  VN_SERV_TASK_OPERATIONS
};

struct Log : Record {
  Log() : Record("log") {}
  std::string Text;
  VN_SERV_TASK_OPERATIONS
};

struct ODBCExec : Record {
  ODBCExec() : Record("odbc_exec") {}
  std::string Conn, SQL;
  VN_SERV_TASK_OPERATIONS
};

struct ODBCHas : Record {
  ODBCHas() : Record("odbc_has") {}
  std::string Conn, SQL;
  VN_SERV_TASK_OPERATIONS
};

struct Pause : Record {
  Pause() : Record("pause") {}
  int64_t Seconds = 0;
  VN_SERV_TASK_OPERATIONS
};

struct Schedule : Record {
  Schedule() : Record("schedule") {}
  std::vector<std::string> Cron;
  // The firing that ends the current run's wait (none), or the error that
  // kept a firing from being handed over; made anew by each run.
  std::shared_ptr<base::OneSlot<base::Error>> event;
  VN_SERV_TASK_OPERATIONS
};

struct Validator : Record {
  Validator() : Record("validator") {}
  std::string InputDir, FilePattern, OutputDir, FailDir, SuccessDir, Format, Exclude, Segmsep, Elemsep, Subelemsep;
  bool AK2 = false, AK3 = false, CRLF = false;
  std::string Sub997, Sub999;
  VN_SERV_TASK_OPERATIONS
};

struct X12Split : Record {
  X12Split() : Record("x12split") {}
  std::string InputDir, FilePattern, OutputDir;
  // Publishing temporaries among the inputs already told of in the log.
  std::set<std::string> temps_told;
  // Inputs passed over as split in an earlier pass, and folders whose record
  // of them could not be kept, already told of.
  std::set<std::string> done_told, record_told;
  // Output folders whose flush failed: flushed again at the next pass.
  std::set<std::string> unflushed;
  VN_SERV_TASK_OPERATIONS
};

// The external translator runner ("varnel2"; older files say "varnel1").
struct Varnel1 : Record {
  Varnel1() : Record("varnel2") {}
  std::string MapFile, Input, Output;
  bool StopOnWarnings = false;
  VN_SERV_TASK_OPERATIONS
};

struct Varnel3 : Record {
  Varnel3() : Record("varnel3") {}
  std::string MapFile, Input, Output;
  VN_SERV_TASK_OPERATIONS
};

struct VarnelLite : Record {
  VarnelLite() : Record("varnel_lite") {}
  std::string MapFile, Input, Output;
  // Publishing temporaries among the inputs already told of in the log.
  std::set<std::string> temps_told;
  // Inputs passed over as translated in an earlier pass, and folders whose
  // record of them could not be kept, already told of.
  std::set<std::string> done_told, record_told;
  // Output folders whose flush failed: flushed again at the next pass.
  std::set<std::string> unflushed;
  VN_SERV_TASK_OPERATIONS
};

#undef VN_SERV_TASK_OPERATIONS

// The task-type keys a job file may name, in the order of the job-file table
// ("varnel1" last: it is read, never written).
std::span<const std::string_view> TaskTypeKeys();

// An empty record for a task-type key, its Name set to the key it is saved
// under ("varnel1" gives a Varnel1 named "varnel2"); null for an unknown key.
std::shared_ptr<Record> NewRecord(std::string_view key);

// The error Run returns for a task type that this build does not implement
// yet.
base::Error NotAvailable(std::string_view key);

// A fresh UUID text for a new task's UID.
std::string GenUUID();

}  // namespace serv
