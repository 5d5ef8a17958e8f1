#include "pkg/ftpmove/sftp.hpp"

#include <libssh/libssh.h>

#include <algorithm>
#include <atomic>
#include <charconv>
#include <cstring>
#include <deque>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <optional>

#include <fmt/format.h>

#include "lib/base/quote.hpp"
#include "lib/base/wait.hpp"
#include "lib/files/path.hpp"
#include "lib/net/conn.hpp"
#include "lib/net/tcp.hpp"
#include "pkg/ftp/ftp.hpp"

namespace ftpmove::sftp {

namespace {

using namespace std::chrono;

std::atomic<int64_t> connect_ns{duration_cast<nanoseconds>(kConnectTimeout).count()};
std::atomic<int64_t> read_ns{duration_cast<nanoseconds>(kReadTimeout).count()};
// The bounds of one folder listing (those of FTP unless a test changed them).
std::atomic<size_t> list_entries{ftp::kMaxListEntries};
std::atomic<size_t> list_bytes{ftp::kMaxListBytes};

// Message types and flags of the protocol (version 3).
enum : uint8_t {
  kInit = 1,
  kVersion = 2,
  kOpen = 3,
  kClose = 4,
  kRead = 5,
  kWrite = 6,
  kOpenDir = 11,
  kReadDir = 12,
  kRemove = 13,
  kStat = 17,
  kStatus = 101,
  kHandle = 102,
  kData = 103,
  kName = 104,
  kAttrs = 105,
};
constexpr uint32_t kOpenRead = 0x01, kOpenWrite = 0x02, kOpenCreate = 0x08, kOpenTruncate = 0x10;
constexpr uint32_t kAttrSize = 0x01, kAttrUidGid = 0x02, kAttrPermissions = 0x04, kAttrTimes = 0x08,
                   kAttrExtended = 0x80000000;
constexpr uint32_t kStatusOK = 0, kStatusEOF = 1, kStatusNoSuchFile = 2;
constexpr uint32_t kTypeMask = 0170000, kTypeDir = 0040000, kTypeFile = 0100000, kTypeLink = 0120000;

// One read or write request; every server takes this much.
constexpr uint32_t kChunk = 32 * 1024;
// Requests in flight during a transfer.
constexpr size_t kInFlight = 64;
// How much one read asks of the channel. The SSH library opens its window
// for the server as wide as the read asks, so this is how much the server
// may send ahead of us: with its default (about a megabyte) a download
// waits for window updates.
constexpr size_t kReadAhead = 4 * 1024 * 1024;
// The largest packet taken from a server (a data reply is a chunk; a
// listing reply a few hundred names).
constexpr uint32_t kMaxPacket = 4 * 1024 * 1024;
// The trusted keys file is read whole.
constexpr uintmax_t kMaxKnownHosts = 4 * 1024 * 1024;

const char* kStatusNames[] = {"SSH_FX_OK",           "SSH_FX_EOF",           "SSH_FX_NO_SUCH_FILE",
                              "SSH_FX_PERMISSION_DENIED", "SSH_FX_FAILURE", "SSH_FX_BAD_MESSAGE",
                              "SSH_FX_NO_CONNECTION", "SSH_FX_CONNECTION_LOST", "SSH_FX_OP_UNSUPPORTED"};

int Millis(Duration d) {
  auto ms = duration_cast<milliseconds>(d).count();
  return static_cast<int>(std::clamp<int64_t>(ms, 1, 24LL * 3600 * 1000));
}

std::string Seconds(Duration d) {
  auto ms = duration_cast<milliseconds>(d).count();
  return ms % 1000 == 0 ? fmt::format("{}s", ms / 1000) : fmt::format("{}ms", ms);
}

// Builds the body of one packet.
struct Out {
  std::string b;
  void u8(uint8_t v) { b.push_back(static_cast<char>(v)); }
  void u32(uint32_t v) {
    char x[4] = {static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8),
                 static_cast<char>(v)};
    b.append(x, 4);
  }
  void u64(uint64_t v) {
    u32(static_cast<uint32_t>(v >> 32));
    u32(static_cast<uint32_t>(v));
  }
  void str(std::string_view s) {
    u32(static_cast<uint32_t>(s.size()));
    b.append(s);
  }
};

// Reads the fields of one packet; a packet that ends early clears ok.
struct In {
  std::string_view s;
  bool ok = true;
  bool need(size_t n) {
    if (s.size() < n) ok = false;
    return ok;
  }
  uint8_t u8() {
    if (!need(1)) return 0;
    uint8_t v = static_cast<uint8_t>(s[0]);
    s.remove_prefix(1);
    return v;
  }
  uint32_t u32() {
    if (!need(4)) return 0;
    uint32_t v = 0;
    for (int i = 0; i < 4; ++i) v = (v << 8) | static_cast<uint8_t>(s[i]);
    s.remove_prefix(4);
    return v;
  }
  uint64_t u64() {
    uint64_t hi = u32();
    return (hi << 32) | u32();
  }
  std::string_view str() {
    uint32_t n = u32();
    if (!need(n)) return {};
    std::string_view v = s.substr(0, n);
    s.remove_prefix(n);
    return v;
  }
  // Skips a file's attributes; the permission bits when given.
  std::optional<uint32_t> attrs() {
    uint32_t flags = u32();
    if (flags & kAttrSize) u64();
    if (flags & kAttrUidGid) u64();
    std::optional<uint32_t> perm;
    if (flags & kAttrPermissions) perm = u32();
    if (flags & kAttrTimes) u64();
    if (flags & kAttrExtended) {
      uint32_t n = u32();
      for (uint32_t i = 0; i < n && ok; ++i) {
        str();
        str();
      }
    }
    return perm;
  }
};

struct Packet {
  uint8_t type = 0;
  uint32_t id = 0;
  std::string body;  // after the id
};

std::string SshError(ssh_session s) { return ssh_get_error(s); }

// --- trusted host keys -------------------------------------------------------

struct Fingerprint {
  std::string type, sha256;
};

Fingerprint FingerprintOf(ssh_key key) {
  Fingerprint f;
  const char* t = ssh_key_type_to_char(ssh_key_type(key));
  f.type = t != nullptr ? t : "unknown";
  unsigned char* hash = nullptr;
  size_t len = 0;
  if (ssh_get_publickey_hash(key, SSH_PUBLICKEY_HASH_SHA256, &hash, &len) == 0) {
    char* fp = ssh_get_fingerprint_hash(SSH_PUBLICKEY_HASH_SHA256, hash, len);
    if (fp != nullptr) {
      f.sha256 = fp;
      ssh_string_free_char(fp);
    }
    ssh_clean_pubkey_hash(&hash);
  }
  return f;
}

// The lines of the trusted keys file; none when it is missing.
base::Result<std::vector<std::string>> ReadKnownHosts(const std::string& path) {
  std::error_code ec;
  auto p = files::Path(path);
  auto st = std::filesystem::status(p, ec);
  if (st.type() == std::filesystem::file_type::not_found) return std::vector<std::string>{};
  if (ec || !std::filesystem::is_regular_file(st)) {
    return base::Fail(base::Errorf("ssh: the trusted host keys %s are not a readable file", path));
  }
  if (std::filesystem::file_size(p, ec) > kMaxKnownHosts) {
    return base::Fail(base::Errorf("ssh: the trusted host keys %s are larger than %d bytes", path, kMaxKnownHosts));
  }
  std::ifstream in(p, std::ios::binary);
  if (!in) return base::Fail(base::Errorf("ssh: cannot read the trusted host keys %s", path));
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    size_t b = line.find_first_not_of(" \t");
    if (b == std::string::npos || line[b] == '#') continue;
    lines.push_back(line.substr(b));
  }
  return lines;
}

