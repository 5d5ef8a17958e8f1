// The error mail: a fixed notice from the job's own mail settings, at most
// once per hour of the day.
#include <fmt/printf.h>

#include "lib/base/clock.hpp"
#include "lib/base/log.hpp"
#include "lib/base/quote.hpp"
#include "lib/files/path.hpp"
#include "pkg/serv/job.hpp"

namespace serv {

void Job::sendErr(const base::Error&) {
  int hour = base::LocalTime(base::Now()).hour;
  if (hour == lastEmailHour) return;
  // Stored before the send: a failing server is tried again only in another
  // hour.
  lastEmailHour = hour;
  std::string host = Options.Server.substr(0, Options.Server.find(':'));
  PlainAuth auth{"", Options.Addr, Options.Password, host};
  std::string msg = fmt::sprintf("From: %s\nSubject: %s\n\n%s", Options.Addr, Options.Subject, Options.Body);
  // A mail that does not go out is said in the process log (the job log
  // keeps the job's own rows): an operator whose mail server refuses the
  // job's login must learn that error mail does not reach anyone.
  if (base::Error err = Mailer()->SendMail(host, Options.Server, auth, Options.Addr, {Options.To}, msg)) {
    base::Logf("error mail of job %s to %s through %s not sent: %s", files::Base(prefix), base::Quote(Options.To),
               base::Quote(Options.Server), err.message());
  }
}

}  // namespace serv
