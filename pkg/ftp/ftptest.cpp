/*
 * Provides loopback test doubles for FTP client tests. Peers starts a helper Python script once
 * per process, keeps one line-based JSON control channel to it, and asks it to start named real
 * servers, make folders, or freeze and thaw them. FakeFtp runs a scripted FTP server on its own
 * thread, which answers each command from a reply map or a built-in default and can upgrade
 * control and data connections to TLS using the certificate Peers received. SlowRelay forwards one
 * client/server pair at a time and can throttle either direction to test timeouts and progress.
 */
#include "pkg/ftp/ftptest.hpp"

#include <chrono>
#include <filesystem>
#include <fstream>

#include <nlohmann/json.hpp>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>

#include "lib/base/wait.hpp"
#include "lib/files/path.hpp"
#include "lib/net/testpeer.hpp"

namespace ftp::testing {

namespace {

using namespace std::chrono_literals;
// Bounds both the wait for the script to dial back and each control-channel read; it is kept for
// the life of the channel.
constexpr auto kStartTime = 60s;

// A folder of the server's machine as this process names it: under Wine the
// Unix root is drive Z.
std::string LocalName(const std::string& unix_path) {
  // Example under Windows style: "/srv/ftp" becomes "Z:\srv\ftp".
  if (files::kNativeStyle != files::Style::kWindows) return unix_path;
  std::string p = "Z:" + unix_path;
  for (char& c : p) {
    if (c == '/') c = '\\';
  }
  return p;
}

}  // namespace

Peers* Peers::Get(std::string* why) {
  // These statics and call_once make only the first caller start the script; every later caller
  // gets the same object, or the same stored error, without retrying.
  static Peers* peers = nullptr;
  static std::string error;
  static std::once_flag once;
  std::call_once(once, [] {
    // Port 0 lets the system pick a free port, which is handed to the script as --back so it can
    // dial this process.
    auto l = net::Listen("127.0.0.1", 0);
    if (!l) {
      error = l.error().message();
      return;
    }
    std::string back = "127.0.0.1:" + std::to_string((*l)->Port());
    if (auto err = net::testing::Spawn("/usr/bin/python3", VN_FTP_PEERS_SCRIPT, "--back", back)) {
      error = "cannot start /usr/bin/python3: " + err.message();
      return;
    }
    auto c = (*l)->Accept(net::After(kStartTime));
    if (!c) {
      error = "peers.py did not call back: " + c.error().message();
      return;
    }
    auto p = std::make_unique<Peers>();
    p->control_ = std::make_unique<net::TextConn>(std::move(*c));
    p->control_->SetTimeout(kStartTime);
    // One JSON line of at most 1 MiB is expected.
    auto line = p->control_->reader().ReadLine(1 << 20);
    if (!line) {
      error = "peers.py: " + line.error().message();
      return;
    }
    // Parsing with exceptions off yields a discarded value on bad input, which the is_object check
    // rejects.
    auto j = nlohmann::json::parse(*line, nullptr, false);
    if (!j.is_object() || !j.contains("ca")) {
      error = "peers.py: " + *line;
      return;
    }
    // The listener port goes into the name so that processes running at the same time write
    // different files.
    auto file = std::filesystem::temp_directory_path() / ("ftp-test-ca-" + std::to_string((*l)->Port()) + ".pem");
    std::ofstream(file, std::ios::binary) << j["ca"].get<std::string>();
    p->cert_ = j.value("cert", "");
    p->key_ = j.value("key", "");
    // The TLS client reads the trusted roots once, at its first use.
    net::testing::SetEnv("SSL_CERT_FILE", files::Utf8(file));
    // Ownership moves to the static pointer, which keeps the object for the rest of the process.
    peers = p.release();
  });
  if (peers == nullptr) *why = error;
  return peers;
}

base::Result<Server> Peers::Start(const std::string& name, bool* skip) {
  std::lock_guard lock(mu_);
  // A repeated name returns the cached outcome, failures and skip flag included, without asking
  // the script again.
  if (auto it = started_.find(name); it != started_.end()) {
    *skip = skipped_[name];
    return it->second;
  }
  base::Result<Server> result = base::Fail(base::Error("no answer"));
  bool skipped = false;
  // WriteLine returns an error that tests true on failure, in which case no reply is read.
  auto line = control_->WriteLine("start " + name) ? base::Result<std::string>(base::Fail(base::Error("write failed")))
                                                   : control_->reader().ReadLine(1 << 20);
  if (!line) {
    result = base::Fail(base::Error("peers.py: " + line.error().message()));
  } else {
    auto j = nlohmann::json::parse(*line, nullptr, false);
    if (!j.is_object()) {
      result = base::Fail(base::Error("peers.py: " + *line));
    } else if (j.contains("skip")) {
      skipped = true;
      result = base::Fail(base::Error(j["skip"].get<std::string>()));
    } else if (j.contains("error")) {
      result = base::Fail(base::Error(j["error"].get<std::string>()));
    } else {
      Server s;
      s.name = name;
      s.port = j["port"].get<int>();
      s.addr = "127.0.0.1:" + std::to_string(s.port);
      // Only the local root is translated by LocalName; remote_root stays as the server names it.
      s.root = LocalName(j["root"].get<std::string>());
      s.remote_root = j["remote_root"].get<std::string>();
      s.user = j["user"].get<std::string>();
      s.password = j["password"].get<std::string>();
      if (j.contains("known_hosts")) s.known_hosts = j["known_hosts"].get<std::string>();
      result = s;
    }
  }
  // Outcomes are cached by name whatever they were, so a script that said skip or error is not
  // asked again.
  started_.emplace(name, result);
  skipped_[name] = skipped;
  *skip = skipped;
  return result;
}

// Goes through the singleton, so it fails with the start-up error when Peers::Get failed.
base::Result<RemoteDir> MakeRemoteDir(const Server& s, const std::string& name) {
  std::string why;
  Peers* p = Peers::Get(&why);
  if (p == nullptr) return base::Fail(base::Error(why));
  return p->MakeDir(s, name);
}

base::Result<std::string> Peers::Ask(const std::string& request) {
  // The lock keeps each request and its reply together, so concurrent callers cannot read one
  // another's replies.
  std::lock_guard lock(mu_);
  if (auto err = control_->WriteLine(request)) return base::Fail(err);
  return control_->reader().ReadLine(1 << 20);
}

base::Error Peers::Freeze(const Server& s) {
  auto line = Ask("freeze " + s.name);
  if (!line) return line.error();
  // Any reply containing the quoted key "error" counts as a failure, and the whole line becomes
  // its message.
  return line->find("\"error\"") == std::string::npos ? base::Error() : base::Error(*line);
}

base::Error Peers::Thaw(const Server& s) {
  auto line = Ask("thaw " + s.name);
  if (!line) return line.error();
  return line->find("\"error\"") == std::string::npos ? base::Error() : base::Error(*line);
}

base::Result<RemoteDir> Peers::MakeDir(const Server& s, const std::string& name) {
  auto line = Ask("mkdir " + s.name + " " + name);
  if (!line) return base::Fail(line.error());
  auto j = nlohmann::json::parse(*line, nullptr, false);
  if (!j.is_object() || !j.contains("local")) return base::Fail(base::Error("peers.py: " + *line));
  return RemoteDir{LocalName(j["local"].get<std::string>()), j["remote"].get<std::string>()};
}

// --- TLS for the fake server ----------------------------------------------------

namespace {

// The server side of TLS over a connection, with the peers' certificate.
class ServerTls : public net::Conn {
 public:
  // Takes over the plain connection; the handshake runs only when Accept is called.
  explicit ServerTls(std::unique_ptr<net::Conn> raw) : raw_(std::move(raw)) {}
  ~ServerTls() override {
    if (ssl_ != nullptr) SSL_free(ssl_);
  }

