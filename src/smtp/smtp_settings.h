#pragma once

#include <QString>

#include "smtp/smtp_session.h"

// How the user's own mail account is reached, as the settings dialog keeps it
// and the workspace stores it. The password is no part of it: it stays in the
// system's credential store.
namespace smtp_settings {

struct Settings {
  QString host;
  int port = 587;
  smtp_session::Security security = smtp_session::Security::starttls;
  QString user;
  QString from_address;
  QString from_name;
  QString ca_file;  // a private server's CA; empty: the system's
  // The copy in the sender's own "Sent" folder, when an IMAP server is set.
  QString imap_host;
  int imap_port = 993;
  smtp_session::Security imap_security = smtp_session::Security::tls;
  QString sent_folder = QStringLiteral("Sent");

  bool operator==(const Settings&) const = default;
};

// The account to log in with, the password given apart.
smtp_session::Account account(const Settings& settings, const QString& password);

// Where the password is kept for these settings.
QString credential_target(const Settings& settings);

// The security choice's text in the dialog, and back.
QString security_text(smtp_session::Security security);
smtp_session::Security security_of(const QString& text);

}  // namespace smtp_settings
