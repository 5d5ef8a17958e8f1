// TLS client sessions over any connection. The peer's certificate chain is
// verified against the system's trusted roots (natively OpenSSL's default
// store, which honours SSL_CERT_FILE and SSL_CERT_DIR; on Windows the
// system's ROOT store, plus the file named by SSL_CERT_FILE) and against
// the expected server name.
#pragma once

#include <memory>
#include <mutex>
#include <string>

#include "lib/base/error.hpp"
#include "lib/net/conn.hpp"

namespace net {

// Sessions a server handed out, kept for resuming them on later connections
// to the same server (file-transfer servers ask data connections to resume
// the control connection's session). Shared by the connections of one
// config; thread-safe.
class TlsSessionCache {
 public:
  TlsSessionCache() = default;
  TlsSessionCache(const TlsSessionCache&) = delete;
  TlsSessionCache& operator=(const TlsSessionCache&) = delete;
  ~TlsSessionCache();

  // Internal to the TLS client: keeps `session` (an SSL_SESSION*, whose
  // reference passes to the cache) for `server_name`; Take returns a new
  // reference to the newest session for that name, or null.
  void Put(const std::string& server_name, void* session);
  void* Take(const std::string& server_name);

 private:
  std::mutex mu_;
  std::string name_;
  void* session_ = nullptr;
};

// The highest protocol version a session may use.
enum class TlsMaxVersion { kNewest, kTls12 };

struct TlsConfig {
  // The name the certificate must be valid for: a host name, or an IP
  // address. Also sent as the server name indication (host names only).
  std::string server_name;
  // When set, a session stored here is offered for resumption and the
  // sessions the server hands out are stored here.
  std::shared_ptr<TlsSessionCache> sessions;
  // kTls12 for peers that need sessions to serve more than one resumption:
  // a TLS 1.3 session may serve one only.
  TlsMaxVersion max_version = TlsMaxVersion::kNewest;
};

class TlsConn : public Conn {
 public:
  // True when the handshake resumed a stored session.
  virtual bool Resumed() const = 0;
  // "TLSv1.3" and the like.
  virtual std::string Version() const = 0;
  // Ends the session both ways, then the connection: sends close_notify and
  // reads what the peer still sends (session tickets among it, kept as
  // usual; data is dropped) until the peer's close_notify or the end of the
  // stream, under the current deadline. Closing with bytes unread would
  // reset the connection, and a peer that sees a reset takes what it
  // received for broken. Close() does not wait.
  virtual base::Error Shutdown() = 0;
};

// Runs the client handshake over `conn` (under its current deadline). A
// failed verification is "tls: failed to verify certificate: " and the
// problem. The connection is closed when the handshake fails.
base::Result<std::unique_ptr<TlsConn>> TlsClient(std::unique_ptr<Conn> conn, const TlsConfig& config);

}  // namespace net
