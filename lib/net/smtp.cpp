/*
 * SendMail checks the addresses, dials, and drives a Client through greeting, EHLO or HELO,
 * STARTTLS when listed, an optional PLAIN login, MAIL, one RCPT per recipient, DATA and QUIT,
 * stopping at the first error. Client sends commands over a TextConn and keeps the extensions the
 * last EHLO listed. Its destructor closes the connection, so every early return hangs up.
 */
#include "lib/net/smtp.hpp"

#include <openssl/evp.h>

#include <algorithm>
#include <cctype>
#include <map>

#include "lib/net/tcp.hpp"
#include "lib/net/text.hpp"
#include "lib/net/tls.hpp"

namespace net {

namespace {

// Addresses go into command lines as they are, so a CR or LF would end the line early and start
// another one.
base::Error ValidateLine(std::string_view line) {
  if (line.find_first_of("\r\n") != std::string_view::npos) {
    return base::Error("smtp: A line must not contain CR or LF");
  }
  return {};
}

// EVP_EncodeBlock writes 4 characters per started group of 3 bytes, plus a NUL. For 5 input bytes
// the buffer is 9 bytes and is cut back to the 8 characters it returns.
std::string Base64(std::string_view in) {
  std::string out(4 * ((in.size() + 2) / 3) + 1, '\0');
  int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                          reinterpret_cast<const unsigned char*>(in.data()), static_cast<int>(in.size()));
  out.resize(static_cast<size_t>(n));
  return out;
}

// The error of a command's reply, none when it was the expected one.
base::Error ErrOf(const base::Result<Reply>& r) { return r ? base::Error() : r.error(); }

// Extension names are stored upper-case, so Has matches them whatever case the server used.
std::string Upper(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return out;
}

class Client {
 public:
  Client(std::unique_ptr<Conn> conn, std::string server_name, const SmtpOptions& opts)
      : text_(std::move(conn)), server_name_(std::move(server_name)), reply_timeout_(opts.reply_timeout) {
    text_.SetTimeout(opts.reply_timeout);
  }
  ~Client() { text_.Close(); }

  base::Error Greeting() { return ErrOf(text_.ReadReply(220)); }

  // EHLO, or HELO when the server refuses it.
  base::Error Hello() {
    // After a refusal ext_ is empty, so Has is false and MAIL goes out without BODY=8BITMIME.
    auto r = text_.Cmd(250, "EHLO localhost");
    if (!r) {
      ext_.reset();
      return ErrOf(text_.Cmd(250, "HELO localhost"));
    }
    // Every line after the first names one extension and its parameters.
    ext_.emplace();
    // The first line is the greeting text and is skipped; "x\n8BITMIME\nsize 1000" yields
    // {"8BITMIME": "", "SIZE": "1000"}.
    std::string_view rest = r->text;
    size_t nl = rest.find('\n');
    rest = nl == std::string_view::npos ? std::string_view() : rest.substr(nl + 1);
    while (!rest.empty()) {
      nl = rest.find('\n');
      std::string_view line = rest.substr(0, nl);
      rest = nl == std::string_view::npos ? std::string_view() : rest.substr(nl + 1);
      size_t sp = line.find(' ');
      std::string name = Upper(line.substr(0, sp));
      (*ext_)[name] = sp == std::string_view::npos ? std::string() : std::string(line.substr(sp + 1));
    }
    return {};
  }

  bool Has(const std::string& ext) const { return ext_ && ext_->contains(ext); }

  base::Error StartTls() {
    if (auto r = text_.Cmd(220, "STARTTLS"); !r) return r.error();
    if (auto err = text_.StartTls(TlsConfig{server_name_, nullptr})) return err;
    // The extensions are asked for again over the encrypted session, and the new list replaces the
    // earlier one.
    return Hello();
  }

  base::Error Auth(const PlainAuth& a) {
    // Both checks run before any credential is sent; a name that IsLocalhost accepts may log in
    // without TLS.
    if (!text_.IsTls() && !IsLocalhost(server_name_)) return base::Error("unencrypted connection");
    if (server_name_ != a.host) return base::Error("wrong host name");
    std::string resp = a.identity + '\0' + a.username + '\0' + a.password;
    // The reply is sorted by its code below: 235 succeeds, and 334 is a challenge that PLAIN does
    // not answer.
    auto r = text_.Cmd(0, "AUTH PLAIN " + Base64(resp));
    if (!r) return r.error();
    if (r->code == 235) return {};
    base::Error err = r->code == 334 ? base::Error("unexpected server challenge") : ReplyError(*r);
    // Abort the exchange the server may still be in.
    if (r->code == 334) (void)text_.Cmd(0, "*");
    return err;
  }