  // One BIO serves both directions and carries this object, so OpenSSL's reads and writes land on
  // raw_ through the Method callbacks. OpenSSL's per-thread error queue is cleared before and
  // after each call so stale entries cannot affect later TLS calls on the thread.
  base::Error Accept() {
    SSL_CTX* ctx = Context();
    if (ctx == nullptr) return base::Error("fake ftp: no server certificate (Peers::Get first)");
    ssl_ = SSL_new(ctx);
    BIO* bio = BIO_new(Method());
    BIO_set_data(bio, this);
    BIO_set_init(bio, 1);
    SSL_set_bio(ssl_, bio, bio);
    ERR_clear_error();
    if (SSL_accept(ssl_) == 1) return {};
    ERR_clear_error();
    return base::Error("fake ftp: TLS handshake failed");
  }
  // Any failure, close_notify included, is reported as 0 bytes, which the callers' loops treat as
  // end of stream.
  base::Result<size_t> Read(void* buf, size_t n) override {
    size_t got = 0;
    ERR_clear_error();
    if (SSL_read_ex(ssl_, buf, n, &got) == 1) return got;
    ERR_clear_error();
    return size_t{0};
  }
  base::Error Write(const void* buf, size_t n) override {
    size_t put = 0;
    ERR_clear_error();
    // A zero-length write reports success without touching the session.
    if (n == 0 || SSL_write_ex(ssl_, buf, n, &put) == 1) return {};
    ERR_clear_error();
    return base::Error("fake ftp: TLS write failed");
  }
  base::Error Close() override {
    // Sends close_notify when a session exists, then closes the underlying connection.
    if (ssl_ != nullptr) SSL_shutdown(ssl_);
    ERR_clear_error();
    return raw_->Close();
  }
  void SetDeadline(net::Deadline d) override { raw_->SetDeadline(d); }
  void SetStop(std::stop_token st) override { raw_->SetStop(std::move(st)); }
  std::string RemoteHost() const override { return raw_->RemoteHost(); }
  // Lets Say write "plain:" replies beneath the TLS session.
  net::Conn& Raw() { return *raw_; }

