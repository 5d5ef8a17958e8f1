/*
 * Tests the SMTP client. A table of inputs checks EncodeMailData, and the conversation tests run
 * against a scripted FakeSmtp whose per-command replies and greeting each case sets. Those cases
 * compare either the lines the server received or the message of the error SendMail returns, which
 * holds either the server's reply or the client's own text. The last group sends to the servers of
 * testdata/peer.py and compares counts of recorded mails and logins before and after a send, since
 * that peer keeps its records from earlier tests.
 */
#include "lib/net/smtp.hpp"

#include <gtest/gtest.h>

#include <map>

#include "lib/base/quote.hpp"
#include "lib/net/tcp.hpp"
#include "lib/net/testpeer.hpp"
#include "lib/net/text.hpp"

namespace net {
namespace {

using testing::FakeSmtp;

using namespace std::chrono_literals;

TEST(EncodeMailData, LineEndsAndDots) {
  struct Case {
    std::string in, out;
  };
  // In the third case every dot that starts a line is doubled and "z." keeps its single dot; the
  // final "." gets a second dot and a line end before the terminator.
  const Case cases[] = {
      {"a\nb", "a\r\nb\r\n.\r\n"},
      {"a\r\nb\r\n", "a\r\nb\r\n.\r\n"},
      {".x\n..y\nz.\n.", "..x\r\n...y\r\nz.\r\n..\r\n.\r\n"},
      {"", ".\r\n"},
      {"\n\n", "\r\n\r\n.\r\n"},
      {"bare\rcr", "bare\rcr\r\n.\r\n"},
      {"ends in cr\r", "ends in cr\r\n.\r\n"},
  };
  for (const Case& c : cases) EXPECT_EQ(EncodeMailData(c.in), c.out) << base::Quote(c.in);
}

// Five seconds to connect and five for each reply.
const SmtpOptions kQuick{5s, 5s};

TEST(SendMail, ConversationWithAPlainLocalServer) {
  FakeSmtp s(std::map<std::string, std::string>{});
  PlainAuth auth{"", "me@example.com", "pw", "127.0.0.1"};
  auto err = SendMail("127.0.0.1", s.Port(), &auth, "me@example.com", {"a@example.com, b@example.com"},
                      "Subject: hi\n\n.dot\nend", kQuick);
  ASSERT_FALSE(err) << err.message();
  // The comma list is one address; the credentials go to the local machine
  // in the clear; 8BITMIME is used when offered.
  const std::vector<std::string> want = {
      "EHLO localhost",
      "AUTH PLAIN AG1lQGV4YW1wbGUuY29tAHB3",
      "MAIL FROM:<me@example.com> BODY=8BITMIME",
      "RCPT TO:<a@example.com, b@example.com>",
      "DATA",
      "Subject: hi",
      "",
      "..dot",
      "end",
      ".",
      "QUIT",
  };
  // The AUTH line is the Base64 of the empty identity, the user name and the password joined by
  // NUL bytes, and the data lines appear dot-stuffed.
  EXPECT_EQ(s.Lines(), want);
}

TEST(SendMail, FallsBackToHelo) {
  using Replies = std::map<std::string, std::string>;
  FakeSmtp s(Replies{{"EHLO", "502 5.5.2 command not recognized"}});
  EXPECT_EQ(SendMail("127.0.0.1", s.Port(), nullptr, "me@x", {"you@x"}, "hi", kQuick).message(), "");
  auto lines = s.Lines();
  ASSERT_GE(lines.size(), 3u);
  EXPECT_EQ(lines[0], "EHLO localhost");
  EXPECT_EQ(lines[1], "HELO localhost");
  // No BODY=8BITMIME, since after HELO no extension is known.
  EXPECT_EQ(lines[2], "MAIL FROM:<me@x>");

  // Without extensions the AUTH still goes out and the server's refusal ends the send.
  FakeSmtp s2(Replies{{"EHLO", "502 5.5.2 command not recognized"}, {"AUTH", "503 5.5.1 no AUTH after HELO"}});
  PlainAuth auth{"", "me@x", "pw", "localhost"};
  EXPECT_EQ(SendMail("localhost", s2.Port(), &auth, "me@x", {"you@x"}, "hi", kQuick).message(),
            "503 5.5.1 no AUTH after HELO");
}

TEST(SendMail, UnexpectedRepliesAndBrokenServers) {
  struct Case {
    std::string name;
    std::map<std::string, std::string> replies;
    std::string greeting;
    std::string err;
  };
  const Case cases[] = {
      {"greeting", {}, "421 4.3.2 try later", "421 4.3.2 try later"},
      {"both greetings", {{"EHLO", "500 no"}, {"HELO", "501 go away"}}, "220 x", "501 go away"},
      {"sender", {{"MAIL", "553 5.1.8 bad sender"}}, "220 x", "553 5.1.8 bad sender"},
      {"recipient", {{"RCPT", "550 5.1.1 no such user"}}, "220 x", "550 5.1.1 no such user"},
      {"data", {{"DATA", "554 5.3.0 no data"}}, "220 x", "554 5.3.0 no data"},
      {"end of data", {{".", "552-5.3.4 too big\n552 5.3.4 really"}}, "220 x", "552 5.3.4 too big\n5.3.4 really"},
      {"login", {{"AUTH", "535 5.7.8 bad credentials"}}, "220 x", "535 5.7.8 bad credentials"},
      {"challenge", {{"AUTH", "334 "}}, "220 x", "unexpected server challenge"},
      // The server took the mail: a goodbye that goes wrong is no failure
      // (a retry would send the mail twice).
      {"goodbye", {{"QUIT", "500 what"}}, "220 x", ""},
      {"no goodbye", {{"QUIT", "close"}}, "220 x", ""},
      {"closed", {{"RCPT", "close"}}, "220 x", "connection closed by the server"},
      {"closed mid-reply", {{"MAIL", "250-fine so far\nclose"}}, "220 x", "connection closed by the server"},
      {"garbage", {{"MAIL", "hello"}}, "220 x", "short response: hello"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeSmtp s(c.replies, c.greeting);
    PlainAuth auth{"", "me@x", "pw", "127.0.0.1"};
    EXPECT_EQ(SendMail("127.0.0.1", s.Port(), &auth, "me@x", {"you@x"}, "hi", kQuick).message(), c.err);
  }
}

TEST(SendMail, StalledServerTimesOut) {
  for (std::string where : {"greeting", "RCPT"}) {
    SCOPED_TRACE(where);
    // The stall replaces either the greeting or the RCPT reply, so it covers the first read and
    // also one in mid-conversation.
    FakeSmtp s(where == "RCPT" ? std::map<std::string, std::string>{{"RCPT", "stall"}}
                               : std::map<std::string, std::string>{},
               where == "greeting" ? "stall" : "220 x");
    auto start = std::chrono::steady_clock::now();
    // The reply's time-out, not the connection's minute, ends it.
    auto err = SendMail("127.0.0.1", s.Port(), nullptr, "me@x", {"you@x"}, "hi", SmtpOptions{60s, 200ms});
    EXPECT_TRUE(base::Is(err, ErrTimeout())) << err.message();
    // Far below the minute, with room left for a slow machine.
    EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);
  }
}

TEST(SendMail, RefusesBeforeConnecting) {
  // A listener that nobody is expected to reach.
  auto l = Listen("127.0.0.1", 0).value();
  // Port 0 lets the system pick a free port, which Port() reads back.
  std::string port = std::to_string(l->Port());
  PlainAuth auth{"", "me@x", "pw", "127.0.0.1"};
  // A CR LF in the sender, an LF in a recipient and a bare CR each fail the check.
  for (auto [from, to] : std::vector<std::pair<std::string, std::string>>{
           {"me@x\r\nRCPT TO:<evil@x>", "you@x"}, {"me@x", "you@x\n"}, {"me@x", "a\rb"}}) {
    EXPECT_EQ(SendMail("127.0.0.1", port, &auth, from, {to}, "hi", kQuick).message(),
              "smtp: A line must not contain CR or LF");
  }
  // No connection was attempted, so the accept runs out its 50 ms.
  EXPECT_TRUE(base::Is(l->Accept(After(50ms)).error(), ErrTimeout()));
}

TEST(SendMail, PlainAuthChecksTheServerName) {
  FakeSmtp s(std::map<std::string, std::string>{});
  PlainAuth auth{"", "me@x", "pw", "mail.example.com"};
  // The name check fails after the greeting and EHLO, before the AUTH line would be written.
  EXPECT_EQ(SendMail("127.0.0.1", s.Port(), &auth, "me@x", {"you@x"}, "hi", kQuick).message(), "wrong host name");
  for (const std::string& line : s.Lines()) EXPECT_FALSE(line.starts_with("AUTH")) << line;
}

TEST(IsLocalhost, Names) {
  // Only exact matches count: no other loopback address, no other case, no trailing dot and not
  // the empty string.
  for (std::string yes : {"localhost", "127.0.0.1", "::1"}) EXPECT_TRUE(IsLocalhost(yes)) << yes;
  for (std::string no : {"127.0.0.2", "LOCALHOST", "localhost.", "mail.example.com", ""}) {
    EXPECT_FALSE(IsLocalhost(no)) << no;
  }
}

// Against the real server of testdata/peer.py.
class SmtpPeerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string why;
    bool skip = false;
    // Get fills in why the peer is missing and whether that is a reason to skip rather than fail.
    peer_ = testing::Peer::Get(&why, &skip);
    if (peer_ == nullptr && skip) GTEST_SKIP() << why;
    ASSERT_NE(peer_, nullptr) << why;
  }

