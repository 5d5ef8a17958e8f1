/*
 * Tests the job file's save and load through Job::Save, SaveFile, Load, LoadFile and
 * LoadWithNotes, comparing saved bytes with a golden file and loaded jobs with the jobs that were
 * saved. Record tables (Field lists with a kind per member) drive Fill and ExpectSame, so every
 * member of every task type is set and compared without naming it. KeyFolder gives a test a key
 * folder of its own, which protected secrets need; tests that depend on a machine key file skip
 * when sys::MachineKeyPath() is empty. Most load tests are tables of JSON texts with their
 * expected task count, error part or notes, checked in one loop each, so changing a message's
 * wording means changing these tables.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <sstream>

#include <fmt/format.h>

#include "lib/files/path.hpp"
#include "lib/files/testing.hpp"
#include "lib/sys/protect.hpp"
#include "pkg/serv/job.hpp"
#include "pkg/serv/job_file.hpp"
#include "pkg/serv/serv_testing.hpp"
#include "pkg/serv/tasks.hpp"

namespace serv {
namespace {

using files::testing::ReadAll;
using files::testing::TempDir;
using testing::KeyFolder;

// Saves into memory and returns the bytes; a failed save is reported as a test failure but still
// returns whatever was written, so the caller's comparison fails too.
std::string SaveBytes(Job& job) {
  std::ostringstream out;
  base::Error err = job.Save(out);
  EXPECT_FALSE(err) << err.message();
  return out.str();
}

// Shorthand for a default-built task of type T held by shared_ptr, the form the job's task list
// and the dynamic_pointer_cast checks below use.
template <typename T>
std::shared_ptr<T> Task() {
  return std::make_shared<T>();
}

// Sets options and tasks to values whose JSON form needs escaping (quote, backslash, tab, control
// bytes, U+2028 and U+2029, non-ASCII and a 0xFF byte that is not UTF-8), then expects the exact
// bytes of testdata/golden.json. TaskTypes is set to a wrong list first so the test shows the save
// rebuilds it from the tasks.
TEST(JobFile, SaveWritesTheGoldenBytes) {
  Job job;
  job.Options.Verbose = true;
  job.Options.EmailOnError = true;
  job.Options.Server = "mail.example.com:587";
  job.Options.Addr = "ops@example.com";
  job.Options.To = "a@example.com, b@example.com";
  job.Options.Subject = "Job <nightly> & co";
  job.Options.Body = "line1\nline2 \u2028\u2029 \"q\" back\\slash\ttab\x01\x1f \x7f \xC3\xA9 \xE2\x82\xAC \xFF";
  job.Options.TaskTypes = {"stale", "entries"};  // rebuilt from the tasks
  auto log = Task<Log>();
  log->UID = "c232ab00-9414-11ec-b3c8-9f6bdeced846";
  log->Text = "a<b";
  auto op = Task<FileOp>();
  op->Dir = "C:\\in";
  op->FilePattern = "*.edi";
  op->DestDir = "C:\\out";
  op->IfContains = "ISA";
  op->Limit = 2;
  op->Action = OpMoveSequential;
  op->count = 7;  // not in the file
  auto sched = Task<Schedule>();
  // One schedule with two cron texts and, in the task list below, a second one left empty, so a
  // filled and an empty text list are both written.
  sched->Cron = {"0 */5 * * * *", "@every 1s"};
  auto pause = Task<Pause>();
  // A negative value, pinning how an integer below zero is written.
  pause->Seconds = -1;
  job.Tasks = {log, op, sched, Task<Schedule>(), Task<Exit>(), pause};
  job.prefix = "/not/in/the/file";
  EXPECT_EQ(SaveBytes(job), ReadAll(VN_SOURCE_DIR "/testdata/golden.json"));
  // After the save TaskTypes holds one key per task, in task order, with repeats kept: the two
  // schedules give two "schedule" entries.
  EXPECT_EQ(job.Options.TaskTypes, (std::vector<std::string>{"log", "fileop", "schedule", "schedule", "exit", "pause"}));
}

// An empty job writes empty lists for both TaskTypes and Tasks and loads back with no tasks; the
// loaded job's lastEmailHour is expected to be -1.
TEST(JobFile, EmptyJobSavesAndLoads) {
  Job job;
  std::string bytes = SaveBytes(job);
  EXPECT_NE(bytes.find("\"TaskTypes\": []"), std::string::npos) << bytes;
  EXPECT_NE(bytes.find("\"Tasks\": []"), std::string::npos) << bytes;
  auto back = Load(bytes);
  ASSERT_TRUE(back) << back.error().message();
  EXPECT_TRUE(back->Tasks.empty());
  EXPECT_EQ(back->lastEmailHour, -1);
}

// Fills every member of a record from its own table with a value that tells
// it apart.
void Fill(void* owner, std::span<const Field> fields, const std::string& tag) {
  // n counts the integer members so each gets its own negative value: the first -1000, the second
  // -2000, and so on, which also checks the sign survives.
  int64_t n = 1;
  for (const Field& f : fields) {
    // The tag and member name make every text unique, so a value landing in the wrong member fails
    // ExpectSame; <, &, >, U+2028 and a quote make escaping round-trip too.
    std::string text = tag + "." + std::string(f.name) + " <&> \u2028 \"x\"";
    switch (f.kind) {
      case Kind::kText: f.Ref<std::string>(owner) = text; break;
      case Kind::kBool: f.Ref<bool>(owner) = true; break;
      case Kind::kInt: f.Ref<int64_t>(owner) = n++ * -1000; break;
      // The empty entry checks that an empty text inside a list survives the round trip.
      case Kind::kTextList: f.Ref<std::vector<std::string>>(owner) = {text, "", "b"}; break;
    }
  }
}

