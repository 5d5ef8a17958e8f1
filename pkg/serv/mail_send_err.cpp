// The error mail: a fixed notice from the job's own mail settings, at most
// once per hour of the day.
#include <fmt/printf.h>

#include "lib/base/clock.hpp"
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
  // The result is dropped: nobody is told that the error mail failed.
  (void)Mailer()->SendMail(host, Options.Server, auth, Options.Addr, {Options.To}, msg);
}

}  // namespace serv
