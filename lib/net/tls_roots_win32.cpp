#include <windows.h>
#include <wincrypt.h>

#include <openssl/err.h>
#include <openssl/x509.h>


#include "lib/net/tls_roots.hpp"
#include "lib/sys/env.hpp"

namespace net::tlsroots {

// The certificates of the system's ROOT store, and the file that
// SSL_CERT_FILE names (how tests bring a certificate authority of their own).
base::Error Load(SSL_CTX* ctx) {
  X509_STORE* store = SSL_CTX_get_cert_store(ctx);
  int loaded = 0;
  HCERTSTORE sys = CertOpenSystemStoreW(0, L"ROOT");
  if (sys != nullptr) {
    PCCERT_CONTEXT c = nullptr;
    while ((c = CertEnumCertificatesInStore(sys, c)) != nullptr) {
      const unsigned char* der = c->pbCertEncoded;
      X509* x = d2i_X509(nullptr, &der, static_cast<long>(c->cbCertEncoded));
      if (x == nullptr) continue;
      // A certificate that is already in the store is no failure.
      if (X509_STORE_add_cert(store, x) == 1) ++loaded;
      X509_free(x);
    }
    CertCloseStore(sys, 0);
  }
  ERR_clear_error();
  if (std::string path = sys::Getenv("SSL_CERT_FILE").value_or(""); !path.empty()) {
    if (X509_STORE_load_file(store, path.c_str()) != 1) {
      ERR_clear_error();
      return base::Errorf("tls: cannot load the certificates of %s", path);
    }
    ++loaded;
  }
  if (loaded == 0) return base::Error("tls: no trusted roots in the system's ROOT store");
  return {};
}

}  // namespace net::tlsroots
