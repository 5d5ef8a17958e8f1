/*
 * Tests the FTP client declared in ftp.hpp against scripted FakeFtp servers and against real
 * vsftpd and proftpd servers. Each scripted test sets the replies, data, completion replies and
 * trickle rates for chosen commands, runs the client, then compares the command lines the fake
 * logged (Lines) with the exact sequence expected; that is how the tests show what was sent and
 * what never was. The stop and pace tests run a slow transfer while another thread stops the
 * token, or while the pace limit cuts it, and bound how long the ending takes. Process-wide
 * settings (read time-out, pace) are changed through guard objects, so later tests get the
 * defaults back.
 */
#include "pkg/ftp/ftp.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <stop_token>
#include <thread>

#include "lib/base/wait.hpp"
#include "lib/files/path.hpp"
#include "lib/files/testing.hpp"
#include "pkg/ftp/ftptest.hpp"

namespace ftp {
namespace {

using namespace std::chrono_literals;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;
using testing::FakeFtp;

// The expression is bound once to err_, so it is evaluated a single time and its message is shown
// on failure. ASSERT_FALSE returns from the enclosing function, so the macro only fits in
// functions that return void.
#define ASSERT_OK(e)                                \
  do {                                              \
    base::Error err_ = (e);                         \
    ASSERT_FALSE(err_) << err_.message();           \
  } while (0)

// Uses EXPECT rather than ASSERT because an ASSERT cannot return a value from this function. On a
// failed dial it records the failure and returns nullptr, so callers that go on to use the result
// check it first.
std::unique_ptr<ServerConn> Dial(const std::string& addr, bool ssl = false) {
  auto c = DialTimeout(addr, 10s, ssl);
  EXPECT_TRUE(c.has_value()) << c.error().message();
  return c ? std::move(*c) : nullptr;
}

// Stops at the first read error as well as at the end of the file. A failed read therefore gives a
// shorter string rather than an error, and the caller's comparison of the content catches it.
std::string ReadAll(Response& r) {
  std::string out;
  char buf[4096];
  for (;;) {
    auto n = r.Read(buf, sizeof buf);
    if (!n || *n == 0) break;
    out.append(buf, *n);
  }
  return out;
}

// Binary mode, so CR LF pairs and other bytes come back unchanged. A file that cannot be opened
// yields an empty string.
std::string Slurp(const std::string& path) {
  std::ifstream in(files::Path(path), std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// The temporary stream is closed at the end of the full expression, so the file is complete before
// the next line uploads it or reads it.
void Spit(const std::string& path, const std::string& bytes) {
  std::ofstream(files::Path(path), std::ios::binary) << bytes;
}

// A fresh local folder, removed when the test program ends.
std::string TempDir(const std::string& name) {
  // The static vector keeps every TempDir object alive until the program exits. The folders are
  // removed only then, so a path stays valid for the whole test.
  static std::vector<std::unique_ptr<files::testing::TempDir>> dirs;
  dirs.push_back(std::make_unique<files::testing::TempDir>("vn_" + name + "_"));
  return dirs.back()->path();
}

// --- scripted servers ----------------------------------------------------------

TEST(Dial, GreetingOtherThan220FailsAndQuits) {
  // The second argument is the greeting. After a greeting other than 220 the client still sends
  // QUIT, and the error is the greeting line itself.
  FakeFtp f({}, "421 Service not available, try later");
  auto c = DialTimeout(f.Addr(), 10s, false);
  ASSERT_FALSE(c.has_value());
  EXPECT_EQ(c.error().message(), "421 Service not available, try later");
  EXPECT_THAT(f.Lines(), ElementsAre("QUIT"));
}

TEST(Dial, NoTlsWhenAuthIsRefused) {
  FakeFtp f({{"AUTH", "500 what"}});
  // With ssl set, a refused AUTH ends the dial instead of going on in the clear.
  auto c = DialTimeout(f.Addr(), 10s, true);
  ASSERT_FALSE(c.has_value());
  EXPECT_EQ(c.error().message(), "server does not support TLS");
}

TEST(Dial, FailedFeatEndsTheDial) {
  // Another code than 211 only means no features; a FEAT whose answer does
  // not come, or is no reply, fails the dial, with QUIT where it can go.
  struct Case {
    std::string reply, err;
    std::vector<std::string> lines;
  };
  // An empty err means the dial must succeed with no features. In the "close" case the server has
  // gone, so no QUIT can follow FEAT.
  const Case cases[] = {
      {"500 FEAT not understood", "", {"FEAT", "QUIT"}},
      {"2x1 what", "invalid response code: 2x1 what", {"FEAT", "QUIT"}},
      {"close", "connection closed by the server", {"FEAT"}},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.reply);
    FakeFtp f({{"FEAT", k.reply}});
    auto c = DialTimeout(f.Addr(), 10s, false);
    if (k.err.empty()) {
      ASSERT_TRUE(c.has_value()) << c.error().message();
      EXPECT_TRUE((*c)->Features().empty());
      (*c)->Quit();
    } else {
      ASSERT_FALSE(c.has_value());
      EXPECT_THAT(c.error().message(), HasSubstr(k.err));
    }
    EXPECT_EQ(f.Lines(), k.lines);
  }
}

TEST(Dial, AddressWithoutPortFails) { EXPECT_FALSE(DialTimeout("127.0.0.1", 1s, false).has_value()); }

TEST(Login, FeaturesChooseMachineListingsAndUtf8) {
  FakeFtp f({{"FEAT", "211-Extensions supported:\n MDTM\n MLST type*;size*;modify*;\n UTF8\n211 End"}});
  f.Data["MLSD"] = "type=file;size=3; a.edi\r\ntype=dir; sub\r\n";
  auto c = Dial(f.Addr());
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(c->Features(), (std::map<std::string, std::string>{{"MDTM", ""}, {"MLST", "type*;size*;modify*;"}, {"UTF8", ""}}));
  ASSERT_FALSE(c->Login("edi", "pw"));
  auto list = c->List("in");
  ASSERT_TRUE(list.has_value()) << list.error().message();
  ASSERT_EQ(list->size(), 2u);
  EXPECT_EQ((*list)[0].Name, "a.edi");
  EXPECT_EQ((*list)[1].Type, EntryTypeFolder);
  c->Quit();
  // No AUTH, because the dial is plain. OPTS UTF8 ON is sent because UTF8 was listed, and MLSD is
  // used because MLST was listed, each listing preceded by EPSV.
  EXPECT_THAT(f.Lines(), ElementsAre("FEAT", "USER edi", "PASS pw", "TYPE I", "OPTS UTF8 ON", "EPSV", "MLSD in", "QUIT"));
}

TEST(Login, UserStepReplies) {
  {
    // Logged in without a password.
    FakeFtp f({{"USER", "230 come in"}});
    auto c = Dial(f.Addr());
    ASSERT_FALSE(c->Login("anonymous", "x"));
    c->Quit();
    EXPECT_THAT(f.Lines(), ElementsAre("FEAT", "USER anonymous", "TYPE I", "QUIT"));
  }
  {
    FakeFtp f({{"USER", "530 Not logged in."}});
    auto c = Dial(f.Addr());
    // A refused USER gives only the reply text as its message, while a refused PASS (next block)
    // keeps the code in front.
    EXPECT_EQ(c->Login("nobody", "x").message(), "Not logged in.");
  }
  {
    FakeFtp f({{"PASS", "530 Login incorrect."}});
    auto c = Dial(f.Addr());
    EXPECT_EQ(c->Login("edi", "wrong").message(), "530 Login incorrect.");
  }
  {
    FakeFtp f({{"FEAT", "211-x\n UTF8\n211 end"}, {"OPTS", "501 no such option"}});
    auto c = Dial(f.Addr());
    // UTF8 is offered, so OPTS is sent, and its refusal fails the login with the reply text alone.
    EXPECT_EQ(c->Login("edi", "pw").message(), "no such option");
  }
}

TEST(Commands, LineBreaksAndNulInArgumentsAreRefusedBeforeSending) {
  FakeFtp f;
  auto c = Dial(f.Addr());
  // The refused user name is shown with CR and LF escaped, so the message stays on one line.
  EXPECT_EQ(c->Login("edi\r\nDELE x", "pw").message(),
            "ftp: the user name \"edi\\r\\nDELE x\" holds CR, LF or NUL, which a command cannot carry");
  // The password is never shown.
  EXPECT_EQ(c->Login("edi", std::string("p\0w", 3)).message(),
            "ftp: the password holds CR, LF or NUL, which a command cannot carry");
  // Each of these returns an error; a base::Error is true when it holds one.
  EXPECT_TRUE(c->ChangeDir("in\nRMD /"));
  EXPECT_TRUE(c->Delete("a\rb"));
  EXPECT_TRUE(c->Rename("a", "b\n"));
  EXPECT_FALSE(c->Retr("x\ny").has_value());
  EXPECT_FALSE(c->List("x\ny").has_value());
  std::string local = TempDir("args") + "/f";
  Spit(local, "x");
  EXPECT_TRUE(c->Upload(local, "up\nload"));
  c->Quit();
  // Nothing but the dial and the QUIT reached the server; no data
  // connection was asked for either.
  EXPECT_THAT(f.Lines(), ElementsAre("FEAT", "QUIT"));
}

TEST(Commands, RepliesAndTheirCodes) {
  // The SIZE value exceeds 32 bits, so the size must be parsed into the int64_t result without
  // loss.
  FakeFtp f({{"PWD", "257 \"/in/edi\" is the current folder, \"really\""}, {"SIZE", "213 99887766554433"},
             {"MKD", "550 exists"}, {"RNFR", "550 no such file"}, {"NOOP", "200 ok"}});
  auto c = Dial(f.Addr());
  auto pwd = c->CurrentDir();
  ASSERT_TRUE(pwd.has_value());
  // Between the first and the last double quote.
  EXPECT_EQ(*pwd, "/in/edi\" is the current folder, \"really");
  EXPECT_EQ(c->FileSize("a").value(), 99887766554433);
  EXPECT_EQ(c->MakeDir("x").message(), "550 exists");
  EXPECT_EQ(c->Rename("a", "b").message(), "550 no such file");
  EXPECT_FALSE(c->NoOp());
  // CDUP has no scripted reply, so it gets the fake's default reply, which the client accepts.
  EXPECT_FALSE(c->ChangeDirToParent());
  c->Quit();
  // RNTO is not sent when RNFR fails.
  EXPECT_THAT(f.Lines(), ElementsAre("FEAT", "PWD", "SIZE a", "MKD x", "RNFR a", "NOOP", "CDUP", "QUIT"));
}

TEST(Commands, CurrentDirNeedsTwoQuotes) {
  FakeFtp f({{"PWD", "257 /in/edi"}});
  auto c = Dial(f.Addr());
  EXPECT_EQ(c->CurrentDir().error().message(), "Unsuported PWD response format");
}

TEST(DataConnections, EpsvThatFailsSwitchesToPasvForGood) {
  // After the first failed EPSV the client sets DisableEPSV, so the second Retr goes straight to
  // PASV. The logged lines therefore hold EPSV only once.
  FakeFtp f({{"EPSV", "500 not understood"}});
  f.Data["RETR"] = "one";
  auto c = Dial(f.Addr());
  for (int i = 0; i < 2; ++i) {
    auto r = c->Retr("a");
    ASSERT_TRUE(r.has_value()) << r.error().message();
    EXPECT_EQ(ReadAll(**r), "one");
    EXPECT_FALSE((*r)->Close());
  }
  EXPECT_TRUE(c->DisableEPSV);
  c->Quit();
  EXPECT_THAT(f.Lines(), ElementsAre("FEAT", "EPSV", "PASV", "RETR a", "PASV", "RETR a", "QUIT"));
}

TEST(DataConnections, PassiveRepliesAddressIsNotUsed) {
  // The reply names another host; the data connection goes to the server.
  FakeFtp f({{"PASV", "227 Entering Passive Mode (10,0,0,5,{p1},{p2})"}});
  f.Data["RETR"] = "data";
  auto c = Dial(f.Addr());
  c->DisableEPSV = true;
  auto r = c->Retr("a");
  ASSERT_TRUE(r.has_value()) << r.error().message();
  EXPECT_EQ(ReadAll(**r), "data");
  EXPECT_FALSE((*r)->Close());
}

TEST(DataConnections, MalformedPassiveReplies) {
  struct Case {
    std::string epsv, pasv, error;
  };
  // Each EPSV reply is unusable, so the client falls back to PASV, and PASV's error is the one
  // returned. A PASV port is p1*256+p2 in the usual form: 300 is no byte, (0,0) gives port 0, four
  // numbers are too few, and "a" is no number, which gets its own message.
  const Case cases[] = {
      // An EPSV reply without a closing "|" falls back to PASV, which
      // decides.
      {"229 Extended Passive Mode (|||)", "227 (127,0,0,1,300,1)", "Invalid PASV response format"},
      {"229 (|||0|)", "227 (127,0,0,1,0,0)", "Invalid PASV response format"},
      {"229 (|||x|)", "227 (127,0,0,1,4)", "Invalid PASV response format"},
      {"229 (|||70000|)", "227 (127,0,0,1,a,1)", "invalid number \"a\""},
      {"229 no bars", "227 no parentheses", "Invalid PASV response format"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.epsv + " / " + k.pasv);
    FakeFtp f({{"EPSV", k.epsv}, {"PASV", k.pasv}});
    auto c = Dial(f.Addr());
    auto r = c->Retr("a");
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().message(), k.error);
    // DisableEPSV is set even though PASV failed as well, so later transfers would skip EPSV.
    EXPECT_TRUE(c->DisableEPSV);
    c->Quit();
    // No transfer command was sent.
    EXPECT_THAT(f.Lines(), Not(Contains("RETR a")));
  }
}

TEST(DataConnections, RefusedTransferClosesTheDataConnection) {
  // The 550 to RETR is read as the command's reply and the opened data connection is dropped. NOOP
  // then gets its own 200, which shows no stray reply is left unread.
  FakeFtp f({{"RETR", "550 Failed to open file."}});
  auto c = Dial(f.Addr());
  auto r = c->Retr("missing");
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().message(), "550 Failed to open file.");
  // The connection stays in step.
  EXPECT_FALSE(c->NoOp());
}

TEST(DataConnections, RestartOffset) {
  FakeFtp f;
  f.Data["RETR"] = "tail";
  auto c = Dial(f.Addr());
  // Offset 0 sends no REST. Offset 500 sends "REST 500" between EPSV and RETR; the fake ignores it
  // and sends the same data.
  for (uint64_t off : {0, 500}) {
    auto r = c->RetrFrom("a", off);
    ASSERT_TRUE(r.has_value());
    ReadAll(**r);
    EXPECT_FALSE((*r)->Close());
    // A second close reads nothing more.
    EXPECT_FALSE((*r)->Close());
  }
  c->Quit();
  EXPECT_THAT(f.Lines(), ElementsAre("FEAT", "EPSV", "RETR a", "EPSV", "REST 500", "RETR a", "QUIT"));
}

TEST(Listing, BrokenLinesAreSkippedAndLongOnesFail) {
  {
    FakeFtp f;
    // "total 3", the garbage line and the fifo line (type p) are skipped. The DOS-style line ends
    // in LF only, and the last line has no line end; both are still parsed.
    f.Data["LIST"] =
        "total 3\r\n-rw-r--r-- 1 o g 12 Mar 5 2019 a.edi\r\ngarbage line here\r\n"
        "prw-r--r-- 1 o g 0 Mar 5 2019 fifo\r\n01-31-24  10:15AM  1024 b.edi\n-rw-r--r-- 1 o g 1 Mar 5 2019 last";
    auto c = Dial(f.Addr());
    auto list = c->List("");
    ASSERT_TRUE(list.has_value()) << list.error().message();
    std::vector<std::string> names;
    for (const Entry& e : *list) names.push_back(e.Name);
    EXPECT_THAT(names, ElementsAre("a.edi", "b.edi", "last"));
    c->Quit();
    EXPECT_THAT(f.Lines(), Contains("LIST "));
  }
  {
    FakeFtp f;
    // One line of about 70000 bytes exceeds what the line reader takes, and fails the listing with
    // "line too long".
    f.Data["LIST"] = "-rw-r--r-- 1 o g 12 Mar 5 2019 " + std::string(70000, 'a') + "\r\n";
    auto c = Dial(f.Addr());
    auto list = c->List(".");
    ASSERT_FALSE(list.has_value());
    EXPECT_EQ(list.error().message(), "line too long");
  }
}

// A server that sends a listing without end costs a bounded amount of
// memory: past kMaxListEntries lines or kMaxListBytes bytes the listing fails,
// and the connection stays in step.
TEST(Listing, BoundedInLinesAndBytes) {
  std::string many;
  // kMaxListEntries+1 lines: one more than the bound allows.
  for (size_t i = 0; i <= kMaxListEntries; ++i) many += "type=file;size=1; f" + std::to_string(i) + "\r\n";
  // Each line within the bound of one line, together past the bytes.
  std::string big;
  const std::string name(60000, 'n');
  while (big.size() <= kMaxListBytes) big += "type=file;size=1; " + name + std::to_string(big.size()) + "\r\n";
  struct Case {
    // A reference, so the 16 MB strings are not copied into each case.
    const std::string& data;
    std::string err;
  };
  const Case cases[] = {
      {many, "ftp: the listing of \".\" holds more than 100000 entries"},
      {big, "ftp: the listing of \".\" is larger than 16777216 bytes"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.err);
    // The same data runs through List (MLSD, because the FEAT reply names MLST) and through
    // NameList (NLST); both must stop at the same bound.
    for (bool names : {false, true}) {
      FakeFtp f({{"FEAT", "211-x\n MLST type*;size*;\n211 end"}});
      f.Data["MLSD"] = k.data;
      f.Data["NLST"] = k.data;
      auto c = Dial(f.Addr());
      ASSERT_NE(c, nullptr);
      if (names) {
        auto [lines, err] = c->NameList(".");
        EXPECT_EQ(err.message(), k.err);
        // NameList hands back the lines read before the bound was hit, never more than the bound.
        EXPECT_LE(lines.size(), kMaxListEntries);
      } else {
        auto list = c->List(".");
        ASSERT_FALSE(list.has_value());
        EXPECT_EQ(list.error().message(), k.err);
      }
      EXPECT_FALSE(c->NoOp()) << "the completion reply was read";
      c->Quit();
    }
  }
  // Just below both bounds a listing is whole.
  FakeFtp f({{"FEAT", "211-x\n MLST type*;size*;\n211 end"}});
  // Cutting at the last "type=file" drops the final line, leaving exactly kMaxListEntries entries:
  // the bound fails only when the count goes over it.
  f.Data["MLSD"] = many.substr(0, many.rfind("type=file"));
  auto c = Dial(f.Addr());
  auto list = c->List(".");
  ASSERT_TRUE(list.has_value()) << list.error().message();
  EXPECT_EQ(list->size(), kMaxListEntries);
}

// A listing that the server says it did not send whole (its data connection
// closed early, a 426 or 451 after it) is no listing: a receive would take
// every name it lacks for gone. Any positive completion stands.
TEST(Listing, CutShortByTheServerFails) {
  for (const char* done : {"426 Failure writing network stream.", "451 Local error.", "250 ok", "226 done"}) {
    SCOPED_TRACE(done);
    FakeFtp f;
    f.Data["LIST"] = "-rw-r--r-- 1 o g 12 Mar 5 2019 a.edi\r\n";
    // Done sets the completion reply sent after the data. Here the data is whole, so only the
    // reply decides the outcome.
    f.Done["LIST"] = done;
    auto c = Dial(f.Addr());
    auto list = c->List(".");
    // Any reply starting with 2 is a positive completion; otherwise the error is the reply line
    // itself.
    if (done[0] == '2') {
      ASSERT_TRUE(list.has_value()) << list.error().message();
      EXPECT_EQ(list->size(), 1u);
    } else {
      ASSERT_FALSE(list.has_value());
      EXPECT_EQ(list.error().message(), done);
    }
    EXPECT_FALSE(c->NoOp()) << "the completion reply was read";
  }
}

TEST(Listing, NameListReturnsLinesAsSent) {
  FakeFtp f;
  // NLST lines keep inner spaces; only the CR LF line ends are removed.
  f.Data["NLST"] = "a.edi\r\nb c.edi\r\n";
  auto c = Dial(f.Addr());
  auto [lines, err] = c->NameList("in");
  EXPECT_FALSE(err);
  EXPECT_THAT(lines, ElementsAre("a.edi", "b c.edi"));
}

TEST(Transfers, AbortedDownloadFails) {
  FakeFtp f;
  f.Data["RETR"] = "half of it";
  // Data is sent and then 426. Download returns that reply even though bytes were written to the
  // local file.
  f.Done["RETR"] = "426 Connection closed; transfer aborted.";
  auto c = Dial(f.Addr());
  std::string local = TempDir("abort") + "/a.edi";
  EXPECT_EQ(c->Download(local, "a.edi").message(), "426 Connection closed; transfer aborted.");
  // The connection is still in step.
  EXPECT_FALSE(c->NoOp());
}

// A transfer ends with 226 or 250, both the server's word that the file
// went (mainframe servers answer 250); any other reply fails it.
TEST(Transfers, CompletionRepliesThatMeanSuccess) {
  std::string dir = TempDir("done");
  Spit(dir + "/up.edi", "order");
  // One fake serves both the upload and the download of each round, so both see the same
  // completion reply.
  for (const char* done : {"226 Transfer complete.", "250 Transfer completed successfully.",
                           "451 Transfer aborted.", "200 ok"}) {
    SCOPED_TRACE(done);
    FakeFtp f;
    f.Data["RETR"] = "order";
    f.Done["RETR"] = done;
    f.Done["STOR"] = done;
    auto c = Dial(f.Addr());
    bool ok = std::string_view(done).starts_with("226") || std::string_view(done).starts_with("250");
    base::Error up = c->Upload(dir + "/up.edi", "up.edi");
    base::Error down = c->Download(dir + "/down.edi", "down.edi");
    EXPECT_EQ(static_cast<bool>(up), !ok) << up.message();
    EXPECT_EQ(static_cast<bool>(down), !ok) << down.message();
    if (!ok) {
      EXPECT_EQ(down.message(), done);
    }
    EXPECT_FALSE(c->NoOp()) << "in step";
  }
}

TEST(Transfers, UploadAndDownloadBytesUnchanged) {
  FakeFtp f;
  std::string bytes = "ISA*00*\r\nline\nend\0with zero";
  bytes += std::string(600000, 'x');
  f.Data["RETR"] = bytes;
  auto c = Dial(f.Addr());
  std::string dir = TempDir("bytes");
  Spit(dir + "/up.edi", bytes);
  ASSERT_FALSE(c->Upload(dir + "/up.edi", "up.edi"));
  ASSERT_FALSE(c->Download(dir + "/down.edi", "down.edi"));
  EXPECT_EQ(Slurp(dir + "/down.edi"), bytes);
  EXPECT_EQ(f.Stored()["up.edi"], bytes);
  // A missing local file fails before any command is sent, with an error that starts with "open ".
  EXPECT_EQ(c->Upload(dir + "/missing", "x").message().substr(0, 5), "open ");
}

// An empty file has no bytes whose writing would start TLS on its data
// connection: the session is still begun and ended at the close, and a data
// connection that fails there fails the upload only after its completion
// reply was read, so the next command gets its own reply.
TEST(Transfers, EmptyUploadOverTlsWhoseDataConnectionBreaks) {
  std::string why;
  // The TLS test stops with the reason that testing::Peers::Get gives when it returns null.
  ASSERT_NE(testing::Peers::Get(&why), nullptr) << why;
  std::string dir = TempDir("empty-tls");
  Spit(dir + "/empty.edi", "");
  for (bool broken : {false, true}) {
    SCOPED_TRACE(broken ? "broken" : "whole");
    FakeFtp f;
    f.Tls = true;
    // In the broken round, the fake's STOR data connection is the one that fails at close. The
    // upload must then fail, NOOP must still get its own reply, and no file must be stored.
    if (broken) f.PlainData = {"STOR"};
    auto c = Dial(f.Addr(), true);
    ASSERT_NE(c, nullptr);
    ASSERT_OK(c->Login("edi", "pw"));
    base::Error err = c->Upload(dir + "/empty.edi", "empty.edi");
    EXPECT_EQ(static_cast<bool>(err), broken) << err.message();
    EXPECT_FALSE(c->NoOp()) << "in step";
    c->Quit();
    EXPECT_EQ(f.Stored().contains("empty.edi"), !broken);
  }
}

TEST(Timeouts, SilentServerFailsTheReply) {
  // 300 ms is short enough for the test to end quickly. The 5 s bound is well above it yet far
  // below the 60 s default, so it shows the setting took effect. No ASSERT precedes the restore at
  // the end, so the restore always runs.
  SetReadTimeout(300ms);
  {
    FakeFtp f({{"NOOP", "stall"}});
    auto c = Dial(f.Addr());
    auto start = std::chrono::steady_clock::now();
    base::Error err = c->NoOp();
    EXPECT_TRUE(base::Is(err, net::ErrTimeout())) << err.message();
    EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
  }
  SetReadTimeout(kReadTimeout);
}

// --- stops and slow servers --------------------------------------------------

// Waits until `cond` holds, for at most a minute; false when it never did.
bool WaitUntil(const std::function<bool()>& cond) {
  // 6000 waits of 10 ms make the minute. The condition is tried once more after the last sleep.
  for (int i = 0; i < 6000; ++i) {
    if (cond()) return true;
    std::this_thread::sleep_for(10ms);
  }
  return cond();
}

// Process-wide settings of a test, put back however the test ends.
struct ReadTimeoutFor {
  // The destructor puts the default back even when an ASSERT leaves the test early.
  explicit ReadTimeoutFor(Duration d) { SetReadTimeout(d); }
  ~ReadTimeoutFor() { SetReadTimeout(kReadTimeout); }
};
struct PaceFor {
  PaceFor(Duration grace, uint64_t rate) { SetPace(grace, rate); }
  ~PaceFor() { SetPace(kPaceGrace, kMinRate); }
};

template <typename T>
base::Error ErrOf(const base::Result<T>& r) {
  // A success becomes an empty Error, so Result-returning calls can share one error path.
  return r ? base::Error() : r.error();
}

// Bytes that a source makes up, as many as asked.
class Zeros : public Source {
 public:
  explicit Zeros(size_t n) : left_(n) {}
  base::Result<size_t> Read(char* buf, size_t n) override {
    // Asks beyond what is left are clamped, and the source returns 0 once left_ reaches zero,
    // which ends the upload.
    n = std::min(n, left_);
    std::memset(buf, 0, n);
    left_ -= n;
    return n;
  }

