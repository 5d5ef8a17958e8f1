// The default mail sender: SMTP with the standard time limits.
#include "pkg/serv/mail.hpp"
#include "pkg/serv/mail_smtp.hpp"

namespace serv {

std::shared_ptr<MailSender> DefaultMailSender() {
  static auto* sender = new std::shared_ptr<MailSender>(NewSmtpSender());
  return *sender;
}

}  // namespace serv
