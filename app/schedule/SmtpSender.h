#pragma once

// Sends a composed message through the mail server of TSmtpSettings (libcurl's SMTP: STARTTLS
// or TLS, the server's certificate checked, authentication when a user is given). Built with
// ZK_WITH_MAIL; without it SendMail raises, naming the build option. The Windows build's
// libcurl speaks TLS through Schannel: with settings.CaFile libcurl checks the chain against
// that file alone and the name itself, without it Schannel checks both against the Windows
// certificate store.

#include <string>
#include <vector>

#include "app/schedule/SmtpSettings.h"

namespace zk {

// True when this build sends e-mail.
bool MailBuiltIn();

// Sends `message` (ComposeMail) from settings.From to `to`. Returns once the mail server has
// accepted the message whole (its reply to the end of the data). Raises Exception with the
// reason (the server's refusal, a lost connection, a timeout) on one line; the password
// appears in no message.
void SendMail(const TSmtpSettings& settings, const std::vector<std::string>& to,
              const std::string& message);

}  // namespace zk