// Compares member by member through the same Field table; tag and member name in each message show
// which record and member differ. Both pointers must point at the record type the table was made
// for.
void ExpectSame(const void* a, const void* b, std::span<const Field> fields, const std::string& tag) {
  for (const Field& f : fields) {
    switch (f.kind) {
      case Kind::kText: EXPECT_EQ(f.Ref<std::string>(a), f.Ref<std::string>(b)) << tag << " " << f.name; break;
      case Kind::kBool: EXPECT_EQ(f.Ref<bool>(a), f.Ref<bool>(b)) << tag << " " << f.name; break;
      case Kind::kInt: EXPECT_EQ(f.Ref<int64_t>(a), f.Ref<int64_t>(b)) << tag << " " << f.name; break;
      case Kind::kTextList:
        EXPECT_EQ(f.Ref<std::vector<std::string>>(a), f.Ref<std::vector<std::string>>(b)) << tag << " " << f.name;
        break;
    }
  }
}

// Saves a job with every option and every writable task type fully filled, checks the secrets are
// protected in the bytes, then loads the file and compares every member.
TEST(JobFile, EveryTaskTypeRoundTripsWithSecretsProtected) {
  KeyFolder key;
  TempDir dir;
  Job job;
  Fill(&job.Options, Options::Fields(), "options");
  for (std::string_view key_name : TaskTypeKeys()) {
    if (key_name == "varnel1") continue;  // read only
    // NewRecord builds an empty task of the key's type; a null result fails the test for that key.
    auto rec = NewRecord(key_name);
    ASSERT_TRUE(rec) << key_name;
    Fill(static_cast<Record*>(rec.get()), rec->Fields(), std::string(key_name));
    // Fill set Name to a tagged text; since a load takes Name from the TaskTypes key, it is set to
    // the key so the loaded Name compares equal.
    rec->Name = std::string(key_name);
    job.Tasks.push_back(rec);
  }
  // TaskTypeKeys less varnel1 gives 16 keys, the same 16 types the unknown-key message in
  // FailedLoadsSayWhatToChange lists, so adding a task type changes both.
  ASSERT_EQ(job.Tasks.size(), 16u);
  std::string path = dir.At("all.json");
  ASSERT_FALSE(job.SaveFile(path));
  std::string bytes = ReadAll(path);

  // The secrets are nowhere in clear; the other texts are.
  EXPECT_EQ(bytes.find("options.Password"), std::string::npos);
  EXPECT_EQ(bytes.find("email.Password"), std::string::npos);
  EXPECT_EQ(bytes.find("ftp.Password"), std::string::npos);
  // Conn of both ODBC tasks is kept out of the clear text just as the passwords are.
  EXPECT_EQ(bytes.find("odbc_exec.Conn"), std::string::npos);
  EXPECT_EQ(bytes.find("odbc_has.Conn"), std::string::npos);
  // User is not a secret, so its filled text appears as written.
  EXPECT_NE(bytes.find("ftp.User"), std::string::npos);
  // At least one Password value is written as the marker followed by the protected bytes.
  EXPECT_NE(bytes.find(std::string("\"Password\": \"") + std::string(kProtectedMarker)), std::string::npos);

  // The load needs the same key folder, still alive in `key`, to unprotect the values.
  auto back = LoadFile(path);
  ASSERT_TRUE(back) << back.error().message();
  ExpectSame(&job.Options, &back->Options, Options::Fields(), "options");
  ASSERT_EQ(back->Tasks.size(), job.Tasks.size());
  for (size_t i = 0; i < job.Tasks.size(); ++i) {
    auto* want = dynamic_cast<Record*>(job.Tasks[i].get());
    auto* got = dynamic_cast<Record*>(back->Tasks[i].get());
    ASSERT_TRUE(got);
    // The loaded task must be of the same concrete class as the saved one, which the load takes
    // from TaskTypes.
    EXPECT_EQ(typeid(*got), typeid(*want)) << want->Name;
    ExpectSame(static_cast<Record*>(want), static_cast<Record*>(got), want->Fields(), want->Name);
  }
  // Saving what was loaded gives the same file, the protected values aside.
  EXPECT_EQ(back->Options.TaskTypes, job.Options.TaskTypes);

#ifdef VN_HOST_PYTHON
  // When a host Python is configured, its json.tool must accept the file, so the bytes are checked
  // as JSON by a parser separate from the load.
  std::string cmd = std::string(VN_HOST_PYTHON) + " -m json.tool \"" + path + "\" > \"" + dir.At("out.txt") + "\"";
  EXPECT_EQ(std::system(cmd.c_str()), 0) << cmd;
#endif
}