// How the store names a host: "host", or "[host]:port" off port 22.
std::string StoreName(const std::string& host, int port) {
  return port == 22 ? host : fmt::format("[{}]:{}", host, port);
}

struct Held {
  ssh_key key = nullptr;  // owned by the entry
  ssh_knownhosts_entry* entry = nullptr;
  bool revoked = false;
};

class HeldKeys {
 public:
  ~HeldKeys() {
    for (Held& h : held_) ssh_knownhosts_entry_free(h.entry);
  }
  // The keys the lines hold for `name`; lines of other hosts and lines
  // that do not read are passed over, as OpenSSH does.
  void Load(const std::vector<std::string>& lines, const std::string& name) {
    for (const std::string& raw : lines) {
      std::string_view line = raw;
      bool revoked = false;
      if (line.starts_with('@')) {
        size_t sp = line.find_first_of(" \t");
        std::string_view marker = line.substr(0, sp);
        // Keys of certificate authorities sign host certificates, which are
        // not taken here.
        if (marker != "@revoked" || sp == std::string_view::npos) continue;
        revoked = true;
        line.remove_prefix(sp);
        line.remove_prefix(std::min(line.find_first_not_of(" \t"), line.size()));
      }
      ssh_knownhosts_entry* e = nullptr;
      std::string text(line);
      if (ssh_known_hosts_parse_line(name.c_str(), text.c_str(), &e) != SSH_OK || e == nullptr) {
        if (e != nullptr) ssh_knownhosts_entry_free(e);
        continue;
      }
      held_.push_back({e->publickey, e, revoked});
    }
  }
  // The host-key algorithms of the trusted keys, so that the server is
  // asked for a key of a kind the store holds.
  std::string Algorithms() const {
    std::string out;
    auto add = [&](const char* a) {
      if (out.find(a) != std::string::npos) return;
      if (!out.empty()) out += ",";
      out += a;
    };
    for (const Held& h : held_) {
      if (h.revoked) continue;
      switch (ssh_key_type(h.key)) {
        case SSH_KEYTYPE_ED25519:
          add("ssh-ed25519");
          break;
        case SSH_KEYTYPE_RSA:
          add("rsa-sha2-512");
          add("rsa-sha2-256");
          break;
        case SSH_KEYTYPE_ECDSA_P256:
          add("ecdsa-sha2-nistp256");
          break;
        case SSH_KEYTYPE_ECDSA_P384:
          add("ecdsa-sha2-nistp384");
          break;
        case SSH_KEYTYPE_ECDSA_P521:
          add("ecdsa-sha2-nistp521");
          break;
        default:
          break;
      }
    }
    return out;
  }
  bool Revoked(ssh_key k) const { return Find(k, true); }
  bool Trusted(ssh_key k) const { return !Revoked(k) && Find(k, false); }

