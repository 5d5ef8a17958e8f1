/*
 * Buffers input from a Conn and serves it as lines or raw bytes, and runs line-based command and
 * numbered-reply exchanges over it. Reader keeps the unread bytes in buf_ between pos_ and end_.
 * ReadLine scans them for LF and calls Fill to read more when it finds none. TextConn owns the
 * Conn, and its Reader holds a raw pointer to it, so any swap of the connection (as StartTls does)
 * must also be passed to the reader. Before each write or reply read, Arm renews the deadline;
 * ReadReply then joins reply lines under the line and byte bounds of ReplyLimits.
 */
#include "lib/net/text.hpp"

#include <algorithm>
#include <charconv>
#include <cstring>

namespace net {

const base::Error& ErrEOF() {
  static const base::Error err = base::Error::Sentinel("EOF");
  return err;
}

const base::Error& ErrLineTooLong() {
  static const base::Error err = base::Error::Sentinel("line too long");
  return err;
}

// Moves the unread bytes to the front, then makes sure at least 4096 bytes are free, growing to
// the larger of twice the size and end_ + 4096 (an empty buffer becomes 4096). A read of zero
// bytes is reported as ErrEOF.
base::Error Reader::Fill() {
  if (pos_ > 0) {
    buf_.erase(0, pos_);
    end_ -= pos_;
    pos_ = 0;
  }
  if (buf_.size() - end_ < 4096) buf_.resize(std::max<size_t>(buf_.size() * 2, end_ + 4096));
  auto got = conn_->Read(buf_.data() + end_, buf_.size() - end_);
  if (!got) return got.error();
  if (*got == 0) return ErrEOF();
  end_ += *got;
  return {};
}

// `scanned` counts bytes already searched for LF, so each pass searches only what Fill added;
// `begin` is taken again each pass because Fill moves the data.
base::Result<std::string> Reader::ReadLine(size_t max) {
  size_t scanned = 0;
  for (;;) {
    const char* begin = buf_.data() + pos_;
    const void* nl = std::memchr(begin + scanned, '\n', Buffered() - scanned);
    if (nl != nullptr) {
      size_t len = static_cast<const char*>(nl) - begin;
      std::string line(begin, len);
      pos_ += len + 1;
      if (!line.empty() && line.back() == '\r') line.pop_back();
      // The CR is dropped before the length check, so a line of exactly `max` bytes plus CR LF
      // passes.
      if (line.size() > max) return base::Fail(ErrLineTooLong());
      return line;
    }
    scanned = Buffered();
    // Up to max + 1 bytes may wait for their LF: `max` bytes of line plus a trailing CR.
    if (scanned > max + 1) return base::Fail(ErrLineTooLong());
    base::Error err = Fill();
    if (err) {
      // An unterminated tail is returned once; the next call finds nothing buffered and gets
      // ErrEOF.
      if (base::Is(err, ErrEOF()) && Buffered() > 0) {
        std::string line(buf_.data() + pos_, Buffered());
        pos_ = end_;
        return line;
      }
      return base::Fail(err);
    }
  }
}

base::Result<size_t> Reader::Read(void* buf, size_t n) {
  if (Buffered() > 0) {
    size_t k = std::min(n, Buffered());
    std::memcpy(buf, buf_.data() + pos_, k);
    pos_ += k;
    return k;
  }
  return conn_->Read(buf, n);
}

base::Error ReplyError(const Reply& r) { return base::Errorf("%03d %s", r.code, r.text); }

// Example: code 251 with expect 25 gives 251 / 10 == 25, a match; code 421 with expect 2 gives 4,
// no match. Zero, negative values and values of 1000 or more accept anything.
bool CodeMatches(int code, int expect) {
  if (1 <= expect && expect < 10) return code / 100 == expect;
  if (10 <= expect && expect < 100) return code / 10 == expect;
  if (100 <= expect && expect < 1000) return code == expect;
  return true;
}

namespace {

struct CodeLine {
  int code = 0;
  bool more = false;
  std::string text;
};

base::Result<CodeLine> ParseCodeLine(const std::string& line) {
  // Needs the three code characters and a separator at index 3; "22" and "220xready" fail here.
  if (line.size() < 4 || (line[3] != ' ' && line[3] != '-')) {
    return base::Fail(base::Error("short response: " + line));
  }
  CodeLine c;
  auto [p, ec] = std::from_chars(line.data(), line.data() + 3, c.code);
  // from_chars must take all three characters, and codes below 100 such as "099" are refused.
  if (ec != std::errc() || p != line.data() + 3 || c.code < 100) {
    return base::Fail(base::Error("invalid response code: " + line));
  }
  c.more = line[3] == '-';
  c.text = line.substr(4);
  return c;
}

}  // namespace

// conn_ is declared before reader_, so conn_.get() already holds the moved pointer when the reader
// is built.
TextConn::TextConn(std::unique_ptr<Conn> conn) : conn_(std::move(conn)), reader_(conn_.get()) {}

TextConn::~TextConn() = default;

void TextConn::Arm() {
  if (timeout_) conn_->SetDeadline(After(*timeout_));
}

base::Error TextConn::WriteLine(std::string_view line) {
  if (line.find_first_of("\r\n") != std::string_view::npos) {
    return base::Error("net: a command line must not contain CR or LF");
  }
  Arm();
  std::string out;
  out.reserve(line.size() + 2);
  out.append(line).append("\r\n");
  return conn_->Write(out);
}

base::Result<Reply> TextConn::ReadReply() {
  Arm();
  size_t lines = 0, bytes = 0;
  auto read_line = [&]() -> base::Result<std::string> {
    if (lines >= limits_.lines) {
      return base::Fail(base::Errorf("reply too long: more than %d lines", static_cast<int64_t>(limits_.lines)));
    }
    // What is left of the reply's bytes, less the line end.
    const size_t left = limits_.bytes > bytes + 2 ? limits_.bytes - bytes - 2 : 0;
    auto line = reader_.ReadLine(std::min(ReplyLimits::kMaxLine, left));
    // The wrap keeps ErrEOF findable with base::Is, while the message reads "connection closed by
    // the server".
    if (!line && base::Is(line.error(), ErrEOF())) {
      return base::Fail(base::Wrapf(line.error(), "connection closed by the server"));
    }
    // Only a cap that came from the byte budget is reported as the reply being too long; a line
    // over kMaxLine keeps the plain "line too long".
    if (!line && left < ReplyLimits::kMaxLine && base::Is(line.error(), ErrLineTooLong())) {
      return base::Fail(base::Errorf("reply too long: more than %d bytes", static_cast<int64_t>(limits_.bytes)));
    }
    if (line) {
      ++lines;
      bytes += line->size() + 2;
    }
    return line;
  };
  auto first = read_line();
  if (!first) return base::Fail(first.error());
  auto c = ParseCodeLine(*first);
  if (!c) return base::Fail(c.error());
  Reply r{c->code, c->text};
  bool more = c->more;
  while (more) {
    auto line = read_line();
    if (!line) return base::Fail(line.error());
    auto next = ParseCodeLine(*line);
    // Only a parsed line carrying the first line's code continues or ends the reply; a line with
    // another code, like "251 other code", is taken whole as text.
    if (!next || next->code != r.code) {
      // A line that does not start with the code belongs to the text.
      r.text += "\n" + *line;
      continue;
    }
    r.text += "\n" + next->text;
    more = next->more;
  }
  return r;
}

base::Result<Reply> TextConn::ReadReply(int expect) {
  auto r = ReadReply();
  // Failed reads pass through unchanged. A wrong code is reported with the whole text, e.g. "550
  // line one\nline two".
  if (r && !CodeMatches(r->code, expect)) return base::Fail(ReplyError(*r));
  return r;
}

base::Result<Reply> TextConn::Cmd(int expect, std::string_view line) {
  if (auto err = WriteLine(line)) return base::Fail(err);
  return ReadReply(expect);
}

base::Error TextConn::StartTls(const TlsConfig& config) {
  if (tls_) return base::Error("tls: already in force");
  // Plaintext already buffered would be read as if it came after the handshake.
  if (reader_.Buffered() > 0) return base::Error("tls: data received before the handshake");
  // TlsClient runs its handshake under the connection's current deadline, so the deadline is set
  // here.
  conn_->SetDeadline(timeout_ ? After(*timeout_) : Deadline{});
  auto tls = TlsClient(std::move(conn_), config);
  if (!tls) {
    // The connection went with the failed handshake; what is left refuses
    // every further operation.
    conn_ = std::make_unique<ClosedConn>();
    // The reader must follow conn_, because its old pointer went with the moved connection.
    reader_.SetConn(conn_.get());
    return tls.error();
  }
  conn_ = std::move(*tls);
  reader_.SetConn(conn_.get());
  tls_ = true;
  return {};
}

base::Error TextConn::Close() { return conn_->Close(); }

}  // namespace net