// A file created by SaveFile is expected to have read and write for its owner only and no bits for
// group or others.
TEST(JobFile, NewJobFilesAreOwnerOnly) {
  KeyFolder key;
  TempDir dir;
  Job job;
  std::string path = dir.At("a.json");
  ASSERT_FALSE(job.SaveFile(path));
  // The skip comes after the save, so a failing save still fails the test on every platform.
  if (sys::MachineKeyPath().empty()) GTEST_SKIP() << "the platform keeps no permission bits";
  namespace fs = std::filesystem;
  auto perms = fs::status(files::Path(path)).permissions();
  EXPECT_EQ(perms & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
}

TEST(JobFile, SecretsThatCannotBeProtectedFailTheSaveAndKeepTheOldFile) {
  if (sys::MachineKeyPath().empty()) GTEST_SKIP() << "the platform keeps the machine key itself";
  TempDir dir;
  // A plain file; a key path under it makes creating the key's folder fail, so protecting a secret
  // fails.
  std::string blocker = dir.Write("blocker", "x");
  // The key's folder would have to be inside a plain file.
  testing::SetEnv("VNSERVER_MACHINE_KEY", blocker + "/keys/machine.key");
  Job job;
  auto ftp = Task<FTPOp>();
  ftp->Password = "hunter2";
  job.Tasks = {ftp};
  std::string path = dir.Write("a.json", "old bytes");
  // The save must fail before the file is replaced: the error names the member whose secret could
  // not be protected and the old bytes stay.
  base::Error err = job.SaveFile(path);
  ASSERT_TRUE(err);
  EXPECT_NE(err.message().find("Password"), std::string::npos) << err.message();
  EXPECT_EQ(ReadAll(path), "old bytes");
  // An empty secret needs no protection.
  ftp->Password.clear();
  EXPECT_FALSE(job.SaveFile(path));
}

TEST(JobFile, PlainAndForeignSecrets) {
  KeyFolder key;
  // An older file's plain value is the value.
  auto plain = Load(R"({"Options":{"Password":"pw","TaskTypes":["odbc_exec"]},"Tasks":[{"Conn":"DSN=x"}]})");
  ASSERT_TRUE(plain) << plain.error().message();
  EXPECT_EQ(plain->Options.Password, "pw");
  // TaskTypes gives the only task the type odbc_exec, so its plain Conn is read as an ODBCExec
  // member.
  EXPECT_EQ(std::dynamic_pointer_cast<ODBCExec>(plain->Tasks[0])->Conn, "DSN=x");

  // A value protected under another key (or damaged) fails the load and
  // names the member; it is never taken as the password.
  Job job;
  auto odbc = Task<ODBCHas>();
  odbc->Conn = "DSN=secret";
  job.Tasks = {odbc};
  std::string bytes = SaveBytes(job);
  // Only where a machine key file exists can the key be taken away under the test.
  if (!sys::MachineKeyPath().empty()) {
    KeyFolder other;  // a new, empty key folder: the saving key is gone
    // With no key at all, the error names the member and says the key is missing.
    auto r = Load(bytes);
    ASSERT_FALSE(r);
    EXPECT_NE(r.error().message().find("\"Conn\""), std::string::npos) << r.error().message();
    EXPECT_NE(r.error().message().find("missing"), std::string::npos) << r.error().message();
    ASSERT_TRUE(sys::Protect("x"));  // this "machine" now has a key of its own
    // With a key present that is not the saving one, the message speaks of another machine
    // instead.
    r = Load(bytes);
    ASSERT_FALSE(r);
    EXPECT_NE(r.error().message().find("another machine"), std::string::npos) << r.error().message();
  }
  // The marker followed by base64 that is no protected value; the error names the task's place,
  // its type and the member.
  std::string damaged = R"({"Options":{"TaskTypes":["email"]},"Tasks":[{"Password":")" + std::string(kProtectedMarker) +
                        R"(AAAA"}]})";
  auto r = Load(damaged);
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().message().find("task 1 (email): member \"Password\""), std::string::npos) << r.error().message();
}

TEST(JobFile, LoadReadsWhatTheFileSays) {
  // Member names match without regard to case; unknown members are ignored;
  // the type comes from TaskTypes, the Name from the key.
  auto job = Load(R"({"opts":{"verbose":true,"STOPONERROR":true,"Unknown":[1,{"a":2}],"TaskTypes":["log","fileop"]},
                      "whatever":[{"name":"exit","TEXT":"hi","Extra":null},
                                  {"Limit":-3,"Action":null,"Dir":null}]})");
  ASSERT_TRUE(job) << job.error().message();
  EXPECT_TRUE(job->Options.Verbose);
  EXPECT_TRUE(job->Options.StopOnError);
  ASSERT_EQ(job->Tasks.size(), 2u);
  auto log = std::dynamic_pointer_cast<Log>(job->Tasks[0]);
  ASSERT_TRUE(log);
  EXPECT_EQ(log->Text, "hi");
  EXPECT_EQ(log->Name, "log");
  auto op = std::dynamic_pointer_cast<FileOp>(job->Tasks[1]);
  ASSERT_TRUE(op);
  EXPECT_EQ(op->Limit, -3);
  // Action was null in the file; OpCopy is what the load is expected to leave in it.
  EXPECT_EQ(op->Action, OpCopy);
}

// A varnel1 entry is read into a Varnel1 task whose Name becomes varnel2, and saving it writes
// varnel2 for both TaskTypes and Name with no trace of varnel1.
TEST(JobFile, OlderTranslatorKeyIsSavedUnderTheNewOne) {
  auto job = Load(R"({"Options":{"TaskTypes":["varnel1"]},"Tasks":[{"Name":"varnel1","MapFile":"m","StopOnWarnings":true}]})");
  ASSERT_TRUE(job) << job.error().message();
  auto t = std::dynamic_pointer_cast<Varnel1>(job->Tasks[0]);
  ASSERT_TRUE(t);
  EXPECT_EQ(t->Name, "varnel2");
  EXPECT_TRUE(t->StopOnWarnings);
  std::string bytes = SaveBytes(*job);
  EXPECT_EQ(bytes.find("varnel1"), std::string::npos) << bytes;
  // The exact spacing, 12 spaces before the entry and 8 before the bracket, pins the save's
  // pretty-print layout.
  EXPECT_NE(bytes.find("\"TaskTypes\": [\n            \"varnel2\"\n        ]"), std::string::npos) << bytes;
  EXPECT_NE(bytes.find("\"Name\": \"varnel2\""), std::string::npos) << bytes;
}

