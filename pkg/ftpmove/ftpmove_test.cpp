#include "pkg/ftpmove/ftpmove.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "lib/base/wait.hpp"
#include "lib/files/path.hpp"
#include "lib/files/testing.hpp"
#include "pkg/ftp/ftptest.hpp"
#include "lib/files/publish.hpp"
#include "pkg/ftpmove/sftp.hpp"

namespace ftpmove {
namespace {

using namespace std::chrono_literals;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;
using ::testing::UnorderedElementsAre;
using ftp::testing::FakeFtp;
namespace fs = std::filesystem;

std::string Slurp(const std::string& path) {
  std::ifstream in(files::Path(path), std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

void Spit(const std::string& path, const std::string& bytes) {
  std::ofstream(files::Path(path), std::ios::binary) << bytes;
}

bool Exists(const std::string& path) { return fs::exists(files::Path(path)); }

// Every name in a folder, temporaries included.
std::vector<std::string> Entries(const std::string& dir) {
  std::vector<std::string> out;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(files::Path(dir), ec)) out.push_back(files::Utf8(e.path().filename()));
  std::sort(out.begin(), out.end());
  return out;
}

// A fresh local folder, removed when the test program ends.
std::string TempDir(const std::string& name) {
  static std::vector<std::unique_ptr<files::testing::TempDir>> dirs;
  dirs.push_back(std::make_unique<files::testing::TempDir>("vn_" + name + "_"));
  return dirs.back()->path();
}

// A file's bytes from its name, so that a mix-up shows.
std::string BytesOf(const std::string& name, size_t n = 100000) {
  std::string b;
  b.reserve(n);
  for (size_t i = 0; b.size() < n; ++i) b += name + ":" + std::to_string(i) + "\r\n";
  b.resize(n);
  return b;
}

std::unique_ptr<Client> Connect(const ftp::testing::Server& s, bool ssl = false) {
  if (s.name == "sshd") {
    std::string kh = TempDir("kh-" + std::to_string(s.port)) + "/known_hosts";
    Spit(kh, s.known_hosts + "\n");
    auto c = ConnectSFTP(s.addr, s.user, s.password, kh);
    EXPECT_TRUE(c.has_value()) << c.error().message();
    return c ? std::move(*c) : nullptr;
  }
  auto c = ConnectFTP(s.addr, s.user, s.password, ssl);
  EXPECT_TRUE(c.has_value()) << c.error().message();
  return c ? std::move(*c) : nullptr;
}

// --- both protocols, against the real servers -----------------------------------

class RealServers : public ::testing::TestWithParam<std::pair<const char*, bool>> {};

TEST_P(RealServers, SendMovesMatchingFilesOnly) {
  auto [name, ssl] = GetParam();
  VN_FTP_PEER(s, name);
  std::string tag = std::string(name) + (ssl ? "-tls" : "") + "-send";
  auto remote = ftp::testing::MakeRemoteDir(s, tag);
  ASSERT_TRUE(remote.has_value()) << remote.error().message();
  std::string local = TempDir(tag);
  for (const char* f : {"a.997", "b.997", "c.edi", "A.997X"}) Spit(local + "/" + f, BytesOf(f));
  fs::create_directory(files::Path(local + "/sub.997"));

  auto c = Connect(s, ssl);
  ASSERT_NE(c, nullptr);
  auto [names, err] = c->SendDir({}, local, "*.997", remote->remote);
  EXPECT_FALSE(err) << err.message();
  EXPECT_THAT(names, ElementsAre("a.997", "b.997"));
  EXPECT_FALSE(c->Close());

  EXPECT_THAT(Entries(local), ElementsAre("A.997X", "c.edi", "sub.997"));
  EXPECT_THAT(Entries(remote->local), ElementsAre("a.997", "b.997"));
  EXPECT_EQ(Slurp(remote->local + "/b.997"), BytesOf("b.997"));
}

TEST_P(RealServers, ReceiveMovesMatchingFilesAndKeepsWaitingOnes) {
  auto [name, ssl] = GetParam();
  VN_FTP_PEER(s, name);
  std::string tag = std::string(name) + (ssl ? "-tls" : "") + "-recv";
  auto remote = ftp::testing::MakeRemoteDir(s, tag);
  ASSERT_TRUE(remote.has_value()) << remote.error().message();
  std::string local = TempDir(tag);
  // A file the size of a few transfer chunks and one that is empty.
  Spit(remote->local + "/big.edi", BytesOf("big.edi", 3 * 1024 * 1024 + 17));
  Spit(remote->local + "/empty.edi", "");
  Spit(remote->local + "/x.EDI", "upper");
  Spit(remote->local + "/keep.txt", "other");
  fs::create_directory(files::Path(remote->local + "/dir.edi"));
  // A file of the same name is waiting to be processed here.
  Spit(local + "/empty.edi", "not yet processed");

  auto c = Connect(s, ssl);
  ASSERT_NE(c, nullptr);
  auto [names, err] = c->ReceiveDir({}, local, "*.edi", remote->remote);
  EXPECT_FALSE(err) << err.message();
  EXPECT_THAT(names, UnorderedElementsAre("big.edi", "empty.edi"));
  EXPECT_FALSE(c->Close());

  EXPECT_THAT(Entries(local), ElementsAre("big.edi", "empty.edi", "empty_2.edi"));
  EXPECT_EQ(Slurp(local + "/big.edi"), BytesOf("big.edi", 3 * 1024 * 1024 + 17));
  EXPECT_EQ(Slurp(local + "/empty.edi"), "not yet processed");
  EXPECT_EQ(Slurp(local + "/empty_2.edi"), "");
  EXPECT_THAT(Entries(remote->local), ElementsAre("dir.edi", "keep.txt", "x.EDI"));
}

TEST_P(RealServers, StopBeforeTheFirstFileMovesNothing) {
  auto [name, ssl] = GetParam();
  VN_FTP_PEER(s, name);
  std::string tag = std::string(name) + (ssl ? "-tls" : "") + "-stop";
  auto remote = ftp::testing::MakeRemoteDir(s, tag);
  ASSERT_TRUE(remote.has_value()) << remote.error().message();
  std::string local = TempDir(tag);
  Spit(local + "/a.edi", "a");
  Spit(remote->local + "/b.edi", "b");
  std::stop_source stop;
  stop.request_stop();
  auto c = Connect(s, ssl);
  ASSERT_NE(c, nullptr);
  for (bool send : {true, false}) {
    auto [names, err] = send ? c->SendDir(stop.get_token(), local, "*.edi", remote->remote)
                             : c->ReceiveDir(stop.get_token(), local, "*.edi", remote->remote);
    EXPECT_TRUE(base::Is(err, base::ErrContextCanceled())) << err.message();
    EXPECT_THAT(names, IsEmpty());
  }
  c->Close();
  EXPECT_THAT(Entries(local), ElementsAre("a.edi"));
  EXPECT_THAT(Entries(remote->local), ElementsAre("b.edi"));
}

// A file received whose remote delete did not happen stands on the server
// again at the next receive, and one sent whose local delete did not happen
// stands here again at the next send: neither moves a second time.
TEST_P(RealServers, FileMovedBeforeIsNotMovedAgain) {
  auto [name, ssl] = GetParam();
  VN_FTP_PEER(s, name);
  std::string tag = std::string(name) + (ssl ? "-tls" : "") + "-again";
  auto remote = ftp::testing::MakeRemoteDir(s, tag);
  ASSERT_TRUE(remote.has_value()) << remote.error().message();
  std::string local = TempDir(tag);
  Spit(remote->local + "/in.edi", BytesOf("in.edi"));
  Spit(remote->local + "/new.edi", BytesOf("new.edi"));
  // Received before, and still waiting here.
  Spit(local + "/in.edi", BytesOf("in.edi"));
  // Another file of the same name and size waits too.
  Spit(local + "/new.edi", BytesOf("old.edi", BytesOf("new.edi").size()));

  auto c = Connect(s, ssl);
  ASSERT_NE(c, nullptr);
  std::vector<std::string> before;
  c->OnReceivedBefore = [&](const std::string& n, const std::string& path) { before.push_back(n + " " + path); };
  c->OnSentBefore = [&](const std::string& n, const std::string& path) { before.push_back(n + " " + path); };
  auto [got, err] = c->ReceiveDir({}, local, "*.edi", remote->remote);
  EXPECT_FALSE(err) << err.message();
  EXPECT_THAT(got, UnorderedElementsAre("in.edi", "new.edi"));
  EXPECT_THAT(before, ElementsAre("in.edi " + files::Join(local, "in.edi")));
  EXPECT_THAT(Entries(local), ElementsAre("in.edi", "new.edi", "new_2.edi"));
  EXPECT_EQ(Slurp(local + "/new_2.edi"), BytesOf("new.edi"));
  EXPECT_THAT(Entries(remote->local), IsEmpty());

  // Sent before: the server holds it whole under its name (the read-back
  // shows its bytes). Another file goes as usual.
  std::string out = TempDir(tag + "-out");
  Spit(remote->local + "/ack.997", BytesOf("ack.997"));
  Spit(out + "/ack.997", BytesOf("ack.997"));
  Spit(out + "/next.997", BytesOf("next.997"));
  before.clear();
  auto [sent, serr] = c->SendDir({}, out, "*.997", remote->remote);
  EXPECT_FALSE(serr) << serr.message();
  EXPECT_THAT(sent, ElementsAre("ack.997", "next.997"));
  EXPECT_THAT(before, ElementsAre("ack.997 " + remote->remote + "/ack.997"));
  EXPECT_THAT(Entries(out), IsEmpty());
  EXPECT_THAT(Entries(remote->local), ElementsAre("ack.997", "next.997"));
  EXPECT_EQ(Slurp(remote->local + "/next.997"), BytesOf("next.997"));
  EXPECT_FALSE(c->Close());
}

INSTANTIATE_TEST_SUITE_P(Servers, RealServers,
                         ::testing::Values(std::make_pair("vsftpd", false), std::make_pair("vsftpd", true),
                                           std::make_pair("proftpd", true), std::make_pair("sshd", false)),
                         [](const auto& info) {
                           return std::string(info.param.first) + (info.param.second ? "Tls" : "");
                         });

TEST(Ftp, LinksAndFoldersAreNotReceived) {
  // The link is made in the server's folder, which only a native program
  // can do.
  if (files::kNativeStyle == files::Style::kWindows) GTEST_SKIP() << "server-side links are made natively";
  VN_FTP_PEER(s, "vsftpd");
  auto remote = ftp::testing::MakeRemoteDir(s, "links");
  ASSERT_TRUE(remote.has_value());
  Spit(remote->local + "/real.edi", "real");
  fs::create_symlink("real.edi", files::Path(remote->local + "/link.edi"));
  fs::create_directory(files::Path(remote->local + "/folder.edi"));
  std::string local = TempDir("links");
  auto c = Connect(s);
  auto [names, err] = c->ReceiveDir({}, local, "*.edi", remote->remote);
  EXPECT_FALSE(err) << err.message();
  EXPECT_THAT(names, ElementsAre("real.edi"));
  EXPECT_THAT(Entries(remote->local), ElementsAre("folder.edi", "link.edi"));
}

// --- scripted servers ----------------------------------------------------------

TEST(Ftp, RemoteFolderIsEnteredOnlyWhenNamed) {
  std::string local = TempDir("cwd");
  for (const char* dir : {"", ".", "/out"}) {
    SCOPED_TRACE(dir);
    FakeFtp f;
    auto c = ConnectFTP(f.Addr(), "edi", "pw", false);
    ASSERT_TRUE(c.has_value()) << c.error().message();
    auto [names, err] = (*c)->SendDir({}, local, "*.none", dir);
    EXPECT_FALSE(err);
    (*c)->Close();
    std::vector<std::string> lines = f.Lines();
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "CWD /out"), std::string(dir) == "/out" ? 1 : 0);
    EXPECT_THAT(lines, Not(Contains("CWD ")));
    EXPECT_THAT(lines, Not(Contains("CWD .")));
  }
}

TEST(Ftp, OnlyRegularFilesAreSent) {
  if (files::kNativeStyle == files::Style::kWindows) GTEST_SKIP() << "no FIFOs here";
  std::string local = TempDir("fifo");
  Spit(local + "/a.edi", "a");
  // A FIFO would hold the transfer until someone writes to it.
  ASSERT_EQ(std::system(("mkfifo '" + local + "/p.edi'").c_str()), 0);
  FakeFtp f;
  auto c = ConnectFTP(f.Addr(), "edi", "pw", false);
  ASSERT_TRUE(c.has_value());
  std::vector<std::string> skipped;
  (*c)->OnSkip = [&](const std::string& n, const std::string& why) { skipped.push_back(n + ": " + why); };
  auto [names, err] = (*c)->SendDir({}, local, "*.edi", "");
  EXPECT_FALSE(err) << err.message();
  EXPECT_THAT(names, ElementsAre("a.edi"));
  EXPECT_THAT(skipped, ElementsAre("p.edi: not a regular file (named pipe)"));
  (*c)->Close();
  EXPECT_THAT(Entries(local), ElementsAre("p.edi"));
}

TEST(Ftp, FailedUploadKeepsItsFileAndReportsTheOnesSent) {
  FakeFtp f({{"STOR b.997", "553 Could not create file."}});
  std::string local = TempDir("fail-up");
  for (const char* n : {"a.997", "b.997", "c.997"}) Spit(local + "/" + n, n);
  auto c = ConnectFTP(f.Addr(), "edi", "pw", false);
  ASSERT_TRUE(c.has_value());
  auto [names, err] = (*c)->SendDir({}, local, "*.997", "");
  EXPECT_EQ(err.message(), "553 Could not create file.");
  EXPECT_THAT(names, ElementsAre("a.997"));
  (*c)->Close();
  EXPECT_THAT(Entries(local), ElementsAre("b.997", "c.997"));
  EXPECT_EQ(f.Stored()["a.997"], "a.997");
}

TEST(Ftp, FileThatChangesWhileSentIsKept) {
  FakeFtp f;
  std::string local = TempDir("changed");
  Spit(local + "/a.edi", "first version");
  Spit(local + "/b.edi", "b");
  // The file grows after the client looked at it and before it is read.
  f.OnLine = [&](const std::string& line) {
    if (line == "STOR a.edi") std::ofstream(files::Path(local + "/a.edi"), std::ios::binary | std::ios::app) << " and more";
  };
  auto c = ConnectFTP(f.Addr(), "edi", "pw", false);
  ASSERT_TRUE(c.has_value());
  auto [names, err] = (*c)->SendDir({}, local, "*.edi", "");
  EXPECT_TRUE(base::Is(err, files::ErrSourceChanged())) << err.message();
  EXPECT_THAT(err.message(), HasSubstr("a.edi: the file changed while it was sent; it is kept"));
  EXPECT_THAT(names, IsEmpty());
  (*c)->Close();
  EXPECT_EQ(Slurp(local + "/a.edi"), "first version and more");
  EXPECT_TRUE(Exists(local + "/b.edi"));
}

TEST(Ftp, AbortedDownloadLeavesNothingAndKeepsTheRemoteFile) {
  FakeFtp f;
  f.Data["LIST"] = "-rw-r--r-- 1 o g 10 Mar 5 2019 a.edi\r\n-rw-r--r-- 1 o g 10 Mar 5 2019 b.edi\r\n";
  f.Data["RETR"] = "half";
  f.Done["RETR"] = "426 Failure writing network stream.";
  std::string local = TempDir("aborted");
  auto c = ConnectFTP(f.Addr(), "edi", "pw", false);
  ASSERT_TRUE(c.has_value());
  auto [names, err] = (*c)->ReceiveDir({}, local, "*.edi", "in");
  EXPECT_EQ(err.message(), "426 Failure writing network stream.");
  EXPECT_THAT(names, IsEmpty());
  (*c)->Close();
  EXPECT_THAT(Entries(local), IsEmpty());
  EXPECT_THAT(f.Lines(), Not(Contains(::testing::StartsWith("DELE"))));
}

TEST(Ftp, UnsafeNamesAreSkippedAndTheRestReceived) {
  FakeFtp f;
  // Here a name with "/" matches no pattern without one.
  f.Data["LIST"] =
      "-rw-r--r-- 1 o g 1 Mar 5 2019 ../up.edi\r\n"
      "-rw-r--r-- 1 o g 1 Mar 5 2019 a\\b.edi\r\n"
      "-rw-r--r-- 1 o g 1 Mar 5 2019 con.edi\r\n"
      "-rw-r--r-- 1 o g 1 Mar 5 2019 ok.edi\r\n"
      "-rw-r--r-- 1 o g 1 Mar 5 2019 a.EDI\r\n";
  f.Data["RETR"] = "x";
  std::string local = TempDir("unsafe");
  auto c = ConnectFTP(f.Addr(), "edi", "pw", false);
  ASSERT_TRUE(c.has_value());
  std::vector<std::string> skipped;
  (*c)->OnSkip = [&](const std::string& n, const std::string& why) { skipped.push_back(n + ": " + why); };
  auto [names, err] = (*c)->ReceiveDir({}, local, "*.edi", "");
  EXPECT_FALSE(err) << err.message();
  (*c)->Close();
  if (files::kNativeStyle == files::Style::kWindows) {
    // A backslash is a separator here, so that name matches nothing; a
    // slash is not one for the pattern, but it is for the file name.
    EXPECT_THAT(names, ElementsAre("ok.edi"));
    EXPECT_THAT(skipped, ElementsAre("../up.edi: name holds a path separator", "con.edi: name of a Windows device"));
    EXPECT_THAT(Entries(local), ElementsAre("ok.edi"));
  } else {
    EXPECT_THAT(names, ElementsAre("con.edi", "ok.edi"));
    EXPECT_THAT(skipped, ElementsAre("a\\b.edi: name holds a path separator"));
    EXPECT_THAT(Entries(local), ElementsAre("con.edi", "ok.edi"));
  }
  EXPECT_THAT(f.Lines(), Contains("DELE ok.edi"));
  EXPECT_THAT(f.Lines(), Not(Contains("RETR a\\b.edi")));
}

// Names that cannot be local file names on any platform are passed over
// with the reason, and the files after them are received.
TEST(Ftp, NamesThatCannotBeFilesHereDoNotBlockTheRest) {
  FakeFtp f;
  const std::string long_name = std::string(300, 'x') + ".edi";
  f.Data["LIST"] =
      "-rw-r--r-- 1 o g 1 Mar 5 2019 a\rb.edi\r\n"
      "-rw-r--r-- 1 o g 1 Mar 5 2019 " + long_name + "\r\n"
      "-rw-r--r-- 1 o g 1 Mar 5 2019 .vnpub-0123456789abcdef.tmp\r\n"
      "-rw-r--r-- 1 o g 1 Mar 5 2019 ok.edi\r\n";
  f.Data["RETR"] = "x";
  std::string local = TempDir("cannot");
  auto c = ConnectFTP(f.Addr(), "edi", "pw", false);
  ASSERT_TRUE(c.has_value());
  std::vector<std::string> skipped;
  (*c)->OnSkip = [&](const std::string&, const std::string& why) { skipped.push_back(why); };
  auto [names, err] = (*c)->ReceiveDir({}, local, "*", "");
  EXPECT_FALSE(err) << err.message();
  EXPECT_THAT(names, ElementsAre("ok.edi"));
  bool windows = files::kNativeStyle == files::Style::kWindows;
  EXPECT_THAT(skipped, ElementsAre("name holds a line break",
                                   std::string("name too long for a local file (304 ") +
                                       (windows ? "characters)" : "bytes)"),
                                   "name of the reserved form of files being written"));
  (*c)->Close();
  EXPECT_THAT(Entries(local), ElementsAre("ok.edi"));
  std::vector<std::string> lines = f.Lines();
  EXPECT_EQ(std::count_if(lines.begin(), lines.end(), [](const std::string& l) { return l.starts_with("RETR"); }), 1);
}

// The server dies between the download and the delete: the next receive
// finds the file again, and since its bytes stand here already it makes no
// second copy, and deletes the remote one.
TEST(Ftp, FileWhoseRemoteDeleteFailedIsReceivedOnce) {
  FakeFtp f({{"DELE a.edi", "close"}}, "220 fake ftp", 1);
  f.Data["LIST"] = "-rw-r--r-- 1 o g 5 Mar 5 2019 a.edi\r\n";
  f.Data["RETR"] = "order";
  std::string local = TempDir("died");
  {
    auto c = ConnectFTP(f.Addr(), "edi", "pw", false);
    ASSERT_TRUE(c.has_value());
    auto [names, err] = (*c)->ReceiveDir({}, local, "*.edi", "");
    EXPECT_TRUE(err);
    EXPECT_THAT(names, ElementsAre("a.edi"));
  }
  f.Lines();
  FakeFtp g;
  g.Data["LIST"] = f.Data["LIST"];
  g.Data["RETR"] = "order";
  auto c = ConnectFTP(g.Addr(), "edi", "pw", false);
  ASSERT_TRUE(c.has_value());
  std::vector<std::string> before;
  (*c)->OnReceivedBefore = [&](const std::string& n, const std::string& path) { before.push_back(n + " " + path); };
  auto [names, err] = (*c)->ReceiveDir({}, local, "*.edi", "");
  EXPECT_FALSE(err) << err.message();
  EXPECT_THAT(names, ElementsAre("a.edi"));
  EXPECT_THAT(before, ElementsAre("a.edi " + files::Join(local, "a.edi")));
  (*c)->Close();
  EXPECT_THAT(Entries(local), ElementsAre("a.edi"));
  EXPECT_THAT(g.Lines(), Contains("DELE a.edi"));
}

// What the server holds under a local file's name decides whether it is
// sent: nothing, or another size, sends it; the same size sends it only when
// the file read back shows other bytes (a server that refuses the read-back
// leaves the size to decide).
TEST(Ftp, FileTheServerHoldsWholeIsNotSentAgain) {
  struct Case {
    const char* what;
    std::string size, retr, data;
    bool sent;
  };
  const Case cases[] = {
      {"none there", "550 No such file.", "", "", true},
      {"another size", "213 4", "", "", true},
      {"same bytes", "213 5", "", "order", false},
      {"other bytes", "213 5", "", "ORDER", true},
      {"read refused", "213 5", "550 Permission denied.", "", false},
      {"no SIZE", "502 Command not implemented.", "", "order", true},
  };
  std::string local = TempDir("held");
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    FakeFtp::Replies replies = {{"SIZE a.edi", k.size}};
    if (!k.retr.empty()) replies["RETR a.edi"] = k.retr;
    FakeFtp f(replies);
    f.Data["RETR"] = k.data;
    Spit(local + "/a.edi", "order");
    auto c = ConnectFTP(f.Addr(), "edi", "pw", false);
    ASSERT_TRUE(c.has_value());
    std::vector<std::string> before;
    (*c)->OnSentBefore = [&](const std::string& n, const std::string& remote) { before.push_back(n + " " + remote); };
    auto [names, err] = (*c)->SendDir({}, local, "a.edi", "/out");
    EXPECT_FALSE(err) << err.message();
    EXPECT_THAT(names, ElementsAre("a.edi"));
    (*c)->Close();
    EXPECT_EQ(f.Stored().contains("a.edi"), k.sent);
    if (k.sent) {
      EXPECT_EQ(f.Stored()["a.edi"], "order");
      EXPECT_THAT(before, IsEmpty());
    } else {
      EXPECT_THAT(before, ElementsAre("a.edi /out/a.edi"));
    }
    EXPECT_THAT(Entries(local), IsEmpty());
    // Whatever the read-back did, the connection stayed in step: QUIT is the
    // last line, after the upload's or the check's.
    EXPECT_EQ(f.Lines().back(), "QUIT");
  }
}

