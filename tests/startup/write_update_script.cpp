// Writes the update script and the updater's job as the installer does, for
// the test that runs them under Wine's command interpreter
// (scripts/test-update-script-wine).
//   write_update_script TEMP_DIR TEMP_FOLDER EXTRACTION_FOLDER INSTALLATION_FOLDER [EXECUTABLE_NAME]
// TEMP_DIR is where the files go (a Linux path); the folders are Windows paths
// in UTF-8, TEMP_FOLDER being TEMP_DIR as Windows sees it. Without an
// executable name the job is that of a development run.
#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QString>

#include <cstdio>

#include "startup/installer.h"
#include "startup/installer_updater.h"

namespace {

bool write(const QString& path, const QByteArray& bytes) {
  QFile out(path);
  if (out.open(QIODevice::WriteOnly | QIODevice::Truncate) && out.write(bytes) == bytes.size() && out.flush())
    return true;
  std::fprintf(stderr, "write_update_script: %s\n", out.errorString().toUtf8().constData());
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 5 && argc != 6) {
    std::fputs(
        "usage: write_update_script TEMP_DIR TEMP_FOLDER EXTRACTION_FOLDER INSTALLATION_FOLDER [EXECUTABLE_NAME]\n",
        stderr);
    return 2;
  }
  const std::string temp = argv[2];
  installer_updater::Job job;
  job.extraction = installer_updater::from_utf8(argv[3]);
  job.installation = installer_updater::from_utf8(argv[4]);
  if (argc == 6) job.executable = installer_updater::from_utf8(argv[5]);
  job.archive = installer_updater::from_utf8(temp + "\\Brevantis_update.zip");
  job.result = installer_updater::from_utf8(temp + "\\Brevantis_update_result.txt");
  job.version = "1.0.8";
  const QDir dir(QString::fromUtf8(argv[1]));
  return write(dir.filePath(QString::fromUtf8(installer_updater::JOB_NAME)),
               QByteArray::fromStdString(installer_updater::job_text(job))) &&
                 write(dir.filePath(QStringLiteral("Brevantis_apply_update.bat")), installer::update_script())
             ? 0
             : 1;
}