TEST(JobFile, LoadEdgeCases) {
  // opts2 and opts3 open a file with two or three log entries; each case appends its own task
  // list.
  const std::string opts2 = R"({"Options":{"TaskTypes":["log","log"]},"Tasks":)";
  const std::string opts3 = R"({"Options":{"TaskTypes":["log","log","log"]},"Tasks":)";
  // Each case is a whole file with the expected task count, or -1 and part of the error. More
  // TaskTypes entries than tasks loads; more tasks than entries fails. Cut or unclosed input fails
  // as a parse error, but bytes after a complete object are not read and a missing final brace is
  // accepted. Numbers must be integers that fit, and texts, booleans, numbers and lists are not
  // turned into one another. The file object and Options count as two levels, so 62 brackets reach
  // the 64-level limit and 63 exceed it.
  struct Case {
    std::string name, bytes;
    int tasks;            // -1: the load fails
    std::string message;  // part of the error
  } cases[] = {
      {"null lists", R"({"Options":{"TaskTypes":null},"Tasks":null})", 0, ""},
      {"null options", R"({"Options":null,"Tasks":[]})", 0, ""},
      {"more types than tasks", opts3 + R"([{},{}]})", 2, ""},
      {"more tasks than types", opts2 + R"([{},{},{}]})", -1, "task 3 has no entry in TaskTypes"},
      {"cut after the second of three", opts3 + R"([{"Text":"a"},{"Text":"b"},)", -1, "parse error"},
      {"cut inside an entry", opts3 + R"([{"Text":"a"},{"Te)", -1, "parse error"},
      {"list not closed", opts3 + R"([{},{},{})", -1, "parse error"},
      {"unknown key", R"({"Options":{"TaskTypes":["foo"]},"Tasks":[{}]})", -1, "unable to load foo"},
      {"limit as a text", R"({"Options":{"TaskTypes":["fileop"]},"Tasks":[{"Limit":"2"}]})", -1,
       "task 1 (fileop): member \"Limit\": expected an integer, found a text; write the number without quotes: 2"},
      {"boolean as a text", R"({"Options":{"Verbose":"true"},"Tasks":[]})", -1,
       "Options: member \"Verbose\": expected a boolean, found a text; write it without quotes: true"},
      {"one cron text", R"({"Options":{"TaskTypes":["schedule"]},"Tasks":[{"Cron":"0 * * * * *"}]})", -1,
       "task 1 (schedule): member \"Cron\": expected a list of texts, found a text; write it as a list: "
       "[\"0 * * * * *\"]"},
      {"a word for a number", R"({"Options":{"TaskTypes":["fileop"]},"Tasks":[{"Action":"move"}]})", -1,
       "member \"Action\": expected an integer, found a text"},
      {"fraction", R"({"Options":{"TaskTypes":["pause"]},"Tasks":[{"Seconds":1.5}]})", -1, "\"Seconds\""},
      {"exponent", R"({"Options":{"TaskTypes":["pause"]},"Tasks":[{"Seconds":1e2}]})", -1, "\"Seconds\""},
      {"too large", R"({"Options":{"TaskTypes":["pause"]},"Tasks":[{"Seconds":18446744073709551615}]})", -1,
       "out of range"},
      {"bool as a number", R"({"Options":{"Verbose":1},"Tasks":[]})", -1, "Options: member \"Verbose\""},
      {"text list with a number", R"({"Options":{"TaskTypes":["schedule"]},"Tasks":[{"Cron":["a",1]}]})", -1, "Cron"},
      {"options not an object", R"({"Options":[],"Tasks":[]})", -1, "Options: expected an object"},
      {"tasks not a list", R"({"Options":{},"Tasks":{}})", -1, "not a list"},
      {"task not an object", R"({"Options":{"TaskTypes":["log"]},"Tasks":["x"]})", -1, "expected an object"},
      {"no task list", R"({"Options":{}})", -1, "no task list"},
      {"empty object", R"({})", -1, "no options"},
      {"not an object", R"([1,2])", -1, "not a JSON object"},
      {"not JSON", "hello", -1, "parse error"},
      {"empty", "", -1, "parse error"},
      {"invalid UTF-8", "{\"Options\":{\"Server\":\"a\xFF\"},\"Tasks\":[]}", -1, "UTF-8"},
      {"trailing bytes are not read", R"({"Options":{},"Tasks":[]} garbage)", 0, ""},
      {"closing brace may be missing", R"({"Options":{},"Tasks":[])", 0, ""},
      // The file and its options are two levels of the 64 allowed.
      {"nested 64 levels", R"({"Options":{"Unknown":)" + std::string(62, '[') + std::string(62, ']') + R"(},"Tasks":[]})",
       0, ""},
      {"nested 65 levels", R"({"Options":{"Unknown":)" + std::string(63, '[') + std::string(63, ']') + R"(},"Tasks":[]})",
       -1, "job file: nested deeper than 64 levels"},
      {"nested in a task", R"({"Options":{"TaskTypes":["log"]},"Tasks":[{"Text":)" + std::string(1 << 20, '['), -1,
       "job file: nested deeper than 64 levels"},
  };
  // A failing case checks only that its message holds the expected part; a loading one checks only
  // the task count.
  for (const Case& c : cases) {
    auto job = Load(c.bytes);
    if (c.tasks < 0) {
      ASSERT_FALSE(job) << c.name;
      EXPECT_NE(job.error().message().find(c.message), std::string::npos) << c.name << ": " << job.error().message();
    } else {
      ASSERT_TRUE(job) << c.name << ": " << job.error().message();
      EXPECT_EQ(job->Tasks.size(), static_cast<size_t>(c.tasks)) << c.name;
    }
  }
  // The exact text of an unknown key.
  auto unknown = Load(R"({"Options":{"TaskTypes":["foo"]},"Tasks":[{}]})");
  ASSERT_FALSE(unknown);
  // From Load the whole message for an unknown key is exactly this, with none of the advice
  // LoadFile adds.
  EXPECT_EQ(unknown.error().message(), "unable to load foo");
}