TEST(Ftp, ReceiveThatFailsAfterSomeFilesReportsThem) {
  FakeFtp f({{"RETR b.edi", "550 Permission denied."}});
  f.Data["LIST"] = "-rw-r--r-- 1 o g 1 Mar 5 2019 a.edi\r\n-rw-r--r-- 1 o g 1 Mar 5 2019 b.edi\r\n";
  f.Data["RETR"] = "a";
  std::string local = TempDir("partial");
  auto c = ConnectFTP(f.Addr(), "edi", "pw", false);
  ASSERT_TRUE(c.has_value());
  auto [names, err] = (*c)->ReceiveDir({}, local, "*.edi", "");
  EXPECT_EQ(err.message(), "550 Permission denied.");
  EXPECT_THAT(names, ElementsAre("a.edi"));
  EXPECT_THAT(Entries(local), ElementsAre("a.edi"));
}

TEST(Ftp, LoginFailureIsTheConnectError) {
  FakeFtp f({{"PASS", "530 Login incorrect."}});
  auto c = ConnectFTP(f.Addr(), "edi", "wrong", false);
  ASSERT_FALSE(c.has_value());
  EXPECT_EQ(c.error().message(), "530 Login incorrect.");
  EXPECT_THAT(f.Lines(), ElementsAre("FEAT", "USER edi", "PASS wrong", "QUIT"));
}

