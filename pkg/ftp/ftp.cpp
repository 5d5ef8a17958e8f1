#include "pkg/ftp/ftp.hpp"

#include <algorithm>
#include <cctype>
#include <atomic>
#include <charconv>
#include <fstream>
#include <system_error>

#include "lib/base/quote.hpp"
#include "lib/files/path.hpp"
#include "lib/net/tcp.hpp"

namespace ftp {

namespace {

std::atomic<int64_t> read_timeout_ns{std::chrono::duration_cast<Duration>(kReadTimeout).count()};
std::atomic<int64_t> pace_grace_ns{std::chrono::duration_cast<Duration>(kPaceGrace).count()};
std::atomic<uint64_t> pace_rate{kMinRate};

// How deep RemoveDirRecur goes before it gives up.
constexpr int kMaxRemoveDepth = 64;
// How long the end of a TLS data connection waits for the server's.
constexpr auto kShutdownWait = std::chrono::seconds(5);
// One read or write of file data.
constexpr size_t kChunk = 256 * 1024;

// At most 64 bytes of a value, quoted, for error texts.
std::string quoteShort(std::string_view s) {
  constexpr size_t kMax = 64;
  if (s.size() <= kMax) return base::Quote(s);
  size_t cut = kMax;
  // Not in the middle of a UTF-8 sequence.
  while (cut > 0 && (static_cast<unsigned char>(s[cut]) & 0xC0) == 0x80) --cut;
  return base::Quote(s.substr(0, cut)) + "…";
}

// A value that would end the command line early is refused before anything
// is sent. A password is never shown.
base::Error checkArg(std::string_view what, std::string_view value, bool secret = false) {
  if (value.find_first_of(std::string_view("\r\n\0", 3)) == std::string_view::npos) return {};
  if (secret) return base::Errorf("ftp: the %s holds CR, LF or NUL, which a command cannot carry", what);
  return base::Errorf("ftp: the %s %s holds CR, LF or NUL, which a command cannot carry", what, quoteShort(value));
}

base::Error fileError(std::string_view op, std::string_view path, int err) {
  return base::Errorf("%s %s: %s", op, path, std::error_code(err, std::generic_category()).message());
}

// Go's decimal reader: an optional sign, then digits.
base::Result<int> atoi(std::string_view s) {
  std::string_view digits = s;
  if (!digits.empty() && digits[0] == '+') digits.remove_prefix(1);
  int v = 0;
  auto [p, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), v);
  if (digits.empty() || ec != std::errc() || p != digits.data() + digits.size()) {
    return base::Fail(base::Errorf("invalid number %s", quoteShort(s)));
  }
  return v;
}

// The error of a listing of `path` past one of its bounds.
base::Error ListTooLong(std::string_view path, bool entries) {
  if (entries) return base::Errorf("ftp: the listing of %s holds more than %d entries", quoteShort(path), kMaxListEntries);
  return base::Errorf("ftp: the listing of %s is larger than %d bytes", quoteShort(path), kMaxListBytes);
}

// What a listing has taken so far.
class ListBudget {
 public:
  explicit ListBudget(std::string_view path) : path_(path) {}
  // Counts one more line; the error once a bound is passed.
  base::Error Take(std::string_view line) {
    bytes_ += line.size() + 1;
    if (++lines_ > kMaxListEntries) return ListTooLong(path_, true);
    if (bytes_ > kMaxListBytes) return ListTooLong(path_, false);
    return {};
  }