 private:
  // Built once; if Peers is unavailable or gave no certificate at that moment, the null result
  // stays for the whole process.
  static SSL_CTX* Context() {
    static SSL_CTX* ctx = [] () -> SSL_CTX* {
      std::string why;
      Peers* peers = Peers::Get(&why);
      if (peers == nullptr || peers->CertPem().empty()) return nullptr;
      SSL_CTX* c = SSL_CTX_new(TLS_server_method());
      BIO* cert = BIO_new_mem_buf(peers->CertPem().data(), static_cast<int>(peers->CertPem().size()));
      BIO* key = BIO_new_mem_buf(peers->KeyPem().data(), static_cast<int>(peers->KeyPem().size()));
      X509* x = PEM_read_bio_X509(cert, nullptr, nullptr, nullptr);
      EVP_PKEY* k = PEM_read_bio_PrivateKey(key, nullptr, nullptr, nullptr);
      // The short-circuit skips the use calls when parsing failed. The context takes its own
      // references, so x and k are freed below either way.
      bool ok = x != nullptr && k != nullptr && SSL_CTX_use_certificate(c, x) == 1 && SSL_CTX_use_PrivateKey(c, k) == 1;
      X509_free(x);
      EVP_PKEY_free(k);
      BIO_free(cert);
      BIO_free(key);
      if (!ok) {
        SSL_CTX_free(c);
        return nullptr;
      }
      return c;
    }();
    return ctx;
  }
  static BIO_METHOD* Method() {
    static BIO_METHOD* m = [] {
      // A fresh source/sink BIO type whose callbacks forward to the ServerTls stored as the BIO's
      // data.
      BIO_METHOD* method = BIO_meth_new(BIO_get_new_index() | BIO_TYPE_SOURCE_SINK, "fake ftp conn");
      BIO_meth_set_write(method, [](BIO* b, const char* buf, int n) {
        auto* self = static_cast<ServerTls*>(BIO_get_data(b));
        // The raw Write returns an error that tests true on failure, which maps to -1; otherwise
        // all n bytes count as written.
        return self->raw_->Write(buf, static_cast<size_t>(n)) ? -1 : n;
      });
      BIO_meth_set_read(method, [](BIO* b, char* buf, int n) {
        auto* self = static_cast<ServerTls*>(BIO_get_data(b));
        auto got = self->raw_->Read(buf, static_cast<size_t>(n));
        return got ? static_cast<int>(*got) : -1;
      });
      // Flush answers success because writes already went straight to raw_; every other control
      // command answers 0.
      BIO_meth_set_ctrl(method, [](BIO*, int cmd, long, void*) -> long { return cmd == BIO_CTRL_FLUSH ? 1 : 0; });
      return method;
    }();
    return m;
  }

