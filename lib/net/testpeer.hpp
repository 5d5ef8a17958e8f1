// Test support: the mail peers of testdata/peer.py, started once per test
// process, and small platform helpers the tests need.
#pragma once

#include <atomic>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "lib/base/error.hpp"
#include "lib/net/tcp.hpp"
#include "lib/net/text.hpp"

namespace net::testing {

class Peer {
 public:
  // The running peer; started on first use. Null with *why when it cannot
  // run on this machine (the test then skips) or failed to start.
  static Peer* Get(std::string* why, bool* skip);

  int Port(const std::string& name) const { return ports_.at(name).get<int>(); }
  // Every mail received so far (JSON as peer.py reports it) and every AUTH
  // attempt.
  nlohmann::json Mails();
  const std::string& CaFile() const { return ca_file_; }

 private:
  std::unique_ptr<TextConn> control_;
  nlohmann::json ports_;
  std::string ca_file_;
};

// One scripted SMTP conversation on `host` (a numeric loopback address):
// replies by the command's first word ("EHLO", "MAIL", ...; "." answers the
// end of the data); a missing key gets a plain success, the reply "close"
// ends the connection instead (a reply ending in "\nclose" is cut off
// there), "stall" says nothing until the server is destroyed. Keeps every
// line the client sent.
class FakeSmtp {
 public:
  using Replies = std::map<std::string, std::string>;
  explicit FakeSmtp(Replies replies, std::string greeting = "220 fake ESMTP", const std::string& host = "127.0.0.1");
  ~FakeSmtp();
  std::string Port() const { return std::to_string(listener_->Port()); }
  // Waits for the conversation to end and returns the client's lines.
  std::vector<std::string> Lines();

 private:
  bool Say(TextConn& t, const std::string& reply);
  void Serve();

  Replies replies_;
  std::string greeting_;
  std::unique_ptr<Listener> listener_;
  std::atomic<bool> done_{false};
  std::vector<std::string> lines_;
  std::thread thread_;
};

// Starts a program without waiting for it.
base::Error Spawn(const std::string& program, const std::string& arg1, const std::string& arg2,
                  const std::string& arg3);
void SetEnv(const std::string& name, const std::string& value);
std::string Base64Decode(const std::string& in);

}  // namespace net::testing
