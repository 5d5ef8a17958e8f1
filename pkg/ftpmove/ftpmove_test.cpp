#include "pkg/ftpmove/ftpmove.hpp"

#ifndef _WIN32
#include <fcntl.h>
#include <unistd.h>
#endif

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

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

// Every name in a folder, temporaries and records included; not the lock
// files of the transfers, which stay for good.
std::vector<std::string> Entries(const std::string& dir) {
  std::vector<std::string> out;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(files::Path(dir), ec)) {
    std::string name = files::Utf8(e.path().filename());
    if (name != ".vnpub-ftp-send-lock.tmp" && name != ".vnpub-ftp-recv-lock.tmp") out.push_back(name);
  }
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

// A mark left by a send that was cut off after its upload began.
std::string Mark(const std::string& name) { return ".vnpub-send-0123456789abcdef-" + name + ".tmp"; }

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

// A file received whose remote delete failed is noted: once a later task
// moved it away, the next receive deletes the remote copy and publishes
// nothing; a re-send of the same bytes after that is received, and so is a
// remote file whose bytes wait here already but that was never noted.
TEST_P(RealServers, FileWhoseDeleteFailedIsReceivedOnce) {
  if (files::kNativeStyle == files::Style::kWindows) GTEST_SKIP() << "folder modes are set natively";
  auto [name, ssl] = GetParam();
  VN_FTP_PEER(s, name);
  std::string tag = std::string(name) + (ssl ? "-tls" : "") + "-again";
  auto remote = ftp::testing::MakeRemoteDir(s, tag);
  ASSERT_TRUE(remote.has_value()) << remote.error().message();
  std::string local = TempDir(tag);
  Spit(remote->local + "/in.edi", BytesOf("in.edi"));
  Spit(remote->local + "/twin.edi", BytesOf("twin.edi"));
  Spit(local + "/twin.edi", BytesOf("twin.edi"));
  // The server may read the folder but not delete in it.
  const auto open = fs::status(files::Path(remote->local)).permissions();
  fs::permissions(files::Path(remote->local), fs::perms::owner_read | fs::perms::owner_exec | fs::perms::group_read |
                                                  fs::perms::group_exec | fs::perms::others_read | fs::perms::others_exec);
  auto receive = [&](std::vector<std::string>* before) {
    auto c = Connect(s, ssl);
    EXPECT_NE(c, nullptr);
    c->OnReceivedBefore = [&](const std::string& n, const std::string& path) { before->push_back(n + " " + path); };
    auto got = c->ReceiveDir({}, local, "in.edi", remote->remote);
    c->Close();
    return got;
  };
  std::vector<std::string> before;
  auto [got, err] = receive(&before);
  EXPECT_TRUE(err);
  EXPECT_THAT(got, ElementsAre("in.edi"));
  fs::permissions(files::Path(remote->local), open);
  ASSERT_EQ(Slurp(local + "/in.edi"), BytesOf("in.edi"));
  fs::remove(files::Path(local + "/in.edi"));  // a later task took it

  auto [again, err2] = receive(&before);
  EXPECT_FALSE(err2) << err2.message();
  EXPECT_THAT(again, IsEmpty());
  EXPECT_THAT(before, ElementsAre("in.edi " + files::Join(local, "in.edi")));
  EXPECT_THAT(Entries(local), ElementsAre("twin.edi"));
  EXPECT_THAT(Entries(remote->local), ElementsAre("twin.edi"));

  // Sent again by the partner, and a file never noted.
  Spit(remote->local + "/in.edi", BytesOf("in.edi"));
  auto c = Connect(s, ssl);
  ASSERT_NE(c, nullptr);
  auto [third, err3] = c->ReceiveDir({}, local, "*.edi", remote->remote);
  c->Close();
  EXPECT_FALSE(err3) << err3.message();
  EXPECT_THAT(third, UnorderedElementsAre("in.edi", "twin.edi"));
  EXPECT_THAT(Entries(local), ElementsAre("in.edi", "twin.edi", "twin_2.edi"));
  EXPECT_THAT(Entries(remote->local), IsEmpty());
}

