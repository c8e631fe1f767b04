#include "support/mail_files.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QProcess>

namespace test_support {

QStringList message_files(const QString& folder) {
  QStringList paths;
  const QDir dir(folder);
  for (const QString& name : dir.entryList({QStringLiteral("*.eml")}, QDir::Files, QDir::Name))
    paths << dir.filePath(name);
  return paths;
}

nlohmann::json read_messages(const QStringList& paths) {
  QProcess python;
  python.start(QStringLiteral("python3"), QStringList{QStringLiteral(READ_EML_SCRIPT)} + paths);
  const bool finished = python.waitForFinished(60000);
  const QByteArray output = python.readAllStandardOutput();
  EXPECT_TRUE(finished && python.exitCode() == 0) << python.readAllStandardError().toStdString();
  if (!finished || python.exitCode() != 0) return nlohmann::json::array();
  return nlohmann::json::parse(output.toStdString());
}

}  // namespace test_support
