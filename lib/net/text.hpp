// Line-based text protocols with numbered replies (mail and file transfer):
// a command is one line ended by CR LF; a reply is a three-digit code, then a
// blank (last line) or "-" (more lines follow), then text.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "lib/base/error.hpp"
#include "lib/net/conn.hpp"
#include "lib/net/tls.hpp"

namespace net {

// The peer ended the stream (wrapped by the errors that report it).
const base::Error& ErrEOF();
// A line longer than the reader was allowed to take ("line too long").
const base::Error& ErrLineTooLong();

// Buffered reading over a connection.
class Reader {
 public:
  explicit Reader(Conn* conn) : conn_(conn) {}
  // One line without its final LF or CR LF. A last line without a line end
  // is returned as it is; at the end of the stream ErrEOF. Longer than
  // `max` bytes: ErrLineTooLong.
  base::Result<std::string> ReadLine(size_t max = 65536);
  // Buffered bytes first, then the connection; 0 at the end of the stream.
  base::Result<size_t> Read(void* buf, size_t n);
  size_t Buffered() const { return end_ - pos_; }
  void SetConn(Conn* conn) { conn_ = conn; }

 private:
  base::Error Fill();
  Conn* conn_;
  std::string buf_;
  size_t pos_ = 0, end_ = 0;
};

struct Reply {
  int code = 0;
  // The first line's text; each further line adds "\n" and its text after
  // the code (the whole line when it does not start with the code).
  std::string text;
};

// "%03d %s" of the reply: what an unexpected reply is reported as.
base::Error ReplyError(const Reply& r);

// True when `code` is what `expect` asks for: 0 anything, 1..9 the first
// digit, 10..99 the first two digits, 100..999 exactly that code.
bool CodeMatches(int code, int expect);

// How much of a reply a peer may send: a server that never ends a
// multi-line reply must not grow the client's memory without end. Each line
// is also at most kMaxLine bytes.
struct ReplyLimits {
  static constexpr size_t kMaxLine = 65536;
  static constexpr size_t kDefaultLines = 1000;
  static constexpr size_t kDefaultBytes = 1 << 20;
  size_t lines = kDefaultLines;  // lines of one reply, the first included
  size_t bytes = kDefaultBytes;  // bytes of one reply, line ends included
};

class TextConn {
 public:
  explicit TextConn(std::unique_ptr<Conn> conn);
  ~TextConn();

  // Each later command and each reply must finish within `t` (none: no limit).
  void SetTimeout(std::optional<Duration> t) { timeout_ = t; }
  // The bounds of every later reply; a longer one fails with "reply too
  // long: ..." (the connection is then out of step and should be closed).
  void SetReplyLimits(ReplyLimits limits) { limits_ = limits; }
  // Every later command and reply fails soon after `st` is stopped (see
  // Conn::SetStop).
  void SetStop(std::stop_token st) { conn_->SetStop(std::move(st)); }

  // Writes `line` and CR LF. A line holding CR or LF is refused: it would
  // smuggle a second command to the peer.
  base::Error WriteLine(std::string_view line);
  // Reads one reply, single or multi-line. A malformed first line fails with
  // "short response: " or "invalid response code: " and the line.
  base::Result<Reply> ReadReply();
  // The same, and a code other than `expect` (see CodeMatches) fails with
  // ReplyError.
  base::Result<Reply> ReadReply(int expect);
  // WriteLine then ReadReply(expect).
  base::Result<Reply> Cmd(int expect, std::string_view line);

  // Goes on over TLS on the same connection. Call it right after the reply
  // that agreed to the switch: bytes already received would have come from
  // before the handshake, and they fail the switch.
  base::Error StartTls(const TlsConfig& config);
  bool IsTls() const { return tls_; }

  Conn& conn() { return *conn_; }
  Reader& reader() { return reader_; }
  base::Error Close();

 private:
  void Arm();
  std::unique_ptr<Conn> conn_;
  Reader reader_;
  std::optional<Duration> timeout_;
  ReplyLimits limits_;
  bool tls_ = false;
};

}  // namespace net
