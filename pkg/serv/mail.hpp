// The mail sender behind the error mail (Job::sendErr) and the e-mail task.
//
// Extension point: DefaultMailSender() in mail_sender.cpp is the sender every
// job uses unless its host gave it another (RuntimeSettings::mail, or
// Job::mail directly); replace that file with the SMTP sender. Tests hand a
// fake sender to the Runtime.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "lib/base/error.hpp"

namespace serv {

// PLAIN authentication: authorisation identity (empty), user name, password,
// and the name the server must have.
struct PlainAuth {
  std::string identity;
  std::string username;
  std::string password;
  std::string host;
};

class MailSender {
 public:
  virtual ~MailSender() = default;
  // Sends `msg` from `from` to each of `to` through the server at `addr`
  // (host and port joined by a colon); `host` is the server's name for TLS.
  // Several jobs may send at once.
  virtual base::Error SendMail(const std::string& host, const std::string& addr, const PlainAuth& auth,
                               const std::string& from, const std::vector<std::string>& to,
                               std::string_view msg) = 0;
};

// The sender jobs use by default (process-wide, never destroyed).
std::shared_ptr<MailSender> DefaultMailSender();

}  // namespace serv