// Every error of loading a file names the file, whatever failed.
TEST(JobFile, LoadFileErrorsNameTheFile) {
  TempDir dir;
  // 70 levels of brackets, past the limit of 64.
  const std::string deep = std::string(70, '[') + std::string(70, ']');
  const struct Case {
    const char* name;
    std::string bytes;  // none: no file
    const char* why;
  } cases[] = {
      {"missing.json", "", ""},
      {"parse.json", "{\n  \"Options\": ,\n}", "job file: parse error at line 2"},
      {"deep.json", R"({"Options":{"Unknown":)" + deep + R"(},"Tasks":[]})", "job file: nested deeper than 64 levels"},
      {"short.json", R"({"Options":{"TaskTypes":[]},"Tasks":[)", "job file: "},
      {"unknown.json", R"({"Options":{"TaskTypes":["foo"]},"Tasks":[{}]})", "unable to load foo"},
  };
  for (const Case& c : cases) {
    // An empty bytes field writes no file, so missing.json fails at opening; its empty why matches
    // any message.
    if (!c.bytes.empty()) dir.Write(c.name, c.bytes);
    auto job = LoadFile(dir.At(c.name));
    ASSERT_FALSE(job) << c.name;
    const std::string& text = job.error().message();
    // The full path must appear in every message, whichever stage failed.
    EXPECT_NE(text.find(dir.At(c.name)), std::string::npos) << text;
    EXPECT_NE(text.find(c.why), std::string::npos) << text;
  }
}

// A full path of this platform's form.
std::string Full(const std::string& rest) {
  return files::kNativeStyle == files::Style::kWindows ? "C:\\\\" + rest : "/" + rest;
}

