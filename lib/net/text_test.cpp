/*
 * Drives Reader and TextConn over ScriptConn, which hands out fixed input at most three bytes per
 * read and records everything written. The small reads split lines across reads, so Fill and the
 * partial-scan path in ReadLine run on every case. Table tests cover reply parsing, multi-line
 * joining, code matching, malformed replies, connections cut off mid-reply, and reply bounds.
 * Further tests check that commands end in CR LF and that embedded line breaks are refused, and
 * check Reader's line ends and length limit.
 */
#include "lib/net/text.hpp"

#include <gtest/gtest.h>

#include <cstring>

namespace net {
namespace {

// A connection that replays fixed input in small pieces and keeps what is
// written to it.
class ScriptConn : public Conn {
 public:
  explicit ScriptConn(std::string in, std::string* out) : in_(std::move(in)), out_(out) {}
  base::Result<size_t> Read(void* buf, size_t n) override {
    // Three bytes at most per call; once the input is used up it returns 0, which Reader takes as
    // the end of the stream.
    size_t k = std::min({n, in_.size() - pos_, size_t{3}});
    std::memcpy(buf, in_.data() + pos_, k);
    pos_ += k;
    return k;
  }
  base::Error Write(const void* buf, size_t n) override {
    out_->append(static_cast<const char*>(buf), n);
    return {};
  }
  base::Error Close() override { return {}; }
  void SetDeadline(Deadline) override {}
  void SetStop(std::stop_token) override {}
  std::string RemoteHost() const override { return "127.0.0.1"; }

