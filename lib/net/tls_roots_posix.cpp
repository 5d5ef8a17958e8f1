#include "lib/net/tls_roots.hpp"

namespace net::tlsroots {

// OpenSSL's default locations; SSL_CERT_FILE and SSL_CERT_DIR replace them
// when set.
base::Error Load(SSL_CTX* ctx) {
  if (SSL_CTX_set_default_verify_paths(ctx) != 1) return base::Error("tls: cannot load the system's trusted roots");
  return {};
}

}  // namespace net::tlsroots