 private:
  bool Find(ssh_key k, bool revoked) const {
    for (const Held& h : held_) {
      if (h.revoked == revoked && ssh_key_cmp(h.key, k, SSH_KEY_CMP_PUBLIC) == 0) return true;
    }
    return false;
  }
  std::vector<Held> held_;
};

void InitOnce() {
  static std::once_flag once;
  std::call_once(once, [] { ssh_init(); });
}

}  // namespace

Duration ConnectTimeout() { return Duration(connect_ns.load()); }
Duration ReadTimeout() { return Duration(read_ns.load()); }
void SetTimeouts(Duration connect, Duration read) {
  connect_ns.store(connect.count());
  read_ns.store(read.count());
}

void SetListLimits(size_t entries, size_t bytes) {
  list_entries.store(entries);
  list_bytes.store(bytes);
}

// --- the session -------------------------------------------------------------

class Session {
 public:
  ~Session() { Shut(); }

  void Shut() {
    // What the library still sends on the way out (the channel's close, the
    // disconnect) is not waited for long.
    if (ssh_ != nullptr) SetWait(net::kStopSlice);
    if (ch_ != nullptr) {
      ssh_channel_free(ch_);
      ch_ = nullptr;
    }
    if (ssh_ != nullptr) {
      ssh_disconnect(ssh_);
      ssh_free(ssh_);
      ssh_ = nullptr;
    }
  }

  ssh_session ssh_ = nullptr;
  ssh_channel ch_ = nullptr;
  std::string addr_;
  std::stop_token stop_;
  // The transfer under way and what it is called in its errors; none
  // between transfers.
  ftp::Pace* pace_ = nullptr;
  std::string pace_what_;

  // Sets the SSH session's wait for every blocking call of libssh.
  void SetWait(Duration d) {
    long sec = static_cast<long>(duration_cast<seconds>(d).count());
    long usec = static_cast<long>(duration_cast<microseconds>(d).count() % 1000000);
    ssh_options_set(ssh_, SSH_OPTIONS_TIMEOUT, &sec);
    ssh_options_set(ssh_, SSH_OPTIONS_TIMEOUT_USEC, &usec);
  }

  uint32_t NextID() { return next_id_++; }

  // Sends one request: its type, id and body.
  base::Error Send(uint8_t type, uint32_t id, std::string_view body) {
    if (broken_) return broken_;
    Out o;
    o.u32(static_cast<uint32_t>(body.size() + 5));
    o.u8(type);
    o.u32(id);
    o.b.append(body);
    return Write(o.b);
  }

  // Hands `bytes` to the channel. The library's own wait for the server's
  // window is one stop slice (the session's wait once connected), so the
  // stop, the pace and the time-out are looked at between its tries.
  base::Error Write(std::string_view bytes) {
    size_t done = 0;
    auto idle_end = steady_clock::now() + ReadTimeout();
    while (done < bytes.size()) {
      if (auto err = Check(idle_end, "the server took no data for")) return err;
      int n = ssh_channel_write(ch_, bytes.data() + done, static_cast<uint32_t>(bytes.size() - done));
      if (n < 0) return Break(base::Error("sftp: " + SshError(ssh_)));
      if (n > 0) {
        done += static_cast<size_t>(n);
        if (pace_ != nullptr) pace_->Moved(static_cast<uint64_t>(n));
        idle_end = steady_clock::now() + ReadTimeout();
      }
    }
    return {};
  }

