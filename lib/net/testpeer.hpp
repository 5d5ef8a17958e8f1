// Test support: the mail peers of testdata/peer.py, started once per test
// process, and small platform helpers the tests need.
#pragma once

#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "lib/base/error.hpp"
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

// Starts a program without waiting for it.
base::Error Spawn(const std::string& program, const std::string& arg1, const std::string& arg2,
                  const std::string& arg3);
void SetEnv(const std::string& name, const std::string& value);
std::string Base64Decode(const std::string& in);

}  // namespace net::testing