 private:
  size_t left_;
};

// The slow transfers of the fake server, one of each kind; each would last
// longer than the read time-out of the test, and far longer than the stop
// may take.
struct SlowCase {
  const char* name;
  bool tls;
  // The command that is slow, as the fake server names it.
  const char* verb;
};

base::Error RunSlow(ServerConn& c, const std::string& verb) {
  if (verb == "LIST") return ErrOf(c.List("."));
  if (verb == "RETR") {
    auto r = c.Retr("big.edi");
    // A read error is kept ahead of the close error, so the cancellation seen mid-read is what the
    // test checks, not the failure of the close that follows.
    if (!r) return r.error();
    char buf[4096];
    base::Error err;
    for (;;) {
      auto n = (*r)->Read(buf, sizeof buf);
      if (!n) {
        err = n.error();
        break;
      }
      if (*n == 0) break;
    }
    base::Error closed = (*r)->Close();
    return err ? err : closed;
  }
  if (verb == "STOR") {
    // 1 GiB of zeros, so the upload cannot end on its own before the stop.
    Zeros z(size_t{1} << 30);
    return c.Stor("big.edi", z);
  }
  // A command whose reply does not come.
  return ErrOf(c.FileSize("big.edi"));
}

TEST(Stops, SeenInsideSlowTransfersAndReplies) {
  std::string why;
  ASSERT_NE(testing::Peers::Get(&why), nullptr) << why;
  const SlowCase cases[] = {
      {"listing", false, "LIST"},     {"download", false, "RETR"}, {"upload", false, "STOR"},
      {"reply", false, "SIZE"},       {"tls listing", true, "LIST"}, {"tls download", true, "RETR"},
      {"tls upload", true, "STOR"},   {"tls reply", true, "SIZE"},
  };
  // 20 s is longer than the stop may take (10 s), so a time-out cannot pass for the stop.
  ReadTimeoutFor timeout(20s);
  for (const SlowCase& k : cases) {
    SCOPED_TRACE(k.name);
    std::string verb = k.verb;
    FakeFtp f(verb == "SIZE" ? FakeFtp::Replies{{"SIZE", "stall"}} : FakeFtp::Replies{});
    f.Tls = k.tls;
    // 40 seconds of it.
    f.Data[verb] = std::string(400, 'x');
    f.Trickle[verb] = {1, 100ms};
    std::atomic<bool> asked{false};
    // SIZE has no data to trickle, so the stopper waits for the command line itself to arrive at
    // the fake.
    f.OnLine = [&](const std::string& line) {
      if (line.starts_with(verb)) asked.store(true);
    };
    auto c = Dial(f.Addr(), k.tls);
    ASSERT_NE(c, nullptr);
    ASSERT_OK(c->Login("edi", "pw"));
    std::stop_source stop;
    // The stop token is set after Login, so only the slow operation and what follows are exposed
    // to it.
    c->SetStop(stop.get_token());
    std::chrono::steady_clock::time_point stopped;
    std::thread stopper([&] {
      // Once the slow part is under way: a few bytes through, or the
      // command sent whose reply stalls.
      WaitUntil([&] { return verb == "SIZE" ? asked.load() : f.Trickled() >= 3; });
      stopped = std::chrono::steady_clock::now();
      stop.request_stop();
    });
    base::Error err = RunSlow(*c, verb);
    auto ended = std::chrono::steady_clock::now();
    stopper.join();
    EXPECT_TRUE(base::Is(err, base::ErrContextCanceled())) << err.message();
    EXPECT_LT(ended - stopped, 10s);
    // What comes after the stop fails as well, and at once.
    EXPECT_TRUE(base::Is(c->NoOp(), base::ErrContextCanceled()));
    c->Quit();
  }
}

TEST(Stops, SeenWhileTheGreetingStalls) {
  FakeFtp f({}, "stall");
  std::stop_source stop;
  std::chrono::steady_clock::time_point stopped;
  std::thread stopper([&] {
    // The connection is taken before the greeting is withheld.
    WaitUntil([&] { return f.Accepted() > 0; });
    stopped = std::chrono::steady_clock::now();
    stop.request_stop();
  });
  auto c = DialTimeout(f.Addr(), 10s, false, stop.get_token());
  auto ended = std::chrono::steady_clock::now();
  stopper.join();
  ASSERT_FALSE(c.has_value());
  EXPECT_TRUE(base::Is(c.error(), base::ErrContextCanceled())) << c.error().message();
  EXPECT_LT(ended - stopped, 10s);
}

TEST(Pace, TrickleFailsTheTransferAndAnHonestSlowOneGoesThrough) {
  // Grace 500 ms at 1024 bytes a second: a transfer that has moved b bytes must move more by 0.5 s
  // + b/1024 s after its start.
  PaceFor pace(500ms, 1024);
  struct Case {
    const char* name;
    FakeFtp::Rate rate;
    size_t size;
    bool cut;
  } cases[] = {
      // 50 bytes a second, for a minute.
      {"trickle", {1, 20ms}, 3000, true},
      // 6 KB a second for a second and a half, three times the grace.
      {"slow link", {600, 100ms}, 9000, false},
  };
  for (const Case& k : cases) {
    for (std::string verb : {"LIST", "RETR"}) {
      SCOPED_TRACE(std::string(k.name) + " " + verb);
      FakeFtp f;
      std::string line = "-rw-r--r-- 1 edi edi 3 Jan 01 00:00 a.edi\r\n";
      std::string data;
      while (data.size() < k.size) data += line;
      f.Data[verb] = data;
      f.Trickle[verb] = k.rate;
      auto c = Dial(f.Addr());
      ASSERT_NE(c, nullptr);
      ASSERT_OK(c->Login("edi", "pw"));
      base::Error err;
      size_t got = 0;
      if (verb == "LIST") {
        auto l = c->List(".");
        // A listing has whole lines only, so entries times the line length gives the bytes
        // received.
        if (l) got = l->size() * line.size();
        err = ErrOf(l);
      } else {
        auto r = c->Retr("a.edi");
        ASSERT_TRUE(r.has_value()) << r.error().message();
        char buf[4096];
        for (;;) {
          auto n = (*r)->Read(buf, sizeof buf);
          if (!n) err = n.error();
          if (!n || *n == 0) break;
          got += *n;
        }
        base::Error closed = (*r)->Close();
        if (!err) err = closed;
        // A transfer that ends early without an error must still count as a failure for the honest
        // slow case.
        if (!err && got != data.size()) err = base::Error("cut short");
      }
      if (k.cut) {
        EXPECT_TRUE(base::Is(err, net::ErrTimeout())) << err.message();
        EXPECT_THAT(err.message(), HasSubstr("slower than the least pace of 1024 bytes a second"));
        EXPECT_LT(got, data.size());
      } else {
        EXPECT_FALSE(err) << err.message();
        EXPECT_EQ(got, data.size());
      }
      c->Quit();
    }
  }
}

TEST(Tls, ServerThatLeavesTheSessionClosedTheConnection) {
  std::string why;
  ASSERT_NE(testing::Peers::Get(&why), nullptr) << why;
  struct Case {
    const char* reply;
    // "plain:" marks a reply that the fake sends outside the TLS session before it leaves. The
    // error must quote it and say the server closed the connection, rather than report a TLS
    // record error.
    const char* want;
  } cases[] = {
      {"plain:500 OOPS: child died", "connection closed by the server, which said \"500 OOPS: child died\""},
      {"close", "connection closed by the server"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.reply);
    FakeFtp f({{"DELE", k.reply}});
    f.Tls = true;
    auto c = Dial(f.Addr(), true);
    ASSERT_NE(c, nullptr);
    ASSERT_OK(c->Login("edi", "pw"));
    base::Error err = c->Delete("a.edi");
    EXPECT_THAT(err.message(), HasSubstr(k.want));
    EXPECT_THAT(err.message(), Not(HasSubstr("wrong version number")));
  }
}

// --- real servers ------------------------------------------------------------

// Everything a directory transfer does, against one server.
void RoundTrip(const testing::Server& s, bool ssl, const std::string& name) {
  auto dir = testing::MakeRemoteDir(s, name);
  ASSERT_TRUE(dir.has_value()) << dir.error().message();
  std::string local = TempDir(name);
  std::string bytes(300000, '\0');
  // i*7 + i/1000 gives bytes that do not repeat in short runs, so data moved to a wrong offset
  // would show in the comparison.
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 7 + i / 1000);
  Spit(local + "/a.edi", bytes);

