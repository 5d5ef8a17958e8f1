/*
 * Winsock implementation of the net::sock layer: name resolution, non-blocking TCP sockets, and
 * select-based readiness waits. Resolve turns a host and port into Addr records holding raw
 * sockaddr bytes, which StartConnect and ListenOn pass back to connect and bind. A pending connect
 * is finished by waiting writable with Wait and then reading ConnectResult. Recv, Send and Accept
 * never block; they report would-block through *again so callers can Wait and retry. Winsock is
 * started inside Resolve, which both StartConnect's caller and ListenOn run before any socket is
 * made.
 */
#include <winsock2.h>
#include <ws2tcpip.h>

#include <mutex>

#include "lib/base/utf.hpp"

#include "lib/net/socket.hpp"
#include "lib/sys/oserror.hpp"

namespace net::sock {

namespace {

// Winsock is started once for the life of the process and never cleaned up.
void Startup() {
  static std::once_flag once;
  std::call_once(once, [] {
    WSADATA data;
    WSAStartup(MAKEWORD(2, 2), &data);
  });
}

std::string ErrText(int code) { return sys::OsErrorText(code); }

std::string AddrText(const sockaddr* sa) {
  char host[INET6_ADDRSTRLEN] = {};
  if (sa->sa_family == AF_INET6) {
    auto* in6 = reinterpret_cast<const sockaddr_in6*>(sa);
    inet_ntop(AF_INET6, &in6->sin6_addr, host, sizeof host);
    return fmt::format("[{}]:{}", host, ntohs(in6->sin6_port));
  }
  auto* in4 = reinterpret_cast<const sockaddr_in*>(sa);
  inet_ntop(AF_INET, &in4->sin_addr, host, sizeof host);
  return fmt::format("{}:{}", host, ntohs(in4->sin_port));
}

SOCKET S(Socket s) { return static_cast<SOCKET>(s); }

base::Result<SOCKET> NewSocket(int family) {
  // WSA_FLAG_NO_HANDLE_INHERIT keeps spawned child processes from inheriting the socket.
  SOCKET fd = WSASocketW(family, SOCK_STREAM, IPPROTO_TCP, nullptr, 0, WSA_FLAG_OVERLAPPED | WSA_FLAG_NO_HANDLE_INHERIT);
  if (fd == INVALID_SOCKET) return base::Fail(base::Error("socket: " + ErrText(WSAGetLastError())));
  // Every socket is made non-blocking, so connect, recv, send and accept return WSAEWOULDBLOCK
  // instead of waiting; TCP_NODELAY sends small writes without delay.
  u_long nb = 1;
  ioctlsocket(fd, FIONBIO, &nb);
  BOOL one = TRUE;
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&one), sizeof one);
  return fd;
}

}  // namespace

base::Result<std::vector<Addr>> Resolve(const std::string& host, const std::string& port, bool numeric_host) {
  Startup();
  addrinfoW hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  // AI_NUMERICHOST accepts only literal addresses and does no name lookup; ListenOn asks for this.
  hints.ai_flags = numeric_host ? AI_NUMERICHOST : 0;
  addrinfoW* res = nullptr;
  std::u16string whost = base::Utf16(host), wport = base::Utf16(port);
  int rc = GetAddrInfoW(reinterpret_cast<const wchar_t*>(whost.c_str()),
                        reinterpret_cast<const wchar_t*>(wport.c_str()), &hints, &res);
  if (rc != 0) return base::Fail(base::Errorf("lookup %s port %s: %s", host, port, ErrText(rc)));
  std::vector<Addr> out;
  for (addrinfoW* p = res; p != nullptr; p = p->ai_next) {
    // Only IPv4 and IPv6 entries are kept, and raw copies the sockaddr bytes so connect or bind
    // can use them unchanged.
    if (p->ai_family != AF_INET && p->ai_family != AF_INET6) continue;
    Addr a;
    auto* b = reinterpret_cast<const unsigned char*>(p->ai_addr);
    a.raw.assign(b, b + p->ai_addrlen);
    a.family = p->ai_family;
    a.text = AddrText(p->ai_addr);
    out.push_back(std::move(a));
  }
  FreeAddrInfoW(res);
  if (out.empty()) return base::Fail(base::Errorf("lookup %s: no address", host));
  return out;
}

base::Result<Socket> StartConnect(const Addr& a, bool* pending) {
  auto fd = NewSocket(a.family);
  if (!fd) return base::Fail(fd.error());
  *pending = false;
  // On a non-blocking socket connect normally fails with WSAEWOULDBLOCK; that marks a pending
  // connect whose outcome comes later from Wait and ConnectResult, while an immediate success
  // leaves *pending false.
  if (connect(*fd, reinterpret_cast<const sockaddr*>(a.raw.data()), static_cast<int>(a.raw.size())) != 0) {
    int e = WSAGetLastError();
    if (e == WSAEWOULDBLOCK || e == WSAEINPROGRESS) {
      *pending = true;
    } else {
      closesocket(*fd);
      return base::Fail(base::Error("connect: " + ErrText(e)));
    }
  }
  return static_cast<Socket>(*fd);
}

base::Error ConnectResult(Socket s) {
  int err = 0;
  int len = sizeof err;
  // SO_ERROR holds the pending connect's final status, zero on success; if the query itself fails,
  // its own error is reported instead.
  if (getsockopt(S(s), SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&err), &len) != 0) err = WSAGetLastError();
  if (err != 0) return base::Error("connect: " + ErrText(err));
  return {};
}