TEST(Names, PlainFileNames) {
  bool windows = files::kNativeStyle == files::Style::kWindows;
  struct Case {
    const char* name;
    bool posix_ok, windows_ok;
  };
  const Case cases[] = {
      {"order.edi", true, true},     {"a b.x12", true, true},   {"..", false, false},
      {".", false, false},           {"", false, false},         {"in/a.edi", false, false},
      {"in\\a.edi", false, false},   {"c:a.edi", true, false},  {"CON", true, false},
      {"con.edi", true, false},      {"Lpt3.txt", true, false}, {"COM0.txt", true, true},
      {"trailing.", true, false},    {"trailing ", true, false}, {"a?b", true, false},
      {"tab\there", true, false},    {".profile", true, true},  {"NUL .txt", true, false},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    EXPECT_EQ(unsafeName(k.name).empty(), windows ? k.windows_ok : k.posix_ok) << unsafeName(k.name);
  }
}

// --- SFTP ----------------------------------------------------------------------

// The hashed form of a host name in a known_hosts file.
std::string Hashed(const std::string& host) {
  const unsigned char salt[20] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20};
  unsigned char mac[20];
  unsigned int len = sizeof mac;
  HMAC(EVP_sha1(), salt, sizeof salt, reinterpret_cast<const unsigned char*>(host.data()), host.size(), mac, &len);
  auto b64 = [](const unsigned char* p, size_t n) {
    std::string out(4 * ((n + 2) / 3) + 1, '\0');
    out.resize(static_cast<size_t>(EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()), p, static_cast<int>(n))));
    return out;
  };
  return "|1|" + b64(salt, sizeof salt) + "|" + b64(mac, len);
}