  base::Error Mail(const std::string& from) {
    std::string cmd = "MAIL FROM:<" + from + ">";
    if (Has("8BITMIME")) cmd += " BODY=8BITMIME";
    return ErrOf(text_.Cmd(250, cmd));
  }

  base::Error Rcpt(const std::string& to) { return ErrOf(text_.Cmd(25, "RCPT TO:<" + to + ">")); }

  base::Error Data(std::string_view msg) {
    if (auto r = text_.Cmd(354, "DATA"); !r) return r.error();
    std::string wire = EncodeMailData(msg);
    // Each chunk gets the reply time of its own, so a long mail over a slow
    // line is not cut off.
    constexpr size_t kChunk = 64 * 1024;
    for (size_t i = 0; i < wire.size(); i += kChunk) {
      text_.conn().SetDeadline(After(reply_timeout_));
      if (auto err = text_.conn().Write(wire.data() + i, std::min(kChunk, wire.size() - i))) return err;
    }
    return ErrOf(text_.ReadReply(250));
  }

  base::Error Quit() { return ErrOf(text_.Cmd(221, "QUIT")); }


 private:
  TextConn text_;
  std::string server_name_;
  // Nullopt when HELO had to be used.
  std::optional<std::map<std::string, std::string>> ext_;
  // Data gives each chunk a fresh deadline of this length.
  Duration reply_timeout_;
};

}  // namespace

bool IsLocalhost(std::string_view host) { return host == "localhost" || host == "127.0.0.1" || host == "::1"; }

// In kBeginLine a leading '.' is doubled, a lone LF gets a CR, and kAfterCR lets CR LF through
// while a bare CR stays as it is; "a\r\nb" gives "a\r\nb\r\n.\r\n".
std::string EncodeMailData(std::string_view msg) {
  std::string out;
  out.reserve(msg.size() + msg.size() / 16 + 8);
  enum { kBeginLine, kInLine, kAfterCR } state = kBeginLine;
  for (char b : msg) {
    if (state == kBeginLine) {
      if (b == '.') out += '.';
      state = kInLine;
    } else if (state == kAfterCR) {
      state = kInLine;
      if (b == '\n') {
        out += b;
        state = kBeginLine;
        continue;
      }
    }
    if (b == '\r') {
      state = kAfterCR;
    } else if (b == '\n') {
      out += '\r';
      state = kBeginLine;
    }
    out += b;
  }
  // A trailing CR needs only its LF and a message that ends mid-line needs a full line end; an
  // empty message or one that ends in a line end gets none.
  if (state == kAfterCR) {
    out += '\n';
  } else if (state == kInLine) {
    out += "\r\n";
  }
  out += ".\r\n";
  return out;
}

base::Error SendMail(const std::string& host, const std::string& port, const PlainAuth* auth,
                     const std::string& from, const std::vector<std::string>& to, std::string_view msg,
                     const SmtpOptions& options) {
  // Checked before dialing, so a bad address never reaches the server.
  if (auto err = ValidateLine(from)) return err;
  for (const std::string& r : to) {
    if (auto err = ValidateLine(r)) return err;
  }
  auto conn = Dial(host, port, options.connect_timeout);
  if (!conn) return conn.error();
  Client c(std::move(*conn), host, options);
  if (auto err = c.Greeting()) return err;
  if (auto err = c.Hello()) return err;
  // Without STARTTLS the session stays plain, and Auth then allows only local names.
  if (c.Has("STARTTLS")) {
    if (auto err = c.StartTls()) return err;
  }
  if (auth != nullptr) {
    if (auto err = c.Auth(*auth)) return err;
  }
  if (auto err = c.Mail(from)) return err;
  for (const std::string& r : to) {
    if (auto err = c.Rcpt(r)) return err;
  }
  if (auto err = c.Data(msg)) return err;
  // The server has taken the mail: a goodbye that fails changes nothing,
  // and reporting it would have the caller send the mail a second time.
  (void)c.Quit();
  return {};
}

}  // namespace net
