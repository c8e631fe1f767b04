/*
 * Stateless conversions from the kept settings to a session's account, and between the security
 * choice and its text.
 */
#include "smtp/smtp_settings.h"

#include "platform/credentials.h"

namespace smtp_settings {

smtp_session::Account account(const Settings& settings, const QString& password) {
  // Blanks around host, user and CA path are dropped; the password passes unchanged, as blanks may
  // belong to it.
  return {settings.host.trimmed(), settings.port, settings.security,
          settings.user.trimmed(), password,      settings.ca_file.trimmed()};
}

QString credential_target(const Settings& settings) { return credentials::smtp_target(settings.user, settings.host); }

QString security_text(smtp_session::Security security) {
  return security == smtp_session::Security::tls ? QStringLiteral("SSL/TLS") : QStringLiteral("STARTTLS");
}

smtp_session::Security security_of(const QString& text) {
  // The match is exact: any other text, even "ssl/tls", gives STARTTLS.
  return text == QStringLiteral("SSL/TLS") ? smtp_session::Security::tls : smtp_session::Security::starttls;
}

}  // namespace smtp_settings
