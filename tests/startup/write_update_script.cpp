// Writes the update script with the installer's own writer, for the test that
// runs it under Wine's command interpreter (scripts/test-update-script-wine).
//   write_update_script OUT EXTRACTION_FOLDER INSTALLATION_FOLDER [EXECUTABLE_NAME]
// Folders are Windows paths in UTF-8; without an executable name the script is
// that of a development run.
#include <QFile>
#include <QString>

#include <cstdio>
#include <optional>

#include "startup/installer.h"

int main(int argc, char** argv) {
  if (argc != 4 && argc != 5) {
    std::fputs("usage: write_update_script OUT EXTRACTION_FOLDER INSTALLATION_FOLDER [EXECUTABLE_NAME]\n", stderr);
    return 2;
  }
  installer::Installation installation{QString::fromUtf8(argv[3]), std::nullopt};
  if (argc == 5) installation.exe_name = QString::fromUtf8(argv[4]);
  try {
    const QByteArray bytes = installer::update_script(installation, QString::fromUtf8(argv[2]));
    QFile out(QString::fromUtf8(argv[1]));
    if (!out.open(QIODevice::WriteOnly | QIODevice::Truncate) || out.write(bytes) != bytes.size() || !out.flush()) {
      std::fprintf(stderr, "write_update_script: %s\n", out.errorString().toUtf8().constData());
      return 1;
    }
  } catch (const error::Error& error) {
    std::fprintf(stderr, "write_update_script: %s\n", error.what());
    return 1;
  }
  return 0;
}
