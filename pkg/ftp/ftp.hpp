// The FTP and FTPS client: one control connection per ServerConn, passive
// data connections for listings and transfers, explicit TLS on both kinds of
// connection, and replies checked against the one code each command expects
// (any other code is the error "%03d %s" of the reply).
//
// Every reply, and every read and write of data, must finish within
// ReadTimeout(), so a server that stops answering fails the operation
// instead of holding the job; each data transfer as a whole keeps to a least
// pace (Pace), so a server that sends a byte now and then fails it too; and
// once the stop token of the connection (SetStop) is stopped, whatever is
// under way on it ends within a fraction of a second. Command arguments holding CR, LF or NUL are
// refused before anything is sent: they would end the command early and
// smuggle another one to the server.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <stop_token>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "lib/base/error.hpp"
#include "lib/net/conn.hpp"
#include "lib/net/text.hpp"
#include "lib/net/tls.hpp"
#include "pkg/ftp/list.hpp"

namespace ftp {

using Duration = std::chrono::nanoseconds;

// How long a reply, or one read or write of a data connection, may take
// (60 seconds unless changed; tests shorten it). Process-wide.
inline constexpr Duration kReadTimeout = std::chrono::seconds(60);
Duration ReadTimeout();
void SetReadTimeout(Duration d);

// The least pace of one data transfer (a listing, a file sent or received),
// over FTP and SFTP alike. The read time-out ends a transfer whose peer falls
// silent, not one whose peer sends a byte every few seconds: such a peer
// would hold a job for days. A transfer may take the grace (60 seconds
// unless changed) and one second more for every kMinRate bytes it moved so
// far; past that it fails. The rate is far below any working link (a modem
// moves five times as much), so an honest slow server is not cut, and a
// small file always has the whole grace. Process-wide; tests change it.
inline constexpr Duration kPaceGrace = std::chrono::seconds(60);
inline constexpr uint64_t kMinRate = 1024;  // bytes a second
void SetPace(Duration grace, uint64_t min_rate);

class Pace {
 public:
  using Clock = std::chrono::steady_clock;
  // Starts the transfer's clock now, under the settings of the moment.
  Pace();
  void Moved(uint64_t n) { bytes_ += n; }
  uint64_t Bytes() const { return bytes_; }
  // The time by which the transfer must have moved more than it has.
  Clock::time_point Deadline() const;
  bool Passed() const { return Clock::now() >= Deadline(); }
  // The failure of the transfer `what` ("ftp: RETR \"a.edi\""), wrapping
  // net::ErrTimeout().
  base::Error Error(std::string_view what) const;

 private:
  Clock::time_point start_;
  Duration grace_;
  uint64_t rate_;
  uint64_t bytes_ = 0;
};

// How much of one folder listing is taken, over FTP and SFTP alike: a
// listing is held whole before the first file moves, so a server that sends
// names without end must not take the job server's memory with it. Real
// folders stay far below both bounds; past either the listing fails.
inline constexpr size_t kMaxListEntries = 100'000;
inline constexpr size_t kMaxListBytes = size_t{16} << 20;

// The reply texts of the protocol by code ("Command okay." for 200); empty
// for a code outside the table. Error texts carry the server's own text,
// never this one.
std::string_view StatusText(int code);

// Where an upload takes its bytes from.
class Source {
 public:
  virtual ~Source() = default;
  // At most `n` bytes; 0 at the end.
  virtual base::Result<size_t> Read(char* buf, size_t n) = 0;
};

class ServerConn;

// The reading side of one open data connection (a file being retrieved).
// Close it before the next command: its close reads the completion reply.
class Response {
 public:
  ~Response();
  // At most `n` bytes of the file; 0 at its end.
  base::Result<size_t> Read(void* buf, size_t n);
  // Ends the transfer: closes the data connection and reads the completion
  // reply, which must be 226 or 250. A second call does nothing.
  base::Error Close();
  // A deadline for the data connection beside the per-read time-out and
  // the pace.
  void SetDeadline(net::Deadline d);

 private:
  friend class ServerConn;
  Response(std::unique_ptr<net::Conn> conn, ServerConn* c) : conn_(std::move(conn)), c_(c) {}
  std::unique_ptr<net::Conn> conn_;
  ServerConn* c_;
  bool closed_ = false;
};

class ServerConn {
 public:
  ~ServerConn();