  // The reply to request `id`; replies to other requests that come first
  // are kept for their turn.
  base::Result<Packet> Await(uint32_t id) {
    if (auto it = early_.find(id); it != early_.end()) {
      Packet p = std::move(it->second);
      early_.erase(it);
      return p;
    }
    for (;;) {
      auto p = Recv();
      if (!p) return p;
      if (p->id == id) return p;
      if (early_.size() >= 2 * kInFlight) return base::Fail(Break(base::Error("sftp: replies to unknown requests")));
      early_.emplace(p->id, std::move(*p));
    }
  }

  // The next whole packet from the server.
  base::Result<Packet> Recv() {
    if (broken_) return base::Fail(broken_);
    if (auto err = Need(4)) return base::Fail(err);
    In len{std::string_view(in_.data() + pos_, 4)};
    uint32_t n = len.u32();
    if (n < 5 || n > kMaxPacket) return base::Fail(Break(base::Errorf("sftp: bad packet length %d", n)));
    if (auto err = Need(4 + static_cast<size_t>(n))) return base::Fail(err);
    In body{std::string_view(in_.data() + pos_ + 4, n)};
    pos_ += 4 + n;
    Packet p;
    p.type = body.u8();
    p.id = body.u32();
    p.body = std::string(body.s);
    return p;
  }

  base::Error Broken() const { return broken_; }

  base::Error Break(base::Error err) {
    if (!broken_) broken_ = err;
    return broken_;
  }

 private:
  // The session's failure once the stop came, the transfer fell below its
  // pace or `idle_end` passed (`idle` says what was waited for); none
  // otherwise.
  base::Error Check(steady_clock::time_point idle_end, std::string_view idle) {
    if (stop_.stop_requested()) {
      return Break(base::Wrapf(base::ErrContextCanceled(), "sftp: %s", base::ErrContextCanceled().message()));
    }
    auto now = steady_clock::now();
    if (pace_ != nullptr && pace_->Passed()) return Break(pace_->Error(pace_what_));
    if (now >= idle_end) {
      return Break(base::Wrapf(net::ErrTimeout(), "sftp: %s %s", std::string(idle), Seconds(ReadTimeout())));
    }
    return {};
  }

  // How long the next wait of the library may be: up to the first of
  // `idle_end`, the pace's deadline and the next look at the stop.
  int WaitMillis(steady_clock::time_point idle_end) const {
    auto until = idle_end;
    if (pace_ != nullptr) until = std::min(until, pace_->Deadline());
    if (stop_.stop_possible()) until = std::min(until, steady_clock::now() + net::kStopSlice);
    return Millis(until - steady_clock::now());
  }

  // At least `n` unread bytes in the buffer.
  base::Error Need(size_t n) {
    auto idle_end = steady_clock::now() + ReadTimeout();
    while (end_ - pos_ < n) {
      // Unread bytes go to the front; the buffer grows only for a packet
      // larger than what it holds besides the read-ahead.
      if (pos_ > 0) {
        std::memmove(in_.data(), in_.data() + pos_, end_ - pos_);
        end_ -= pos_;
        pos_ = 0;
      }
      if (auto err = Check(idle_end, "no answer from the server within")) return err;
      size_t want = std::max<size_t>(n - end_, kReadAhead);
      if (in_.size() < end_ + want) in_.resize(end_ + want);
      int got = ssh_channel_read_timeout(ch_, in_.data() + end_, static_cast<uint32_t>(want), 0,
                                         WaitMillis(idle_end));
      if (got > 0) {
        end_ += static_cast<size_t>(got);
        if (pace_ != nullptr) pace_->Moved(static_cast<uint64_t>(got));
        idle_end = steady_clock::now() + ReadTimeout();
        continue;
      }
      if (got < 0) return Break(base::Error("sftp: " + SshError(ssh_)));
      if (ssh_channel_is_eof(ch_) || !ssh_channel_is_open(ch_)) {
        return Break(base::Error("sftp: the server closed the connection"));
      }
    }
    return {};
  }

  uint32_t next_id_ = 1;
  std::string in_;
  size_t pos_ = 0, end_ = 0;
  std::map<uint32_t, Packet> early_;
  base::Error broken_;
};