 private:
  std::string path_;
  size_t lines_ = 0, bytes_ = 0;
};

base::Error errOf(const base::Result<net::Reply>& r) { return r ? base::Error() : r.error(); }

// The completion replies of a transfer that went: 226, or 250 (which the
// protocol allows as well, and mainframe servers send).
bool transferDone(int code) { return code == 226 || code == 250; }

// A data connection whose every read and write must finish within the read
// time-out, within the transfer's pace, and within the caller's deadline
// when one is set. Counts the bytes of the connection itself (TLS records
// included, when TLS runs over it).
class DataConn : public net::Conn {
 public:
  DataConn(std::unique_ptr<net::Conn> c, std::string what) : c_(std::move(c)), what_(std::move(what)) {}
  base::Result<size_t> Read(void* buf, size_t n) override {
    Arm();
    auto got = c_->Read(buf, n);
    if (!got) return base::Fail(Why(got.error()));
    pace_.Moved(*got);
    return got;
  }
  // Written in pieces, each under its own deadline: a large write over a
  // slow link takes long as a whole, and each piece that goes counts
  // towards the pace.
  base::Error Write(const void* buf, size_t n) override {
    auto* p = static_cast<const char*>(buf);
    while (n > 0) {
      size_t k = std::min(n, kPiece);
      Arm();
      if (auto err = c_->Write(p, k)) return Why(err);
      pace_.Moved(k);
      p += k;
      n -= k;
    }
    return {};
  }
  base::Error Close() override { return c_->Close(); }
  void SetDeadline(net::Deadline d) override { fixed_ = d; }
  void SetStop(std::stop_token st) override { c_->SetStop(std::move(st)); }
  std::string RemoteHost() const override { return c_->RemoteHost(); }

 private:
  static constexpr size_t kPiece = 16 * 1024;

  void Arm() {
    net::Deadline d = net::After(ReadTimeout());
    if (fixed_ && *fixed_ < *d) d = fixed_;
    paced_ = pace_.Deadline() < *d;
    if (paced_) d = pace_.Deadline();
    c_->SetDeadline(d);
  }
  // A time-out that the pace set is the pace's failure.
  base::Error Why(const base::Error& err) const {
    if (paced_ && base::Is(err, net::ErrTimeout())) return pace_.Error(what_);
    return err;
  }

  std::unique_ptr<net::Conn> c_;
  std::string what_;
  net::Deadline fixed_;
  Pace pace_;
  bool paced_ = false;
};

// TLS over a data connection, its handshake run at the first read or
// write: a failed handshake is the failure of that read or write, so the
// caller goes on as for any failed transfer and reads the server's reply.
class LazyTls : public net::Conn {
 public:
  LazyTls(std::unique_ptr<net::Conn> raw, net::TlsConfig config) : raw_(std::move(raw)), config_(std::move(config)) {}
  base::Result<size_t> Read(void* buf, size_t n) override {
    if (auto err = Start()) return base::Fail(err);
    return tls_->Read(buf, n);
  }
  base::Error Write(const void* buf, size_t n) override {
    if (auto err = Start()) return err;
    return tls_->Write(buf, n);
  }
  // Ends the session both ways before the connection: what the server sent
  // after the handshake (the session it hands out for the next transfer)
  // is read, and the server sees a clean end of the data. A server that
  // does not answer our close_notify is not waited for long.
  //
  // A transfer that moved no byte (an empty file) has not begun the
  // session yet: it is begun here, as the server waits for it before it
  // takes the file, and its failure is the failure of the close.
  base::Error Close() override {
    if (!tls_ && !err_ && raw_) {
      if (auto err = Start()) return err;
    }
    if (tls_) {
      tls_->SetDeadline(net::After(kShutdownWait));
      return tls_->Shutdown();
    }
    if (raw_) return raw_->Close();
    return {};
  }
  void SetDeadline(net::Deadline d) override {
    if (tls_) {
      tls_->SetDeadline(d);
    } else if (raw_) {
      raw_->SetDeadline(d);
    }
  }
  void SetStop(std::stop_token st) override {
    if (tls_) {
      tls_->SetStop(std::move(st));
    } else if (raw_) {
      raw_->SetStop(std::move(st));
    }
  }
  std::string RemoteHost() const override {
    if (tls_) return tls_->RemoteHost();
    return raw_ ? raw_->RemoteHost() : "";
  }

 private:
  base::Error Start() {
    if (tls_) return {};
    if (err_) return err_;
    auto t = net::TlsClient(std::move(raw_), config_);
    if (!t) {
      err_ = t.error();
      return err_;
    }
    tls_ = std::move(*t);
    return {};
  }
  std::unique_ptr<net::Conn> raw_;
  net::TlsConfig config_;
  std::unique_ptr<net::TlsConn> tls_;
  base::Error err_;
};

class FileSource : public Source {
 public:
  explicit FileSource(std::ifstream& in, std::string path) : in_(in), path_(std::move(path)) {}
  base::Result<size_t> Read(char* buf, size_t n) override {
    in_.read(buf, static_cast<std::streamsize>(n));
    if (in_.bad()) return base::Fail(fileError("read", path_, errno));
    return static_cast<size_t>(in_.gcount());
  }