  auto c = DialTimeout("localhost:" + std::to_string(s.port), 10s, ssl);
  ASSERT_TRUE(c.has_value()) << c.error().message();
  ASSERT_OK((*c)->Login(s.user, s.password));
  ASSERT_OK((*c)->ChangeDir(dir->remote));
  ASSERT_OK((*c)->Upload(local + "/a.edi", "a.edi"));
  ASSERT_OK((*c)->Upload(local + "/a.edi", "b c.edi"));
  ASSERT_OK((*c)->MakeDir("sub"));
  ASSERT_OK((*c)->Upload(local + "/a.edi", "sub/inner.edi"));
  // Reads the file through the server's local folder, so the upload is checked apart from the
  // client's own download.
  EXPECT_EQ(Slurp(dir->local + "/a.edi"), bytes);

  auto list = (*c)->List(".");
  ASSERT_TRUE(list.has_value()) << list.error().message();
  std::map<std::string, Entry> by_name;
  for (const Entry& e : *list) by_name[e.Name] = e;
  ASSERT_TRUE(by_name.contains("a.edi"));
  EXPECT_EQ(by_name["a.edi"].Type, EntryTypeFile);
  EXPECT_EQ(by_name["a.edi"].Size, bytes.size());
  // The listing must carry a real modification time, not the zero time.
  EXPECT_NE(by_name["a.edi"].Time, kZeroTime);
  EXPECT_TRUE(by_name.contains("b c.edi"));
  ASSERT_TRUE(by_name.contains("sub"));
  EXPECT_EQ(by_name["sub"].Type, EntryTypeFolder);