 private:
  std::string in_;
  size_t pos_ = 0;
  std::string* out_;
};

TEST(TextConn, Replies) {
  struct Case {
    std::string in;
    int expect;
    int code;
    std::string text;
    std::string err;
  };
  // An expect of 0 accepts any code, so those rows test only parsing.
  const Case cases[] = {
      {"220 ready\r\n", 220, 220, "ready", ""},
      {"220 bare LF\n", 0, 220, "bare LF", ""},
      {"250-first\r\n250-second\r\n250 last\r\n", 250, 250, "first\nsecond\nlast", ""},
      // Lines that do not start with the code belong to the text as they are.
      {"211-Features:\r\n MDTM\r\n UTF8\r\n211 End\r\n", 211, 211, "Features:\n MDTM\n UTF8\nEnd", ""},
      {"250-a\r\n251 other code\r\n250 b\r\n", 250, 250, "a\n251 other code\nb", ""},
      {"550 5.1.1 no such user\r\n", 250, 0, "", "550 5.1.1 no such user"},
      {"550-line one\r\n550 line two\r\n", 250, 0, "", "550 line one\nline two"},
      {"251 forwarded\r\n", 25, 251, "forwarded", ""},
      {"421 busy\r\n", 2, 0, "", "421 busy"},
      {"22\r\n", 0, 0, "", "short response: 22"},
      {"220xready\r\n", 0, 0, "", "short response: 220xready"},
      {"abc ready\r\n", 0, 0, "", "invalid response code: abc ready"},
      {"099 low\r\n", 0, 0, "", "invalid response code: 099 low"},
      {"250-first\r\n250-sec", 250, 0, "", "connection closed by the server"},
      {"250-first\r\n", 250, 0, "", "connection closed by the server"},
      {"", 220, 0, "", "connection closed by the server"},
  };
  // Each row gets a fresh connection and reader, so no buffered bytes carry over.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in);
    std::string out;
    TextConn t(std::make_unique<ScriptConn>(c.in, &out));
    auto r = t.ReadReply(c.expect);
    if (c.err.empty()) {
      ASSERT_TRUE(r.has_value()) << r.error().message();
      EXPECT_EQ(r->code, c.code);
      EXPECT_EQ(r->text, c.text);
    } else {
      ASSERT_FALSE(r.has_value());
      EXPECT_EQ(r.error().message(), c.err);
    }
  }
}

// A server that never ends its multi-line reply meets a bound on the lines
// and on the bytes of one reply, not the client's memory.
TEST(TextConn, RepliesAreBounded) {
  std::string many;
  // 2000 continuation lines pass the default bound of 1000 lines long before the end line.
  for (int i = 0; i < 2000; ++i) many += "250-line\r\n";
  std::string wide;
  // Each line is 30004 bytes plus CR LF. After 34 lines (1020204 bytes), only 28370 bytes are left
  // for the 35th line, so the byte bound trips well before the line bound.
  for (int i = 0; i < 40; ++i) wide += "250-" + std::string(30000, 'w') + "\r\n";
  const std::string three = "250-a\r\n250-b\r\n250 c\r\n";
  // Each line of `three` is 7 bytes with its line end, so the whole reply is 21 bytes and 3 lines.
  struct Case {
    const char* name;
    std::string in;
    ReplyLimits limits;
    std::string err;  // empty: read whole
  } cases[] = {
      {"endless lines", many + "250 end\r\n", {}, "reply too long: more than 1000 lines"},
      {"endless bytes", wide + "250 end\r\n", {}, "reply too long: more than 1048576 bytes"},
      {"at the line bound", three, {.lines = 3}, ""},
      {"past the line bound", three, {.lines = 2}, "reply too long: more than 2 lines"},
      {"at the byte bound", three, {.bytes = 21}, ""},
      {"past the byte bound", three, {.bytes = 20}, "reply too long: more than 20 bytes"},
      {"one line too long", "250 " + std::string(70000, 'x') + "\r\n", {}, "line too long"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string out;
    TextConn t(std::make_unique<ScriptConn>(c.in, &out));
    t.SetReplyLimits(c.limits);
    auto r = t.ReadReply(250);
    if (c.err.empty()) {
      ASSERT_TRUE(r.has_value()) << r.error().message();
      // Every successful row reads `three`.
      EXPECT_EQ(r->text, "a\nb\nc");
    } else {
      ASSERT_FALSE(r.has_value());
      EXPECT_EQ(r.error().message(), c.err);
    }
  }
}

TEST(TextConn, TruncatedMultiLineIsEOF) {
  std::string out;
  TextConn t(std::make_unique<ScriptConn>("250-first\r\n", &out));
  auto r = t.ReadReply();
  ASSERT_FALSE(r.has_value());
  // The EOF stays findable through the wrap that ReadReply adds.
  EXPECT_TRUE(base::Is(r.error(), ErrEOF()));
}

TEST(TextConn, CommandsEndWithCRLFAndCarryNoLineBreak) {
  std::string out;
  TextConn t(std::make_unique<ScriptConn>("250 ok\r\n", &out));
  auto r = t.Cmd(250, "NOOP");
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(out, "NOOP\r\n");
  // Each refused line writes nothing, so `out` keeps only the first command.
  for (std::string bad : {"RCPT TO:<a>\r\nDATA", "DELE x\n", "A\rB"}) {
    EXPECT_EQ(t.WriteLine(bad).message(), "net: a command line must not contain CR or LF");
  }
  EXPECT_EQ(out, "NOOP\r\n");
}

TEST(Reader, LinesAndLimits) {
  std::string out;
  // Covers CR LF, a bare LF, and a last line with no line end.
  ScriptConn c("one\r\ntwo\nthree", &out);
  Reader r(&c);
  EXPECT_EQ(r.ReadLine().value(), "one");
  EXPECT_EQ(r.ReadLine().value(), "two");
  EXPECT_EQ(r.ReadLine().value(), "three");
  EXPECT_TRUE(base::Is(r.ReadLine().error(), ErrEOF()));

  ScriptConn big(std::string(100, 'x') + "\n", &out);
  Reader rb(&big);
  // 100 bytes against a limit of 99 fail before the LF is reached.
  EXPECT_EQ(rb.ReadLine(99).error().message(), "line too long");
  ScriptConn exact(std::string(100, 'x') + "\r\n", &out);
  Reader re(&exact);
  // CR LF is stripped before the check, so exactly 100 bytes pass a limit of 100.
  EXPECT_EQ(re.ReadLine(100).value().size(), 100u);
}

}  // namespace
}  // namespace net
