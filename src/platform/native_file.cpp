#include "platform/native_file.h"

#include <QFile>
#include <QFileInfo>
#include <cerrno>
#include <cstring>
#include <system_error>
#include <utility>

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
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

QString make_folder(const QString& folder) {
  std::error_code error;
  std::filesystem::create_directories(fs_path(folder), error);
  if (!error && QFileInfo(folder).isDir()) return {};
  // No error but no folder: something that is no folder is in the way.
  return c_runtime_error(error ? error.value() : EEXIST);
}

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

namespace {

const QString DEVICE = QStringLiteral("đó là một thiết bị, không phải file");
const QString PIPE = QStringLiteral("đó là một named pipe (FIFO), không phải file");
const QString FOLDER = QStringLiteral("đó là một thư mục, không phải file");
const QString LINK = QStringLiteral("đó là một liên kết (symlink), không phải file");
const QString DANGLING_LINK = QStringLiteral("đó là một liên kết trỏ tới nơi không tồn tại");

#ifndef _WIN32
QString kind_of(mode_t mode) {
  if (S_ISREG(mode)) return {};
  if (S_ISDIR(mode)) return FOLDER;
  if (S_ISFIFO(mode)) return PIPE;
  if (S_ISCHR(mode) || S_ISBLK(mode)) return DEVICE;
  if (S_ISSOCK(mode)) return QStringLiteral("đó là một socket, không phải file");
  return QStringLiteral("đó không phải là một file thường");
}
#endif

}  // namespace

#ifdef _WIN32
QString not_a_file(const QString& path, bool follow_links) {
  const std::wstring name = path.toStdWString();
  const DWORD attributes = GetFileAttributesW(name.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) return {};
  if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) && !follow_links) return LINK;
  if (attributes & FILE_ATTRIBUTE_DIRECTORY) return FOLDER;
  // Asking for no access opens nothing's content, and never waits.
  HANDLE handle = CreateFileW(name.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    const DWORD code = GetLastError();
    const bool gone = code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND;
    return gone && (attributes & FILE_ATTRIBUTE_REPARSE_POINT) ? DANGLING_LINK : QString();
  }
  const DWORD type = GetFileType(handle);
  CloseHandle(handle);
  if (type == FILE_TYPE_PIPE) return PIPE;
  if (type == FILE_TYPE_CHAR) return DEVICE;
  return {};
}

QString open_regular_for_reading(QFile& file) {
  if (QString kind = not_a_file(file.fileName()); !kind.isEmpty()) return kind;
  if (!file.open(QIODevice::ReadOnly)) return in_words(file.errorString());
  return {};
}
#else
QString not_a_file(const QString& path, bool follow_links) {
  const QByteArray name = QFile::encodeName(path);
  struct stat status {};
  if (::lstat(name.constData(), &status) != 0) return {};
  if (S_ISLNK(status.st_mode)) {
    if (!follow_links) return LINK;
    if (::stat(name.constData(), &status) != 0) return DANGLING_LINK;
  }
  return kind_of(status.st_mode);
}

QString open_regular_for_reading(QFile& file) {
  const QByteArray name = QFile::encodeName(file.fileName());
  // Without O_NONBLOCK, opening a pipe waits for a writer.
  const int fd = ::open(name.constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    const int reason = errno;
    if (reason == ENOENT && !not_a_file(file.fileName()).isEmpty()) return DANGLING_LINK;
    return in_words(c_runtime_error(reason));
  }
  struct stat status {};
  QString kind = ::fstat(fd, &status) == 0 ? kind_of(status.st_mode) : in_words(c_runtime_error(errno));
  if (kind.isEmpty() && ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK) != 0)
    kind = in_words(c_runtime_error(errno));
  if (kind.isEmpty() && !file.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle))
    kind = in_words(file.errorString());
  if (!kind.isEmpty()) ::close(fd);
  return kind;
}
#endif

namespace {

struct Words {
  int code;
  const char16_t* words;
};

#ifdef _WIN32
constexpr Words COMMON_REASONS[] = {
    {ERROR_DISK_FULL, u"ổ đĩa đầy"},
    {ERROR_HANDLE_DISK_FULL, u"ổ đĩa đầy"},
    {ERROR_ACCESS_DENIED, u"không có quyền truy cập"},
    {ERROR_WRITE_PROTECT, u"ổ đĩa chỉ cho đọc"},
    {ERROR_FILE_NOT_FOUND, u"không tìm thấy file"},
    {ERROR_PATH_NOT_FOUND, u"không tìm thấy thư mục"},
    {ERROR_SHARING_VIOLATION, u"file đang được một chương trình khác dùng"},
    {ERROR_LOCK_VIOLATION, u"file đang được một chương trình khác dùng"},
};
#else
constexpr Words COMMON_REASONS[] = {
    {ENOSPC, u"ổ đĩa đầy"},
    {EDQUOT, u"đã hết dung lượng được cấp trên ổ đĩa"},
    {EFBIG, u"file vượt quá kích thước hệ thống cho phép"},
    {EACCES, u"không có quyền truy cập"},
    {EPERM, u"không có quyền truy cập"},
    {EROFS, u"ổ đĩa chỉ cho đọc"},
    {ENOENT, u"không tìm thấy file hoặc thư mục"},
    {EBUSY, u"file đang được dùng"},
};
#endif

}  // namespace

QString in_words(const QString& system_text) {
  for (const Words& reason : COMMON_REASONS) {
    // Qt describes a failed call with qt_error_string, this module with the
    // C runtime's text; either names the code.
#ifdef _WIN32
    const bool same = system_text == qt_error_string(reason.code);
#else
    const bool same = system_text == qt_error_string(reason.code) || system_text == c_runtime_error(reason.code);
#endif
    if (same) return QString::fromUtf16(reason.words) + QStringLiteral(" — ") + system_text;
  }
  return system_text;
}

}  // namespace native_file
