#include "platform/lock_file.h"

#include <QDateTime>
#include <QFileInfo>
#include <cerrno>

#ifdef _WIN32
#include <windows.h>
#endif

#include "platform/native_file.h"

namespace lock_file {

namespace {

// An owner creates its lock file, then locks it and writes its name into it.
// A file naming no owner is someone's for this long after it was written.
constexpr qint64 OWNERLESS_GRACE_MS = 1000;

// A file dated in the future was not just written: its time says nothing, and
// its owner (the lock the system holds for it) decides.
bool just_written(const QString& path) {
  const QDateTime written = QFileInfo(path).lastModified();
  if (!written.isValid()) return false;
  const qint64 age = written.msecsTo(QDateTime::currentDateTime());
  return age >= 0 && age < OWNERLESS_GRACE_MS;
}

// QLockFile gives no reason of its own; the system's (a full disk) is what
// its failed call left: GetLastError on Windows, where the lock is made with
// the system's own calls, errno elsewhere. Empty when it left none.
void clear_system_error() {
#ifdef _WIN32
  SetLastError(ERROR_SUCCESS);
#else
  errno = 0;
#endif
}

QString system_error_left() {
#ifdef _WIN32
  return GetLastError() == ERROR_SUCCESS ? QString() : native_file::last_system_error();
#else
  return errno == 0 ? QString() : native_file::c_runtime_error(errno);
#endif
}

}  // namespace

Attempt try_take(QLockFile& lock, const QString& path) {
  // QLockFile reads a file it finds in its way, and would wait forever on a
  // pipe or a device; what is not a file of ours is named instead.
  if (const QString kind = native_file::not_a_file(path, false); !kind.isEmpty()) {
    if (QFileInfo(path).isDir()) return {Attempt::Kind::folder_in_place, {}};
    return {Attempt::Kind::cannot_create, kind};
  }
  for (int attempt = 0; attempt < 2; ++attempt) {
    clear_system_error();
    if (lock.tryLock(0)) return {Attempt::Kind::taken, {}};
    const QString reason = system_error_left();
    if (QFileInfo(path).isDir()) return {Attempt::Kind::folder_in_place, {}};
    if (lock.error() != QLockFile::LockFailedError)
      return {Attempt::Kind::cannot_create,
              !reason.isEmpty()                             ? native_file::in_words(reason)
              : lock.error() == QLockFile::PermissionError ? QStringLiteral("không có quyền ghi")
                                                            : QStringLiteral("lỗi không rõ")};
    if (lock.getLockInfo(nullptr, nullptr, nullptr) || just_written(path) || !lock.removeStaleLockFile()) break;
  }
  return {Attempt::Kind::held, {}};
}

}  // namespace lock_file
