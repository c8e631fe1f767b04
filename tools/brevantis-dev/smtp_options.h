#pragma once

#include <optional>

#include "smtp/smtp_session.h"
#include "smtp/smtp_settings.h"

// The options that name an SMTP account on the command line:
//   --smtp HOST:PORT --smtp-security tls|starttls --smtp-user U
//   --smtp-password-file F [--smtp-ca PEM] --from ADDR [--from-name N]
//   [--imap HOST:PORT --sent-folder NAME]   (the copy in the sender's "Sent" folder)
// The password is read from its file and never printed.
namespace smtp_options {

struct Sender {
  smtp_session::Account account;
  QString from_address;
  QString from_name;
  QString imap_host;
  int imap_port = 993;
  QString sent_folder = QStringLiteral("Sent");
};

// The window's settings for that sender (the password stays apart).
smtp_settings::Settings settings_of(const Sender& sender);

// Takes the option at argv[i] (and its value) when it is one of these; false
// when it is none of them. `failed` is set, with the reason printed, when it
// is one but its value is wrong.
bool take(int argc, char** argv, int& i, Sender& sender, bool& failed, const char* command);

// After the options: what is still missing, printed; false then.
bool complete(const Sender& sender, bool needs_from, const char* command);

}  // namespace smtp_options
