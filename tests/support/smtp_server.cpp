#include "support/smtp_server.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>

#include "support/mail_files.h"
#include "support/test_support.h"

namespace test_support {

namespace {

// Starts one of the tests' Python servers and waits for its "READY <port>".
int start_server(QProcess& process, const QStringList& arguments) {
  // Debian's interpreter, which has aiosmtpd; another python3 on PATH may not.
  process.setProgram(QStringLiteral("/usr/bin/python3"));
  process.setArguments(arguments);
  process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
  process.start();
  QByteArray line;
  while (!line.contains('\n') && process.waitForReadyRead(20000)) line += process.readAllStandardOutput();
  const int port = line.startsWith("READY ") ? line.mid(6).trimmed().toInt() : 0;
  EXPECT_GT(port, 0) << "the test server " << arguments.value(0).toStdString()
                     << " did not start: " << line.toStdString();
  return port;
}

void stop_server(QProcess& process) {
  process.kill();
  process.waitForFinished(5000);
}

nlohmann::json json_lines(const QString& path) {
  nlohmann::json list = nlohmann::json::array();
  for (const QByteArray& line : read_file(path).split('\n'))
    if (!line.trimmed().isEmpty()) list.push_back(nlohmann::json::parse(line.toStdString()));
  return list;
}

}  // namespace

SmtpServer::SmtpServer(const QStringList& switches) {
  port_ = start_server(process_, QStringList{QStringLiteral(SMTP_SERVER_SCRIPT), QStringLiteral("--out"),
                                             dir_.filePath("out"), QStringLiteral("--certs"), dir_.path()} +
                                     switches);
}

SmtpServer::~SmtpServer() { stop_server(process_); }

ImapServer::ImapServer(const SmtpServer& certificates_of, const QStringList& switches) {
  const QDir certificates(certificates_of.folder());
  port_ = start_server(
      process_, QStringList{QStringLiteral(IMAP_SERVER_SCRIPT), QStringLiteral("--out"), dir_.filePath("out"),
                            QStringLiteral("--cert"), certificates.filePath("server.pem"), QStringLiteral("--key"),
                            certificates.filePath("server.key")} +
                    switches);
}

ImapServer::~ImapServer() { stop_server(process_); }

QStringList ImapServer::mail_files() const { return message_files(dir_.filePath("out")); }

nlohmann::json ImapServer::appends() const { return json_lines(dir_.filePath("out/appends.jsonl")); }

QString SmtpServer::ca_file() const { return dir_.filePath("ca.pem"); }

QStringList SmtpServer::mail_files() const { return message_files(dir_.filePath("out")); }

nlohmann::json SmtpServer::envelopes() const { return json_lines(dir_.filePath("out/envelopes.jsonl")); }

QStringList SmtpServer::commands() const {
  return QString::fromUtf8(read_file(dir_.filePath("out/commands.log"))).split(u'\n', Qt::SkipEmptyParts);
}

}  // namespace test_support