// A send cut off after its upload began leaves its file marked. The next
// send takes it as sent only when the server reads back its very bytes; a
// remote file that the server will not let be read (a drop box) never
// counts, and neither does anything the server holds under the name of a
// file that was never marked.
TEST_P(RealServers, SendDecidesOnItsOwnMarkNotOnTheServer) {
  if (files::kNativeStyle == files::Style::kWindows) GTEST_SKIP() << "file modes are set natively";
  auto [name, ssl] = GetParam();
  VN_FTP_PEER(s, name);
  std::string tag = std::string(name) + (ssl ? "-tls" : "") + "-mark";
  auto remote = ftp::testing::MakeRemoteDir(s, tag);
  ASSERT_TRUE(remote.has_value()) << remote.error().message();
  std::string out = TempDir(tag);
  // Fixed-length records: every day's file has the same size.
  const std::string today = BytesOf("today", 4000), yesterday = BytesOf("yesterday", 4000);
  Spit(out + "/" + Mark("whole.997"), today);      // went whole before the kill
  Spit(out + "/" + Mark("dropped.997"), today);    // the server holds an unreadable one
  Spit(out + "/plain.997", today);                 // never marked
  Spit(remote->local + "/whole.997", today);
  Spit(remote->local + "/dropped.997", yesterday);
  Spit(remote->local + "/plain.997", today);
  fs::permissions(files::Path(remote->local + "/plain.997"), fs::perms::all);
  // Written by the server's account, read by nobody.
  fs::permissions(files::Path(remote->local + "/dropped.997"),
                  fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write);

  auto c = Connect(s, ssl);
  ASSERT_NE(c, nullptr);
  std::vector<std::string> before;
  c->OnSentBefore = [&](const std::string& n, const std::string& path) { before.push_back(n + " " + path); };
  auto [sent, err] = c->SendDir({}, out, "*.997", remote->remote);
  c->Close();
  EXPECT_FALSE(err) << err.message();
  EXPECT_THAT(sent, ElementsAre("dropped.997", "plain.997"));
  EXPECT_THAT(before, ElementsAre("whole.997 " + remote->remote + "/whole.997"));
  EXPECT_THAT(Entries(out), IsEmpty());
  fs::permissions(files::Path(remote->local + "/dropped.997"), fs::perms::owner_read, fs::perm_options::add);
  EXPECT_EQ(Slurp(remote->local + "/dropped.997"), today);
  EXPECT_EQ(Slurp(remote->local + "/plain.997"), today);
}

INSTANTIATE_TEST_SUITE_P(Servers, RealServers,
                         ::testing::Values(std::make_pair("vsftpd", false), std::make_pair("vsftpd", true),
                                           std::make_pair("proftpd", true), std::make_pair("sshd", false)),
                         [](const auto& info) {
                           return std::string(info.param.first) + (info.param.second ? "Tls" : "");
                         });

