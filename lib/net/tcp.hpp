// TCP connections with a connect time-out, and the listener that tests use
// for their scripted peers.
#pragma once

#include <memory>
#include <stop_token>
#include <string>
#include <string_view>
#include <utility>

#include "lib/base/error.hpp"
#include "lib/net/conn.hpp"

namespace net {

// Splits "host:port" and "[v6-host]:port" ("missing port in address",
// "too many colons in address", ...).
base::Result<std::pair<std::string, std::string>> SplitHostPort(std::string_view addr);
// "host:port", or "[host]:port" when the host holds a colon.
std::string JoinHostPort(std::string_view host, std::string_view port);

// Connects to `host` and `port` (a number or a service name), trying each
// address the name resolves to until one answers; the whole attempt gives
// up after `timeout`, or as soon as `stop` is stopped. The connection starts
// without a deadline, and with `stop` as its stop token.
base::Result<std::unique_ptr<Conn>> Dial(const std::string& host, const std::string& port, Duration timeout,
                                         std::stop_token stop = {});
// The same for "host:port".
base::Result<std::unique_ptr<Conn>> Dial(std::string_view addr, Duration timeout, std::stop_token stop = {});

class Listener {
 public:
  virtual ~Listener() = default;
  // Waits for the next connection until `deadline`.
  virtual base::Result<std::unique_ptr<Conn>> Accept(Deadline deadline) = 0;
  virtual int Port() const = 0;
  virtual void Close() = 0;
};

// Listens on `host` (a numeric address); port 0 picks a free port.
base::Result<std::unique_ptr<Listener>> Listen(const std::string& host, int port);

}  // namespace net