  EXPECT_EQ((*c)->FileSize("a.edi").value_or(-1), static_cast<int64_t>(bytes.size()));
  ASSERT_OK((*c)->Download(local + "/back.edi", "b c.edi"));
  EXPECT_EQ(Slurp(local + "/back.edi"), bytes);
  // From offset 1000 the bytes received must equal the tail of the file.
  auto r = (*c)->RetrFrom("a.edi", 1000);
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(ReadAll(**r), bytes.substr(1000));
  EXPECT_FALSE((*r)->Close());

  ASSERT_OK((*c)->Rename("b c.edi", "c.edi"));
  ASSERT_OK((*c)->Delete("c.edi"));
  // The second Delete fails because the file is gone.
  EXPECT_TRUE((*c)->Delete("c.edi"));
  ASSERT_OK((*c)->RemoveDirRecur("sub"));
  EXPECT_FALSE(std::filesystem::exists(files::Path(dir->local + "/sub")));
  EXPECT_TRUE(std::filesystem::exists(files::Path(dir->local + "/a.edi")));
  EXPECT_FALSE((*c)->Quit());
}

TEST(Vsftpd, PlainRoundTrip) {
  VN_FTP_PEER(s, "vsftpd");
  RoundTrip(s, false, "vsftpd-plain");
}

