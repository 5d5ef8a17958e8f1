/*
 * POSIX side of net::sock. Addresses from getaddrinfo are copied into Addr values, and sockets are
 * opened non-blocking and close-on-exec with TCP_NODELAY. Waits use poll with a deadline. Recv,
 * Send and Accept each try once and report would-block through *again, so a caller alternates them
 * with Wait. A connect runs StartConnect, then Wait for writing, then ConnectResult. The connect,
 * wait, recv, send and accept loops retry on EINTR.
 */
#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "lib/net/socket.hpp"
#include "lib/sys/oserror.hpp"

namespace net::sock {

namespace {

std::string AddrText(const sockaddr* sa) {
  char host[INET6_ADDRSTRLEN] = {};
  int port = 0;
  if (sa->sa_family == AF_INET6) {
    auto* in6 = reinterpret_cast<const sockaddr_in6*>(sa);
    inet_ntop(AF_INET6, &in6->sin6_addr, host, sizeof host);
    port = ntohs(in6->sin6_port);
    return fmt::format("[{}]:{}", host, port);
  }
  auto* in4 = reinterpret_cast<const sockaddr_in*>(sa);
  inet_ntop(AF_INET, &in4->sin_addr, host, sizeof host);
  port = ntohs(in4->sin_port);
  return fmt::format("{}:{}", host, port);
}

std::string ErrText(int code) { return sys::OsErrorText(code); }

}  // namespace

base::Result<std::vector<Addr>> Resolve(const std::string& host, const std::string& port, bool numeric_host) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  // A numeric host is parsed without any name lookup.
  hints.ai_flags = numeric_host ? AI_NUMERICHOST : 0;
  addrinfo* res = nullptr;
  int rc = getaddrinfo(host.c_str(), port.c_str(), &hints, &res);
  if (rc != 0) {
    // With EAI_SYSTEM the reason is in errno, not in gai_strerror.
    std::string why = rc == EAI_SYSTEM ? ErrText(errno) : gai_strerror(rc);
    return base::Fail(base::Errorf("lookup %s port %s: %s", host, port, why));
  }
  std::vector<Addr> out;
  for (addrinfo* p = res; p != nullptr; p = p->ai_next) {
    // Only IPv4 and IPv6 are kept, in the resolver's order; the raw address is copied so res can
    // be freed.
    if (p->ai_family != AF_INET && p->ai_family != AF_INET6) continue;
    Addr a;
    auto* b = reinterpret_cast<const unsigned char*>(p->ai_addr);
    a.raw.assign(b, b + p->ai_addrlen);
    a.family = p->ai_family;
    a.text = AddrText(p->ai_addr);
    out.push_back(std::move(a));
  }
  freeaddrinfo(res);
  if (out.empty()) return base::Fail(base::Errorf("lookup %s: no address", host));
  return out;
}

base::Result<Socket> StartConnect(const Addr& a, bool* pending) {
  // Non-blocking, so connect returns at once and Wait enforces the deadline.
  int fd = socket(a.family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) return base::Fail(base::Error("socket: " + ErrText(errno)));
  int one = 1;
  // Small writes such as command lines go out at once; a failure here is ignored.
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  int rc;
  do {
    rc = connect(fd, reinterpret_cast<const sockaddr*>(a.raw.data()), static_cast<socklen_t>(a.raw.size()));
  } while (rc < 0 && errno == EINTR);
  *pending = false;
  if (rc < 0) {
    // In progress: the caller waits for writability, then asks ConnectResult.
    if (errno == EINPROGRESS) {
      *pending = true;
    } else {
      int e = errno;
      ::close(fd);
      return base::Fail(base::Error("connect: " + ErrText(e)));
    }
  }
  return static_cast<Socket>(fd);
}

base::Error ConnectResult(Socket s) {
  int err = 0;
  socklen_t len = sizeof err;
  // SO_ERROR holds the outcome of the finished connect; if the query itself fails, its errno is
  // reported instead.
  if (getsockopt(static_cast<int>(s), SOL_SOCKET, SO_ERROR, &err, &len) < 0) err = errno;
  if (err != 0) return base::Error("connect: " + ErrText(err));
  return {};
}

