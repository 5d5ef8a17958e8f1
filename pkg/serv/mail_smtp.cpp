/*
 * Splits a job's Server text into host and port, and sends mail over SMTP through net::SendMail.
 * Before any connection, SendMail turns down an empty text, host or port, and it gives the PLAIN
 * login the host cut from the address.
 */
#include "pkg/serv/mail_smtp.hpp"

#include "lib/base/quote.hpp"

namespace serv {

// A leading '[' with a closing ']' makes the bracketed text the host, with a port only after "]:",
// so "[::1]x" gives "::1" and no port. Without a ']' the colon rule below applies, so "[::1" gives
// "[" and ":1".
std::pair<std::string, std::string> SplitServer(std::string_view server) {
  if (server.starts_with('[')) {
    size_t end = server.find(']');
    if (end != std::string_view::npos) {
      std::string_view rest = server.substr(end + 1);
      std::string port = rest.starts_with(':') ? std::string(rest.substr(1)) : std::string();
      return {std::string(server.substr(1, end - 1)), port};
    }
  }
  // Cut at the first colon: "a:b:c" gives "a" and "b:c".
  size_t colon = server.find(':');
  if (colon == std::string_view::npos) return {std::string(server), ""};
  return {std::string(server.substr(0, colon)), std::string(server.substr(colon + 1))};
}

std::string ServerHost(std::string_view server) { return SplitServer(server).first; }

namespace {

class SmtpSender : public MailSender {
 public:
  explicit SmtpSender(net::SmtpOptions options) : options_(options) {}

  base::Error SendMail(const std::string& host, const std::string& addr, const PlainAuth& auth,
                       const std::string& from, const std::vector<std::string>& to,
                       std::string_view msg) override {
    auto [server_host, port] = SplitServer(addr);
    // The empty text is checked first so it gets its own message rather than the empty-host one.
    if (addr.empty()) return base::Error("mail: no mail server set");
    if (server_host.empty()) return base::Errorf("mail: no host in server %s", base::Quote(addr));
    if (port.empty()) return base::Errorf("mail: no port in server %s", base::Quote(addr));
    // The server's name comes from the address, cut as ServerHost does; a
    // caller that cut the name differently ("[" of "[::1]:587") still meant
    // this server.
    net::PlainAuth a{auth.identity, auth.username, auth.password, auth.host == host ? server_host : auth.host};
    return net::SendMail(server_host, port, &a, from, to, msg, options_);
  }

 private:
  net::SmtpOptions options_;
};

}  // namespace

std::shared_ptr<MailSender> NewSmtpSender(net::SmtpOptions options) {
  return std::make_shared<SmtpSender>(options);
}

}  // namespace serv