TEST(Sftp, HostKeyMustBeInTheStoreBeforeLogin) {
  VN_FTP_PEER(s, "sshd");
  std::string dir = TempDir("hostkey");
  std::string kh = dir + "/known_hosts";
  // Missing store, a store that holds another key for this host, and one
  // that holds this key for another port: all refused, whatever the password.
  std::string other = "[127.0.0.1]:" + std::to_string(s.port) +
                      " ssh-ed25519 AAAAC3NzaC1lZDI1NTE5AAAAIGOpzR6p6gXL3MBqkjm0FZtFuV1bW4Iu1I1H2ouxPEnw\n";
  std::string key = s.known_hosts.substr(s.known_hosts.find(' ') + 1);
  for (const std::string& content : {std::string(), other, "[127.0.0.1]:1 " + key + "\n"}) {
    if (!content.empty()) Spit(kh, content);
    auto c = ConnectSFTP(s.addr, s.user, "wrong password", kh);
    ASSERT_FALSE(c.has_value());
    EXPECT_THAT(c.error().message(), HasSubstr("is not among the trusted keys in " + kh));
    EXPECT_THAT(c.error().message(), HasSubstr("ssh-ed25519 SHA256:"));
  }
  // Plain and hashed host names both serve, with comments and other hosts
  // about.
  std::string host = "[127.0.0.1]:" + std::to_string(s.port);
  for (const std::string& entry : {host, Hashed(host)}) {
    Spit(kh, "# trusted\notherhost " + key + "\n" + entry + " " + key + " comment\n");
    auto c = ConnectSFTP(s.addr, s.user, s.password, kh);
    ASSERT_TRUE(c.has_value()) << entry << ": " << c.error().message();
    (*c)->Close();
  }
  // A key marked revoked is refused even when it is also trusted.
  Spit(kh, s.known_hosts + "\n@revoked * " + key + "\n");
  auto r = ConnectSFTP(s.addr, s.user, s.password, kh);
  ASSERT_FALSE(r.has_value());
  EXPECT_THAT(r.error().message(), HasSubstr("marked revoked"));
}