  // The mails and AUTH attempts that reached `peer` since the test began.
  nlohmann::json Received(const std::string& peer, const char* what = "mails") {
    // Keeps the records of the `what` list whose "peer" field names this peer. Callers compare the
    // size with a count taken before the send.
    nlohmann::json out = nlohmann::json::array();
    nlohmann::json all = peer_->Mails();
    for (auto& m : all[what]) {
      if (m["peer"] == peer) out.push_back(m);
    }
    return out;
  }

  testing::Peer* peer_ = nullptr;
  // Ten seconds each, for a real server.
  const SmtpOptions opts_{10s, 10s};
};

TEST_F(SmtpPeerTest, DotStuffedMailArrivesByteExactOverStartTls) {
  std::string port = std::to_string(peer_->Port("tls"));
  size_t before = Received("tls").size();
  // The stored record shows "tls" true, so this login to "localhost" goes over the encrypted
  // session.
  PlainAuth auth{"", "sender@example.com", "s3cret", "localhost"};
  std::string msg = "From: sender@example.com\nSubject: dots\n\n.leading dot\n..two dots\n.\nlast line";
  auto err = SendMail("localhost", port, &auth, "sender@example.com", {"rcpt@example.com"}, msg, opts_);
  ASSERT_FALSE(err) << err.message();
  auto mails = Received("tls");
  ASSERT_EQ(mails.size(), before + 1);
  auto& m = mails.back();
  EXPECT_EQ(m["from"], "sender@example.com");
  EXPECT_EQ(m["to"], nlohmann::json::array({"rcpt@example.com"}));
  EXPECT_EQ(m["login"], "sender@example.com");
  EXPECT_EQ(m["tls"], true);
  // The stored data is Base64. It comes back with the dots unstuffed again, every line ending in
  // CR LF, a final line end added and the closing "." line gone.
  EXPECT_EQ(testing::Base64Decode(m["data"].get<std::string>()),
            "From: sender@example.com\r\nSubject: dots\r\n\r\n.leading dot\r\n..two dots\r\n.\r\nlast line\r\n");
}