  std::unique_ptr<net::Conn> raw_;
  SSL* ssl_ = nullptr;
};

}  // namespace

// --- the fake server -----------------------------------------------------------

FakeFtp::FakeFtp(std::initializer_list<Replies::value_type> replies, std::string greeting, int connections)
    : FakeFtp(Replies(replies), std::move(greeting), connections) {}

// The thread is started in the body, after every member in the initializer list is ready, because
// Serve uses them at once.
FakeFtp::FakeFtp(Replies replies, std::string greeting, int connections)
    : replies_(std::move(replies)),
      greeting_(std::move(greeting)),
      connections_(connections),
      listener_(net::Listen("127.0.0.1", 0).value()) {
  thread_ = std::thread([this] { Serve(); });
}

FakeFtp::~FakeFtp() {
  // done_ ends every loop that could block the join: Serve, Conversation, Pause and "stall".
  done_.store(true);
  if (thread_.joinable()) thread_.join();
}

std::vector<std::string> FakeFtp::Lines() {
  // The conversation under way ends; no new one starts.
  closing_.store(true);
  // closing_ only stops new connections, so this join waits for the current conversation to end on
  // QUIT, a scripted close, a read failure or its 20 s read deadline.
  if (thread_.joinable()) thread_.join();
  std::lock_guard lock(mu_);
  return lines_;
}

std::map<std::string, std::string> FakeFtp::Stored() {
  std::lock_guard lock(mu_);
  return stored_;
}

bool FakeFtp::Say(net::Conn& c, const std::string& reply) {
  // A false return ends the conversation; "close" ends it without sending anything.
  if (reply == "close") return false;
  if (reply.starts_with("plain:")) {
    // Beneath the TLS session, if there is one, and then the end.
    auto* tls = dynamic_cast<ServerTls*>(&c);
    net::Conn& raw = tls != nullptr ? tls->Raw() : c;
    raw.SetDeadline(net::After(20s));
    (void)raw.Write(reply.substr(6) + "\r\n");
    return false;
  }
  // Holds the connection open without answering until the server is destroyed.
  if (reply == "stall") {
    while (!done_.load()) std::this_thread::sleep_for(10ms);
    return false;
  }
  std::string out = reply;
  // Port 0 stands in until PASV or EPSV has created the data listener.
  int port = data_ ? data_->Port() : 0;
  auto put = [&](const std::string& key, const std::string& value) {
    for (size_t i; (i = out.find(key)) != std::string::npos;) out.replace(i, key.size(), value);
  };
  put("{port}", std::to_string(port));
  // PASV splits the port into high and low bytes; for example, 50000 gives p1 195 and p2 80, since
  // 195*256+80 = 50000.
  put("{p1}", std::to_string(port / 256));
  put("{p2}", std::to_string(port % 256));
  // Each bare newline becomes CRLF; stepping by 2 skips the inserted pair. For example, "211-a\n
  // b" becomes "211-a\r\n b".
  for (size_t i = 0; (i = out.find('\n', i)) != std::string::npos; i += 2) out.replace(i, 1, "\r\n");
  c.SetDeadline(net::After(20s));
  return !c.Write(out + "\r\n");
}

bool FakeFtp::Transfer(net::Conn& ctl, const std::string& verb, const std::string& arg, bool tls) {
  // A false return ends the conversation, as with Say.
  if (!data_) return Say(ctl, "425 no data connection");
  // The 150 goes out before the accept, because the client usually connects only after it sees the
  // preliminary reply.
  if (!Say(ctl, "150 here it comes")) return false;
  auto accepted = data_->Accept(net::After(10s));
  if (!accepted) return Say(ctl, "425 nobody came");
  std::unique_ptr<net::Conn> c = std::move(*accepted);
  c->SetDeadline(net::After(10s));
  auto done = Done.find(verb);
  std::string end = done == Done.end() ? "226 done" : done->second;
  // For verbs in PlainData under PROT P, the data connection is closed without a handshake or
  // data, and the end reply is still sent.
  if (tls && PlainData.contains(verb)) {
    c->Close();
    return Say(ctl, end);
  }
  if (tls) {
    auto t = std::make_unique<ServerTls>(std::move(c));
    if (t->Accept()) {
      t->Close();
      return Say(ctl, "522 data connection TLS failed");
    }
    c = std::move(t);
  }
  auto slow = Trickle.find(verb);
  // The 10 s whole-transfer deadline is dropped; SendSlowly and TakeSlowly set a fresh 20 s
  // deadline for each chunk instead.
  if (slow != Trickle.end()) c->SetDeadline(net::Deadline{});
  if (verb == "STOR") {
    std::string got;
    if (slow != Trickle.end()) {
      got = TakeSlowly(*c, slow->second);
    } else {
      char buf[16384];
      for (;;) {
        auto n = c->Read(buf, sizeof buf);
        // A read failure or 0 bytes ends the upload; whatever arrived is stored under the STOR
        // argument.
        if (!n || *n == 0) break;
        got.append(buf, *n);
      }
    }
    std::lock_guard lock(mu_);
    stored_[arg] = got;
  } else if (auto it = Data.find(verb); it != Data.end()) {
    if (slow != Trickle.end()) {
      SendSlowly(*c, it->second, slow->second);
    } else {
      (void)c->Write(it->second);
    }
  }
  c->Close();
  return Say(ctl, end);
}

// Returns true once the full delay passes, false as soon as the server is being destroyed. For
// example, 25 ms sleeps 10, 10, then 5 ms.
bool FakeFtp::Pause(std::chrono::milliseconds d) {
  auto end = std::chrono::steady_clock::now() + d;
  while (!done_.load()) {
    auto left = end - std::chrono::steady_clock::now();
    if (left <= 0s) return true;
    std::this_thread::sleep_for(std::min<std::chrono::nanoseconds>(left, 10ms));
  }
  return false;
}

// Sends at most rate.bytes per write, pausing rate.every after each; 10 bytes at 4 per chunk go
// out as 4, 4 and 2.
void FakeFtp::SendSlowly(net::Conn& c, const std::string& data, Rate rate) {
  for (size_t at = 0; at < data.size(); at += rate.bytes) {
    size_t k = std::min(rate.bytes, data.size() - at);
    c.SetDeadline(net::After(20s));
    if (c.Write(data.data() + at, k)) return;
    trickled_ += k;
    if (!Pause(rate.every)) return;
  }
}

// Each read asks for at most rate.bytes, so the client's upload is throttled by back-pressure.
std::string FakeFtp::TakeSlowly(net::Conn& c, Rate rate) {
  std::string got(rate.bytes, '\0'), all;
  for (;;) {
    c.SetDeadline(net::After(20s));
    auto n = c.Read(got.data(), got.size());
    if (!n || *n == 0) break;
    all.append(got.data(), *n);
    trickled_ += *n;
    if (!Pause(rate.every)) break;
  }
  return all;
}

void FakeFtp::Serve() {
  for (int k = 0; k < connections_ && !done_.load() && !closing_.load(); ++k) {
    // Accepts in short slices, so a server that nobody calls ends with the
    // test.
    base::Result<std::unique_ptr<net::Conn>> c = base::Fail(base::Error("not called"));
    // 400 slices of 50 ms give each caller about 20 s; any error other than a timeout also stops
    // accepting.
    for (int i = 0; i < 400 && !done_.load() && !closing_.load(); ++i) {
      c = listener_->Accept(net::After(50ms));
      if (c || !base::Is(c.error(), net::ErrTimeout())) break;
    }
    // When nobody connects, Serve returns and the thread ends early.
    if (!c) return;
    ++accepted_;
    Conversation(std::move(*c));
  }
}

void FakeFtp::Conversation(std::unique_ptr<net::Conn> c) {
  net::Reader reader(c.get());
  bool tls = false, prot = false;
  if (!Say(*c, greeting_)) return;
  for (int i = 0; i < 1000 && !done_.load(); ++i) {
    c->SetDeadline(net::After(20s));
    auto line = reader.ReadLine();
    if (!line) return;
    {
      std::lock_guard lock(mu_);
      // Lines are recorded before any reply, so Lines shows commands even for a conversation that
      // ends on them.
      lines_.push_back(*line);
    }
    size_t sp = line->find(' ');
    std::string verb = line->substr(0, sp);
    std::string arg = sp == std::string::npos ? "" : line->substr(sp + 1);
    if (verb == "PASV" || verb == "EPSV") {
      // The data listener is made at the first PASV or EPSV and reused for every later transfer
      // and conversation.
      if (!data_) data_ = net::Listen("127.0.0.1", 0).value();
    }
    if (OnLine) OnLine(*line);
    std::string reply;
    // A scripted AUTH reply takes precedence over the upgrade; without Tls the default 502 below
    // applies.
    if (verb == "AUTH" && Tls && !tls && !replies_.contains(verb)) {
      if (!Say(*c, "234 go ahead")) return;
      auto t = std::make_unique<ServerTls>(std::move(c));
      if (t->Accept()) return;
      c = std::move(t);
      // The reader keeps its own connection pointer, which still names the raw connection and
      // would bypass TLS.
      reader.SetConn(c.get());
      tls = true;
      continue;
    }
    // Data TLS follows the last PROT after AUTH: "P" turns it on and any other argument turns it
    // off.
    if (verb == "PROT" && tls) prot = arg == "P";
    // A whole-line key wins over a verb key; for example, {"RETR a.txt", "550 no"} fails only that
    // file while other RETRs transfer.
    if (auto whole = replies_.find(*line); whole != replies_.end()) {
      reply = whole->second;
    } else if (auto it = replies_.find(verb); it != replies_.end()) {
      reply = it->second;
    } else if (verb == "LIST" || verb == "MLSD" || verb == "NLST" || verb == "RETR" || verb == "STOR") {
      if (!Transfer(*c, verb, arg, prot)) return;
      continue;
    } else if (verb == "USER") {
      reply = "331 password please";
    } else if (verb == "PASS") {
      reply = "230 welcome";
    } else if (verb == "FEAT") {
      reply = "211-Features:\n SIZE\n211 End";
    } else if (verb == "PASV") {
      reply = "227 Entering Passive Mode (127,0,0,1,{p1},{p2}).";
    } else if (verb == "EPSV") {
      reply = "229 Entering Extended Passive Mode (|||{port}|)";
    } else if (verb == "PWD") {
      reply = "257 \"/\" is the current folder";
    } else if (verb == "CWD" || verb == "CDUP" || verb == "DELE" || verb == "RMD" || verb == "RNTO") {
      reply = "250 ok";
    } else if (verb == "RNFR" || verb == "REST") {
      reply = "350 go on";
    } else if (verb == "MKD") {
      reply = "257 \"" + arg + "\" made";
    } else if (verb == "SIZE") {
      reply = "213 1234";
    } else if (verb == "QUIT") {
      (void)Say(*c, "221 bye");
      return;
    } else if (verb == "AUTH") {
      reply = "502 no TLS here";
    } else {
      reply = "200 ok";
    }
    // A scripted data command that answers 150 still gets its transfer.
    if ((verb == "LIST" || verb == "MLSD" || verb == "NLST" || verb == "RETR" || verb == "STOR") &&
        (reply.starts_with("150") || reply.starts_with("125"))) {
      if (!Transfer(*c, verb, arg, prot)) return;
      continue;
    }
    if (!Say(*c, reply)) return;
  }
}

}  // namespace ftp::testing