TEST(Sftp, PasswordLogin) {
  VN_FTP_PEER(s, "sshd");
  std::string kh = TempDir("login") + "/known_hosts";
  Spit(kh, s.known_hosts + "\n");
  auto empty = ConnectSFTP(s.addr, s.user, "", kh);
  ASSERT_FALSE(empty.has_value());
  EXPECT_THAT(empty.error().message(), HasSubstr("unable to authenticate"));
  auto wrong = ConnectSFTP(s.addr, s.user, "not the password", kh);
  ASSERT_FALSE(wrong.has_value());
  EXPECT_THAT(wrong.error().message(), HasSubstr("unable to authenticate"));
}

TEST(Sftp, SendCreatesTheFileUnderTheRemoteFolder) {
  VN_FTP_PEER(s, "sshd");
  auto remote = ftp::testing::MakeRemoteDir(s, "in");
  ASSERT_TRUE(remote.has_value());
  std::string local = TempDir("sftp-in");
  Spit(local + "/x.edi", BytesOf("x.edi", 1000000));
  auto c = Connect(s);
  ASSERT_NE(c, nullptr);
  auto [names, err] = c->SendDir({}, local, "x.edi", remote->remote);
  EXPECT_FALSE(err) << err.message();
  EXPECT_THAT(names, ElementsAre("x.edi"));
  EXPECT_EQ(Slurp(remote->local + "/x.edi"), BytesOf("x.edi", 1000000));
  // A remote folder that is not there fails the file, which stays.
  Spit(local + "/y.edi", "y");
  auto [none, missing] = c->SendDir({}, local, "y.edi", remote->remote + "/missing");
  EXPECT_THAT(missing.message(), HasSubstr("SSH_FX_NO_SUCH_FILE"));
  EXPECT_THAT(none, IsEmpty());
  EXPECT_TRUE(Exists(local + "/y.edi"));
  EXPECT_FALSE(c->Close());
}