 private:
  std::ifstream& in_;
  std::string path_;
};

}  // namespace

Duration ReadTimeout() { return Duration(read_timeout_ns.load()); }
void SetReadTimeout(Duration d) { read_timeout_ns.store(d.count()); }

void SetPace(Duration grace, uint64_t min_rate) {
  pace_grace_ns.store(grace.count());
  pace_rate.store(std::max<uint64_t>(min_rate, 1));
}

Pace::Pace() : start_(Clock::now()), grace_(pace_grace_ns.load()), rate_(pace_rate.load()) {}

Pace::Clock::time_point Pace::Deadline() const {
  uint64_t ms = bytes_ / rate_ * 1000 + bytes_ % rate_ * 1000 / rate_;
  return start_ + grace_ + std::chrono::milliseconds(static_cast<int64_t>(ms));
}

base::Error Pace::Error(std::string_view what) const {
  auto took = std::chrono::duration_cast<std::chrono::seconds>(Clock::now() - start_).count();
  return base::Wrapf(net::ErrTimeout(), "%s: %d bytes moved in %d s, slower than the least pace of %d bytes a second",
                     std::string(what), bytes_, took, rate_);
}

std::string_view StatusText(int code) {
  static const std::map<int, std::string_view> statusText = {
      {200, "Command okay."},
      {202, "Command not implemented, superfluous at this site."},
      {211, "System status, or system help reply."},
      {212, "Directory status."},
      {213, "File status."},
      {214, "Help message."},
      {215, ""},
      {220, "Service ready for new user."},
      {221, "Service closing control connection."},
      {225, "Data connection open; no transfer in progress."},
      {226, "Closing data connection. Requested file action successful."},
      {227, "Entering Passive Mode."},
      {228, "Entering Long Passive Mode."},
      {229, "Entering Extended Passive Mode."},
      {230, "User logged in, proceed."},
      {231, "User logged out; service terminated."},
      {232, "Logout command noted, will complete when transfer done."},
      {250, "Requested file action okay, completed."},
      {257, "Path created."},
      {331, "User name okay, need password."},
      {332, "Need account for login."},
      {350, "Requested file action pending further information."},
      {421, "Service not available, closing control connection."},
      {425, "Can't open data connection."},
      {426, "Connection closed; transfer aborted."},
      {430, "Invalid username or password."},
      {434, "Requested host unavailable."},
      {450, "Requested file action not taken."},
      {451, "Requested action aborted. Local error in processing."},
      {452, "Insufficient storage space in system."},
      {500, "Command unrecognized."},
      {501, "Syntax error in parameters or arguments."},
      {502, "Command not implemented."},
      {503, "Bad sequence of commands."},
      {504, "Command not implemented for that parameter."},
      {530, "Not logged in."},
      {532, "Need account for storing files."},
      {550, "File unavailable."},
      {551, "Page type unknown."},
      {552, "Exceeded storage allocation."},
      {553, "File name not allowed."},
  };
  auto it = statusText.find(code);
  return it == statusText.end() ? std::string_view() : it->second;
}

// --- dial --------------------------------------------------------------------

base::Result<std::unique_ptr<ServerConn>> DialTimeout(std::string_view addr, Duration timeout, bool ssl,
                                                      std::stop_token stop) {
  auto hp = net::SplitHostPort(addr);
  if (!hp) return base::Fail(hp.error());
  auto tcp = net::Dial(addr, timeout, stop);
  if (!tcp) return base::Fail(tcp.error());

  std::unique_ptr<ServerConn> c(new ServerConn());
  c->stop_ = stop;
  c->host_ = (*tcp)->RemoteHost();
  c->timeout_ = timeout;
  c->conn_ = std::make_unique<net::TextConn>(std::move(*tcp));
  c->conn_->SetTimeout(ReadTimeout());
  c->TLSConfig.server_name = hp->first;
  c->TLSConfig.sessions = std::make_shared<net::TlsSessionCache>();
  // Every data connection resumes the control connection's session, and
  // servers that keep their sessions in a cache let a TLS 1.3 session serve
  // one resumption only: the second transfer would be refused. A TLS 1.2
  // session serves them all.
  c->TLSConfig.max_version = net::TlsMaxVersion::kTls12;

  auto fail = [&](base::Error err) -> base::Result<std::unique_ptr<ServerConn>> {
    (void)c->conn_->WriteLine("QUIT");
    c->conn_->Close();
    return base::Fail(std::move(err));
  };

  if (auto greeting = c->conn_->ReadReply(220); !greeting) return fail(greeting.error());
  if (ssl) {
    auto r = c->conn_->Cmd(0, "AUTH TLS");
    if (!r) return fail(r.error());
    if (r->code != 234) return fail(base::Error("server does not support TLS"));
    if (auto err = c->conn_->StartTls(c->TLSConfig)) return fail(err);
    c->ssl_ = true;
  }
  if (auto err = c->feat()) return fail(err);
  c->mlstSupported_ = c->features_.contains("MLST");
  return c;
}