// A drop box: the server takes files but lets none be downloaded. A file
// that a cut-off send left marked cannot be proven sent there, so it is
// sent again; a receive from it fails and publishes nothing. No file is
// lost either way.
TEST(DropBox, NothingIsTakenAsSentWithoutItsBytesAndNothingIsLost) {
  if (files::kNativeStyle == files::Style::kWindows) GTEST_SKIP() << "file modes are set natively";
  VN_FTP_PEER(s, "vsftpd-dropbox");
  auto remote = ftp::testing::MakeRemoteDir(s, "drop");
  ASSERT_TRUE(remote.has_value()) << remote.error().message();
  std::string out = TempDir("drop-out");
  const std::string bytes = BytesOf("fixed", 2000);
  Spit(out + "/" + Mark("cut.997"), bytes);
  Spit(out + "/plain.997", bytes);
  for (const char* n : {"cut.997", "plain.997"}) {
    Spit(remote->local + "/" + n, BytesOf("yesterday", 2000));
    fs::permissions(files::Path(remote->local + "/" + n), fs::perms::all);
  }
  auto c = Connect(s);
  ASSERT_NE(c, nullptr);
  std::vector<std::string> before;
  c->OnSentBefore = [&](const std::string& n, const std::string& path) { before.push_back(n + " " + path); };
  auto [sent, err] = c->SendDir({}, out, "*.997", remote->remote);
  EXPECT_FALSE(err) << err.message();
  EXPECT_THAT(sent, ElementsAre("cut.997", "plain.997"));
  EXPECT_THAT(before, IsEmpty());
  EXPECT_THAT(Entries(out), IsEmpty());
  EXPECT_EQ(Slurp(remote->local + "/cut.997"), bytes);
  EXPECT_EQ(Slurp(remote->local + "/plain.997"), bytes);

  std::string in = TempDir("drop-in");
  auto [got, rerr] = c->ReceiveDir({}, in, "*.997", remote->remote);
  EXPECT_TRUE(rerr);
  EXPECT_THAT(got, IsEmpty());
  EXPECT_THAT(Entries(in), IsEmpty());
  EXPECT_THAT(Entries(remote->local), ElementsAre("cut.997", "plain.997"));
  c->Close();
}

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
  FakeFtp f({{"SIZE", "502 Command not implemented."}});
  auto c = ConnectFTP(f.Addr(), "edi", "pw", false);
  ASSERT_TRUE(c.has_value());
  std::vector<std::string> skipped;
  (*c)->OnSkip = [&](const std::string& n, const std::string& why) { skipped.push_back(n + ": " + why); };
  // Nor what stands where a mark of a cut-off send should be; the rest of
  // the pass goes on.
  ASSERT_EQ(std::system(("mkfifo '" + local + "/" + Mark("q.edi") + "'").c_str()), 0);
  fs::create_directory(files::Path(local + "/" + Mark("d.edi")));
  auto [names, err] = (*c)->SendDir({}, local, "*.edi", "");
  EXPECT_FALSE(err) << err.message();
  EXPECT_THAT(names, ElementsAre("a.edi"));
  EXPECT_THAT(skipped, ElementsAre("q.edi: not a regular file (named pipe)", "p.edi: not a regular file (named pipe)"));
  (*c)->Close();
  EXPECT_THAT(f.Stored(), ElementsAre(std::pair<const std::string, std::string>("a.edi", "a")));
  EXPECT_THAT(Entries(local), ElementsAre(Mark("d.edi"), Mark("q.edi"), "p.edi"));
}

