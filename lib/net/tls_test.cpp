/*
 * Runs the TLS client against the "tlsecho" service of a shared test peer and checks certificate
 * name checks for host names and IP addresses. It also checks session resumption through a shared
 * TlsSessionCache, limited to the name a session was made for, and checks that the handshake obeys
 * the connection's deadline. Open dials the peer, performs the handshake and reads the "hello"
 * greeting.
 */
#include "lib/net/tls.hpp"

#include <gtest/gtest.h>

#include "lib/net/tcp.hpp"
#include "lib/net/testpeer.hpp"
#include "lib/net/text.hpp"

namespace net {
namespace {

using namespace std::chrono_literals;

class TlsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string why;
    bool skip = false;
    peer_ = testing::Peer::Get(&why, &skip);
    // Skips only when the peer reports it cannot run here; any other failure to get a peer fails
    // the test.
    if (peer_ == nullptr && skip) GTEST_SKIP() << why;
    ASSERT_NE(peer_, nullptr) << why;
  }

  // A TLS session to the echo peer, its greeting read.
  base::Result<std::unique_ptr<TlsConn>> Open(const TlsConfig& config) {
    auto c = Dial("127.0.0.1", std::to_string(peer_->Port("tlsecho")), 5s);
    if (!c) return base::Fail(c.error());
    (*c)->SetDeadline(After(10s));
    auto t = TlsClient(std::move(*c), config);
    if (!t) return t;
    // This Reader is local, so any bytes it buffers past the greeting are dropped with it.
    Reader r(t->get());
    auto line = r.ReadLine();
    if (!line) return base::Fail(line.error());
    EXPECT_EQ(*line, "hello");
    return t;
  }

  testing::Peer* peer_ = nullptr;
};

TEST_F(TlsTest, VerifiesTheServerName) {
  for (std::string name : {"localhost", "127.0.0.1"}) {
    // One host name, one IP address: both must pass.
    auto t = Open(TlsConfig{name, nullptr});
    ASSERT_TRUE(t.has_value()) << name << ": " << t.error().message();
    EXPECT_FALSE((*t)->Resumed());
    EXPECT_FALSE((*t)->Close());
  }
  struct Case {
    std::string name, err;
  };
  const Case refused[] = {
      {"other.invalid", "tls: failed to verify certificate: hostname mismatch"},
      {"10.1.2.3", "tls: failed to verify certificate: IP address mismatch"},
      {"", "tls: no server name to verify the certificate against"},
  };
  for (const Case& c : refused) {
    auto t = Open(TlsConfig{c.name, nullptr});
    ASSERT_FALSE(t.has_value()) << c.name;
    EXPECT_EQ(t.error().message(), c.err);
  }
}

TEST_F(TlsTest, ResumesSessionsOfTheSameCache) {
  auto cache = std::make_shared<TlsSessionCache>();
  TlsConfig config{"localhost", cache};
  auto first = Open(config);
  ASSERT_TRUE(first.has_value()) << first.error().message();
  EXPECT_FALSE((*first)->Resumed());
  auto second = Open(config);
  ASSERT_TRUE(second.has_value()) << second.error().message();
  // The second connection offers the session that the first stored in the shared cache.
  EXPECT_TRUE((*second)->Resumed());
  // A session is offered only to the name it was made for.
  auto other = Open(TlsConfig{"127.0.0.1", cache});
  ASSERT_TRUE(other.has_value()) << other.error().message();
  EXPECT_FALSE((*other)->Resumed());
}

TEST_F(TlsTest, HandshakeObeysTheDeadline) {
  // A plain listener that never answers the client's hello.
  auto l = Listen("127.0.0.1", 0).value();
  auto c = Dial("127.0.0.1", std::to_string(l->Port()), 5s).value();
  // The accepted socket is kept open and silent, so the client waits for a reply rather than
  // seeing the stream end.
  auto server = l->Accept(After(5s)).value();
  c->SetDeadline(After(100ms));
  auto t = TlsClient(std::move(c), TlsConfig{"localhost", nullptr});
  ASSERT_FALSE(t.has_value());
  // The raw connection's timeout comes back wrapped in the handshake error, and base::Is still
  // finds it.
  EXPECT_TRUE(base::Is(t.error(), ErrTimeout())) << t.error().message();
}

}  // namespace
}  // namespace net
