#include <fmt/printf.h>

#include "pkg/serv/job.hpp"
#include "pkg/serv/mail_smtp.hpp"
#include "pkg/serv/tasks.hpp"

namespace serv {

// One mail from the task's own settings, built as the error mail is. The
// stop token is not looked at: a send that has begun runs to its end (each
// step is time-limited by the sender).
base::Error Email::Run(std::stop_token, Job& job) {
  std::string host = ServerHost(Server);
  PlainAuth auth{"", Addr, Password, host};
  std::string msg = fmt::sprintf("From: %s\nSubject: %s\n\n%s", Addr, Subject, Body);
  return job.Mailer()->SendMail(host, Server, auth, Addr, {To}, msg);
}

std::string Email::String() const { return fmt::sprintf("%s %s", Server, To); }

}  // namespace serv