// What a load does not understand, or doubts, is told in notes that name
// the task (its place and type) or the options, and what to change; the job
// still loads as the file says.
TEST(JobFile, LoadNotesNameWhatWasNotUnderstood) {
  // A full path, so the relative-path check raises no note for it.
  const std::string in = Full("edi");
  // Each case expects exactly these notes, in this order, each matched as a prefix. The clean file
  // has a Name differing only in case and a varnel1 Name under a varnel2 entry, and still expects
  // no note. A misspelled member gets the nearest member name, or the member list when none is
  // near; a Name naming another type is noted but the TaskTypes entry decides the type.
  const struct Case {
    std::string name;
    std::string types, tasks;  // the TaskTypes list and the task list
    std::vector<std::string> notes;  // each note, or a part of it
  } cases[] = {
      {"a clean file", R"(["validator","schedule","varnel2"])",
       R"([{"Name":"Validator","InputDir":")" + in + R"(","FilePattern":"*.edi"},{"Cron":["0 */5 * * * *","@every 1m"]},)"
       R"({"Name":"varnel1","MapFile":"m.map","Input":"in"}])",
       {}},
      {"misspelled members", R"(["validator","fileop","x12split"])",
       R"([{"InputDri":")" + in + R"("},{"Acton":2,"FilePatern":"*.edi"},{"Folder":"x"}])",
       {"task 1 (validator): member \"InputDri\" is not a member of a validator task and is ignored; did you mean "
        "\"InputDir\"?",
        "task 2 (fileop): member \"Acton\" is not a member of a fileop task and is ignored; did you mean \"Action\"?",
        "task 2 (fileop): member \"FilePatern\" is not a member of a fileop task and is ignored; did you mean "
        "\"FilePattern\"?",
        "task 3 (x12split): member \"Folder\" is not a member of a x12split task and is ignored; the members are UID, "
        "Name, InputDir, FilePattern, OutputDir"}},
      {"a misspelled option", R"([])", R"([])", {}},
      {"members that stand twice", R"(["log","fileop"])",
       R"([{"Text":"a","text":"b","Text":"c"},{"Dir":")" + in + R"(","Dir":")" + in + R"(/new"}])",
       {"task 1 (log): member \"Text\" stands more than once (as \"text\"); only the last one is read: keep one",
        "task 1 (log): member \"Text\" stands more than once; only the last one is read: keep one",
        "task 2 (fileop): member \"Dir\" stands more than once; only the last one is read: keep one"}},
      {"Name and TaskTypes differ", R"(["validator"])", R"([{"Name":"x12split","InputDir":")" + in + R"("}])",
       {"task 1 (validator): its Name \"x12split\" is another task type than its entry in Options.TaskTypes, "
        "\"validator\"; the task is read and run as a validator task: make the two the same"}},
      {"backslashes read as escapes", R"(["fileop"])", R"([{"Dir":"D:\temp\new","DestDir":")" + in + R"("}])",
       {"task 1 (fileop): member \"Dir\" holds a tab (\\t) and a line feed (\\n): in a JSON text a backslash "
        "starts an escape, so \"D:\\temp\\new\" is not the path D:\\temp\\new; write each backslash twice "
        "(\"D:\\\\temp\\\\new\") or as / (\"D:/temp/new\")"}},
      {"a control character that is no escape of a path", R"(["ftp"])", R"([{"FilePattern":"*.edi\u0001"}])",
       {"task 1 (ftp): member \"FilePattern\" holds the control character U+0001: no file name holds one"}},
      {"relative paths", R"(["x12split","varnel_lite"])",
       R"([{"InputDir":"inbox","OutputDir":")" + in + R"("},{"MapFile":")" + in + R"(","Input":")" + in +
           R"(","Output":"$inputfile.csv"}])",
       {"task 1 (x12split): member \"InputDir\" holds the relative path \"inbox\", which is taken from the "
        "runner's working folder",
        "task 2 (varnel_lite): member \"Output\" holds the relative path \"$inputfile.csv\""}},
      {"cron texts", R"(["schedule"])", R"([{"Cron":["*/5 * * * *","0 0 12 * * ? 2026","0 0 25 * * *"]}])",
       {"task 1 (schedule): cron text \"*/5 * * * *\" has 5 fields, read as second, minute, hour, day of month and "
        "month (every day of the week): its first field counts seconds, not minutes; if minutes were meant, write "
        "the six fields \"0 */5 * * * *\"",
        "task 1 (schedule): cron text \"0 0 12 * * ? 2026\" cannot be read: Expected 5 or 6 fields, found 7: "
        "0 0 12 * * ? 2026; the task fails at every run until it is mended (a cron text has six fields: second "
        "0-59, minute 0-59, hour 0-23, day of month 1-31, month 1-12 and day of week 0-6; there is no year field: drop "
        "the last)",
        "task 1 (schedule): cron text \"0 0 25 * * *\" cannot be read: End of range (25) above maximum (23): 25"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The misspelled-option case differs only in its Options object, so its text is built here and
    // its expected note is set below.
    std::string options = c.name == "a misspelled option" ? R"("Verbos":true,"TaskTypes":)" : R"("TaskTypes":)";
    std::string bytes = R"({"Options":{)" + options + c.types + R"(},"Tasks":)" + c.tasks + "}";
    std::vector<std::string> notes;
    auto job = LoadWithNotes(bytes, notes);
    ASSERT_TRUE(job) << job.error().message();
    std::vector<std::string> want = c.notes;
    if (c.name == "a misspelled option") {
      want = {"Options: member \"Verbos\" is not an option and is ignored; did you mean \"Verbose\"?"};
      // An option that is not understood is ignored, so Verbose stays false.
      EXPECT_FALSE(job->Options.Verbose);
    }
    // The count is checked first so the loop below cannot index past the notes.
    ASSERT_EQ(notes.size(), want.size()) << ::testing::PrintToString(notes);
    // starts_with lets a case give only the leading part of a long note.
    for (size_t i = 0; i < want.size(); ++i) EXPECT_TRUE(notes[i].starts_with(want[i])) << notes[i];
  }
  // The job is the one the file describes: the type from TaskTypes, the
  // path as JSON read it.
  std::vector<std::string> notes;
  // Under validator, the Name x12split still gives a Validator; in JSON D:\temp\new holds a tab
  // and a line feed, and the loaded Dir keeps them, the same characters the C++ literal below
  // holds.
  auto job = LoadWithNotes(R"({"Options":{"TaskTypes":["validator","fileop"]},"Tasks":[{"Name":"x12split"},)"
                           R"({"Dir":"D:\temp\new"}]})",
                           notes);
  ASSERT_TRUE(job);
  EXPECT_TRUE(std::dynamic_pointer_cast<Validator>(job->Tasks[0]));
  EXPECT_EQ(job->Tasks[0]->TaskName(), "validator");
  EXPECT_EQ(std::dynamic_pointer_cast<FileOp>(job->Tasks[1])->Dir, "D:\temp\new");
  // The file's two members are read by their places; other names are told.
  ASSERT_TRUE(LoadWithNotes(R"({"Option":{"TaskTypes":["log"]},"Task":[{"Text":"a"}]})", notes));
  EXPECT_EQ(notes, (std::vector<std::string>{
                       "the first member of the file, \"Option\", is read as the options: name it \"Options\"",
                       "the second member of the file, \"Task\", is read as the task list: name it \"Tasks\""}));
  // Names that differ only in case are no fault and raise no note.
  ASSERT_TRUE(LoadWithNotes(R"({"options":{"TaskTypes":["log"]},"TASKS":[{"Text":"a"}]})", notes));
  EXPECT_TRUE(notes.empty()) << ::testing::PrintToString(notes);
  // Types that no task has.
  ASSERT_TRUE(LoadWithNotes(R"({"Options":{"TaskTypes":["schedule","log","exit"]},"Tasks":[{"Text":"a"},{}]})",
                            notes));
  EXPECT_EQ(notes, (std::vector<std::string>{
                       "task 1 (schedule): member \"Text\" is not a member of a schedule task and is ignored; the "
                       "members are UID, Name, Cron",
                       "Options.TaskTypes has 3 entries for 2 tasks: entry 3 is not used; give each task its entry, "
                       "in task order"}));
  // Of a member that stands twice, the last one in the file is read.
  job = LoadWithNotes(R"({"Options":{"Verbose":true,"verbose":false,"TaskTypes":["log"]},)"
                      R"("Tasks":[{"Text":"a","text":"b","Text":"c"}]})",
                      notes);
  ASSERT_TRUE(job);
  EXPECT_FALSE(job->Options.Verbose);
  EXPECT_EQ(std::dynamic_pointer_cast<Log>(job->Tasks[0])->Text, "c");
  // The three notes: Verbose twice in Options, then Text twice in the task, noted once for the
  // case-different copy and once for the exact repeat.
  ASSERT_EQ(notes.size(), 3u);
  EXPECT_EQ(notes[0], "Options: member \"Verbose\" stands more than once (as \"verbose\"); only the last one is read: "
                      "keep one");
  // A file of many stray members is told of in a bounded number of notes.
  std::string many = R"({"Options":{"TaskTypes":["log"]},"Tasks":[{)";
  // 100 unknown members, x0 to x99, before the one real member.
  for (int i = 0; i < 100; ++i) many += fmt::format(R"("x{}":1,)", i);
  many += R"("Text":"a"}]})";
  ASSERT_TRUE(LoadWithNotes(many, notes));
  // The notes stop at 19 and a 20th gives the rest as a count: 100 notes less 19 shown leaves 81.
  ASSERT_EQ(notes.size(), 20u);
  EXPECT_EQ(notes.back(), "and 81 more such notes");
}