TEST(Vsftpd, TlsRoundTripResumesTheSession) {
  VN_FTP_PEER(s, "vsftpd");
  RoundTrip(s, true, "vsftpd-tls");
}

TEST(Vsftpd, EmptyFilesOverTls) {
  VN_FTP_PEER(s, "vsftpd");
  auto dir = testing::MakeRemoteDir(s, "vsftpd-empty-tls");
  ASSERT_TRUE(dir.has_value()) << dir.error().message();
  std::string local = TempDir("vsftpd-empty-tls");
  Spit(local + "/empty.edi", "");
  auto c = DialTimeout(s.addr, 10s, true);
  ASSERT_TRUE(c.has_value()) << c.error().message();
  ASSERT_OK((*c)->Login(s.user, s.password));
  ASSERT_OK((*c)->ChangeDir(dir->remote));
  ASSERT_OK((*c)->Upload(local + "/empty.edi", "empty.edi"));
  EXPECT_TRUE(std::filesystem::exists(files::Path(dir->local + "/empty.edi")));
  // Content put in beforehand, so the download of the empty file must truncate the local file.
  Spit(local + "/back.edi", "not yet");
  ASSERT_OK((*c)->Download(local + "/back.edi", "empty.edi"));
  EXPECT_EQ(Slurp(local + "/back.edi"), "");
  EXPECT_FALSE((*c)->Quit());
}