namespace {

// The pace of one transfer on the session, for as long as it lasts.
class Paced {
 public:
  Paced(Session& s, std::string_view op, std::string_view path) : s_(s) {
    s_.pace_ = &pace_;
    s_.pace_what_ = fmt::format("sftp: {} {}", op, base::QuoteClip(path));
  }
  ~Paced() { s_.pace_ = nullptr; }
  Paced(const Paced&) = delete;
  Paced& operator=(const Paced&) = delete;

 private:
  Session& s_;
  ftp::Pace pace_;
};

// The error of a status reply; none for OK.
base::Error StatusError(const Packet& p, std::string_view op, std::string_view path) {
  In in{p.body};
  uint32_t code = in.u32();
  std::string_view msg = in.str();
  if (!in.ok) return base::Errorf("sftp: %s %s: bad status reply", op, path);
  if (code == kStatusOK) return {};
  std::string name = code < std::size(kStatusNames) ? kStatusNames[code] : fmt::format("status {}", code);
  if (msg.empty()) return base::Errorf("sftp: %s %s: %s", op, path, name);
  return base::Errorf("sftp: %s %s: %s (%s)", op, path, std::string(msg), name);
}

base::Error Unexpected(const Packet& p, std::string_view op, std::string_view path) {
  if (p.type == kStatus) {
    if (auto err = StatusError(p, op, path)) return err;
  }
  return base::Errorf("sftp: %s %s: unexpected reply of type %d", op, path, p.type);
}

// Calls `f`, a step of the library whose wait is one stop slice, again while
// it answers `again`, until it is done, `limit` has passed or the stop came;
// its last answer.
template <typename F>
int Step(Session& s, int again, Duration limit, F f) {
  auto end = steady_clock::now() + limit;
  int rc = f();
  while (rc == again && !s.stop_.stop_requested() && steady_clock::now() < end) rc = f();
  return rc;
}

}  // namespace

// --- client ------------------------------------------------------------------

