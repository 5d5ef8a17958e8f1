/*
 * TCP connections and listeners built on the net::sock calls. Dial resolves a name and tries each
 * address with a non-blocking connect. The resulting TcpConn turns the would-block answers of Recv
 * and Send into waits bounded by its deadline and stop token. WaitOn is the shared wait: whenever
 * a stop is possible it splits the wait into kStopSlice slices, so a stop is noticed promptly.
 * Timeouts wrap ErrTimeout and stops wrap base::ErrContextCanceled, so callers test errors with
 * base::Is.
 */
#include "lib/net/tcp.hpp"

#include "lib/base/wait.hpp"
#include "lib/net/socket.hpp"

namespace net {

// A single sentinel built on first call; the timeout errors in this file wrap it.
const base::Error& ErrTimeout() {
  static const base::Error err = base::Error::Sentinel("i/o timeout");
  return err;
}

namespace {
base::Error AddrError(std::string_view addr, std::string_view why) {
  return base::Errorf("address %s: %s", std::string(addr), std::string(why));
}
}  // namespace

base::Result<std::pair<std::string, std::string>> SplitHostPort(std::string_view addr) {
  // The last colon separates the port. Example "[::1]:25": colon is 5 and ']' is at 4, so end + 1
  // == colon and host is "::1".
  size_t colon = addr.rfind(':');
  if (colon == std::string_view::npos) return base::Fail(AddrError(addr, "missing port in address"));
  std::string_view host;
  if (!addr.empty() && addr[0] == '[') {
    size_t end = addr.find(']');
    if (end == std::string_view::npos) return base::Fail(AddrError(addr, "missing ']' in address"));
    // "[::1]": end + 1 equals the size, so nothing follows the bracket.
    if (end + 1 == addr.size()) return base::Fail(AddrError(addr, "missing port in address"));
    // Example "[a]:b:25": end + 1 is 3 but colon is 5, and addr[3] is ':', so too many colons;
    // "[a]x:25" gets missing port.
    if (end + 1 != colon) {
      // Something between "]" and the port's colon.
      if (addr[end + 1] == ':') return base::Fail(AddrError(addr, "too many colons in address"));
      return base::Fail(AddrError(addr, "missing port in address"));
    }
    host = addr.substr(1, end - 1);
  } else {
    host = addr.substr(0, colon);
    // An unbracketed host may hold no colon: "a:b:c" gives host "a:b" and fails.
    if (host.find(':') != std::string_view::npos) return base::Fail(AddrError(addr, "too many colons in address"));
  }
  std::string_view port = addr.substr(colon + 1);
  // Stray brackets such as "a]:25" are refused; an empty host such as ":25" is accepted.
  if (host.find_first_of("[]") != std::string_view::npos || port.find_first_of("[]") != std::string_view::npos) {
    return base::Fail(AddrError(addr, "unexpected bracket in address"));
  }
  return std::pair{std::string(host), std::string(port)};
}

std::string JoinHostPort(std::string_view host, std::string_view port) {
  // Brackets exactly when the host holds a colon, so the result splits back to the same pair.
  if (host.find(':') != std::string_view::npos) return fmt::format("[{}]:{}", host, port);
  return fmt::format("{}:{}", host, port);
}

base::Result<std::unique_ptr<Conn>> Dial(std::string_view addr, Duration timeout, std::stop_token stop) {
  auto hp = SplitHostPort(addr);
  if (!hp) return base::Fail(base::Wrapf(hp.error(), "dial tcp %s", hp.error().message()));
  return Dial(hp->first, hp->second, timeout, std::move(stop));
}

}  // namespace net

// ---------------------------------------------------------------------------
// Connections and listeners over the platform's sockets.


