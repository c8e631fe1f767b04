#include "platform/paths.h"

#include <QDir>
#include <QFileInfo>

#ifdef _WIN32
#include <windows.h>
#endif

namespace paths {

QString app_data_base() {
  const QString app_data = qEnvironmentVariable("APPDATA");
  return app_data.isEmpty() ? QDir::homePath() : app_data;
}

QString app_data_dir() { return QDir(app_data_base()).filePath(QStringLiteral("Brevantis")); }

QString downloads_dir() { return QDir(QDir::homePath()).filePath(QStringLiteral("Downloads")); }

QString temp_dir() { return QDir::tempPath(); }

QString executable_file() {
#ifdef _WIN32
  wchar_t buffer[32768];
  const DWORD length = GetModuleFileNameW(nullptr, buffer, 32768);
  if (length == 0 || length >= 32768) return {};
  return QDir::fromNativeSeparators(QString::fromWCharArray(buffer, static_cast<qsizetype>(length)));
#else
  return QFileInfo(QStringLiteral("/proc/self/exe")).symLinkTarget();
#endif
}

QString exe_dir() {
  const QString exe = executable_file();
  return exe.isEmpty() ? QDir::currentPath() : QFileInfo(exe).absolutePath();
}

QString resource_dir() { return QDir(exe_dir()).filePath(QStringLiteral("Brevantis_internal")); }

}  // namespace paths
