#pragma once

#include <QString>

#include "smtp/smtp_mail.h"
#include "smtp/smtp_session.h"

// A copy of a mail sent over SMTP in the sender's own "Sent" folder, put there
// over IMAP (APPEND) as mail programs do. The password goes only over TLS
// (implicit, or STARTTLS that succeeded), the certificate and name verified.
namespace sent_copy {

struct Account {
  QString host;
  int port = 993;
  smtp_session::Security security = smtp_session::Security::tls;
  QString user;
  QString password;
  QString ca_file;
  QString folder = QStringLiteral("Sent");
};

// Throws error::Error with the server's words when the copy was not made.
void append(const Account& account, const smtp_mail::Mail& mail);

// A folder name as IMAP writes it: modified UTF-7 for letters outside ASCII
// ("Đã gửi" is "&ARAA4w- g&Hu0-i"), "&" as "&-".
QString imap_folder_name(const QString& name);

}  // namespace sent_copy
