#include "platform/paths.h"

#include <QDir>

namespace paths {

QString app_data_base() {
  const QString app_data = qEnvironmentVariable("APPDATA");
  return app_data.isEmpty() ? QDir::homePath() : app_data;
}

QString downloads_dir() { return QDir(QDir::homePath()).filePath(QStringLiteral("Downloads")); }

QString temp_dir() { return QDir::tempPath(); }

}  // namespace paths
