// Test support for the file-transfer packages: the real servers of
// testdata/peers.py (vsftpd, proftpd, sshd on 127.0.0.1), started once per
// test process, and a scripted fake FTP server for the replies that real
// servers never give.
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include "lib/base/error.hpp"
#include "lib/net/tcp.hpp"
#include "lib/net/text.hpp"

namespace ftp::testing {

// One started server.
struct Server {
  std::string name;
  int port = 0;
  // "127.0.0.1:<port>".
  std::string addr;
  // The server's files as this process names them (on Windows a Z: path).
  std::string root;
  // The same folder as the server names it ("/" for the FTP servers).
  std::string remote_root;
  std::string user, password;
  // sshd only: its host key as a known_hosts line.
  std::string known_hosts;
};

// A fresh folder under a server's root that the server may write to: its
// local name and the server's name for it.
struct RemoteDir {
  std::string local, remote;
};

class Peers {
 public:
  // The running peers script; null with *why when it cannot run. Once it
  // runs, SSL_CERT_FILE names its certificate authority.
  static Peers* Get(std::string* why);
  // Starts the server "vsftpd", "proftpd" or "sshd" (once per process).
  // *skip is set when its program is not installed.
  base::Result<Server> Start(const std::string& name, bool* skip);
  // See MakeRemoteDir.
  base::Result<RemoteDir> MakeDir(const Server& s, const std::string& name);
  // The PEM of the certificate (for localhost and 127.0.0.1) and key that
  // the servers use, signed by the authority of SSL_CERT_FILE.
  const std::string& CertPem() const { return cert_; }
  const std::string& KeyPem() const { return key_; }
  // Stops the server's processes that serve open connections, so that they
  // say nothing more; Thaw lets them go on.
  base::Error Freeze(const Server& s);
  base::Error Thaw(const Server& s);

 private:
  base::Result<std::string> Ask(const std::string& line);
  std::mutex mu_;
  std::unique_ptr<net::TextConn> control_;
  std::map<std::string, base::Result<Server>> started_;
  std::map<std::string, bool> skipped_;
  std::string cert_, key_;
};

// Starts `name` or ends the test: GTEST_SKIP when the server's program is
// missing, a failure otherwise. Use in a test body.
#define VN_FTP_PEER(var, name)                                              \
  ::ftp::testing::Server var;                                               \
  do {                                                                      \
    std::string why_;                                                       \
    ::ftp::testing::Peers* peers_ = ::ftp::testing::Peers::Get(&why_);      \
    ASSERT_NE(peers_, nullptr) << why_;                                     \
    bool skip_ = false;                                                     \
    auto s_ = peers_->Start(name, &skip_);                                  \
    if (!s_ && skip_) GTEST_SKIP() << s_.error().message();                 \
    ASSERT_TRUE(s_.has_value()) << s_.error().message();                    \
    var = *s_;                                                              \
  } while (0)

// Peers::Get()->MakeDir.
base::Result<RemoteDir> MakeRemoteDir(const Server& s, const std::string& name);

// A scripted FTP server on 127.0.0.1 for `connections` connections, one
// after the other. Replies go by the
// whole command line ("STOR b.997"), else by its verb ("USER", "RETR", ...);
// the defaults answer like a willing server. A reply may hold several lines joined by "\n"; "close" ends the
// connection instead of answering, "stall" says nothing until the server is
// destroyed, "plain:TEXT" sends TEXT beneath the TLS session (as a server
// whose session process died does) and ends the connection. Data commands (LIST, MLSD, NLST, RETR, STOR) answer "150" and
// then use the data connection: they send Data[verb] (RETR, LIST, ...) or
// keep what was stored, and end with Done[verb] ("226 done" unless set).
class FakeFtp {
 public:
  using Replies = std::map<std::string, std::string>;
  explicit FakeFtp(std::initializer_list<Replies::value_type> replies = {}, std::string greeting = "220 fake ftp",
                   int connections = 1);
  explicit FakeFtp(Replies replies, std::string greeting = "220 fake ftp", int connections = 1);
  FakeFtp(const FakeFtp&) = delete;
  FakeFtp& operator=(const FakeFtp&) = delete;
  ~FakeFtp();
  std::string Addr() const { return "127.0.0.1:" + std::to_string(listener_->Port()); }

