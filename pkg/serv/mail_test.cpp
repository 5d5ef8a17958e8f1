/*
 * Tests the Server text split, the hourly error mail, the e-mail task and the SMTP sender. They
 * run first with a recording fake sender, then against local fake SMTP servers, and last against
 * lib/net's real test mail server. Tests that depend on the time pin the zone to UTC, install a
 * fake clock, and set the clock back to nullptr before they end.
 */
#include "pkg/serv/mail_smtp.hpp"

#include <gtest/gtest.h>

#include <mutex>

#include "lib/base/clock.hpp"
#include "lib/files/testing.hpp"
#include "lib/net/testpeer.hpp"
#include "pkg/serv/job.hpp"
#include "pkg/serv/runtime.hpp"
#include "pkg/serv/serv_testing.hpp"
#include "pkg/serv/tasks.hpp"

namespace serv {
namespace {

using namespace std::chrono_literals;

// Keeps what it was asked to send.
class Capture : public MailSender {
 public:
  // One call's arguments, copied so they outlive the caller's strings.
  struct Sent {
    std::string host, addr;
    PlainAuth auth;
    std::string from;
    std::vector<std::string> to;
    std::string msg;
  };
  // An empty fail text makes every send succeed. Any other text is returned as the error of every
  // send, and the call is still recorded.
  explicit Capture(std::string fail = "") : fail_(std::move(fail)) {}
  base::Error SendMail(const std::string& host, const std::string& addr, const PlainAuth& auth,
                       const std::string& from, const std::vector<std::string>& to, std::string_view msg) override {
    // Senders may be called by several jobs at once, so recording and reading share one mutex.
    std::lock_guard lock(mu_);
    sent_.push_back({host, addr, auth, from, to, std::string(msg)});
    return fail_.empty() ? base::Error() : base::Error(fail_);
  }
  // Returns a copy under the lock, so the caller reads it without holding the mutex.
  std::vector<Sent> sent() const {
    std::lock_guard lock(mu_);
    return sent_;
  }

