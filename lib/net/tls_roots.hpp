// Loading the system's trusted roots into OpenSSL: one implementation per
// platform. Internal to net.
#pragma once

#include <openssl/ssl.h>

#include "lib/base/error.hpp"

namespace net::tlsroots {

base::Error Load(SSL_CTX* ctx);

}  // namespace net::tlsroots