TEST(Ftp, FailedUploadKeepsItsFileAndReportsTheOnesSent) {
  FakeFtp f({{"STOR b.997", "553 Could not create file."}, {"SIZE", "502 Command not implemented."}});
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

// A file marked as being sent has left its name, and a file published
// meanwhile takes it (a translation writes the same name every day). Sent
// later under that name it would replace, on the server, the one sent
// before it, which the partner may not have taken yet: it gets the next
// free numbered name instead, as it would have had the first one stayed.
TEST(Ftp, FileThatTakesTheNameOfOneBeingSentIsNotSentOverIt) {
  struct Case {
    const char* what;
    bool left_marked;  // by a send that a kill cut off; the name was taken then
    std::string stor;
    std::vector<std::string> stored;
  };
  const Case cases[] = {
      {"published during the upload", false, "", {"first"}},
      {"published during an upload that fails", false, "553 Could not create file.", {}},
      {"published after a kill", true, "", {"first"}},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    std::string local = TempDir("twin-send");
    Spit(local + "/" + (k.left_marked ? Mark("a.edi") : "a.edi"), "first");
    FakeFtp f({{"SIZE", "550 No such file."}});
    if (!k.stor.empty()) f.Done["STOR"] = k.stor;
    auto publish = [&] {
      files::PublishWriter w;
      ASSERT_FALSE(w.Open(local, "a.edi"));
      ASSERT_FALSE(w.Write("second"));
      auto got = w.Commit();
      ASSERT_TRUE(got.has_value());
      EXPECT_EQ(*got, files::Join(local, "a.edi"));
    };
    if (k.left_marked) {
      publish();
    } else {
      f.OnLine = [&](const std::string& line) {
        if (line == "STOR a.edi") publish();
      };
    }
    auto c = ConnectFTP(f.Addr(), "edi", "pw", false);
    ASSERT_TRUE(c.has_value());
    auto [names, err] = (*c)->SendDir({}, local, "*.edi", "");
    (*c)->Close();
    EXPECT_EQ(bool(err), !k.stor.empty()) << err.message();
    std::vector<std::string> stored;
    for (auto& [n, bytes] : f.Stored()) {
      if (k.stor.empty()) stored.push_back(bytes);
    }
    EXPECT_EQ(stored, k.stored);
    // The one not sent stands under its own name, the other under the next
    // free one: both are sent by the next pass, each under a name of its own.
    std::vector<std::string> left;
    for (const std::string& n : Entries(local)) left.push_back(n + "=" + Slurp(local + "/" + n));
    if (k.stor.empty()) {
      EXPECT_THAT(left, ElementsAre("a_2.edi=second"));
    } else {
      EXPECT_THAT(left, UnorderedElementsAre("a.edi=second", "a_2.edi=first"));
    }
  }
}

TEST(Ftp, FileThatChangesWhileSentIsKept) {
  FakeFtp f({{"SIZE", "502 Command not implemented."}});
  std::string local = TempDir("changed");
  Spit(local + "/a.edi", "first version");
  Spit(local + "/b.edi", "b");
  // The file grows after the client looked at it and before it is read,
  // through the writer's open file.
  std::ofstream writer(files::Path(local + "/a.edi"), std::ios::binary | std::ios::app);
  f.OnLine = [&](const std::string& line) {
    if (line == "STOR a.edi") writer << " and more" << std::flush;
  };
  auto c = ConnectFTP(f.Addr(), "edi", "pw", false);
  ASSERT_TRUE(c.has_value());
  auto [names, err] = (*c)->SendDir({}, local, "*.edi", "");
  if (files::kNativeStyle == files::Style::kWindows) {
    // A file that another program holds open cannot be marked there, and
    // is not sent.
    EXPECT_THAT(err.message(), HasSubstr("a.edi"));
    EXPECT_THAT(f.Stored(), IsEmpty());
  } else {
    EXPECT_TRUE(base::Is(err, files::ErrSourceChanged())) << err.message();
    EXPECT_THAT(err.message(), HasSubstr("a.edi: the file changed while it was sent; it is kept"));
  }
  EXPECT_THAT(names, IsEmpty());
  (*c)->Close();
  writer.close();
  EXPECT_THAT(Slurp(local + "/a.edi"), ::testing::StartsWith("first version"));
  EXPECT_THAT(Entries(local), ElementsAre("a.edi", "b.edi"));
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

// The server dies between the download and the delete (or only the
// session ends there): the received file is published and noted. After a
// later task moved it away, the next receive deletes the remote copy without
// publishing it again; a deliberate re-send after that is received.
TEST(Ftp, FileWhoseRemoteDeleteFailedIsDeletedOnceItMovedOn) {
  const std::string listing = "-rw-r--r-- 1 o g 5 Mar 5 2019 a.edi\r\n";
  for (const char* cut : {"close", "421 Service closing control connection."}) {
    SCOPED_TRACE(cut);
    std::string local = TempDir("died");
    {
      FakeFtp f({{"DELE a.edi", cut}});
      f.Data["LIST"] = listing;
      f.Data["RETR"] = "order";
      auto c = ConnectFTP(f.Addr(), "edi", "pw", false);
      ASSERT_TRUE(c.has_value());
      auto [names, err] = (*c)->ReceiveDir({}, local, "*.edi", "");
      EXPECT_TRUE(err);
      EXPECT_THAT(names, ElementsAre("a.edi"));
    }
    ASSERT_EQ(Slurp(local + "/a.edi"), "order");
    // A later task takes it away.
    std::string moved = TempDir("moved");
    fs::rename(files::Path(local + "/a.edi"), files::Path(moved + "/a.edi"));
    auto pass = [&](const std::string& bytes, std::vector<std::string>* before) {
      FakeFtp g;
      g.Data["LIST"] = listing;
      g.Data["RETR"] = bytes;
      auto c = ConnectFTP(g.Addr(), "edi", "pw", false);
      EXPECT_TRUE(c.has_value());
      (*c)->OnReceivedBefore = [&](const std::string& n, const std::string& path) { before->push_back(n + " " + path); };
      auto [names, err] = (*c)->ReceiveDir({}, local, "*.edi", "");
      EXPECT_FALSE(err) << err.message();
      (*c)->Close();
      EXPECT_THAT(g.Lines(), Contains("DELE a.edi"));
      return names;
    };
    std::vector<std::string> before;
    EXPECT_THAT(pass("order", &before), IsEmpty());
    EXPECT_THAT(before, ElementsAre("a.edi " + files::Join(local, "a.edi")));
    EXPECT_THAT(Entries(local), IsEmpty());
    // The partner sends it again, the very same bytes: it is received.
    before.clear();
    EXPECT_THAT(pass("order", &before), ElementsAre("a.edi"));
    EXPECT_THAT(before, IsEmpty());
    EXPECT_THAT(Entries(local), ElementsAre("a.edi"));
  }
}

// A note is of one file: another file of that name (other bytes, another
// size or time), or one of another server, is received; a file whose bytes
// stand here already but that was never noted is received too.
TEST(Ftp, OnlyTheNotedFileIsTakenAsReceivedBefore) {
  struct Case {
    const char* what;
    std::string listing, bytes;
    bool same_server;
    bool received;
  };
  const std::string noted = "-rw-r--r-- 1 o g 5 Mar 5 2019 a.edi\r\n";
  const Case cases[] = {
      {"the noted file", noted, "order", true, false},
      {"other bytes", noted, "ORDER", true, true},
      {"another time", "-rw-r--r-- 1 o g 5 Mar 6 2019 a.edi\r\n", "order", true, true},
      {"another server", noted, "order", false, true},
      // A listing whose sizes are not the bytes sent does not decide.
      {"the noted file, listed with another size", "-rw-r--r-- 1 o g 7 Mar 5 2019 a.edi\r\n", "order", true, false},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    std::string local = TempDir("noted");
    std::string first_addr;
    {
      FakeFtp f({{"DELE a.edi", "close"}});
      f.Data["LIST"] = noted;
      f.Data["RETR"] = "order";
      auto c = ConnectFTP(f.Addr(), "edi", "pw", false);
      ASSERT_TRUE(c.has_value());
      EXPECT_TRUE((*c)->ReceiveDir({}, local, "*.edi", "in").second);
    }
    fs::remove(files::Path(local + "/a.edi"));
    FakeFtp g({{"SIZE a.edi", "213 " + std::to_string(k.bytes.size())}});
    g.Data["LIST"] = k.listing;
    g.Data["RETR"] = k.bytes;
    auto c = ConnectFTP(g.Addr(), k.same_server ? "edi" : "other", "pw", false);
    ASSERT_TRUE(c.has_value());
    auto [names, err] = (*c)->ReceiveDir({}, local, "*.edi", "in");
    EXPECT_FALSE(err) << err.message();
    (*c)->Close();
    EXPECT_EQ(names.size(), k.received ? 1u : 0u);
    EXPECT_EQ(Exists(local + "/a.edi"), k.received);
    EXPECT_THAT(g.Lines(), Contains("DELE a.edi"));
  }
  // Never noted: the same bytes waiting here do not stop it.
  std::string local = TempDir("twin");
  Spit(local + "/a.edi", "order");
  FakeFtp f;
  f.Data["LIST"] = noted;
  f.Data["RETR"] = "order";
  auto c = ConnectFTP(f.Addr(), "edi", "pw", false);
  ASSERT_TRUE(c.has_value());
  auto [names, err] = (*c)->ReceiveDir({}, local, "*.edi", "");
  EXPECT_FALSE(err) << err.message();
  (*c)->Close();
  EXPECT_THAT(names, ElementsAre("a.edi"));
  EXPECT_THAT(Entries(local), ElementsAre("a.edi", "a_2.edi"));
}

// What a receive cut off by a kill leaves: a file whole on the disk with
// its note is published (its remote delete may have been done); one without
// a note was never counted, so its remote file stays and is received again.
TEST(Ftp, ReceiveFinishesWhatAKillLeft) {
  std::string local = TempDir("killed");
  Spit(local + "/.vnpub-recv-00000000000000aa-a.edi.tmp", "first");
  Spit(local + "/.vnpub-note-00000000000000aa-a.edi.tmp",
       "received file, remote delete pending\npeer ftp:edi@x\ndir \nname a.edi\nsize 5\nmtime 0\nsha256 "
       "a7937b64b8caa58f03721bb6bacf5c78cb235febe0e70b1b84cd99541461a08e\npath \n");
  Spit(local + "/.vnpub-recv-00000000000000bb-b.edi.tmp", "half");
  // A note that cannot be read does not cost its file.
  Spit(local + "/.vnpub-recv-00000000000000cc-c.edi.tmp", "third");
  Spit(local + "/.vnpub-note-00000000000000cc-c.edi.tmp", "garbled");
  FakeFtp f;
  f.Data["LIST"] = "-rw-r--r-- 1 o g 6 Mar 5 2019 b.edi\r\n";
  f.Data["RETR"] = "bwhole";
  auto c = ConnectFTP(f.Addr(), "edi", "pw", false);
  ASSERT_TRUE(c.has_value());
  auto [names, err] = (*c)->ReceiveDir({}, local, "*.edi", "");
  EXPECT_FALSE(err) << err.message();
  (*c)->Close();
  EXPECT_THAT(names, ElementsAre("a.edi", "c.edi", "b.edi"));
  // The note of a.edi is of another server and stays with it.
  EXPECT_THAT(Entries(local), ElementsAre(".vnpub-note-00000000000000aa-a.edi.tmp",
                                          ".vnpub-note-00000000000000cc-c.edi.tmp", "a.edi", "b.edi", "c.edi"));
  EXPECT_EQ(Slurp(local + "/c.edi"), "third");
  EXPECT_EQ(Slurp(local + "/a.edi"), "first");
  EXPECT_EQ(Slurp(local + "/b.edi"), "bwhole");
}

// A named pipe or a folder where a record of a receive should be is none:
// the receive neither waits on the pipe for a writer (which would hold the
// job through every stop) nor publishes it, and leaves it as it is.
#ifndef _WIN32
TEST(Ftp, PipeOrFolderWhereARecordShouldBeIsNone) {
  std::string local = TempDir("fifo-note");
  const std::string note = local + "/.vnpub-note-00000000000000aa-a.edi.tmp";
  ASSERT_EQ(std::system(("mkfifo '" + note + "'").c_str()), 0);
  ASSERT_EQ(std::system(("mkfifo '" + local + "/.vnpub-recv-00000000000000aa-a.edi.tmp'").c_str()), 0);
  fs::create_directory(files::Path(local + "/.vnpub-recv-00000000000000bb-b.edi.tmp"));
  Spit(local + "/.vnpub-note-00000000000000bb-b.edi.tmp", "garbled");
  FakeFtp f;
  f.Data["LIST"] = "-rw-r--r-- 1 o g 5 Mar 5 2019 a.edi\r\n";
  f.Data["RETR"] = "order";
  auto c = ConnectFTP(f.Addr(), "edi", "pw", false);
  ASSERT_TRUE(c.has_value());
  std::atomic<bool> done{false};
  Moved moved;
  std::thread t([&] {
    moved = (*c)->ReceiveDir({}, local, "*.edi", "");
    done = true;
  });
  // A receive that waits on the pipe is let go, so that the test ends.
  for (int i = 0; i < 1000 && !done; ++i) std::this_thread::sleep_for(10ms);
  bool in_time = done;
  if (!in_time) {
    int fd = ::open(note.c_str(), O_WRONLY | O_NONBLOCK);
    if (fd >= 0) ::close(fd);
  }
  t.join();
  (*c)->Close();
  EXPECT_TRUE(in_time) << "the receive waited on a pipe";
  EXPECT_FALSE(moved.second) << moved.second.message();
  EXPECT_THAT(moved.first, ElementsAre("a.edi"));
  EXPECT_EQ(Slurp(local + "/a.edi"), "order");
  EXPECT_THAT(Entries(local),
              ElementsAre(".vnpub-note-00000000000000aa-a.edi.tmp", ".vnpub-note-00000000000000bb-b.edi.tmp",
                          ".vnpub-recv-00000000000000aa-a.edi.tmp", ".vnpub-recv-00000000000000bb-b.edi.tmp",
                          "a.edi"));
}
#endif

// A server that says a file has more bytes than it sends, and closes the
// data connection with a good completion reply: nothing is published and
// the remote file stays. A listing that is wrong where the server's SIZE is
// right does not stop the file.
TEST(Ftp, CutDownloadIsNotPublished) {
  struct Case {
    const char* what;
    std::string listing, size;
    bool ok;
  };
  const Case cases[] = {
      {"listing and SIZE say 1000", "-rw-r--r-- 1 o g 1000 Mar 5 2019 a.edi\r\n", "213 1000", false},
      {"listing says 1000, no SIZE", "-rw-r--r-- 1 o g 1000 Mar 5 2019 a.edi\r\n", "502 Command not implemented.",
       false},
      {"no size listed, SIZE says 1000", "modify=20190305000000;type=file; a.edi\r\n", "213 1000", false},
      {"listing wrong, SIZE right", "-rw-r--r-- 1 o g 1000 Mar 5 2019 a.edi\r\n", "213 500", true},
      {"no size anywhere", "modify=20190305000000;type=file; a.edi\r\n", "502 Command not implemented.", true},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    FakeFtp f({{"SIZE a.edi", k.size}});
    f.Data["LIST"] = k.listing;
    f.Data["RETR"] = std::string(500, 'x');
    std::string local = TempDir("cut");
    auto c = ConnectFTP(f.Addr(), "edi", "pw", false);
    ASSERT_TRUE(c.has_value());
    auto [names, err] = (*c)->ReceiveDir({}, local, "*.edi", "");
    (*c)->Close();
    if (k.ok) {
      EXPECT_FALSE(err) << err.message();
      EXPECT_THAT(Entries(local), ElementsAre("a.edi"));
      EXPECT_THAT(f.Lines(), Contains("DELE a.edi"));
    } else {
      EXPECT_THAT(err.message(), HasSubstr("receive a.edi: 500 bytes arrived of the 1000"));
      EXPECT_THAT(names, IsEmpty());
      EXPECT_THAT(Entries(local), IsEmpty());
      EXPECT_THAT(f.Lines(), Not(Contains("DELE a.edi")));
    }
  }
}

// A local file is sent unless it is the one a cut-off send left marked and
// the server proves to hold its very bytes. No answer of the server about
// a file never marked keeps it from being sent, and none deletes it unsent.
TEST(Ftp, OnlyAMarkedFileTheServerHoldsWholeIsNotSentAgain) {
  struct Case {
    const char* what;
    bool marked;
    std::string size, retr, data;
    bool sent;
  };
  const Case cases[] = {
      {"not marked, same bytes there", false, "213 5", "", "order", true},
      {"not marked, read refused", false, "213 5", "550 Permission denied.", "", true},
      {"marked, none there", true, "550 No such file.", "", "", true},
      {"marked, another size", true, "213 4", "", "", true},
      {"marked, same bytes", true, "213 5", "", "order", false},
      {"marked, other bytes", true, "213 5", "", "ORDER", true},
      {"marked, read refused", true, "213 5", "550 Permission denied.", "", true},
      {"marked, read-back cut", true, "213 5", "426 Connection closed; transfer aborted.", "ord", true},
      {"marked, no data connection", true, "213 5", "425 Can't open data connection.", "", true},
      {"marked, no SIZE", true, "502 Command not implemented.", "", "order", true},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    std::string local = TempDir("held");
    FakeFtp f({{"SIZE a.edi", k.size}});
    f.Data["RETR"] = k.data;
    // (The refusal comes as the completion reply: a refused data command
    // leaves the fake's data connection behind for the next one.)
    if (!k.retr.empty()) f.Done["RETR"] = k.retr;
    Spit(local + "/" + (k.marked ? Mark("a.edi") : "a.edi"), "order");
    auto c = ConnectFTP(f.Addr(), "edi", "pw", false);
    ASSERT_TRUE(c.has_value());
    std::vector<std::string> before;
    (*c)->OnSentBefore = [&](const std::string& n, const std::string& remote) { before.push_back(n + " " + remote); };
    auto [names, err] = (*c)->SendDir({}, local, "a.edi", "/out");
    (*c)->Close();
    EXPECT_EQ(f.Stored().contains("a.edi"), k.sent);
    if (k.sent) {
      EXPECT_EQ(f.Stored()["a.edi"], "order");
      EXPECT_THAT(before, IsEmpty());
    } else {
      EXPECT_FALSE(err) << err.message();
      EXPECT_THAT(names, IsEmpty());
      EXPECT_THAT(before, ElementsAre("a.edi /out/a.edi"));
    }
    // Sent and its size confirmed (or not told), or not sent: gone. Sent
    // while the server gives another size than the file's: kept under its
    // own name.
    bool confirmed = k.size != "213 4";
    if (confirmed) {
      EXPECT_FALSE(err) << err.message();
      EXPECT_THAT(Entries(local), IsEmpty());
    } else {
      EXPECT_THAT(err.message(), HasSubstr("after the upload; it is kept"));
      EXPECT_THAT(Entries(local), ElementsAre("a.edi"));
    }
    // Whatever the read-back did, the connection stayed in step: QUIT is the
    // last line, after the upload's or the check's.
    EXPECT_EQ(f.Lines().back(), "QUIT");
  }
}

// The server's size of a file just sent decides with its completion reply:
// another size keeps the file under its own name, and the error says why.
TEST(Ftp, UploadTheServerHoldsCutIsKept) {
  std::string local = TempDir("cut-up");
  Spit(local + "/a.edi", "order");
  FakeFtp f({{"SIZE a.edi", "213 3"}});
  auto c = ConnectFTP(f.Addr(), "edi", "pw", false);
  ASSERT_TRUE(c.has_value());
  auto [names, err] = (*c)->SendDir({}, local, "*.edi", "");
  (*c)->Close();
  EXPECT_EQ(err.message(), "send " + files::Join(local, "a.edi") + ": the server holds 3 bytes of its 5 after the upload; it is kept");
  EXPECT_THAT(names, IsEmpty());
  EXPECT_THAT(Entries(local), ElementsAre("a.edi"));
}

// Names with control codes are not received, and the reason comes with the
// name in a printable form.
TEST(Ftp, NamesWithControlCharactersAreSkipped) {
  FakeFtp f;
  f.Data["LIST"] =
      "-rw-r--r-- 1 o g 1 Mar 5 2019 esc\x1b[31mred.edi\r\n"
      "-rw-r--r-- 1 o g 1 Mar 5 2019 tab\tx.edi\r\n"
      "-rw-r--r-- 1 o g 1 Mar 5 2019 del\x7f.edi\r\n"
      "-rw-r--r-- 1 o g 1 Mar 5 2019 bell\x07.edi\r\n"
      // CSI in its UTF-8 form, which terminals take as ESC [.
      "-rw-r--r-- 1 o g 1 Mar 5 2019 csi\xc2\x9b" "31mred.edi\r\n"
      "-rw-r--r-- 1 o g 1 Mar 5 2019 caf\xc3\xa9.edi\r\n"
      "-rw-r--r-- 1 o g 1 Mar 5 2019 ok.edi\r\n";
  f.Data["RETR"] = "x";
  std::string local = TempDir("ctl");
  auto c = ConnectFTP(f.Addr(), "edi", "pw", false);
  ASSERT_TRUE(c.has_value());
  std::vector<std::string> skipped;
  (*c)->OnSkip = [&](const std::string& n, const std::string& why) { skipped.push_back(n + ": " + why); };
  auto [names, err] = (*c)->ReceiveDir({}, local, "*.edi", "");
  EXPECT_FALSE(err) << err.message();
  (*c)->Close();
  EXPECT_THAT(names, ElementsAre("caf\xc3\xa9.edi", "ok.edi"));
  EXPECT_THAT(skipped, ElementsAre("\"esc\\x1b[31mred.edi\": name holds a control character",
                                   "\"tab\\tx.edi\": name holds a control character",
                                   "\"del\\x7f.edi\": name holds a control character",
                                   "\"bell\\a.edi\": name holds a control character",
                                   "\"csi\\u009b31mred.edi\": name holds a control character"));
  EXPECT_THAT(Entries(local), ElementsAre("caf\xc3\xa9.edi", "ok.edi"));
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
      {"tab\there", false, false},    {".profile", true, true},  {"NUL .txt", true, false},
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

// Over SFTP a link is received as the file it leads to; one that leads to
// a folder is passed over as a folder is, and the rest still comes.
TEST(Sftp, LinkToAFolderIsPassedOver) {
  if (files::kNativeStyle == files::Style::kWindows) GTEST_SKIP() << "server-side links are made natively";
  VN_FTP_PEER(s, "sshd");
  auto remote = ftp::testing::MakeRemoteDir(s, "dirlink");
  ASSERT_TRUE(remote.has_value()) << remote.error().message();
  Spit(remote->local + "/real.edi", "real");
  Spit(remote->local + "/target.dat", "target");
  fs::create_symlink("target.dat", files::Path(remote->local + "/link.edi"));
  fs::create_directory(files::Path(remote->local + "/folder.edi"));
  fs::create_symlink("folder.edi", files::Path(remote->local + "/dirlink.edi"));
  std::string local = TempDir("dirlink");
  auto c = Connect(s);
  ASSERT_NE(c, nullptr);
  auto [names, err] = c->ReceiveDir({}, local, "*.edi", remote->remote);
  c->Close();
  EXPECT_FALSE(err) << err.message();
  EXPECT_THAT(names, UnorderedElementsAre("link.edi", "real.edi"));
  EXPECT_EQ(Slurp(local + "/link.edi"), "target");
  EXPECT_THAT(Entries(remote->local), ElementsAre("dirlink.edi", "folder.edi", "target.dat"));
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
