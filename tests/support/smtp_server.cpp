#include "support/smtp_server.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>

#include "support/mail_files.h"
#include "support/test_support.h"

namespace test_support {

SmtpServer::SmtpServer(const QStringList& switches) {
  // Debian's interpreter, which has aiosmtpd; another python3 on PATH may not.
  process_.setProgram(QStringLiteral("/usr/bin/python3"));
  process_.setArguments(QStringList{QStringLiteral(SMTP_SERVER_SCRIPT), QStringLiteral("--out"), dir_.filePath("out"),
                                    QStringLiteral("--certs"), dir_.path()} +
                        switches);
  process_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
  process_.start();
  QByteArray line;
  while (!line.contains('\n') && process_.waitForReadyRead(20000)) line += process_.readAllStandardOutput();
  if (line.startsWith("READY ")) port_ = line.mid(6).trimmed().toInt();
  EXPECT_GT(port_, 0) << "the test mail server did not start: " << line.toStdString();
}

SmtpServer::~SmtpServer() {
  process_.kill();
  process_.waitForFinished(5000);
}

QString SmtpServer::ca_file() const { return dir_.filePath("ca.pem"); }

QStringList SmtpServer::mail_files() const { return message_files(dir_.filePath("out")); }

nlohmann::json SmtpServer::envelopes() const {
  nlohmann::json list = nlohmann::json::array();
  for (const QByteArray& line : read_file(dir_.filePath("out/envelopes.jsonl")).split('\n'))
    if (!line.trimmed().isEmpty()) list.push_back(nlohmann::json::parse(line.toStdString()));
  return list;
}

QStringList SmtpServer::commands() const {
  return QString::fromUtf8(read_file(dir_.filePath("out/commands.log"))).split(u'\n', Qt::SkipEmptyParts);
}

}  // namespace test_support
