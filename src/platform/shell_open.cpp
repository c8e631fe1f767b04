#include "platform/shell_open.h"

#include <QDesktopServices>
#include <QDir>

#include "platform/process.h"

namespace shell_open {

bool open_folder(const QString& path) {
  const QUrl url = QUrl::fromLocalFile(path);
  const bool opened = open_url_for_tests ? open_url_for_tests(url) : QDesktopServices::openUrl(url);
  if (opened) return true;
  const QString normalised = QDir::toNativeSeparators(QDir::cleanPath(path));
  return process::run_system_program("explorer", {normalised.toStdString()}, false).started;
}

}  // namespace shell_open