namespace ftp::testing {

// --- the slow relay ----------------------------------------------------------------

SlowRelay::SlowRelay(std::string target)
    : target_(std::move(target)), listener_(net::Listen("127.0.0.1", 0).value()) {
  // Starts serving at once; the target is dialled only when a client connects.
  thread_ = std::thread([this] { Serve(); });
}

SlowRelay::~SlowRelay() {
  stop_.request_stop();
  if (thread_.joinable()) thread_.join();
}

// Each slowed direction first passes `after` bytes at full speed, then trickles. bytes is raised
// to at least 1 so that reads still make progress. Pump reads these atomics on every loop, so
// changes apply to a pair already running.
void SlowRelay::SlowDown(bool toClient, bool toServer, std::chrono::milliseconds every, size_t bytes, size_t after) {
  every_ms_.store(every.count());
  bytes_.store(std::max<size_t>(bytes, 1));
  fast_down_.store(after);
  fast_up_.store(after);
  slow_down_.store(toClient);
  slow_up_.store(toServer);
}

// Serves one pair at a time; the next client is accepted only after both pumps end. A client whose
// dial fails is dropped.
void SlowRelay::Serve() {
  while (!stop_.stop_requested()) {
    auto c = listener_->Accept(net::After(50ms));
    if (!c) continue;
    auto s = net::Dial(target_, 10s, stop_.get_token());
    if (!s) continue;
    // Both directions at once, each connection read by one side and
    // written by the other; no deadline is set while they run. The end of
    // either side, or of the relay, stops the pair's waits.
    std::stop_source pair;
    // A relay stop also stops the pair; the pair is finished and joined before these locals go out
    // of scope, so the reference captures stay valid.
    std::stop_callback link(stop_.get_token(), [&] { pair.request_stop(); });
    (*c)->SetStop(pair.get_token());
    (*s)->SetStop(pair.get_token());
    // Client-to-server runs on its own thread while this thread pumps server-to-client; whichever
    // side ends first stops the other.
    std::thread up([&] {
      Pump(**c, **s, slow_up_, fast_up_, pair.get_token());
      pair.request_stop();
    });
    Pump(**s, **c, slow_down_, fast_down_, pair.get_token());
    pair.request_stop();
    up.join();
  }
}

void SlowRelay::Pump(net::Conn& from, net::Conn& to, const std::atomic<bool>& slow, std::atomic<size_t>& fast_left,
                     std::stop_token stop) {
  std::string buf(65536, '\0');
  while (!stop.stop_requested()) {
    bool trickle = slow.load();
    // The fast allowance is read only while trickling, so an unslowed direction does not use it
    // up.
    size_t fast = trickle ? fast_left.load() : 0;
    size_t want = buf.size();
    // With after 100 and bytes 10, reads ask for up to 100 bytes until the allowance is spent,
    // then 10 bytes with a pause after each.
    if (trickle) want = fast > 0 ? std::min(fast, want) : std::min(bytes_.load(), want);
    auto n = from.Read(buf.data(), want);
    // A read failure, end of stream or failed write ends this direction; Serve then stops the
    // pair.
    if (!n || *n == 0 || to.Write(buf.data(), *n)) return;
    if (fast > 0) {
      fast_left -= *n;
      continue;
    }
    if (!trickle) continue;
    trickled_ += *n;
    // SleepFor returns false when the stop token fires, which ends the pump without finishing the
    // pause.
    if (!base::SleepFor(stop, std::chrono::milliseconds(every_ms_.load()))) return;
  }
}

}  // namespace ftp::testing
