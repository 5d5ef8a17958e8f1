// The SMTP sender behind the error mail and the e-mail task, and how a job's
// Server text names the mail server.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "lib/net/smtp.hpp"
#include "pkg/serv/mail.hpp"

namespace serv {

// The host of a Server text ("host:port"): up to its first colon (the whole
// text when it has none), or what stands between the brackets of an IPv6
// literal ("[::1]:587" gives "::1").
std::string ServerHost(std::string_view server);
// The host and the port (empty when the text names none).
std::pair<std::string, std::string> SplitServer(std::string_view server);

// A sender over SMTP. It never waits forever: the connect and every reply
// have a time limit (30 s and 60 s by default), so a server that accepts and
// then says nothing cannot hold a job's worker.
std::shared_ptr<MailSender> NewSmtpSender(net::SmtpOptions options = {});

}  // namespace serv