 private:
  std::string fail_;
  mutable std::mutex mu_;
  std::vector<Sent> sent_;
};

TEST(ServerHost, Forms) {
  struct Case {
    std::string server, host, port;
  };
  // Each row is a text with its expected host and port. ":25" and "" show that an empty host is
  // passed back, not rejected, which leaves the checks to the sender.
  const Case cases[] = {
      {"mail.example.com:587", "mail.example.com", "587"},
      {"mail.example.com", "mail.example.com", ""},
      {"[::1]:587", "::1", "587"},
      {"[::1]", "::1", ""},
      {"a:b:c", "a", "b:c"},
      {":25", "", "25"},
      {"", "", ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(SplitServer(c.server), std::pair(c.host, c.port)) << c.server;
    EXPECT_EQ(ServerHost(c.server), c.host) << c.server;
  }
}

// Builds a local time in March; under PinTZ("UTC") the hours are the UTC hours as written.
base::TimePoint At(int day, int hour, int minute) {
  base::CivilTime c;
  c.year = 2026;
  c.month = 3;
  c.day = day;
  c.hour = hour;
  c.minute = minute;
  return base::FromLocal(c).value();
}

TEST(SendErr, OncePerHourOfTheDay) {
  testing::PinTZ("UTC");
  struct Step {
    int day, hour, minute;
    bool mailed;
  };
  // A fresh job (-1) mails at any hour, midnight's included; the date is not
  // looked at, only the hour of the day.
  const Step steps[] = {
      {2, 0, 30, true},  {2, 0, 59, false}, {2, 1, 0, true},   {3, 1, 30, false},
      {3, 10, 15, true}, {4, 10, 5, false}, {4, 11, 0, true},  {4, 10, 59, true},
  };
  base::FakeClock clock(At(1, 0, 0));
  base::SetClock(&clock);
  // A failing server changes nothing: the hour is stored anyway.
  auto mail = std::make_shared<Capture>("no server");
  Job job;
  job.mail = mail;
  job.Options.Server = "mail.example.com:587";
  job.Options.Addr = "jobs@example.com";
  job.Options.Password = "pw";
  job.Options.To = "ops@example.com, boss@example.com";
  job.Options.Subject = "Job failed";
  job.Options.Body = "See the log.";
  ASSERT_EQ(job.lastEmailHour, -1);
  size_t sent = 0;
  // Trace: 00:30 mails and stores 0; 00:59 matches 0 and is skipped; 01:00 mails; day 3 01:30
  // still matches 1; 10:15 mails; day 4 10:05 is skipped; 11:00 mails; 10:59 mails again, since
  // only the last hour is kept, not a window of time.
  for (const Step& s : steps) {
    SCOPED_TRACE(fmt::format("day {} {:02}:{:02}", s.day, s.hour, s.minute));
    clock.Set(At(s.day, s.hour, s.minute));
    job.sendErr(base::Error("disk full"));
    sent += s.mailed;
    EXPECT_EQ(mail->sent().size(), sent);
    // The hour is stored after every step, mailed or skipped, even though the Capture fails each
    // send.
    EXPECT_EQ(job.lastEmailHour, s.hour);
  }
  base::SetClock(nullptr);

  // The notice is the job's own text, not the error; one recipient as written.
  auto m = mail->sent().at(0);
  EXPECT_EQ(m.host, "mail.example.com");
  EXPECT_EQ(m.addr, "mail.example.com:587");
  EXPECT_EQ(m.auth.identity, "");
  EXPECT_EQ(m.auth.username, "jobs@example.com");
  EXPECT_EQ(m.auth.password, "pw");
  EXPECT_EQ(m.auth.host, "mail.example.com");
  EXPECT_EQ(m.from, "jobs@example.com");
  // The comma-separated To text is passed as one recipient, not split.
  EXPECT_EQ(m.to, std::vector<std::string>{"ops@example.com, boss@example.com"});
  EXPECT_EQ(m.msg, "From: jobs@example.com\nSubject: Job failed\n\nSee the log.");
}

// An error mail that does not go out is said in the process log with the
// server's reason (never the password); the job log stays as it is, and the
// hour of the day still allows one try.
TEST(SendErr, FailureIsInTheProcessLog) {
  testing::PinTZ("UTC");
  base::FakeClock clock(At(2, 9, 10));
  base::SetClock(&clock);
  // A fake server that refuses AUTH with a 535 reply, so the send fails once the login is tried.
  net::testing::FakeSmtp s(net::testing::FakeSmtp::Replies{{"AUTH", "535 5.7.8 Authentication credentials invalid"}});
  files::testing::TempDir dir;
  Job job;
  job.prefix = dir.At("nightly");
  // Short time limits keep a stuck exchange from stalling the test.
  job.mail = NewSmtpSender({5s, 5s});
  job.Options.Server = "127.0.0.1:" + s.Port();
  job.Options.Addr = "jobs@example.com";
  job.Options.Password = "s3cret-pw";
  job.Options.To = "ops@example.com";
  testing::LogCapture log;
  job.sendErr(base::Error("disk full"));
  // Thirty minutes later, in the same hour: there is no second try, hence only one log line.
  clock.Set(At(2, 9, 40));
  job.sendErr(base::Error("disk full again"));
  base::SetClock(nullptr);
  auto lines = log.Lines();
  ASSERT_EQ(lines.size(), 1u) << ::testing::PrintToString(lines);
  EXPECT_NE(lines[0].find("error mail of job nightly to \"ops@example.com\" through \"127.0.0.1:" + s.Port() +
                          "\" not sent: 535 5.7.8 Authentication credentials invalid"),
            std::string::npos)
      << lines[0];
  // The password must never reach the process log.
  EXPECT_EQ(lines[0].find("s3cret-pw"), std::string::npos);
  // The failure is not written to the job log.
  EXPECT_TRUE(job.LogView(10).empty());
  EXPECT_TRUE(s.Lines().at(1).starts_with("AUTH PLAIN ")) << "the job's sender logs in with PLAIN";
}

TEST(EmailTask, SendsItsOwnMailAndReturnsTheSendersError) {
  Email e;
  e.Server = "[::1]:2525";
  e.Addr = "me@example.com";
  e.Password = "pw";
  e.To = "you@example.com";
  e.Subject = "Report";
  e.Body = "Line one\n.line two";
  // String() shows the server and the recipient.
  EXPECT_EQ(e.String(), "[::1]:2525 you@example.com");

  Job job;
  auto mail = std::make_shared<Capture>("550 5.1.1 no such user");
  job.mail = mail;
  // The task returns the sender's error unchanged.
  EXPECT_EQ(e.Run(std::stop_token(), job).message(), "550 5.1.1 no such user");
  auto m = mail->sent().at(0);
  // The host handed over is the bracket-free "::1", as SplitServer cuts it.
  EXPECT_EQ(m.host, "::1");
  EXPECT_EQ(m.addr, "[::1]:2525");
  EXPECT_EQ(m.auth.host, "::1");
  EXPECT_EQ(m.auth.username, "me@example.com");
  EXPECT_EQ(m.to, std::vector<std::string>{"you@example.com"});
  EXPECT_EQ(m.msg, "From: me@example.com\nSubject: Report\n\nLine one\n.line two");
  // No hourly limit.
  EXPECT_TRUE(e.Run(std::stop_token(), job));
  EXPECT_EQ(mail->sent().size(), 2u);
}

TEST(SmtpSender, BadServersFailClearly) {
  // Listening on port 0 takes a free port; closing it leaves a port where nothing listens, so the
  // connect is refused.
  auto closed = net::Listen("127.0.0.1", 0).value();
  std::string gone = "127.0.0.1:" + std::to_string(closed->Port());
  closed.reset();
  struct Case {
    std::string server, err;
  };
  const Case cases[] = {
      {"", "mail: no mail server set"},
      {"mail.example.com", "mail: no port in server \"mail.example.com\""},
      {":25", "mail: no host in server \":25\""},
      {gone, "dial tcp " + gone + ": connect: "},
  };
  Job job;
  job.mail = NewSmtpSender({5s, 5s});
  for (const Case& c : cases) {
    Email e;
    e.Server = c.server;
    e.Addr = "me@example.com";
    e.To = "you@example.com";
    auto err = e.Run(std::stop_token(), job);
    // Only a prefix is compared, since the tail of the connect error comes from the system.
    EXPECT_EQ(err.message().substr(0, c.err.size()), c.err) << c.server << ": " << err.message();
  }
}

TEST(SmtpSender, BracketedIPv6Server) {
  // Skipped where no IPv6 loopback listener can be opened.
  if (!net::Listen("::1", 0)) GTEST_SKIP() << "no IPv6 loopback here";
  net::testing::FakeSmtp s({}, "220 fake ESMTP", "::1");
  Email e;
  e.Server = "[::1]:" + s.Port();
  e.Addr = "me@example.com";
  e.Password = "pw";
  e.To = "you@example.com";
  Job job;
  job.mail = NewSmtpSender({5s, 5s});
  // ::1 is the local machine: PLAIN may go without TLS, to the right name.
  EXPECT_FALSE(e.Run(std::stop_token(), job));
  auto lines = s.Lines();
  ASSERT_GE(lines.size(), 2u);
  EXPECT_TRUE(lines[1].starts_with("AUTH PLAIN ")) << lines[1];

  // The error mail reaches the same server.
  net::testing::FakeSmtp s2({}, "220 fake ESMTP", "::1");
  // sendErr cuts the name at the first colon, giving "[". The sender replaces that with "::1"
  // because it equals the host argument.
  job.Options.Server = "[::1]:" + s2.Port();
  job.Options.Addr = "me@example.com";
  job.Options.To = "you@example.com";
  job.sendErr(base::Error("disk full"));
  lines = s2.Lines();
  ASSERT_GE(lines.size(), 2u);
  EXPECT_TRUE(lines[1].starts_with("AUTH PLAIN ")) << lines[1];
}

// Against the real mail server of lib/net's test peers.
class MailPeerTest : public ::testing::Test {
 protected:
  // The test is skipped only when the peer says so; a missing peer without the skip flag fails the
  // test.
  void SetUp() override {
    std::string why;
    bool skip = false;
    peer_ = net::testing::Peer::Get(&why, &skip);
    if (peer_ == nullptr && skip) GTEST_SKIP() << why;
    ASSERT_NE(peer_, nullptr) << why;
    // Both tests below send to the peer's TLS port by the name localhost.
    server_ = "localhost:" + std::to_string(peer_->Port("tls"));
  }

  // The data of the mail on the TLS peer whose subject line is `subject`;
  // waits for it a while.
  std::string Received(const std::string& subject) {
    std::string found;
    // Polls the peer's received mails for up to 10 s. Each mail's data is base64-decoded and
    // matched on its subject line between CRLFs, from the TLS peer only.
    testing::WaitUntil([&] {
      nlohmann::json all = peer_->Mails();
      for (auto& m : all["mails"]) {
        std::string data = net::testing::Base64Decode(m["data"].get<std::string>());
        if (m["peer"] == "tls" && data.find("\r\nSubject: " + subject + "\r\n") != std::string::npos) {
          found = data;
          return true;
        }
      }
      return false;
    }, 10s);
    // In the test report (--gtest_output=xml), for a look at a real mail.
    RecordProperty("received", found);
    return found;
  }

  net::testing::Peer* peer_ = nullptr;
  std::string server_;
};

TEST_F(MailPeerTest, EmailTaskMailArrives) {
  Email e;
  e.Server = server_;
  e.Addr = "sender@example.com";
  e.Password = "s3cret";
  e.To = "rcpt@example.com";
  e.Subject = "Nightly transfer";
  e.Body = "Files sent: 3\n.done\n";
  Job job;
  job.mail = NewSmtpSender({10s, 10s});
  auto err = e.Run(std::stop_token(), job);
  ASSERT_FALSE(err) << err.message();
  // The received data has CRLF line ends, and the line starting with a dot arrives as written.
  EXPECT_EQ(Received("Nightly transfer"),
            "From: sender@example.com\r\nSubject: Nightly transfer\r\n\r\nFiles sent: 3\r\n.done\r\n");
}

TEST_F(MailPeerTest, FailingJobSendsTheErrorMail) {
  testing::KeyFolder key;
  files::testing::TempDir dir;
  RuntimeSettings settings;
  settings.pass_wait = settings.error_wait = 2ms;
  settings.mail = NewSmtpSender({10s, 10s});
  Runtime rt(dir.path(), settings);
  auto job = std::make_shared<Job>();
  job->Options.StopOnError = true;
  job->Options.Server = server_;
  job->Options.Addr = "sender@example.com";
  job->Options.Password = "s3cret";
  job->Options.To = "ops@example.com";
  job->Options.Subject = "Job nightly.json failed";
  job->Options.Body = "The nightly job stopped with an error.";
  job->Tasks.push_back(std::make_shared<testing::FakeTask>("copy", testing::FailWith("disk full")));
  rt.Update("nightly.json", "nightly.json", job);
  // Run itself reports no error; the task's failure is read from LastError once the run has ended.
  ASSERT_FALSE(rt.Run("nightly.json"));
  EXPECT_TRUE(testing::WaitUntil([&] { return rt.RunningCount() == 0; }));
  EXPECT_EQ(rt.LastError("nightly.json").message(), "disk full");
  // The Runtime's mail setting reaches the job, whose error mail carries the job's own subject and
  // body, not the error text.
  EXPECT_EQ(Received("Job nightly.json failed"),
            "From: sender@example.com\r\nSubject: Job nightly.json failed\r\n\r\n"
            "The nightly job stopped with an error.\r\n");
}

}  // namespace
}  // namespace serv