base::Result<std::unique_ptr<Client>> Client::Connect(const std::string& addr, const std::string& user,
                                                      const std::string& password, const std::string& known_hosts,
                                                      std::stop_token stop) {
  InitOnce();
  auto hp = net::SplitHostPort(addr);
  if (!hp) return base::Fail(hp.error());
  auto [host, port_text] = *hp;
  int port = 0;
  if (auto [p, ec] = std::from_chars(port_text.data(), port_text.data() + port_text.size(), port);
      ec != std::errc() || p != port_text.data() + port_text.size() || port < 1 || port > 65535) {
    return base::Fail(base::Errorf("ssh: invalid port in address %s", base::Quote(addr)));
  }
  if (host.find('\0') != std::string::npos || user.find('\0') != std::string::npos) {
    return base::Fail(base::Error("ssh: the host or user name holds a NUL"));
  }
  if (password.find('\0') != std::string::npos) return base::Fail(base::Error("ssh: the password holds a NUL"));
  auto lines = ReadKnownHosts(known_hosts);
  if (!lines) return base::Fail(lines.error());
  HeldKeys held;
  held.Load(*lines, StoreName(host, port));

  std::unique_ptr<Client> c(new Client());
  c->s_ = std::make_unique<Session>();
  Session& s = *c->s_;
  s.addr_ = addr;
  s.stop_ = stop;
  s.ssh_ = ssh_new();
  if (s.ssh_ == nullptr) return base::Fail(base::Error("ssh: cannot make a session"));
  bool no = false;
  int verbosity = SSH_LOG_NOLOG;
  ssh_options_set(s.ssh_, SSH_OPTIONS_LOG_VERBOSITY, &verbosity);
  // No user or system SSH configuration: every setting is made here.
  ssh_options_set(s.ssh_, SSH_OPTIONS_PROCESS_CONFIG, &no);
  ssh_options_set(s.ssh_, SSH_OPTIONS_HOST, host.c_str());
  ssh_options_set(s.ssh_, SSH_OPTIONS_PORT, &port);
  ssh_options_set(s.ssh_, SSH_OPTIONS_USER, user.c_str());
  // The SSH library reads known_hosts files to choose the kind of host key
  // it asks for: only ever the store's. (A path with "%" would be expanded
  // by the library; the key kinds below serve then.)
  if (known_hosts.find('%') == std::string::npos && !known_hosts.empty()) {
    ssh_options_set(s.ssh_, SSH_OPTIONS_KNOWNHOSTS, known_hosts.c_str());
    ssh_options_set(s.ssh_, SSH_OPTIONS_GLOBAL_KNOWNHOSTS, known_hosts.c_str());
  }
  if (std::string algs = held.Algorithms(); !algs.empty()) {
    ssh_options_set(s.ssh_, SSH_OPTIONS_HOSTKEYS, algs.c_str());
  }
  s.SetWait(ConnectTimeout());
  if (stop.stop_requested()) return base::Fail(base::ErrContextCanceled());
  // The handshake is the library's own wait: at most the connect time-out,
  // stop or no stop.
  if (ssh_connect(s.ssh_) != SSH_OK) return base::Fail(base::Errorf("ssh: connect to %s: %s", addr, SshError(s.ssh_)));

  // The host key, before anything of the login is sent.
  ssh_key key = nullptr;
  if (ssh_get_server_publickey(s.ssh_, &key) != SSH_OK || key == nullptr) {
    return base::Fail(base::Errorf("ssh: %s: no host key: %s", addr, SshError(s.ssh_)));
  }
  bool revoked = held.Revoked(key), trusted = held.Trusted(key);
  Fingerprint fp = FingerprintOf(key);
  ssh_key_free(key);
  if (revoked) {
    return base::Fail(base::Errorf("ssh: the host key of %s (%s %s) is marked revoked in %s", addr, fp.type,
                                   fp.sha256, known_hosts));
  }
  if (!trusted) {
    return base::Fail(base::Errorf(
        "ssh: the host key of %s (%s %s) is not among the trusted keys in %s: check the fingerprint with the "
        "server's owner before adding the key there",
        addr, fp.type, fp.sha256, known_hosts));
  }

  // The login and the channel's start wait in stop slices: the library
  // answers "again" when its wait ran out, and goes on where it was at the
  // next call.
  auto stopped = [&] {
    return base::Wrapf(base::ErrContextCanceled(), "ssh: %s: %s", addr, base::ErrContextCanceled().message());
  };
  s.SetWait(net::kStopSlice);
  int rc = Step(s, SSH_AUTH_AGAIN, ConnectTimeout(), [&] {
    return password.empty() ? ssh_userauth_none(s.ssh_, nullptr)
                            : ssh_userauth_password(s.ssh_, nullptr, password.c_str());
  });
  if (rc == SSH_AUTH_AGAIN && stop.stop_requested()) return base::Fail(stopped());
  if (rc != SSH_AUTH_SUCCESS) {
    std::string why = password.empty()        ? std::string("no password given")
                      : rc == SSH_AUTH_AGAIN ? "no answer within " + Seconds(ConnectTimeout())
                                             : SshError(s.ssh_);
    return base::Fail(base::Errorf("ssh: unable to authenticate as %s on %s: %s", base::Quote(user), addr, why));
  }

  s.ch_ = ssh_channel_new(s.ssh_);
  if (s.ch_ == nullptr) return base::Fail(base::Errorf("sftp: cannot start on %s: %s", addr, SshError(s.ssh_)));
  rc = Step(s, SSH_AGAIN, ReadTimeout(), [&] { return ssh_channel_open_session(s.ch_); });
  if (rc == SSH_OK) rc = Step(s, SSH_AGAIN, ReadTimeout(), [&] { return ssh_channel_request_subsystem(s.ch_, "sftp"); });
  if (rc == SSH_AGAIN && stop.stop_requested()) return base::Fail(stopped());
  if (rc != SSH_OK) {
    std::string why = rc == SSH_AGAIN ? "no answer within " + Seconds(ReadTimeout()) : SshError(s.ssh_);
    return base::Fail(base::Errorf("sftp: cannot start on %s: %s", addr, why));
  }
  // INIT carries the version where other requests carry their id.
  if (auto err = s.Send(kInit, 3, "")) return base::Fail(err);
  auto v = s.Recv();
  if (!v) return base::Fail(v.error());
  if (v->type != kVersion || v->id < 3) {
    return base::Fail(base::Errorf("sftp: %s speaks no SFTP version 3 (reply type %d, version %d)", addr, v->type, v->id));
  }
  return c;
}

void Client::SetStop(std::stop_token st) {
  if (s_) s_->stop_ = std::move(st);
}

Client::~Client() = default;

