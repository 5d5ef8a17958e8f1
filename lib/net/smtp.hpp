// Sending one mail over SMTP: greeting, STARTTLS when the server offers it,
// PLAIN authentication, envelope and data.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lib/base/error.hpp"
#include "lib/net/conn.hpp"

namespace net {

// PLAIN authentication: the credentials go only over TLS or to the local
// machine, and only to the server they were meant for (`host`).
struct PlainAuth {
  std::string identity;
  std::string username;
  std::string password;
  std::string host;
};

struct SmtpOptions {
  Duration connect_timeout = std::chrono::seconds(30);
  // Each command's reply (and each write) must come within this.
  Duration reply_timeout = std::chrono::seconds(60);
};

// Sends `msg` from `from` to each of `to` through the server at `host` and
// `port`; `host` is also the name the server's certificate must carry. The
// message's line feeds go out as CR LF and its lines that begin with "."
// get a second one. An unexpected reply fails with its code, a blank and
// its text. Once the server has accepted the message the mail counts as
// sent: a failed goodbye after that is no failure.
base::Error SendMail(const std::string& host, const std::string& port, const PlainAuth* auth,
                     const std::string& from, const std::vector<std::string>& to, std::string_view msg,
                     const SmtpOptions& options = {});

// The mail data as it goes over the wire: line feeds as CR LF, leading dots
// doubled, a final line end when the message has none, and the closing
// "." line.
std::string EncodeMailData(std::string_view msg);

// True for the names PLAIN may send credentials to without TLS.
bool IsLocalhost(std::string_view host);

}  // namespace net
