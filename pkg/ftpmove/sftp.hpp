// SFTP (version 3) over an SSH connection. The SSH side (transport, host
// key, password login, the channel) is libssh's; the file protocol on the
// channel is spoken here, so that every wait has a deadline (a silent
// server fails the transfer instead of holding the job) and reads and writes
// are pipelined (many requests in flight, as a fast client must).
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "lib/base/error.hpp"

namespace ftpmove::sftp {

using Duration = std::chrono::nanoseconds;

// The SSH connect time-out (10 seconds) and how long any later wait for
// the server may take (60 seconds). Process-wide; tests shorten them. Each
// listing and file transfer also keeps to ftp::Pace.
inline constexpr Duration kConnectTimeout = std::chrono::seconds(10);
inline constexpr Duration kReadTimeout = std::chrono::seconds(60);
Duration ConnectTimeout();
Duration ReadTimeout();
void SetTimeouts(Duration connect, Duration read);
// The bounds of one folder listing: ftp::kMaxListEntries names and
// ftp::kMaxListBytes bytes of names unless changed (tests make them small).
void SetListLimits(size_t entries, size_t bytes);

struct DirEntry {
  std::string name;
  bool folder = false;
  bool link = false;  // a symbolic link (folder is then false)
};

// Where a download puts its bytes / where an upload takes them from.
using Sink = std::function<base::Error(const char* p, size_t n)>;
using Source = std::function<base::Result<size_t>(char* p, size_t n)>;

class Session;

class Client {
 public:
  // Connects to `addr` ("host:port") and checks the server's host key
  // against the OpenSSH known_hosts file `known_hosts` before anything else:
  // a key that the file does not hold for that host and port refuses the
  // connection, naming the key's SHA256 fingerprint. Then logs in as `user`
  // with `password` (no other method; none at all with an empty password)
  // and starts SFTP. No user or system SSH configuration is read. The
  // client starts with `stop` as its stop token (SetStop); the SSH
  // handshake and login themselves are bounded by the connect time-out.
  static base::Result<std::unique_ptr<Client>> Connect(const std::string& addr, const std::string& user,
                                                       const std::string& password, const std::string& known_hosts,
                                                       std::stop_token stop = {});
  // From now on every request fails within a fraction of a second once
  // `st` is stopped, with an error that wraps base::ErrContextCanceled();
  // the session is broken then.
  void SetStop(std::stop_token st);
  ~Client();

  // The names in `path` and whether each is a folder or a link, in the
  // server's order; a listing past its bounds (SetListLimits) fails.
  base::Result<std::vector<DirEntry>> ReadDir(const std::string& path);
  // The whole remote file `path` into `sink`.
  base::Error Download(const std::string& path, const Sink& sink);
  // Creates (or truncates) the remote file `path` with the bytes of
  // `source`; returns once the server confirmed every write and the close.
  base::Error Upload(const std::string& path, const Source& source);
  // The size of the regular file `path`; none when there is no such file
  // (or it is no regular file).
  base::Result<std::optional<uint64_t>> Size(const std::string& path);
  base::Error Remove(const std::string& path);
  // Ends the SFTP channel, then the SSH connection; the channel's error.
  base::Error Close();

 private:
  Client() = default;
  std::unique_ptr<Session> s_;
};

}  // namespace ftpmove::sftp