TEST(Sftp, UnsafeRemoteNamesAreSkipped) {
  VN_FTP_PEER(s, "sshd");
  auto remote = ftp::testing::MakeRemoteDir(s, "unsafe");
  ASSERT_TRUE(remote.has_value());
  std::string local = TempDir("sftp-unsafe");
  Spit(remote->local + "/ok.edi", "ok");
  // A name that the server's file system allows but that is a path here.
  if (files::kNativeStyle != files::Style::kWindows) {
    Spit(remote->local + "/a\\b.edi", "x");
  } else {
    // Under Wine the server's folder is reached through drive Z, where a
    // backslash is a separator: make the name through a link's target.
    GTEST_SKIP() << "names with a backslash cannot be made from here";
  }
  auto c = Connect(s);
  std::vector<std::string> skipped;
  c->OnSkip = [&](const std::string& n, const std::string&) { skipped.push_back(n); };
  auto [names, err] = c->ReceiveDir({}, local, "*.edi", remote->remote);
  EXPECT_FALSE(err) << err.message();
  EXPECT_THAT(names, ElementsAre("ok.edi"));
  EXPECT_THAT(skipped, ElementsAre("a\\b.edi"));
  c->Close();
}

TEST(Sftp, NamesThatCannotBeFilesHereDoNotBlockTheRest) {
  if (files::kNativeStyle == files::Style::kWindows) GTEST_SKIP() << "such names are made in the server's folder natively";
  VN_FTP_PEER(s, "sshd");
  auto remote = ftp::testing::MakeRemoteDir(s, "cannot");
  ASSERT_TRUE(remote.has_value());
  for (const char* n : {"a\nb.edi", "c\rd.edi", ".vnpub-0123456789abcdef.tmp", "ok.edi"}) Spit(remote->local + "/" + n, n);
  auto c = Connect(s);
  ASSERT_NE(c, nullptr);
  std::vector<std::string> skipped;
  c->OnSkip = [&](const std::string&, const std::string& why) { skipped.push_back(why); };
  std::string local = TempDir("sftp-cannot");
  auto [names, err] = c->ReceiveDir({}, local, "*", remote->remote);
  EXPECT_FALSE(err) << err.message();
  EXPECT_THAT(names, ElementsAre("ok.edi"));
  EXPECT_THAT(skipped, UnorderedElementsAre("name holds a line break", "name holds a line break",
                                            "name of the reserved form of files being written"));
  EXPECT_THAT(Entries(local), ElementsAre("ok.edi"));
  c->Close();
}