ServerConn::~ServerConn() {
  if (conn_) conn_->Close();
}

base::Result<net::Reply> ServerConn::cmd(int expect, std::string_view line) { return conn_->Cmd(expect, line); }

void ServerConn::SetStop(std::stop_token st) {
  stop_ = st;
  conn_->SetStop(std::move(st));
}

base::Error ServerConn::feat() {
  // A server that answers FEAT with another code offers no features; one
  // whose answer does not arrive, or is no reply at all, fails the dial.
  auto r = cmd(0, "FEAT");
  if (!r) return r.error();
  if (r->code != 211) return {};
  std::string_view text = r->text;
  while (!text.empty()) {
    size_t nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    text = nl == std::string_view::npos ? std::string_view() : text.substr(nl + 1);
    if (line.empty() || line[0] != ' ') continue;
    size_t b = line.find_first_not_of(" \t\r");
    size_t e = line.find_last_not_of(" \t\r");
    if (b == std::string_view::npos) continue;
    line = line.substr(b, e - b + 1);
    size_t sp = line.find(' ');
    std::string name(line.substr(0, sp));
    features_[name] = sp == std::string_view::npos ? std::string() : std::string(line.substr(sp + 1));
  }
  return {};
}

base::Error ServerConn::setUTF8() {
  if (!features_.contains("UTF8")) return {};
  auto r = cmd(0, "OPTS UTF8 ON");
  if (!r) return r.error();
  if (r->code != 200 && r->code != 202) return base::Error(r->text);
  return {};
}

base::Error ServerConn::Login(std::string_view user, std::string_view password) {
  if (auto err = checkArg("user name", user)) return err;
  if (auto err = checkArg("password", password, true)) return err;
  auto r = cmd(0, "USER " + std::string(user));
  if (!r) return r.error();
  if (r->code == 331) {
    if (auto p = cmd(230, "PASS " + std::string(password)); !p) return p.error();
  } else if (r->code != 230) {
    return base::Error(r->text);
  }
  if (auto t = cmd(200, "TYPE I"); !t) return t.error();
  if (ssl_) {
    if (auto p = cmd(200, "PBSZ 0"); !p) return p.error();
    if (auto p = cmd(200, "PROT P"); !p) return p.error();
  }
  return setUTF8();
}

// --- simple commands ---------------------------------------------------------

base::Error ServerConn::ChangeDir(std::string_view path) {
  if (auto err = checkArg("folder", path)) return err;
  return errOf(cmd(250, "CWD " + std::string(path)));
}

base::Error ServerConn::ChangeDirToParent() { return errOf(cmd(250, "CDUP")); }

base::Result<std::string> ServerConn::CurrentDir() {
  auto r = cmd(257, "PWD");
  if (!r) return base::Fail(r.error());
  size_t first = r->text.find('"');
  size_t last = r->text.rfind('"');
  if (first == std::string::npos || last == first) return base::Fail(base::Error("Unsuported PWD response format"));
  return r->text.substr(first + 1, last - first - 1);
}