TEST_F(SmtpPeerTest, RefusedLogin) {
  PlainAuth auth{"", "sender@example.com", "wrong", "127.0.0.1"};
  auto err = SendMail("127.0.0.1", std::to_string(peer_->Port("tls")), &auth, "sender@example.com",
                      {"rcpt@example.com"}, "hi", opts_);
  // The server's reply, with its code and text, is the error message as it stands.
  EXPECT_EQ(err.message(), "535 5.7.8 Authentication credentials invalid");
}

TEST_F(SmtpPeerTest, CertificateForAnotherNameIsRefused) {
  size_t before = Received("badname", "auth").size();
  PlainAuth auth{"", "sender@example.com", "s3cret", "localhost"};
  auto err = SendMail("localhost", std::to_string(peer_->Port("badname")), &auth, "sender@example.com",
                      {"rcpt@example.com"}, "hi", opts_);
  // The TLS handshake fails on the name, so no login is recorded.
  EXPECT_EQ(err.message(), "tls: failed to verify certificate: hostname mismatch");
  EXPECT_EQ(Received("badname", "auth").size(), before);
}

TEST_F(SmtpPeerTest, NoCredentialsInTheClearToAnotherMachine) {
  size_t before = Received("plain2", "auth").size();
  PlainAuth auth{"", "sender@example.com", "s3cret", "127.0.0.2"};
  auto err = SendMail("127.0.0.2", std::to_string(peer_->Port("plain2")), &auth, "sender@example.com",
                      {"rcpt@example.com"}, "hi", opts_);
  EXPECT_EQ(err.message(), "unencrypted connection");
  EXPECT_EQ(Received("plain2", "auth").size(), before);
  EXPECT_EQ(Received("plain2").size(), 0u);
}

}  // namespace
}  // namespace net