// A listing past its bounds fails the receive before anything moves.
TEST(Sftp, ListingIsBounded) {
  VN_FTP_PEER(s, "sshd");
  auto remote = ftp::testing::MakeRemoteDir(s, "bounded");
  ASSERT_TRUE(remote.has_value());
  for (int i = 0; i < 40; ++i) Spit(remote->local + "/f" + std::to_string(i) + ".edi", "x");
  auto c = Connect(s);
  ASSERT_NE(c, nullptr);
  struct Case {
    size_t entries, bytes;
    std::string err;
  };
  // 40 names (42 with "." and ".."), each with its long form of some 60
  // bytes.
  const Case cases[] = {
      {20, ftp::kMaxListBytes, "the listing holds more than 20 entries"},
      {ftp::kMaxListEntries, 1000, "the listing is larger than 1000 bytes"},
      {100, 10000, ""},
  };
  std::string local = TempDir("sftp-bounded");
  for (const Case& k : cases) {
    SCOPED_TRACE(k.err);
    sftp::SetListLimits(k.entries, k.bytes);
    auto [names, err] = c->ReceiveDir({}, local, "none", remote->remote);
    sftp::SetListLimits(ftp::kMaxListEntries, ftp::kMaxListBytes);
    if (k.err.empty()) {
      EXPECT_FALSE(err) << err.message();
    } else {
      EXPECT_THAT(err.message(), HasSubstr(k.err));
    }
  }
  EXPECT_FALSE(c->Close());
}