namespace net {

namespace {

enum class Waited { kReady, kTimeout, kFailed, kStopped };

// Waits for `s` until the deadline, in slices when a stop may come, so that
// a stop is seen within one slice whatever the deadline.
Waited WaitOn(sock::Socket s, bool write, Deadline d, const std::stop_token& stop, std::string* why) {
  for (;;) {
    if (stop.stop_requested()) return Waited::kStopped;
    Deadline until = d;
    bool last = true;
    // With no possible stop, the whole wait runs to the deadline, or without limit when there is
    // none. Otherwise it ends at the slice or the deadline, whichever is sooner; last stays true
    // only when the deadline comes first, so a slice's timeout loops back to check the stop
    // instead of reporting a timeout.
    if (stop.stop_possible()) {
      auto slice = std::chrono::steady_clock::now() + kStopSlice;
      if (!d || slice < *d) {
        until = slice;
        last = false;
      }
    }
    switch (sock::Wait(s, write, until, why)) {
      case sock::Ready::kYes:
        return Waited::kReady;
      case sock::Ready::kFailed:
        return Waited::kFailed;
      case sock::Ready::kTimeout:
        if (last) return Waited::kTimeout;
        break;
    }
  }
}

// Owns its socket. remote_ is the text used in error messages; host_ is the peer's IP read once at
// construction, empty if it could not be read.
class TcpConn : public Conn {
 public:
  TcpConn(sock::Socket s, std::string remote, std::stop_token stop = {})
      : s_(s), remote_(std::move(remote)), host_(sock::PeerHost(s)), stop_(std::move(stop)) {}
  ~TcpConn() override { sock::Close(s_); }

  base::Result<size_t> Read(void* buf, size_t n) override {
    if (s_ == sock::kNone) return base::Fail(Closed("read"));
    // A peer that sends without pause never lets the read wait, so the stop
    // is looked at before each one.
    if (stop_.stop_requested()) return base::Fail(Stopped("read"));
    // A zero-byte request returns 0 without touching the socket; otherwise a 0 from Recv means end
    // of stream.
    if (n == 0) return 0;
    for (;;) {
      bool again = false;
      auto got = sock::Recv(s_, buf, n, &again);
      if (!got) return base::Fail(base::Errorf("read tcp %s: %s", remote_, got.error().message()));
      if (!again) return *got;
      // Would-block: wait readable under the deadline and stop token, then retry.
      if (auto err = WaitFor(false, "read")) return base::Fail(err);
    }
  }

  base::Error Write(const void* buf, size_t n) override {
    if (s_ == sock::kNone) return Closed("write");
    auto* p = static_cast<const char*>(buf);
    // Loops until every byte is sent, advancing past partial sends and checking the stop before
    // each send; on failure the caller is not told how many bytes went out.
    while (n > 0) {
      if (stop_.stop_requested()) return Stopped("write");
      bool again = false;
      auto put = sock::Send(s_, p, n, &again);
      if (!put) return base::Errorf("write tcp %s: %s", remote_, put.error().message());
      if (again) {
        if (auto err = WaitFor(true, "write")) return err;
        continue;
      }
      p += *put;
      n -= *put;
    }
    return {};
  }

  base::Error Close() override {
    sock::Close(s_);
    // With kNone, later reads and writes report a closed connection and the destructor's close
    // does nothing.
    s_ = sock::kNone;
    return {};
  }

  // One absolute time shared by every later wait until replaced; an empty Deadline waits without
  // limit.
  void SetDeadline(Deadline d) override { deadline_ = d; }
  void SetStop(std::stop_token st) override { stop_ = std::move(st); }
  std::string RemoteHost() const override { return host_; }

 private:
  base::Error Closed(const char* op) const { return base::Errorf("%s tcp %s: use of closed connection", op, remote_); }
  base::Error Stopped(const char* op) const {
    // Wrapping ErrContextCanceled lets base::Is recognise a stop.
    return base::Wrapf(base::ErrContextCanceled(), "%s tcp %s: %s", op, remote_, base::ErrContextCanceled().message());
  }

  base::Error WaitFor(bool write, const char* op) {
    std::string why;
    switch (WaitOn(s_, write, deadline_, stop_, &why)) {
      case Waited::kReady:
        return {};
      case Waited::kTimeout:
        return base::Wrapf(ErrTimeout(), "%s tcp %s: i/o timeout", op, remote_);
      case Waited::kStopped:
        return Stopped(op);
      case Waited::kFailed:
        break;
    }
    return base::Errorf("%s tcp %s: %s", op, remote_, why);
  }

  sock::Socket s_;
  std::string remote_;
  std::string host_;
  Deadline deadline_;
  std::stop_token stop_;
};

class TcpListener : public Listener {
 public:
  // The port is read once here, so Port still answers after Close.
  explicit TcpListener(sock::Socket s) : s_(s), port_(sock::LocalPort(s)) {}
  ~TcpListener() override { sock::Close(s_); }

