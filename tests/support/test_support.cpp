#include "support/test_support.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>

namespace test_support {

QByteArray read_file(const QString& path) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) return {};
  return file.readAll();
}

void write_file(const QString& path, const QByteArray& bytes) {
  QFile file(path);
  if (file.open(QIODevice::WriteOnly | QIODevice::Truncate)) file.write(bytes);
}

QString bin_dir() {
  const QString from_ctest = qEnvironmentVariable("BREVANTIS_TEST_BIN_DIR");
  if (!from_ctest.isEmpty()) return from_ctest;
  return QCoreApplication::applicationDirPath();
}

void install_recording_fake(const QString& dir, const QString& name, int exit_code) {
  const QString path = QDir(dir).filePath(name);
  const QString log = path + QStringLiteral(".log");
  write_file(path, QStringLiteral("#!/bin/sh\n"
                                  "line=\"\"\n"
                                  "for a in \"$@\"; do line=\"$line$a|\"; done\n"
                                  "printf '%s\\n' \"$line\" >> '%1'\n"
                                  "exit %2\n")
                       .arg(log)
                       .arg(exit_code)
                       .toUtf8());
  QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
}

}  // namespace test_support