Ready Wait(Socket s, bool write, Deadline d, std::string* err) {
  for (;;) {
    timeval tv{};
    timeval* ptv = nullptr;
    if (d) {
      // Recomputed each pass and rounded up, so 1 ns left becomes 1 µs rather than 0, which would
      // make select return at once. Example: 2.5 s left gives tv_sec 2, tv_usec 500000.
      auto left = std::chrono::ceil<std::chrono::microseconds>(*d - std::chrono::steady_clock::now()).count();
      if (left <= 0) return Ready::kTimeout;
      // Caps one select at 1000 s; a longer deadline is reached by looping, since a timed-out
      // select returns 0 and the next pass recomputes.
      if (left > 1000000000LL) left = 1000000000LL;
      tv.tv_sec = static_cast<long>(left / 1000000);
      tv.tv_usec = static_cast<long>(left % 1000000);
      ptv = &tv;
    }
    fd_set rw, ex;
    FD_ZERO(&rw);
    FD_ZERO(&ex);
    FD_SET(S(s), &rw);
    FD_SET(S(s), &ex);
    // A failed connect shows in the exception set.
    int rc = select(0, write ? nullptr : &rw, write ? &rw : nullptr, &ex, ptv);
    if (rc > 0) return Ready::kYes;
    if (rc == SOCKET_ERROR) {
      *err = ErrText(WSAGetLastError());
      return Ready::kFailed;
    }
  }
}

base::Result<size_t> Recv(Socket s, void* buf, size_t n, bool* again) {
  // recv takes an int length, so a 3 GiB request reads at most 1 GiB and the caller sees a short
  // count.
  int want = n > 1 << 30 ? 1 << 30 : static_cast<int>(n);
  int got = recv(S(s), static_cast<char*>(buf), want, 0);
  *again = false;
  // Zero means the peer closed its side; it comes back with *again false, so callers can tell it
  // from would-block.
  if (got >= 0) return static_cast<size_t>(got);
  int e = WSAGetLastError();
  if (e == WSAEWOULDBLOCK) {
    *again = true;
    return 0;
  }
  return base::Fail(base::Error(ErrText(e)));
}

base::Result<size_t> Send(Socket s, const void* buf, size_t n, bool* again) {
  int want = n > 1 << 30 ? 1 << 30 : static_cast<int>(n);
  int put = send(S(s), static_cast<const char*>(buf), want, 0);
  *again = false;
  if (put >= 0) return static_cast<size_t>(put);
  int e = WSAGetLastError();
  if (e == WSAEWOULDBLOCK) {
    *again = true;
    return 0;
  }
  return base::Fail(base::Error(ErrText(e)));
}

std::string PeerHost(Socket s) {
  sockaddr_storage ss{};
  int len = sizeof ss;
  if (getpeername(S(s), reinterpret_cast<sockaddr*>(&ss), &len) != 0) return "";
  char host[INET6_ADDRSTRLEN] = {};
  if (ss.ss_family == AF_INET6) {
    inet_ntop(AF_INET6, &reinterpret_cast<sockaddr_in6*>(&ss)->sin6_addr, host, sizeof host);
  } else {
    inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in*>(&ss)->sin_addr, host, sizeof host);
  }
  return host;
}

base::Result<Socket> ListenOn(const std::string& host, int port) {
  auto addrs = Resolve(host, std::to_string(port), true);
  if (!addrs) return base::Fail(addrs.error());
  const Addr& a = addrs->front();
  auto fd = NewSocket(a.family);
  if (!fd) return base::Fail(fd.error());
  if (bind(*fd, reinterpret_cast<const sockaddr*>(a.raw.data()), static_cast<int>(a.raw.size())) != 0 ||
      listen(*fd, 16) != 0) {
    int e = WSAGetLastError();
    closesocket(*fd);
    return base::Fail(base::Errorf("listen tcp %s: %s", a.text, ErrText(e)));
  }
  return static_cast<Socket>(*fd);
}

int LocalPort(Socket s) {
  sockaddr_storage ss{};
  int len = sizeof ss;
  if (getsockname(S(s), reinterpret_cast<sockaddr*>(&ss), &len) != 0) return 0;
  if (ss.ss_family == AF_INET6) return ntohs(reinterpret_cast<sockaddr_in6*>(&ss)->sin6_port);
  return ntohs(reinterpret_cast<sockaddr_in*>(&ss)->sin_port);
}

base::Result<Socket> Accept(Socket s, bool* again) {
  SOCKET fd = accept(S(s), nullptr, nullptr);
  *again = false;
  if (fd == INVALID_SOCKET) {
    int e = WSAGetLastError();
    if (e == WSAEWOULDBLOCK) {
      *again = true;
      // kNone with *again true means no connection is queued yet; the caller waits readable on the
      // listener and retries.
      return kNone;
    }
    return base::Fail(base::Error("accept: " + ErrText(e)));
  }
  u_long nb = 1;
  ioctlsocket(fd, FIONBIO, &nb);
  BOOL one = TRUE;
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&one), sizeof one);
  return static_cast<Socket>(fd);
}

void Close(Socket s) {
  // kNone is skipped, so closing a handle already reset to kNone does nothing.
  if (s != kNone) closesocket(S(s));
}

}  // namespace net::sock
