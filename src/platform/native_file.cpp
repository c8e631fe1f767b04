#include "platform/native_file.h"

#include <QFile>
#include <cerrno>
#include <cstring>
#include <system_error>

#ifdef _WIN32
#include <windows.h>
#endif

namespace native_file {

std::filesystem::path fs_path(const QString& path) {
#ifdef _WIN32
  return std::filesystem::path(path.toStdWString());
#else
  return std::filesystem::path(QFile::encodeName(path).toStdString());
#endif
}

QString c_runtime_error(int errno_value) { return QString::fromLocal8Bit(std::strerror(errno_value)); }

#ifdef _WIN32
namespace {

QString windows_error(DWORD code) {
  wchar_t* text = nullptr;
  const DWORD length = FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code, 0,
      reinterpret_cast<wchar_t*>(&text), 0, nullptr);
  QString message = length ? QString::fromWCharArray(text, int(length)).trimmed()
                           : QStringLiteral("mã lỗi %1").arg(code);
  LocalFree(text);
  return message;
}

}  // namespace

QString last_system_error() { return windows_error(GetLastError()); }

QString rename_replacing(const QString& from, const QString& to) {
  const std::wstring source = from.toStdWString();
  const std::wstring target = to.toStdWString();
  if (MoveFileExW(source.c_str(), target.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) return {};
  return last_system_error();
}
#else
QString last_system_error() { return c_runtime_error(errno); }

QString rename_replacing(const QString& from, const QString& to) {
  std::error_code error;
  std::filesystem::rename(fs_path(from), fs_path(to), error);
  return error ? c_runtime_error(error.value()) : QString();
}
#endif

}  // namespace native_file
