#include "lib/net/tls.hpp"

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <algorithm>

#include "lib/base/quote.hpp"
#include "lib/net/tls_roots.hpp"

namespace net {

TlsSessionCache::~TlsSessionCache() { SSL_SESSION_free(static_cast<SSL_SESSION*>(session_)); }

void TlsSessionCache::Put(const std::string& server_name, void* session) {
  std::lock_guard lock(mu_);
  SSL_SESSION_free(static_cast<SSL_SESSION*>(session_));
  session_ = session;
  name_ = server_name;
}

void* TlsSessionCache::Take(const std::string& server_name) {
  std::lock_guard lock(mu_);
  if (session_ == nullptr || name_ != server_name) return nullptr;
  auto* s = static_cast<SSL_SESSION*>(session_);
  if (SSL_SESSION_is_resumable(s) != 1) return nullptr;
  SSL_SESSION_up_ref(s);
  return s;
}

namespace {

std::string OpenSslText() {
  unsigned long code = ERR_get_error();
  ERR_clear_error();
  if (code == 0) return "unknown error";
  char buf[256];
  ERR_error_string_n(code, buf, sizeof buf);
  // "error:0A000086:SSL routines::certificate verify failed" reads best as
  // its reason alone.
  const char* reason = ERR_reason_error_string(code);
  return reason != nullptr ? reason : buf;
}

class TlsConnImpl;

int ExIndex() {
  static int idx = SSL_get_ex_new_index(0, nullptr, nullptr, nullptr, nullptr);
  return idx;
}

int OnNewSession(SSL* ssl, SSL_SESSION* session);

// The client context: made once with the trusted roots and kept for the
// life of the process; every connection shares it.
base::Result<SSL_CTX*> Context() {
  static SSL_CTX* ctx = nullptr;
  static base::Error err;
  static std::once_flag once;
  std::call_once(once, [] {
    SSL_CTX* c = SSL_CTX_new(TLS_client_method());
    if (c == nullptr) {
      err = base::Error("tls: " + OpenSslText());
      return;
    }
    SSL_CTX_set_min_proto_version(c, TLS1_2_VERSION);
    SSL_CTX_set_verify(c, SSL_VERIFY_PEER, nullptr);
    SSL_CTX_set_session_cache_mode(c, SSL_SESS_CACHE_CLIENT | SSL_SESS_CACHE_NO_INTERNAL_STORE);
    SSL_CTX_sess_set_new_cb(c, OnNewSession);
    if (base::Error e = tlsroots::Load(c)) {
      SSL_CTX_free(c);
      err = e;
      return;
    }
    ctx = c;
  });
  if (ctx == nullptr) return base::Fail(err);
  return ctx;
}

// The BIO that moves TLS records over a Conn, so the connection's deadline
// and error texts hold for TLS too.
BIO_METHOD* ConnBioMethod();

class TlsConnImpl : public TlsConn {
 public:
  TlsConnImpl(std::unique_ptr<Conn> raw, const TlsConfig& config) : raw_(std::move(raw)), config_(config) {}
  ~TlsConnImpl() override {
    if (ssl_ != nullptr) SSL_free(ssl_);
  }

