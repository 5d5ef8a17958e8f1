// A byte stream to a peer: a TCP connection or a TLS session over one.
// Every blocking operation obeys the connection's deadline, so no read or
// write waits past it.
#pragma once

#include <chrono>
#include <cstddef>
#include <optional>
#include <stop_token>
#include <string>

#include "lib/base/error.hpp"

namespace net {

using Duration = std::chrono::nanoseconds;
using Deadline = std::optional<std::chrono::steady_clock::time_point>;

// Deadline `d` from now.
inline Deadline After(Duration d) { return std::chrono::steady_clock::now() + d; }

// An operation ran past its deadline (or a dial past its time-out). The
// errors returned wrap this one, so test with base::Is.
const base::Error& ErrTimeout();

// How often a wait on the network looks at its stop token: a stop ends any
// read, write or dial within about this long.
inline constexpr std::chrono::milliseconds kStopSlice{200};

class Conn {
 public:
  virtual ~Conn() = default;

  // Reads at most `n` bytes, waiting for at least one. Zero means the peer
  // ended the stream.
  virtual base::Result<size_t> Read(void* buf, size_t n) = 0;
  // Writes all `n` bytes.
  virtual base::Error Write(const void* buf, size_t n) = 0;
  // Ends the connection; later operations fail. Safe to call twice.
  virtual base::Error Close() = 0;
  // Reads and writes that have not finished by `d` fail with a time-out;
  // none: no limit. A connection is used by one thread at a time, this
  // call included.
  virtual void SetDeadline(Deadline d) = 0;
  // Once `st` is stopped, reads and writes (those under way among them)
  // fail within a fraction of a second with an error that wraps
  // base::ErrContextCanceled(). A connection that wraps another hands the
  // token on.
  virtual void SetStop(std::stop_token st) = 0;
  // The address of the remote end without its port ("127.0.0.1", "::1").
  virtual std::string RemoteHost() const = 0;

  base::Error Write(std::string_view s) { return Write(s.data(), s.size()); }
};

// What is left of a connection that was handed on and lost: every
// operation fails.
class ClosedConn : public Conn {
 public:
  base::Result<size_t> Read(void*, size_t) override { return base::Fail(base::Error("use of closed connection")); }
  base::Error Write(const void*, size_t) override { return base::Error("use of closed connection"); }
  base::Error Close() override { return {}; }
  void SetDeadline(Deadline) override {}
  void SetStop(std::stop_token) override {}
  std::string RemoteHost() const override { return ""; }
};

}  // namespace net