namespace {

base::Result<std::string> OpenHandle(Session& s, uint8_t type, std::string_view op, const std::string& path,
                                     std::optional<uint32_t> pflags) {
  uint32_t id = s.NextID();
  Out o;
  o.str(path);
  if (pflags) {
    o.u32(*pflags);
    o.u32(0);  // no attributes
  }
  if (auto err = s.Send(type, id, o.b)) return base::Fail(err);
  auto p = s.Await(id);
  if (!p) return base::Fail(p.error());
  if (p->type != kHandle) return base::Fail(Unexpected(*p, op, path));
  In in{p->body};
  std::string_view h = in.str();
  if (!in.ok) return base::Fail(s.Break(base::Errorf("sftp: %s %s: bad handle reply", op, path)));
  return std::string(h);
}

base::Error CloseHandle(Session& s, const std::string& handle, std::string_view op, const std::string& path) {
  uint32_t id = s.NextID();
  Out o;
  o.str(handle);
  if (auto err = s.Send(kClose, id, o.b)) return err;
  auto p = s.Await(id);
  if (!p) return p.error();
  if (p->type != kStatus) return Unexpected(*p, op, path);
  return StatusError(*p, op, path);
}

}  // namespace

base::Result<std::vector<DirEntry>> Client::ReadDir(const std::string& path) {
  Session& s = *s_;
  Paced paced(s, "readdir", path);
  auto h = OpenHandle(s, kOpenDir, "opendir", path, std::nullopt);
  if (!h) return base::Fail(h.error());
  std::vector<DirEntry> out;
  const size_t max_entries = list_entries.load(), max_bytes = list_bytes.load();
  size_t bytes = 0;
  base::Error err;
  for (;;) {
    uint32_t id = s.NextID();
    Out o;
    o.str(*h);
    if ((err = s.Send(kReadDir, id, o.b))) break;
    auto p = s.Await(id);
    if (!p) {
      err = p.error();
      break;
    }
    if (p->type == kStatus) {
      In st{p->body};
      if (st.u32() == kStatusEOF) break;
      err = Unexpected(*p, "readdir", path);
      break;
    }
    if (p->type != kName) {
      err = Unexpected(*p, "readdir", path);
      break;
    }
    In in{p->body};
    uint32_t count = in.u32();
    for (uint32_t i = 0; i < count && in.ok && !err; ++i) {
      DirEntry e;
      e.name = std::string(in.str());
      std::string_view longname = in.str();
      std::optional<uint32_t> perm = in.attrs();
      e.folder = perm ? (*perm & kTypeMask) == kTypeDir : longname.starts_with('d');
      e.link = perm ? (*perm & kTypeMask) == kTypeLink : longname.starts_with('l');
      if (!in.ok) break;
      // A listing is held whole before anything moves: a server that sends
      // names without end fails it rather than fill the memory.
      bytes += e.name.size() + longname.size();
      if (out.size() >= max_entries) {
        err = base::Errorf("sftp: readdir %s: the listing holds more than %d entries", base::Quote(path), max_entries);
      } else if (bytes > max_bytes) {
        err = base::Errorf("sftp: readdir %s: the listing is larger than %d bytes", base::Quote(path), max_bytes);
      } else {
        out.push_back(std::move(e));
      }
    }
    if (err) break;
    if (!in.ok) {
      err = s.Break(base::Errorf("sftp: readdir %s: bad name reply", path));
      break;
    }
  }
  base::Error closed = s.Broken() ? base::Error() : CloseHandle(s, *h, "closedir", path);
  if (err) return base::Fail(err);
  if (closed) return base::Fail(closed);
  return out;
}

base::Error Client::Download(const std::string& path, const Sink& sink) {
  Session& s = *s_;
  Paced paced(s, "read", path);
  auto h = OpenHandle(s, kOpen, "open", path, kOpenRead);
  if (!h) return h.error();
  struct Req {
    uint32_t id;
    uint64_t offset;
    uint32_t len;
  };
  std::deque<Req> q;
  uint64_t next = 0;
  bool eof = false;
  base::Error err;
  auto issue = [&](uint64_t off, uint32_t len, bool front) {
    uint32_t id = s.NextID();
    Out o;
    o.str(*h);
    o.u64(off);
    o.u32(len);
    if (auto e = s.Send(kRead, id, o.b)) {
      err = e;
      return;
    }
    Req r{id, off, len};
    if (front) {
      q.push_front(r);
    } else {
      q.push_back(r);
    }
  };
  for (;;) {
    while (!eof && !err && q.size() < kInFlight) {
      issue(next, kChunk, false);
      next += kChunk;
    }
    if (q.empty() || s.Broken()) break;
    Req r = q.front();
    q.pop_front();
    auto p = s.Await(r.id);
    if (!p) {
      err = p.error();
      break;
    }
    if (p->type == kData) {
      In in{p->body};
      std::string_view data = in.str();
      if (!in.ok || data.size() > r.len || data.empty()) {
        err = s.Break(base::Errorf("sftp: read %s: bad data reply", path));
        break;
      }
      if (!err) {
        if (auto e = sink(data.data(), data.size())) err = e;
      }
      // A short read that is not at the end: ask for the rest before what
      // follows it.
      if (data.size() < r.len && !eof && !err) {
        issue(r.offset + data.size(), r.len - static_cast<uint32_t>(data.size()), true);
      }
    } else if (p->type == kStatus) {
      In st{p->body};
      if (st.u32() == kStatusEOF) {
        eof = true;
      } else if (!err) {
        err = StatusError(*p, "read", path);
      }
    } else if (!err) {
      err = Unexpected(*p, "read", path);
    }
  }
  base::Error closed = s.Broken() ? base::Error() : CloseHandle(s, *h, "close", path);
  if (err) return err;
  return closed;
}

