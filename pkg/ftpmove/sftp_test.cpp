#include "pkg/ftpmove/sftp.hpp"

#include <filesystem>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <fstream>
#include <functional>
#include <stop_token>
#include <thread>

#include "lib/base/wait.hpp"
#include "lib/files/path.hpp"
#include "lib/files/testing.hpp"
#include "lib/net/conn.hpp"
#include "pkg/ftp/ftp.hpp"
#include "pkg/ftp/ftptest.hpp"
#include "pkg/ftpmove/ftpmove.hpp"

namespace ftpmove::sftp {
namespace {

using namespace std::chrono_literals;
using ::testing::HasSubstr;

void Spit(const std::string& path, const std::string& bytes) {
  std::ofstream(files::Path(path), std::ios::binary) << bytes;
}

// Waits until `cond` holds, for at most a minute; false when it never did.
bool WaitUntil(const std::function<bool()>& cond) {
  for (int i = 0; i < 6000; ++i) {
    if (cond()) return true;
    std::this_thread::sleep_for(10ms);
  }
  return cond();
}

// sshd behind a relay that can be made slow, and a client logged in
// through it.
class SlowSshd : public ::testing::Test {
 protected:
  void Connect(const ftp::testing::Server& s, const std::string& tag) {
    relay = std::make_unique<ftp::testing::SlowRelay>(s.addr);
    // The host key, as held for the relay's address.
    std::string key = s.known_hosts.substr(s.known_hosts.find(' '));
    kh = std::make_unique<files::testing::TempDir>("vn_sftp_" + tag + "_");
    std::string kh_file = kh->path() + "/known_hosts";
    Spit(kh_file, "[127.0.0.1]:" + std::to_string(relay->Port()) + key + "\n");
    auto c = Client::Connect("127.0.0.1:" + std::to_string(relay->Port()), s.user, s.password, kh_file);
    ASSERT_TRUE(c.has_value()) << c.error().message();
    client = std::move(*c);
  }