base::Result<int64_t> ServerConn::FileSize(std::string_view path) {
  if (auto err = checkArg("file name", path)) return base::Fail(err);
  auto r = cmd(213, "SIZE " + std::string(path));
  if (!r) return base::Fail(r.error());
  int64_t v = 0;
  const std::string& t = r->text;
  auto [p, ec] = std::from_chars(t.data() + (t.starts_with('+') ? 1 : 0), t.data() + t.size(), v);
  if (t.empty() || ec != std::errc() || p != t.data() + t.size()) {
    return base::Fail(base::Errorf("invalid number %s", quoteShort(t)));
  }
  return v;
}

base::Error ServerConn::MakeDir(std::string_view path) {
  if (auto err = checkArg("folder", path)) return err;
  return errOf(cmd(257, "MKD " + std::string(path)));
}

base::Error ServerConn::RemoveDir(std::string_view path) {
  if (auto err = checkArg("folder", path)) return err;
  return errOf(cmd(250, "RMD " + std::string(path)));
}

base::Error ServerConn::Delete(std::string_view path) {
  if (auto err = checkArg("file name", path)) return err;
  return errOf(cmd(250, "DELE " + std::string(path)));
}

base::Error ServerConn::Rename(std::string_view from, std::string_view to) {
  if (auto err = checkArg("file name", from)) return err;
  if (auto err = checkArg("file name", to)) return err;
  if (auto r = cmd(350, "RNFR " + std::string(from)); !r) return r.error();
  return errOf(cmd(250, "RNTO " + std::string(to)));
}

base::Error ServerConn::NoOp() { return errOf(cmd(200, "NOOP")); }

base::Error ServerConn::Logout() { return errOf(cmd(220, "REIN")); }

base::Error ServerConn::Quit() {
  (void)conn_->WriteLine("QUIT");
  return conn_->Close();
}

// --- data connections --------------------------------------------------------

base::Result<int> ServerConn::epsv() {
  auto r = cmd(229, "EPSV");
  if (!r) return base::Fail(r.error());
  const std::string& line = r->text;
  size_t start = line.find("|||");
  size_t end = line.rfind('|');
  if (start == std::string::npos || end == std::string::npos || end < start + 3) {
    return base::Fail(base::Error("Invalid EPSV response format"));
  }
  auto port = atoi(std::string_view(line).substr(start + 3, end - start - 3));
  if (!port) return base::Fail(port.error());
  if (*port < 1 || *port > 65535) return base::Fail(base::Error("Invalid EPSV response format"));
  return *port;
}

base::Result<int> ServerConn::pasv() {
  auto r = cmd(227, "PASV");
  if (!r) return base::Fail(r.error());
  std::string_view line = r->text;
  size_t start = line.find('(');
  size_t end = line.rfind(')');
  if (start == std::string_view::npos || end == std::string_view::npos || end < start) {
    return base::Fail(base::Error("Invalid PASV response format"));
  }
  std::vector<std::string_view> parts;
  std::string_view inner = line.substr(start + 1, end - start - 1);
  for (;;) {
    size_t comma = inner.find(',');
    parts.push_back(inner.substr(0, comma));
    if (comma == std::string_view::npos) break;
    inner.remove_prefix(comma + 1);
  }
  if (parts.size() < 6) return base::Fail(base::Error("Invalid PASV response format"));
  auto hi = atoi(parts[4]);
  if (!hi) return base::Fail(hi.error());
  auto lo = atoi(parts[5]);
  if (!lo) return base::Fail(lo.error());
  if (*hi < 0 || *hi > 255 || *lo < 0 || *lo > 255) return base::Fail(base::Error("Invalid PASV response format"));
  int port = *hi * 256 + *lo;
  if (port < 1) return base::Fail(base::Error("Invalid PASV response format"));
  return port;
}

base::Result<int> ServerConn::getDataConnPort() {
  if (!DisableEPSV) {
    if (auto port = epsv()) return port;
    // Servers that refuse EPSV once refuse it every time.
    DisableEPSV = true;
  }
  return pasv();
}

base::Result<std::unique_ptr<net::Conn>> ServerConn::openDataConn(std::string_view line) {
  auto port = getDataConnPort();
  if (!port) return base::Fail(port.error());
  // The address in the reply is not used: data goes to the server that the
  // control connection reached, never to a host the reply names.
  auto c = net::Dial(net::JoinHostPort(host_, std::to_string(*port)), timeout_, stop_);
  if (!c) return base::Fail(c.error());
  // "ftp: RETR \"a.edi\"" in the pace's error.
  size_t sp = line.find(' ');
  std::string what = "ftp: " + std::string(line.substr(0, sp));
  if (sp != std::string_view::npos) what += " " + quoteShort(line.substr(sp + 1));
  return std::unique_ptr<net::Conn>(std::make_unique<DataConn>(std::move(*c), std::move(what)));
}

