/*
 * Tests address splitting and joining, dial errors, and loopback connections: echo, peer host,
 * read deadlines, end of stream and stops. Connection tests accept on a second thread while the
 * main thread dials, and listen on port 0 so the system picks a free port.
 */
#include "lib/net/tcp.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <stop_token>
#include <thread>

#include "lib/base/wait.hpp"

namespace net {
namespace {

using namespace std::chrono_literals;

TEST(SplitHostPort, Forms) {
  struct Case {
    std::string in, host, port, err;
  };
  const Case cases[] = {
      {"mail.example.com:587", "mail.example.com", "587", ""},
      {"[::1]:25", "::1", "25", ""},
      {":25", "", "25", ""},
      {"mail.example.com", "", "", "address mail.example.com: missing port in address"},
      {"a:b:c", "", "", "address a:b:c: too many colons in address"},
      {"[::1]", "", "", "address [::1]: missing port in address"},
      {"[::1", "", "", "address [::1: missing ']' in address"},
  };
  for (const Case& c : cases) {
    auto r = SplitHostPort(c.in);
    if (c.err.empty()) {
      ASSERT_TRUE(r.has_value()) << c.in;
      EXPECT_EQ(r->first, c.host);
      EXPECT_EQ(r->second, c.port);
      // Joining and splitting again must give back the same pair, e.g. "::1" and "25" join as
      // "[::1]:25".
      EXPECT_EQ(SplitHostPort(JoinHostPort(r->first, r->second)).value(), *r);
    } else {
      ASSERT_FALSE(r.has_value()) << c.in;
      EXPECT_EQ(r.error().message(), c.err);
    }
  }
}

TEST(Dial, BadAddressesFailClearly) {
  EXPECT_EQ(Dial("", "25", 1s).error().message(), "dial tcp :25: missing host in address");
  EXPECT_EQ(Dial("127.0.0.1", "", 1s).error().message(), "dial tcp 127.0.0.1:: missing port in address");
  EXPECT_EQ(Dial("127.0.0.1", 1s).error().message(),
            "dial tcp address 127.0.0.1: missing port in address");
  // A port nobody listens on any more.
  int port;
  {
    // The listener is destroyed when this block ends, so the port refuses connections afterwards.
    auto l = Listen("127.0.0.1", 0).value();
    port = l->Port();
  }
  auto r = Dial("127.0.0.1", std::to_string(port), 5s);
  ASSERT_FALSE(r.has_value());
  // rfind at position 0 checks that the message starts with this prefix; the system's own wording
  // follows it.
  EXPECT_EQ(r.error().message().rfind("dial tcp 127.0.0.1:" + std::to_string(port) + ": connect: ", 0), 0u)
      << r.error().message();
}

TEST(Conn, EchoRemoteHostAndDeadline) {
  auto l = Listen("127.0.0.1", 0).value();
  std::unique_ptr<Conn> server;
  std::thread t([&] { server = l->Accept(After(5s)).value(); });
  // If "localhost" also yields an IPv6 address, that attempt is refused because the listener is
  // IPv4 only, and Dial moves on.
  auto c = Dial("localhost", std::to_string(l->Port()), 5s).value();
  t.join();
  EXPECT_EQ(c->RemoteHost(), "127.0.0.1");

  ASSERT_FALSE(c->Write("ping"));
  char buf[16];
  auto got = server->Read(buf, sizeof buf);
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(std::string(buf, *got), "ping");

  // The server says nothing: the read gives up at the deadline.
  c->SetDeadline(After(100ms));
  auto start = std::chrono::steady_clock::now();
  auto r = c->Read(buf, sizeof buf);
  ASSERT_FALSE(r.has_value());
  EXPECT_TRUE(base::Is(r.error(), ErrTimeout())) << r.error().message();
  // An upper bound only: the read must end near the 100 ms deadline, well before 5 s.
  EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);

  // The end of the stream reads as zero bytes.
  c->SetDeadline(After(5s));
  server->Close();
  // After the server closes, a read returns 0 rather than an error.
  EXPECT_EQ(c->Read(buf, sizeof buf).value(), 0u);
}

// A stop ends what waits on the connection under a far deadline,
// and every later operation; a connection whose token is never stopped is
// not touched.
TEST(Conn, StopEndsReadsAndWrites) {
  auto l = Listen("127.0.0.1", 0).value();
  std::unique_ptr<Conn> server;
  std::thread t([&] { server = l->Accept(After(5s)).value(); });
  std::stop_source stop;
  auto c = Dial("127.0.0.1", std::to_string(l->Port()), 5s, stop.get_token()).value();
  t.join();
  ASSERT_FALSE(c->Write("ping"));

  std::atomic<bool> reading{false};
  std::thread stopper([&] {
    while (!reading.load()) std::this_thread::yield();
    stop.request_stop();
  });
  c->SetDeadline(After(1min));
  char buf[16];
  // Set just before Read, so the stop arrives just before or during the read; either way Read
  // reports the stop.
  reading.store(true);
  auto r = c->Read(buf, sizeof buf);
  stopper.join();
  ASSERT_FALSE(r.has_value());
  EXPECT_TRUE(base::Is(r.error(), base::ErrContextCanceled())) << r.error().message();
  // A stopped token fails every later operation before it touches the socket.
  EXPECT_TRUE(base::Is(c->Write("more"), base::ErrContextCanceled()));
  // The server still has its end: its own reads are not stopped.
  server->SetDeadline(After(5s));
  // The server's connection has no stop token, so it still reads the four bytes of "ping".
  EXPECT_EQ(server->Read(buf, sizeof buf).value(), 4u);

  // Dial checks the stop before the first address, so an already stopped token fails without
  // connecting.
  auto d = Dial("127.0.0.1", std::to_string(l->Port()), 5s, stop.get_token());
  ASSERT_FALSE(d.has_value());
  EXPECT_TRUE(base::Is(d.error(), base::ErrContextCanceled())) << d.error().message();
}

}  // namespace
}  // namespace net