  // Data connections with PASV only. Set by the caller, or by the client
  // after the first EPSV that fails.
  bool DisableEPSV = false;
  // The TLS settings of the control connection and of every data
  // connection: the server name the certificates are checked against and
  // the session that data connections resume.
  net::TlsConfig TLSConfig;

  // From now on every command, reply and data transfer on this connection
  // fails within a fraction of a second once `st` is stopped, with an error
  // that wraps base::ErrContextCanceled(). The connection is out of step
  // then: close it.
  void SetStop(std::stop_token st);

  // USER and PASS, then TYPE I, with TLS PBSZ 0 and PROT P, and OPTS UTF8
  // ON where the server offers UTF8.
  base::Error Login(std::string_view user, std::string_view password);
  base::Error ChangeDir(std::string_view path);
  base::Error ChangeDirToParent();
  // The folder between the first and the last double quote of PWD's reply.
  base::Result<std::string> CurrentDir();
  base::Result<int64_t> FileSize(std::string_view path);
  base::Error MakeDir(std::string_view path);
  base::Error RemoveDir(std::string_view path);
  base::Error Delete(std::string_view path);
  base::Error Rename(std::string_view from, std::string_view to);
  base::Error NoOp();
  // REIN: back to the state before login.
  base::Error Logout();
  // Sends QUIT without waiting for its reply and closes the connection.
  base::Error Quit();

  // The lines of NLST; on a read error the lines read so far with it.
  std::pair<std::vector<std::string>, base::Error> NameList(std::string_view path);
  // MLSD when the server offers MLST, else LIST; lines that no parser
  // reads are skipped.
  base::Result<std::vector<Entry>> List(std::string_view path);
  base::Result<std::unique_ptr<Response>> Retr(std::string_view path) { return RetrFrom(path, 0); }
  base::Result<std::unique_ptr<Response>> RetrFrom(std::string_view path, uint64_t offset);
  base::Error Stor(std::string_view path, Source& source) { return StorFrom(path, source, 0); }
  // Sends all of `source`. When the copy fails the completion reply stays
  // unread and the connection is out of step: the caller closes it. A data
  // connection that fails to close fails the upload after its completion
  // reply was read, so the connection stays in step.
  base::Error StorFrom(std::string_view path, Source& source, uint64_t offset);
  // RETR into the local file `local` (created, or truncated).
  base::Error Download(std::string_view local, std::string_view remote);
  // STOR of the local file `local`.
  base::Error Upload(std::string_view local, std::string_view remote);
  // Removes a folder with everything in it.
  base::Error RemoveDirRecur(std::string_view path);

  // The server's FEAT answer: feature name to the rest of its line.
  const std::map<std::string, std::string>& Features() const { return features_; }

 private:
  friend base::Result<std::unique_ptr<ServerConn>> DialTimeout(std::string_view addr, Duration timeout, bool ssl,
                                                               std::stop_token stop);
  friend class Response;
  ServerConn() = default;

  base::Result<net::Reply> cmd(int expect, std::string_view line);
  base::Error feat();
  base::Error setUTF8();
  base::Result<int> epsv();
  base::Result<int> pasv();
  base::Result<int> getDataConnPort();
  base::Result<std::unique_ptr<net::Conn>> openDataConn(std::string_view line);
  base::Result<std::unique_ptr<net::Conn>> cmdDataConnFrom(uint64_t offset, std::string_view line);
  base::Error removeDirRecur(std::string_view path, int depth);

  std::unique_ptr<net::TextConn> conn_;
  std::string host_;
  bool ssl_ = false;
  Duration timeout_{};
  std::stop_token stop_;
  std::map<std::string, std::string> features_;
  bool mlstSupported_ = false;
};

// Connects to `addr` ("host:port"; no port is added), reads the greeting,
// switches to TLS when `ssl` is set (the certificate checked against the
// system's trusted roots and the host part of `addr`) and reads the
// server's features. `timeout` bounds the connect of the control connection
// and of every data connection. The connection starts with `stop` as its
// stop token (SetStop), the dial and login included.
base::Result<std::unique_ptr<ServerConn>> DialTimeout(std::string_view addr, Duration timeout, bool ssl,
                                                      std::stop_token stop = {});

}  // namespace ftp