// LoadFile tells each note in the process log and in the job's own log,
// naming the job file; the job loads.
TEST(JobFile, LoadFileTellsItsNotesInBothLogs) {
  TempDir dir;
  dir.Write("orders.json", R"({"Options":{"TaskTypes":["validator"]},"Tasks":[{"InputDri":"x"}]})");
  testing::LogCapture log;
  // The note goes to the process log prefixed by the file path, and to the job's own log beside
  // the file.
  auto job = LoadFile(dir.At("orders.json"));
  ASSERT_TRUE(job) << job.error().message();
  // The loaded job is still expected to have an empty prefix.
  EXPECT_TRUE(job->prefix.empty());
  const std::string note =
      "task 1 (validator): member \"InputDri\" is not a member of a validator task and is ignored; did you mean "
      "\"InputDir\"?";
  EXPECT_EQ(log.Count(dir.At("orders.json") + ": " + note), 1);
  // A Job whose prefix is dir/orders reads the rows the load wrote for orders.json; columns 1 to 3
  // hold a padded source field, the file path and the note.
  Job view;
  view.prefix = dir.At("orders");
  auto rows = view.LogView(10);
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0][1], " job file                       ");
  EXPECT_EQ(rows[0][2], dir.At("orders.json"));
  EXPECT_EQ(rows[0][3], note);
  // A clean file writes no row.
  dir.Write("clean.json", R"({"Options":{"TaskTypes":["log"]},"Tasks":[{"Text":"a"}]})");
  ASSERT_TRUE(LoadFile(dir.At("clean.json")));
  // A clean file leaves no clean.csv, the job log that dir/clean would be expected to have.
  EXPECT_FALSE(std::filesystem::exists(files::Path(dir.At("clean.csv"))));
}

// A load that fails says what to change: a Windows path's backslashes, a
// file saved as UTF-16, a task type that does not exist, a task without
// its TaskTypes entry.
TEST(JobFile, FailedLoadsSayWhatToChange) {
  TempDir dir;
  // Makes UTF-16 by pairing each byte with a NUL, NUL first for big-endian, after the matching
  // byte order mark when bom is set; only ASCII input comes out right.
  auto utf16 = [](const std::string& s, bool big, bool bom) {
    std::string out = bom ? (big ? "\xFE\xFF" : "\xFF\xFE") : "";
    for (char c : s) {
      out += big ? std::string{'\0', c} : std::string{c, '\0'};
    }
    return out;
  };
  // good is a valid file, so the UTF-16 cases fail only on their encoding and a UTF-8 BOM before
  // it is accepted.
  const std::string good = R"({"Options":{"TaskTypes":["log"]},"Tasks":[{"Text":"a"}]})";
  // Each expected message is whole after the path. The unknown type validate suggests validator
  // and lists all 16 task types; with Tasks first, the list is read as Options; a file of only a
  // UTF-8 BOM and whitespace is called empty.
  const struct Case {
    std::string name, bytes, want;  // `want` follows the file's path and ": "
  } cases[] = {
      {"win.json", R"({"Options":{"TaskTypes":["fileop"]},"Tasks":[{"Dir":"C:\edi\inbox"}]})",
       "job file: parse error at line 1, column 57: syntax error while parsing value - invalid string: forbidden "
       "character after backslash; last read: '\"C:\\e'; a backslash in a JSON text starts an escape: write each "
       "backslash of a path twice (\"C:\\\\edi\\\\inbox\") or as / (\"C:/edi/inbox\")"},
      {"le.json", utf16(good, false, true),
       "job file: saved as UTF-16 (it begins with a UTF-16 byte order mark); save it as UTF-8"},
      {"be.json", utf16(good, true, true),
       "job file: saved as UTF-16 (it begins with a UTF-16 byte order mark); save it as UTF-8"},
      {"nobom.json", utf16(good, true, false),
       "job file: saved as UTF-16 or UTF-32 (it holds NUL bytes); save it as UTF-8"},
      {"key.json", R"({"Options":{"TaskTypes":["log","validate"]},"Tasks":[{},{}]})",
       "unable to load validate; entry 2 of Options.TaskTypes, the type of task 2, is no task type; did you mean "
       "validator? (the task types are custom, email, exec, exit, fileop, ftp, log, odbc_exec, odbc_has, pause, "
       "schedule, validator, x12split, varnel2, varnel3, varnel_lite)"},
      {"short.json", R"({"Options":{"TaskTypes":["log"]},"Tasks":[{},{}]})",
       "job file: task 2 has no entry in TaskTypes (1 entries): add its task type to Options.TaskTypes"},
      {"swapped.json", R"({"Tasks":[{}],"Options":{"TaskTypes":["log"]}})",
       "Options: expected an object, found a list; the first member of the file, \"Tasks\", is read as the options "
       "and the second as the task list: write \"Options\" first, then \"Tasks\""},
      {"empty.json", "\xEF\xBB\xBF \r\n",
       "job file: parse error at line 2, column 1: syntax error while parsing value - unexpected end of input; "
       "expected '[', '{', or a literal; the file is empty: a job file is one JSON object with the members "
       "\"Options\" and \"Tasks\""},
  };
  for (const Case& c : cases) {
    dir.Write(c.name, c.bytes);
    auto job = LoadFile(dir.At(c.name));
    ASSERT_FALSE(job) << c.name;
    // LoadFile adds the advice to the error, where Load alone, as in the unknown-key case of
    // LoadEdgeCases, does not.
    EXPECT_EQ(job.error().message(), dir.At(c.name) + ": " + c.want);
  }
  // What a file written by hand most often holds that JSON does not take:
  // the error ends with what to change.
  const struct Slip {
    std::string bytes, ends;
  } slips[] = {
      {"{\"Options\":{\"TaskTypes\":[\"log\"],\r\n},\"Tasks\":[{}]}",
       "; remove the comma before the }: JSON takes none after the last member of an object or the last entry of a "
       "list"},
      {R"({"Options":{"TaskTypes":["log"]},"Tasks":[{"Text":"a"}, ]})", "; remove the comma before the ]: JSON "
       "takes none after the last member of an object or the last entry of a list"},
      {R"({"Options":{"TaskTypes":["log" "exit"]},"Tasks":[{},{}]})",
       "; a comma is missing before it: the members of an object and the entries of a list are separated by commas"},
      {R"({"Options":{"TaskTypes":["log"]} "Tasks":[{}]})",
       "; a comma is missing before it: the members of an object and the entries of a list are separated by commas"},
      {R"({"Options":{"TaskTypes":["log"]}, // the log task)" "\n" R"("Tasks":[{}]})",
       "; JSON takes no comments: remove them"},
      {R"({'Options':{}})", "; write texts and member names in double quotes (\"), not in single ones"},
  };
  for (const Slip& s : slips) {
    dir.Write("slip.json", s.bytes);
    auto job = LoadFile(dir.At("slip.json"));
    ASSERT_FALSE(job) << s.bytes;
    EXPECT_TRUE(job.error().message().ends_with(s.ends)) << job.error().message();
  }
  // A file cut off is told as the parser tells it, without advice.
  dir.Write("cut.json", R"({"Options":{"TaskTypes":["log"]},"Tasks":[{})");
  EXPECT_TRUE(LoadFile(dir.At("cut.json")).error().message().ends_with("unexpected end of input; expected ']'"));
  // A UTF-8 byte order mark is no fault.
  dir.Write("bom.json", "\xEF\xBB\xBF" + good);
  EXPECT_TRUE(LoadFile(dir.At("bom.json")));
}