// vsftpd answers the listing of a folder that it cannot read as if the
// folder were empty, with a 226 that says otherwise: that is no listing.
TEST(Vsftpd, FolderThatCannotBeReadIsNoEmptyListing) {
  if (files::kNativeStyle == files::Style::kWindows) GTEST_SKIP() << "file modes are set natively";
  VN_FTP_PEER(s, "vsftpd");
  auto dir = testing::MakeRemoteDir(s, "vsftpd-unreadable");
  ASSERT_TRUE(dir.has_value()) << dir.error().message();
  Spit(dir->local + "/a.edi", "x");
  namespace fs = std::filesystem;
  // Removes all read permission on the folder. Per the test's comment, vsftpd then answers the
  // listing with a 226 that names the failure, and the client must fail the listing with that
  // text.
  fs::permissions(files::Path(dir->local), fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read,
                  fs::perm_options::remove);
  auto c = Dial(s.addr);
  ASSERT_NE(c, nullptr);
  ASSERT_OK(c->Login(s.user, s.password));
  ASSERT_OK(c->ChangeDir(dir->remote));
  auto list = c->List(".");
  ASSERT_FALSE(list.has_value());
  EXPECT_THAT(list.error().message(), HasSubstr("failed to open directory"));
  EXPECT_FALSE(c->NoOp()) << "in step";
  // Gives the owner read permission back, so the folder can be read again after the test.
  fs::permissions(files::Path(dir->local), fs::perms::owner_read, fs::perm_options::add);
}

TEST(Proftpd, TlsRoundTripWithMachineListings) {
  VN_FTP_PEER(s, "proftpd");
  RoundTrip(s, true, "proftpd-tls");
  // A plain second connection: the features must name MLST, and a wrong password's error keeps the
  // 530 code in front.
  auto c = DialTimeout(s.addr, 10s, false);
  ASSERT_TRUE(c.has_value());
  EXPECT_TRUE((*c)->Features().contains("MLST"));
  EXPECT_EQ((*c)->Login(s.user, "wrong").message(), "530 Login incorrect.");
}

TEST(Proftpd, CertificateCheckedAgainstTheAddress) {
  VN_FTP_PEER(s, "proftpd");
  // The certificate names 127.0.0.1 as well as localhost.
  auto c = DialTimeout("127.0.0.1:" + std::to_string(s.port), 10s, true);
  ASSERT_TRUE(c.has_value()) << c.error().message();
  (*c)->Quit();
}

}  // namespace
}  // namespace ftp
