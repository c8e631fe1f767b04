#pragma once

#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <nlohmann/json.hpp>

// The tests' own mail server (support/smtp_server.py, Python's aiosmtpd) on
// 127.0.0.1, with a CA of its own the client is given to trust.
namespace test_support {

class SmtpServer {
 public:
  // `switches` as the script takes them: "--security", "tls", "--refuse", …
  explicit SmtpServer(const QStringList& switches = {});
  ~SmtpServer();
  SmtpServer(const SmtpServer&) = delete;
  SmtpServer& operator=(const SmtpServer&) = delete;

  int port() const { return port_; }
  QString ca_file() const;
  QString folder() const { return dir_.path(); }
  QString user() const { return QStringLiteral("nguoigui@example.test"); }
  QString password() const { return QStringLiteral("mat-khau-thu"); }

  // The accepted mails' files, in order, and their envelopes ({file, from, to}).
  QStringList mail_files() const;
  nlohmann::json envelopes() const;
  // The command words the server received, in order ("EHLO", "AUTH PLAIN", …).
  QStringList commands() const;

 private:
  QTemporaryDir dir_;
  QProcess process_;
  int port_ = 0;
};

// The tests' IMAP server (support/imap_server.py), for the copy in "Sent":
// implicit TLS with the mail server's certificate, the same account.
class ImapServer {
 public:
  explicit ImapServer(const SmtpServer& certificates_of, const QStringList& switches = {});
  ~ImapServer();
  ImapServer(const ImapServer&) = delete;
  ImapServer& operator=(const ImapServer&) = delete;

  int port() const { return port_; }
  QStringList mail_files() const;
  // {file, folder, flags} of each APPEND.
  nlohmann::json appends() const;

 private:
  QTemporaryDir dir_;
  QProcess process_;
  int port_ = 0;
};

}  // namespace test_support