  base::Error Handshake() {
    auto ctx = Context();
    if (!ctx) return ctx.error();
    const std::string& name = config_.server_name;
    if (name.empty()) return base::Error("tls: no server name to verify the certificate against");
    ssl_ = SSL_new(*ctx);
    if (ssl_ == nullptr) return base::Error("tls: " + OpenSslText());
    SSL_set_ex_data(ssl_, ExIndex(), this);
    BIO* bio = BIO_new(ConnBioMethod());
    BIO_set_data(bio, this);
    BIO_set_init(bio, 1);
    SSL_set_bio(ssl_, bio, bio);

    X509_VERIFY_PARAM* param = SSL_get0_param(ssl_);
    if (ASN1_OCTET_STRING* ip = a2i_IPADDRESS(name.c_str()); ip != nullptr) {
      ASN1_OCTET_STRING_free(ip);
      X509_VERIFY_PARAM_set1_ip_asc(param, name.c_str());
    } else {
      X509_VERIFY_PARAM_set_hostflags(param, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
      SSL_set1_host(ssl_, name.c_str());
      SSL_set_tlsext_host_name(ssl_, name.c_str());
    }
    if (config_.max_version == TlsMaxVersion::kTls12) SSL_set_max_proto_version(ssl_, TLS1_2_VERSION);
    if (config_.sessions) {
      if (auto* s = static_cast<SSL_SESSION*>(config_.sessions->Take(name)); s != nullptr) {
        SSL_set_session(ssl_, s);
        SSL_SESSION_free(s);
      }
    }
    ERR_clear_error();
    if (SSL_connect(ssl_) == 1) return {};
    failed_ = true;
    if (io_err_) return base::Wrapf(io_err_, "tls: handshake: %s", io_err_.message());
    long verify = SSL_get_verify_result(ssl_);
    if (verify != X509_V_OK) {
      ERR_clear_error();
      return base::Errorf("tls: failed to verify certificate: %s", X509_verify_cert_error_string(verify));
    }
    if (eof_) {
      ERR_clear_error();
      return base::Error("tls: handshake: connection closed by the peer");
    }
    return base::Error("tls: handshake: " + OpenSslText());
  }

  // A session that failed fails every later read and write the same way:
  // a stop, say, stays a stop.
  base::Result<size_t> Read(void* buf, size_t n) override {
    if (closed_) return base::Fail(base::Error("tls: use of closed connection"));
    if (failed_) return base::Fail(Failed());
    if (n == 0) return 0;
    size_t got = 0;
    io_err_ = {};
    ERR_clear_error();
    if (SSL_read_ex(ssl_, buf, n, &got) == 1) return got;
    int e = SSL_get_error(ssl_, 0);
    if (e == SSL_ERROR_ZERO_RETURN) return 0;
    return base::Fail(Fail("read"));
  }

  base::Error Write(const void* buf, size_t n) override {
    if (closed_) return base::Error("tls: use of closed connection");
    if (failed_) return Failed();
    if (n == 0) return {};
    size_t put = 0;
    io_err_ = {};
    ERR_clear_error();
    if (SSL_write_ex(ssl_, buf, n, &put) == 1) return {};
    return Fail("write");
  }

  base::Error Close() override {
    if (closed_) return {};
    closed_ = true;
    // Tell the peer the stream ends here; its answer is not waited for.
    if (!failed_ && ssl_ != nullptr) SSL_shutdown(ssl_);
    ERR_clear_error();
    return raw_->Close();
  }

  base::Error Shutdown() override {
    if (closed_) return {};
    if (!failed_ && ssl_ != nullptr) {
      ERR_clear_error();
      if (SSL_shutdown(ssl_) == 0) {
        // Ours is sent; read up to theirs. Bounded: a peer that keeps
        // sending is cut off by the deadline or after this much.
        char buf[16384];
        for (size_t total = 0; total < (size_t{64} << 20);) {
          size_t got = 0;
          if (SSL_read_ex(ssl_, buf, sizeof buf, &got) != 1) break;
          total += got;
        }
      }
      ERR_clear_error();
    }
    closed_ = true;
    return raw_->Close();
  }

  void SetDeadline(Deadline d) override { raw_->SetDeadline(d); }
  void SetStop(std::stop_token st) override { raw_->SetStop(std::move(st)); }
  std::string RemoteHost() const override { return raw_->RemoteHost(); }
  bool Resumed() const override { return ssl_ != nullptr && SSL_session_reused(ssl_) == 1; }
  std::string Version() const override { return ssl_ != nullptr ? SSL_get_version(ssl_) : ""; }

  // BIO side.
  int BioRead(char* buf, int n) {
    auto got = raw_->Read(buf, static_cast<size_t>(n));
    if (!got) {
      io_err_ = got.error();
      return -1;
    }
    if (*got == 0) eof_ = true;
    // The start of what came last: a server that ends its session without
    // TLS says why in plain text.
    last_.assign(buf, std::min<size_t>(*got, kKeepLast));
    return static_cast<int>(*got);
  }
  int BioWrite(const char* buf, int n) {
    if (base::Error err = raw_->Write(buf, static_cast<size_t>(n))) {
      io_err_ = err;
      return -1;
    }
    return n;
  }

  void StoreSession(SSL_SESSION* s) { config_.sessions->Put(config_.server_name, s); }
  bool KeepsSessions() const { return config_.sessions != nullptr; }

 private:
  base::Error Failed() const { return failure_ ? failure_ : base::Error("tls: use of closed connection"); }

  base::Error Fail(const char* op) {
    failed_ = true;
    failure_ = Failure(op);
    return failure_;
  }

  base::Error Failure(const char* op) {
    if (io_err_) return base::Wrapf(io_err_, "%s", io_err_.message());
    if (eof_) {
      ERR_clear_error();
      return base::Errorf("tls: %s: connection closed by the server without close_notify", op);
    }
    unsigned long code = ERR_peek_error();
    if (ERR_GET_LIB(code) == ERR_LIB_SSL && ERR_GET_REASON(code) == SSL_R_WRONG_VERSION_NUMBER) {
      // Bytes that are no TLS record at all, after the session was made: the
      // server has left the session (a file-transfer server whose session
      // process died answers in plain text from its parent, then closes).
      ERR_clear_error();
      // The library took a record header's worth; the rest of the server's
      // line came with it, and the server is gone, so this does not wait
      // long.
      if (last_.size() < kKeepLast) {
        char more[kKeepLast];
        raw_->SetDeadline(After(std::chrono::seconds(1)));
        if (auto got = raw_->Read(more, kKeepLast - last_.size()); got) last_.append(more, *got);
      }
      std::string said = PlainText(last_);
      if (said.empty()) return base::Errorf("tls: %s: connection closed by the server", op);
      return base::Errorf("tls: %s: connection closed by the server, which said %s outside the session", op, said);
    }
    return base::Errorf("tls: %s: %s", op, OpenSslText());
  }

  // The first line of `b` quoted, when it reads as text; else empty.
  static std::string PlainText(std::string_view b) {
    b = b.substr(0, b.find_first_of("\r\n"));
    if (b.size() < 3) return "";
    for (unsigned char c : b) {
      if (c < 0x20 || c >= 0x7f) return "";
    }
    return base::QuoteClip(b);
  }

  static constexpr size_t kKeepLast = 128;

  std::unique_ptr<Conn> raw_;
  TlsConfig config_;
  SSL* ssl_ = nullptr;
  base::Error io_err_;
  base::Error failure_;
  std::string last_;
  bool eof_ = false;
  bool failed_ = false;
  bool closed_ = false;
};

int OnNewSession(SSL* ssl, SSL_SESSION* session) {
  auto* c = static_cast<TlsConnImpl*>(SSL_get_ex_data(ssl, ExIndex()));
  if (c == nullptr || !c->KeepsSessions()) return 0;
  c->StoreSession(session);
  return 1;  // the cache holds the reference now
}

int BioWrite(BIO* b, const char* buf, int n) {
  return static_cast<TlsConnImpl*>(BIO_get_data(b))->BioWrite(buf, n);
}
int BioRead(BIO* b, char* buf, int n) { return static_cast<TlsConnImpl*>(BIO_get_data(b))->BioRead(buf, n); }
long BioCtrl(BIO*, int cmd, long, void*) { return cmd == BIO_CTRL_FLUSH ? 1 : 0; }

BIO_METHOD* ConnBioMethod() {
  static BIO_METHOD* m = [] {
    BIO_METHOD* method = BIO_meth_new(BIO_get_new_index() | BIO_TYPE_SOURCE_SINK, "net conn");
    BIO_meth_set_write(method, BioWrite);
    BIO_meth_set_read(method, BioRead);
    BIO_meth_set_ctrl(method, BioCtrl);
    return method;
  }();
  return m;
}

}  // namespace

base::Result<std::unique_ptr<TlsConn>> TlsClient(std::unique_ptr<Conn> conn, const TlsConfig& config) {
  auto c = std::make_unique<TlsConnImpl>(std::move(conn), config);
  if (base::Error err = c->Handshake()) {
    c->Close();
    return base::Fail(err);
  }
  return std::unique_ptr<TlsConn>(std::move(c));
}

}  // namespace net
