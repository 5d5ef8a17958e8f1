// The few socket calls that differ between POSIX and Winsock, in neutral
// types. Internal to net: tcp.cpp builds connections and listeners on them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "lib/base/error.hpp"
#include "lib/net/conn.hpp"

namespace net::sock {

using Socket = intptr_t;
inline constexpr Socket kNone = -1;

// One resolved address: the raw socket address and its text ("127.0.0.1:25").
struct Addr {
  std::vector<unsigned char> raw;
  int family = 0;
  std::string text;
};

base::Result<std::vector<Addr>> Resolve(const std::string& host, const std::string& port, bool numeric_host);

// A non-blocking socket whose connect to `a` has begun (*pending) or has
// already succeeded.
base::Result<Socket> StartConnect(const Addr& a, bool* pending);
// The outcome of a finished non-blocking connect.
base::Error ConnectResult(Socket s);

enum class Ready { kYes, kTimeout, kFailed };
// Waits until `s` is readable (or writable), the deadline passes or the wait
// itself fails (text in *err). Windows reports a failed connect as writable,
// so ConnectResult gives the reason.
Ready Wait(Socket s, bool write, Deadline d, std::string* err);

// One recv or send; *again when the socket would block.
base::Result<size_t> Recv(Socket s, void* buf, size_t n, bool* again);
base::Result<size_t> Send(Socket s, const void* buf, size_t n, bool* again);

// The numeric host of the peer, without port.
std::string PeerHost(Socket s);

base::Result<Socket> ListenOn(const std::string& host, int port);
int LocalPort(Socket s);
base::Result<Socket> Accept(Socket s, bool* again);

void Close(Socket s);

}  // namespace net::sock