base::Result<std::unique_ptr<net::Conn>> ServerConn::cmdDataConnFrom(uint64_t offset, std::string_view line) {
  auto conn = openDataConn(line);
  if (!conn) return base::Fail(conn.error());
  auto fail = [&](base::Error err) -> base::Result<std::unique_ptr<net::Conn>> {
    (*conn)->Close();
    return base::Fail(std::move(err));
  };
  if (offset > 0) {
    if (auto r = cmd(350, fmt::format("REST {}", offset)); !r) return fail(r.error());
  }
  auto r = cmd(0, line);
  if (!r) return fail(r.error());
  if (r->code != 125 && r->code != 150) return fail(net::ReplyError(*r));
  if (!ssl_) return std::move(*conn);
  // Each data connection offers the control connection's session: servers
  // refuse data connections that do not resume it.
  return std::unique_ptr<net::Conn>(std::make_unique<LazyTls>(std::move(*conn), TLSConfig));
}

// --- listings ----------------------------------------------------------------

std::pair<std::vector<std::string>, base::Error> ServerConn::NameList(std::string_view path) {
  std::vector<std::string> lines;
  if (auto err = checkArg("folder", path)) return {lines, err};
  auto conn = cmdDataConnFrom(0, "NLST " + std::string(path));
  if (!conn) return {lines, conn.error()};
  Response r(std::move(*conn), this);
  net::Reader reader(r.conn_.get());
  ListBudget budget(path);
  base::Error err;
  for (;;) {
    auto line = reader.ReadLine();
    if (!line) {
      if (!base::Is(line.error(), net::ErrEOF())) err = line.error();
      break;
    }
    if ((err = budget.Take(*line))) break;
    lines.push_back(std::move(*line));
  }
  base::Error closed = r.Close();
  return {std::move(lines), err ? err : closed};
}

base::Result<std::vector<Entry>> ServerConn::List(std::string_view path) {
  if (auto err = checkArg("folder", path)) return base::Fail(err);
  std::string line = std::string(mlstSupported_ ? "MLSD" : "LIST") + " " + std::string(path);
  auto conn = cmdDataConnFrom(0, line);
  if (!conn) return base::Fail(conn.error());
  Response r(std::move(*conn), this);
  net::Reader reader(r.conn_.get());
  std::vector<Entry> entries;
  ListBudget budget(path);
  base::Error err;
  for (;;) {
    auto text = reader.ReadLine();
    if (!text) {
      if (!base::Is(text.error(), net::ErrEOF())) err = text.error();
      break;
    }
    // Lines that no parser reads count as well: they cost the reading.
    if ((err = budget.Take(*text))) break;
    auto e = mlstSupported_ ? parseRFC3659ListLine(*text) : parseListLine(*text);
    if (e) entries.push_back(std::move(*e));
  }
  // The completion reply keeps the connection in step. A server that says
  // the listing failed (426, 451: its data connection ended early) sent
  // part of it, and a part taken for the whole would make every name it
  // lacks look gone. Any positive reply stands, and so does a data
  // connection that ended without a clean TLS close. vsftpd answers the
  // listing of a folder it cannot read as an empty one, with "226 Transfer
  // done (but failed to open directory).": no listing either.
  (void)r.conn_->Close();
  r.closed_ = true;
  auto done = conn_->ReadReply();
  if (err) return base::Fail(err);
  if (!done) return base::Fail(done.error());
  if (done->code / 100 != 2) return base::Fail(net::ReplyError(*done));
  std::string text = done->text;
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char ch) { return std::tolower(ch); });
  if (text.find("failed to open") != std::string::npos) return base::Fail(net::ReplyError(*done));
  return entries;
}

// --- transfers ---------------------------------------------------------------

Response::~Response() {
  if (!closed_ && conn_) conn_->Close();
}

base::Result<size_t> Response::Read(void* buf, size_t n) { return conn_->Read(buf, n); }

