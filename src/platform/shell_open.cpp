#include "platform/shell_open.h"

#include <QDesktopServices>
#include <QDir>
#include <QProcess>

#ifdef _WIN32
#include <windows.h>
#endif

#include "platform/process.h"

namespace shell_open {

bool open_folder(const QString& path) {
  const QUrl url = QUrl::fromLocalFile(path);
  const bool opened = open_url_for_tests ? open_url_for_tests(url) : QDesktopServices::openUrl(url);
  if (opened) return true;
  const QString normalised = QDir::toNativeSeparators(QDir::cleanPath(path));
#ifdef _WIN32
  // explorer.exe lives in the Windows folder itself, not in System32.
  wchar_t windows_dir[MAX_PATH];
  const UINT length = GetWindowsDirectoryW(windows_dir, MAX_PATH);
  if (length == 0 || length >= MAX_PATH) return false;
  const QString explorer = QString::fromWCharArray(windows_dir, static_cast<int>(length)) + QStringLiteral("\\explorer.exe");
  return QProcess::startDetached(explorer, {normalised});
#else
  return process::run_system_program("explorer", {normalised.toStdString()}, false).started;
#endif
}

}  // namespace shell_open