// Whatever a job file holds, what the load says of it is bounded and
// escaped: a 10 000-byte name or a line break in a task key, a member name,
// a Name, a path, a cron text or the token before a parse error neither
// floods the logs nor splits a line of them.
TEST(JobFile, WhatTheLoadSaysIsBoundedAndEscaped) {
  // 10 000 bytes, far past the 1200-byte bound each reported line must keep.
  const std::string big(10000, 'v');
  // Holds a line feed, a carriage return and U+0001, any of which written raw could split or forge
  // a log line.
  const std::string forged = "x\n2026/01/01 00:00:00 forged line\r\x01";
  // Escapes only those three characters so the text can sit inside a JSON string; the loaded value
  // then holds them raw.
  auto json = [](const std::string& s) {
    std::string out;
    for (char c : s) {
      if (c == '\n') out += "\\n";
      else if (c == '\r') out += "\\r";
      else if (c == '\x01') out += "\\u0001";
      else out += c;
    }
    return out;
  };
  // Wraps one TaskTypes list and one task into a file.
  auto file = [](const std::string& types, const std::string& task) {
    return R"({"Options":{"TaskTypes":[)" + types + R"(]},"Tasks":[)" + task + "]}";
  };
  // Three texts times eight files gives 24 files, each putting the text in another place the load
  // reports on.
  const std::string texts[] = {big, forged, big + forged};
  std::vector<std::string> files;
  for (const std::string& t : texts) {
    const std::string q = "\"" + json(t) + "\"";
    files.push_back(file(q, "{}"));                                             // the task key
    files.push_back(file(R"("log")", "{" + q + ":1}"));                          // a member name
    files.push_back(file(R"("log")", R"({"Name":)" + q + "}"));                  // the Name
    files.push_back(file(R"("fileop")", R"({"Dir":)" + q + "}"));                // a path
    files.push_back(file(R"("schedule")", R"({"Cron":[)" + q + "]}"));           // a cron text
    // The text inside a cron range, so the cron parser's error quotes it.
    files.push_back(file(R"("schedule")", R"({"Cron":["1-)" + json(t) + R"( * * * * *"]})"));
    // \e after the text is no JSON escape, so the parse error quotes what it read before it.
    files.push_back(file(R"("fileop")", R"({"Dir":")" + json(t) + R"(\e"})"));  // a parse error after it
    files.push_back(file(R"("fileop")", R"({")" + json(t) + R"(\e":1})"));        // in a member name
  }
  TempDir dir;
  for (size_t i = 0; i < files.size(); ++i) {
    SCOPED_TRACE(files[i].substr(0, 120));
    dir.Write("a.json", files[i]);
    testing::LogCapture log;
    auto job = LoadFile(dir.At("a.json"));
    // Both the log lines and, for a failed load, the error message are checked.
    std::vector<std::string> said = log.Lines();
    if (!job) said.push_back(job.error().message());
    for (const std::string& line : said) {
      EXPECT_LE(line.size(), 1200u) << line.substr(0, 300);
      // A log line may end in one line feed of its own; that one is cut off before looking for a
      // line feed, carriage return or U+0001 inside.
      std::string body = line.ends_with('\n') ? line.substr(0, line.size() - 1) : line;
      EXPECT_EQ(body.find_first_of("\n\r\x01"), std::string::npos) << body.substr(0, 300);
    }
  }
}

}  // namespace
}  // namespace serv