void Response::SetDeadline(net::Deadline d) { conn_->SetDeadline(d); }

base::Error Response::Close() {
  if (closed_) return {};
  base::Error err = conn_->Close();
  auto r = c_->conn_->ReadReply();
  closed_ = true;
  if (!r) return r.error();
  if (!transferDone(r->code)) return net::ReplyError(*r);
  return err;
}

base::Result<std::unique_ptr<Response>> ServerConn::RetrFrom(std::string_view path, uint64_t offset) {
  if (auto err = checkArg("file name", path)) return base::Fail(err);
  auto conn = cmdDataConnFrom(offset, "RETR " + std::string(path));
  if (!conn) return base::Fail(conn.error());
  return std::unique_ptr<Response>(new Response(std::move(*conn), this));
}

base::Error ServerConn::StorFrom(std::string_view path, Source& source, uint64_t offset) {
  if (auto err = checkArg("file name", path)) return err;
  auto conn = cmdDataConnFrom(offset, "STOR " + std::string(path));
  if (!conn) return conn.error();
  std::unique_ptr<char[]> buf(new char[kChunk]);
  base::Error copy;
  for (;;) {
    auto n = source.Read(buf.get(), kChunk);
    if (!n) {
      copy = n.error();
      break;
    }
    if (*n == 0) break;
    if (auto err = (*conn)->Write(buf.get(), *n)) {
      copy = err;
      break;
    }
  }
  base::Error closed = (*conn)->Close();
  // The completion reply is not read after a failed copy: the caller ends
  // the connection, which is out of step from here on.
  if (copy) return copy;
  // A data connection that failed to close (a TLS session that did not end
  // cleanly) still has its completion reply coming: it is read, so that the
  // next command gets its own reply. The server's word on the file comes
  // first; with a 226 or 250 the failed close still fails the upload, as
  // the file may not have arrived whole.
  auto done = conn_->ReadReply();
  if (done && !transferDone(done->code)) return net::ReplyError(*done);
  if (closed) return closed;
  return done ? base::Error() : done.error();
}

base::Error ServerConn::Download(std::string_view local, std::string_view remote) {
  auto r = Retr(remote);
  if (!r) return r.error();
  std::ofstream out(files::Path(local), std::ios::binary | std::ios::trunc);
  if (!out) {
    base::Error err = fileError("open", local, errno);
    (void)(*r)->Close();
    return err;
  }
  std::unique_ptr<char[]> buf(new char[kChunk]);
  base::Error copy;
  for (;;) {
    auto n = (*r)->Read(buf.get(), kChunk);
    if (!n) {
      copy = n.error();
      break;
    }
    if (*n == 0) break;
    if (!out.write(buf.get(), static_cast<std::streamsize>(*n))) {
      copy = fileError("write", local, errno);
      break;
    }
  }
  out.close();
  if (!copy && out.fail()) copy = fileError("close", local, errno);
  base::Error closed = (*r)->Close();
  return copy ? copy : closed;
}

base::Error ServerConn::Upload(std::string_view local, std::string_view remote) {
  std::ifstream in(files::Path(local), std::ios::binary);
  if (!in) return fileError("open", local, errno);
  FileSource src(in, std::string(local));
  return Stor(remote, src);
}

base::Error ServerConn::RemoveDirRecur(std::string_view path) { return removeDirRecur(path, 0); }

base::Error ServerConn::removeDirRecur(std::string_view path, int depth) {
  if (depth >= kMaxRemoveDepth) return base::Errorf("ftp: folders nested deeper than %d under %s", kMaxRemoveDepth, path);
  if (auto err = ChangeDir(path)) return err;
  auto dir = CurrentDir();
  if (!dir) return dir.error();
  auto entries = List("");
  std::vector<Entry> list = entries ? std::move(*entries) : std::vector<Entry>();
  for (const Entry& e : list) {
    if (e.Name == "." || e.Name == "..") continue;
    if (e.Type == EntryTypeFolder) {
      if (auto err = removeDirRecur(*dir + "/" + e.Name, depth + 1)) return err;
    } else {
      if (auto err = Delete(e.Name)) return err;
    }
  }
  if (auto err = ChangeDirToParent()) return err;
  return RemoveDir(*dir);
}

}  // namespace ftp