  std::unique_ptr<ftp::testing::SlowRelay> relay;
  std::unique_ptr<files::testing::TempDir> kh;
  std::unique_ptr<Client> client;
};

// Each would go on for minutes: the server's answers (or its taking of the
// upload) come a byte every tenth of a second.
TEST_F(SlowSshd, StopIsSeenInsideSlowTransfers) {
  VN_FTP_PEER(s, "sshd");
  auto remote = ftp::testing::MakeRemoteDir(s, "slow-stop");
  ASSERT_TRUE(remote.has_value()) << remote.error().message();
  Spit(remote->local + "/big.edi", std::string(1 << 20, 'x'));
  for (int i = 0; i < 20; ++i) Spit(remote->local + "/f" + std::to_string(i) + ".edi", "x");
  const char* kinds[] = {"readdir", "download", "upload"};
  for (std::string kind : kinds) {
    SCOPED_TRACE(kind);
    Connect(s, kind);
    ASSERT_NE(client, nullptr);
    std::stop_source stop;
    client->SetStop(stop.get_token());
    relay->SlowDown(kind != "upload", kind == "upload", 100ms);
    std::chrono::steady_clock::time_point stopped;
    std::thread stopper([&] {
      WaitUntil([&] { return relay->Trickled() >= 3; });
      stopped = std::chrono::steady_clock::now();
      stop.request_stop();
    });
    base::Error err;
    if (kind == "readdir") {
      auto l = client->ReadDir(remote->remote);
      if (!l) err = l.error();
    } else if (kind == "download") {
      err = client->Download(remote->remote + "/big.edi", [](const char*, size_t) { return base::Error(); });
    } else {
      size_t left = size_t{256} << 20;
      err = client->Upload(remote->remote + "/up.edi", [&](char* p, size_t n) -> base::Result<size_t> {
        n = std::min(n, left);
        std::memset(p, 'u', n);
        left -= n;
        return n;
      });
    }
    auto ended = std::chrono::steady_clock::now();
    stopper.join();
    EXPECT_TRUE(base::Is(err, base::ErrContextCanceled())) << err.message();
    EXPECT_LT(ended - stopped, 10s);
    // The session is over; closing it does not wait on the slow server.
    auto closing = std::chrono::steady_clock::now();
    client->Close();
    EXPECT_LT(std::chrono::steady_clock::now() - closing, 10s);
    client.reset();
    relay.reset();
  }
}

// A receive stopped in the middle of a file publishes nothing, leaves no
// temporary behind and keeps the remote file.
TEST_F(SlowSshd, StoppedReceiveLeavesNothingAndKeepsTheRemoteFile) {
  VN_FTP_PEER(s, "sshd");
  auto remote = ftp::testing::MakeRemoteDir(s, "slow-receive");
  ASSERT_TRUE(remote.has_value()) << remote.error().message();
  Spit(remote->local + "/big.edi", std::string(1 << 20, 'x'));
  Connect(s, "receive");
  client.reset();
  std::string kh_file = kh->path() + "/known_hosts";
  files::testing::TempDir local("vn_sftp_local_");
  std::stop_source stop;
  auto c = ConnectSFTP("127.0.0.1:" + std::to_string(relay->Port()), s.user, s.password, kh_file);
  ASSERT_TRUE(c.has_value()) << c.error().message();
  // Slow once the listing is through and the file well begun.
  relay->SlowDown(true, false, 100ms, 1, 256 * 1024);
  std::thread stopper([&] {
    WaitUntil([&] { return relay->Trickled() >= 3; });
    stop.request_stop();
  });
  auto [names, err] = (*c)->ReceiveDir(stop.get_token(), local.path(), "*.edi", remote->remote);
  stopper.join();
  EXPECT_TRUE(base::Is(err, base::ErrContextCanceled())) << err.message();
  EXPECT_TRUE(names.empty());
  (*c)->Close();
  // Nothing published and nothing half-written: only the folder's receive
  // lock stays.
  std::vector<std::string> left;
  for (const auto& e : std::filesystem::directory_iterator(files::Path(local.path())))
    left.push_back(e.path().filename().string());
  EXPECT_EQ(left, std::vector<std::string>{".vnpub-ftp-recv-lock.tmp"});
  EXPECT_TRUE(std::filesystem::exists(files::Path(remote->local + "/big.edi")));
}

TEST_F(SlowSshd, TrickleFailsTheDownloadAndAnHonestSlowOneGoesThrough) {
  VN_FTP_PEER(s, "sshd");
  auto remote = ftp::testing::MakeRemoteDir(s, "slow-pace");
  ASSERT_TRUE(remote.has_value()) << remote.error().message();
  std::string bytes(9000, 'p');
  Spit(remote->local + "/a.edi", bytes);
  struct PaceFor {
    PaceFor() { ftp::SetPace(500ms, 1024); }
    ~PaceFor() { ftp::SetPace(ftp::kPaceGrace, ftp::kMinRate); }
  } pace;
  struct Case {
    const char* name;
    std::chrono::milliseconds every;
    size_t bytes;
    bool cut;
  } cases[] = {
      // 50 bytes a second, about four minutes for the file and its packets.
      {"trickle", 20ms, 1, true},
      // 6 KB a second, for three times the grace.
      {"slow link", 100ms, 600, false},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    Connect(s, k.name);
    ASSERT_NE(client, nullptr);
    relay->SlowDown(true, false, k.every, k.bytes);
    std::string got;
    base::Error err = client->Download(remote->remote + "/a.edi", [&](const char* p, size_t n) {
      got.append(p, n);
      return base::Error();
    });
    if (k.cut) {
      EXPECT_TRUE(base::Is(err, net::ErrTimeout())) << err.message();
      EXPECT_THAT(err.message(), HasSubstr("slower than the least pace of 1024 bytes a second"));
      EXPECT_LT(got.size(), bytes.size());
    } else {
      EXPECT_FALSE(err) << err.message();
      EXPECT_EQ(got, bytes);
    }
    client->Close();
    client.reset();
    relay.reset();
  }
}

}  // namespace
}  // namespace ftpmove::sftp