base::Error Client::Upload(const std::string& path, const Source& source) {
  Session& s = *s_;
  Paced paced(s, "write", path);
  auto h = OpenHandle(s, kOpen, "create", path, kOpenWrite | kOpenCreate | kOpenTruncate);
  if (!h) return h.error();
  std::deque<uint32_t> q;
  uint64_t offset = 0;
  bool done = false;
  base::Error err;
  std::string buf(kChunk, '\0');
  for (;;) {
    while (!done && !err && q.size() < kInFlight) {
      auto n = source(buf.data(), buf.size());
      if (!n) {
        err = n.error();
        break;
      }
      if (*n == 0) {
        done = true;
        break;
      }
      uint32_t id = s.NextID();
      Out o;
      o.b.reserve(*n + 32);
      o.str(*h);
      o.u64(offset);
      o.str(std::string_view(buf.data(), *n));
      if (auto e = s.Send(kWrite, id, o.b)) {
        err = e;
        break;
      }
      q.push_back(id);
      offset += *n;
    }
    if (q.empty() || s.Broken()) break;
    uint32_t id = q.front();
    q.pop_front();
    auto p = s.Await(id);
    if (!p) {
      err = p.error();
      break;
    }
    if (p->type != kStatus) {
      if (!err) err = Unexpected(*p, "write", path);
    } else if (auto e = StatusError(*p, "write", path); e && !err) {
      err = e;
    }
  }
  // The close is the server's word that the file is whole.
  base::Error closed = s.Broken() ? base::Error() : CloseHandle(s, *h, "close", path);
  if (err) return err;
  return closed;
}

base::Result<std::optional<uint64_t>> Client::Size(const std::string& path) {
  Session& s = *s_;
  uint32_t id = s.NextID();
  Out o;
  o.str(path);
  if (auto err = s.Send(kStat, id, o.b)) return base::Fail(err);
  auto p = s.Await(id);
  if (!p) return base::Fail(p.error());
  if (p->type == kStatus) {
    In st{p->body};
    if (st.u32() == kStatusNoSuchFile) return std::optional<uint64_t>();
    return base::Fail(Unexpected(*p, "stat", path));
  }
  if (p->type != kAttrs) return base::Fail(Unexpected(*p, "stat", path));
  In in{p->body};
  uint32_t flags = in.u32();
  uint64_t size = (flags & kAttrSize) ? in.u64() : 0;
  if (flags & kAttrUidGid) in.u64();
  std::optional<uint32_t> perm;
  if (flags & kAttrPermissions) perm = in.u32();
  if (!in.ok) return base::Fail(s.Break(base::Errorf("sftp: stat %s: bad attributes reply", path)));
  // Only a regular file of a known size is one.
  if (!(flags & kAttrSize) || (perm && (*perm & kTypeMask) != kTypeFile)) return std::optional<uint64_t>();
  return std::optional<uint64_t>(size);
}

base::Error Client::Remove(const std::string& path) {
  Session& s = *s_;
  uint32_t id = s.NextID();
  Out o;
  o.str(path);
  if (auto err = s.Send(kRemove, id, o.b)) return err;
  auto p = s.Await(id);
  if (!p) return p.error();
  if (p->type != kStatus) return Unexpected(*p, "remove", path);
  return StatusError(*p, "remove", path);
}

base::Error Client::Close() {
  if (!s_) return {};
  base::Error err;
  // A channel that broke has said what went wrong already.
  if (s_->ch_ != nullptr && !s_->Broken() && !s_->stop_.stop_requested()) {
    // The library waits for these itself: an honest server gets the whole
    // read time-out to take them.
    s_->SetWait(ReadTimeout());
    ssh_channel_send_eof(s_->ch_);
    if (ssh_channel_close(s_->ch_) != SSH_OK) err = base::Error("sftp: close: " + SshError(s_->ssh_));
  }
  s_->Shut();
  s_.reset();
  return err;
}

}  // namespace ftpmove::sftp