  // The wait here is not sliced: a listener has no stop token and waits until the deadline.
  base::Result<std::unique_ptr<Conn>> Accept(Deadline deadline) override {
    for (;;) {
      if (s_ == sock::kNone) return base::Fail(base::Error("accept: listener closed"));
      bool again = false;
      auto s = sock::Accept(s_, &again);
      if (!s) return base::Fail(s.error());
      if (!again) {
        std::string host = sock::PeerHost(*s);
        // Accepted connections use the peer's host, with no port, in their error text, and carry
        // no stop token.
        return std::unique_ptr<Conn>(std::make_unique<TcpConn>(*s, host));
      }
      std::string why;
      switch (sock::Wait(s_, false, deadline, &why)) {
        case sock::Ready::kYes:
          break;
        case sock::Ready::kTimeout:
          return base::Fail(base::Wrapf(ErrTimeout(), "accept: i/o timeout"));
        case sock::Ready::kFailed:
          return base::Fail(base::Error("accept: " + why));
      }
    }
  }
  int Port() const override { return port_; }
  void Close() override {
    sock::Close(s_);
    s_ = sock::kNone;
  }

 private:
  sock::Socket s_;
  int port_;
};

}  // namespace

base::Result<std::unique_ptr<Conn>> Dial(const std::string& host, const std::string& port, Duration timeout,
                                         std::stop_token stop) {
  std::string addr = JoinHostPort(host, port);
  // Empty parts are refused before any lookup; addr is the joined form used in messages.
  if (host.empty()) return base::Fail(base::Errorf("dial tcp %s: missing host in address", addr));
  if (port.empty()) return base::Fail(base::Errorf("dial tcp %s: missing port in address", addr));
  // One deadline covers every address tried; resolving takes no timeout itself but uses up time
  // left for connecting.
  auto deadline = std::chrono::steady_clock::now() + timeout;
  auto addrs = sock::Resolve(host, port, false);
  if (!addrs) return base::Fail(base::Errorf("dial tcp %s: %s", addr, addrs.error().message()));
  base::Error first;
  // Addresses are tried in resolver order. A refused or failed address moves on to the next one; a
  // timeout or stop ends the whole dial at once, since the deadline and stop are shared.
  for (const sock::Addr& a : *addrs) {
    if (stop.stop_requested()) {
      return base::Fail(base::Wrapf(base::ErrContextCanceled(), "dial tcp %s: %s", addr,
                                    base::ErrContextCanceled().message()));
    }
    bool pending = false;
    auto s = sock::StartConnect(a, &pending);
    base::Error err;
    if (!s) {
      err = s.error();
    } else if (pending) {
      std::string why;
      switch (WaitOn(*s, true, deadline, stop, &why)) {
        case Waited::kReady:
          // Writable only says the connect finished; SO_ERROR says whether it succeeded.
          err = sock::ConnectResult(*s);
          break;
        case Waited::kTimeout:
          sock::Close(*s);
          return base::Fail(base::Wrapf(ErrTimeout(), "dial tcp %s: i/o timeout", a.text));
        case Waited::kStopped:
          sock::Close(*s);
          return base::Fail(base::Wrapf(base::ErrContextCanceled(), "dial tcp %s: %s", a.text,
                                        base::ErrContextCanceled().message()));
        case Waited::kFailed:
          err = base::Error(why);
          break;
      }
      // A failed pending connect's socket is closed here; StartConnect closes its own socket on
      // failure.
      if (err) sock::Close(*s);
    }
    // err is empty both after an immediate connect and after a successful pending one; the
    // connection keeps the dial's stop token.
    if (!err) return std::unique_ptr<Conn>(std::make_unique<TcpConn>(*s, a.text, stop));
    // Only the first address's error is reported, with that address in the message.
    if (!first) first = base::Errorf("dial tcp %s: %s", a.text, err.message());
  }
  return base::Fail(first);
}

base::Result<std::unique_ptr<Listener>> Listen(const std::string& host, int port) {
  auto s = sock::ListenOn(host, port);
  if (!s) return base::Fail(s.error());
  return std::unique_ptr<Listener>(std::make_unique<TcpListener>(*s));
}

}  // namespace net