TEST(Sftp, SilentServerFailsTheTransfer) {
  VN_FTP_PEER(s, "sshd");
  auto remote = ftp::testing::MakeRemoteDir(s, "silent");
  ASSERT_TRUE(remote.has_value());
  Spit(remote->local + "/a.edi", "a");
  std::string why;
  ftp::testing::Peers* peers = ftp::testing::Peers::Get(&why);
  auto c = Connect(s);
  ASSERT_NE(c, nullptr);
  sftp::SetTimeouts(sftp::kConnectTimeout, 500ms);
  ASSERT_FALSE(peers->Freeze(s));
  auto start = std::chrono::steady_clock::now();
  auto [names, err] = c->ReceiveDir({}, TempDir("silent"), "*.edi", remote->remote);
  auto took = std::chrono::steady_clock::now() - start;
  ASSERT_FALSE(peers->Thaw(s));
  sftp::SetTimeouts(sftp::kConnectTimeout, sftp::kReadTimeout);
  EXPECT_TRUE(base::Is(err, net::ErrTimeout())) << err.message();
  EXPECT_LT(took, 10s);
  c->Close();
  EXPECT_TRUE(Exists(remote->local + "/a.edi"));
}

TEST(Sftp, ConnectToASilentPortTimesOut) {
  auto l = net::Listen("127.0.0.1", 0);
  ASSERT_TRUE(l.has_value());
  sftp::SetTimeouts(500ms, sftp::kReadTimeout);
  auto start = std::chrono::steady_clock::now();
  auto c = ConnectSFTP("127.0.0.1:" + std::to_string((*l)->Port()), "u", "p", TempDir("silent-port") + "/kh");
  sftp::SetTimeouts(sftp::kConnectTimeout, sftp::kReadTimeout);
  EXPECT_FALSE(c.has_value());
  EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);
}

}  // namespace
}  // namespace ftpmove