Ready Wait(Socket s, bool write, Deadline d, std::string* err) {
  for (;;) {
    int ms = -1;
    if (d) {
      // Rounded up, so with 0.3 ms left the socket still gets a 1 ms poll rather than a time-out
      // before the deadline.
      auto left = std::chrono::ceil<std::chrono::milliseconds>(*d - std::chrono::steady_clock::now()).count();
      if (left <= 0) return Ready::kTimeout;
      // Capped to fit an int; the loop polls again after such a wait.
      ms = left > 1000000 ? 1000000 : static_cast<int>(left);
    }
    pollfd p{static_cast<int>(s), static_cast<short>(write ? POLLOUT : POLLIN), 0};
    int rc = poll(&p, 1, ms);
    // poll also counts an error or a hang-up as ready, and the next recv, send or ConnectResult
    // reports it. A poll that ran out loops back to the deadline check.
    if (rc > 0) return Ready::kYes;
    if (rc < 0 && errno != EINTR) {
      *err = ErrText(errno);
      return Ready::kFailed;
    }
  }
}

base::Result<size_t> Recv(Socket s, void* buf, size_t n, bool* again) {
  for (;;) {
    ssize_t got = recv(static_cast<int>(s), buf, n, 0);
    *again = false;
    // Zero bytes with *again false means the peer ended the stream; with *again true it means
    // nothing has arrived yet.
    if (got >= 0) return static_cast<size_t>(got);
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK) {
      *again = true;
      return 0;
    }
    return base::Fail(base::Error(ErrText(errno)));
  }
}

base::Result<size_t> Send(Socket s, const void* buf, size_t n, bool* again) {
  for (;;) {
    // MSG_NOSIGNAL turns a write to a closed peer into an EPIPE error instead of a SIGPIPE.
    ssize_t put = send(static_cast<int>(s), buf, n, MSG_NOSIGNAL);
    *again = false;
    if (put >= 0) return static_cast<size_t>(put);
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK) {
      *again = true;
      return 0;
    }
    return base::Fail(base::Error(ErrText(errno)));
  }
}

std::string PeerHost(Socket s) {
  sockaddr_storage ss{};
  socklen_t len = sizeof ss;
  // Empty when the peer's address cannot be read.
  if (getpeername(static_cast<int>(s), reinterpret_cast<sockaddr*>(&ss), &len) < 0) return "";
  char host[INET6_ADDRSTRLEN] = {};
  if (ss.ss_family == AF_INET6) {
    inet_ntop(AF_INET6, &reinterpret_cast<sockaddr_in6*>(&ss)->sin6_addr, host, sizeof host);
  } else {
    inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in*>(&ss)->sin_addr, host, sizeof host);
  }
  return host;
}

base::Result<Socket> ListenOn(const std::string& host, int port) {
  // Numeric hosts only, and only the first address is bound; port 0 lets the system choose one,
  // which LocalPort reads back.
  auto addrs = Resolve(host, std::to_string(port), true);
  if (!addrs) return base::Fail(addrs.error());
  const Addr& a = addrs->front();
  int fd = socket(a.family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) return base::Fail(base::Error("socket: " + ErrText(errno)));
  int one = 1;
  // Lets the port be bound again while an earlier socket on it is in TIME_WAIT.
  setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  if (bind(fd, reinterpret_cast<const sockaddr*>(a.raw.data()), static_cast<socklen_t>(a.raw.size())) < 0 ||
      listen(fd, 16) < 0) {
    int e = errno;
    ::close(fd);
    return base::Fail(base::Errorf("listen tcp %s: %s", a.text, ErrText(e)));
  }
  return static_cast<Socket>(fd);
}

int LocalPort(Socket s) {
  sockaddr_storage ss{};
  socklen_t len = sizeof ss;
  // 0 when the address cannot be read.
  if (getsockname(static_cast<int>(s), reinterpret_cast<sockaddr*>(&ss), &len) < 0) return 0;
  if (ss.ss_family == AF_INET6) return ntohs(reinterpret_cast<sockaddr_in6*>(&ss)->sin6_port);
  return ntohs(reinterpret_cast<sockaddr_in*>(&ss)->sin_port);
}

base::Result<Socket> Accept(Socket s, bool* again) {
  for (;;) {
    // accept4 makes the new socket non-blocking and close-on-exec in the same call; with *again
    // set, kNone is returned.
    int fd = accept4(static_cast<int>(s), nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
    *again = false;
    if (fd >= 0) {
      int one = 1;
      setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
      return static_cast<Socket>(fd);
    }
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK) {
      *again = true;
      return kNone;
    }
    return base::Fail(base::Error("accept: " + ErrText(errno)));
  }
}

void Close(Socket s) {
  // kNone is skipped, so closing an unset socket does nothing.
  if (s != kNone) ::close(static_cast<int>(s));
}

}  // namespace net::sock