  // Set before the client connects.
  std::map<std::string, std::string> Data;
  std::map<std::string, std::string> Done;
  // Offers explicit TLS: AUTH TLS is answered 234 and the conversation goes
  // on over TLS with the peers' server certificate (Peers::Get must have
  // run), and so does each data connection after PROT P, except for the
  // data commands named in PlainData: their data connection is closed at
  // once, without TLS (a server whose data side breaks).
  bool Tls = false;
  std::set<std::string> PlainData;
  // Data commands whose data connection is slow on purpose: Data[verb] is
  // sent `bytes` at a time, one piece every `every`; a STOR takes that much
  // at a time. The server ends with the test whatever is left.
  struct Rate {
    size_t bytes = 1;
    std::chrono::milliseconds every{2000};
  };
  std::map<std::string, Rate> Trickle;
  // The connections taken so far.
  int Accepted() const { return accepted_.load(); }
  // The bytes that went through slow data connections so far.
  size_t Trickled() const { return trickled_.load(); }
  // Called with each command line before it is answered.
  std::function<void(const std::string& line)> OnLine;

  // Waits for the conversation to end; the client's lines.
  std::vector<std::string> Lines();
  // What STOR received, by file name.
  std::map<std::string, std::string> Stored();

 private:
  void Serve();
  void Conversation(std::unique_ptr<net::Conn> c);
  bool Say(net::Conn& c, const std::string& reply);
  bool Transfer(net::Conn& c, const std::string& verb, const std::string& arg, bool tls);
  void SendSlowly(net::Conn& c, const std::string& data, Rate rate);
  std::string TakeSlowly(net::Conn& c, Rate rate);
  // Waits `d`, or less when the server is being destroyed; false then.
  bool Pause(std::chrono::milliseconds d);

  Replies replies_;
  std::string greeting_;
  int connections_;
  std::unique_ptr<net::Listener> listener_;
  std::unique_ptr<net::Listener> data_;
  std::atomic<bool> done_{false};
  std::atomic<bool> closing_{false};
  std::atomic<size_t> trickled_{0};
  std::atomic<int> accepted_{0};
  std::mutex mu_;
  std::vector<std::string> lines_;
  std::map<std::string, std::string> stored_;
  std::thread thread_;
};

// A TCP relay on 127.0.0.1 to `target` ("host:port") that can be made slow
// in either direction at any time: then it passes `bytes` bytes every
// `every` (the bytes are whatever the peers said, encrypted or not). For peers that
// cannot be made to trickle themselves (sshd). One connection at a time,
// for as long as the relay lives.
class SlowRelay {
 public:
  explicit SlowRelay(std::string target);
  SlowRelay(const SlowRelay&) = delete;
  SlowRelay& operator=(const SlowRelay&) = delete;
  ~SlowRelay();
  int Port() const { return listener_->Port(); }

  // From the server to the client / from the client to the server; each
  // slow direction first passes `after` more bytes at full speed.
  void SlowDown(bool toClient, bool toServer, std::chrono::milliseconds every = std::chrono::milliseconds(2000),
                size_t bytes = 1, size_t after = 0);
  // The bytes passed slowly so far.
  size_t Trickled() const { return trickled_.load(); }

 private:
  void Serve();
  void Pump(net::Conn& from, net::Conn& to, const std::atomic<bool>& slow, std::atomic<size_t>& fast_left,
            std::stop_token stop);

  std::string target_;
  std::unique_ptr<net::Listener> listener_;
  std::stop_source stop_;
  std::atomic<bool> slow_down_{false}, slow_up_{false};
  std::atomic<int64_t> every_ms_{2000};
  std::atomic<size_t> bytes_{1};
  std::atomic<size_t> fast_down_{0}, fast_up_{0};
  std::atomic<size_t> trickled_{0};
  std::thread thread_;
};

}  // namespace ftp::testing
