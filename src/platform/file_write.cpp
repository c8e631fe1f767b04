#include "platform/file_write.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

#include "platform/error.h"

namespace file_write {

bool write_all(QFileDevice& file, const char* data, qint64 size) {
  while (size > 0) {
    const qint64 written = file.write(data, size);
    if (written <= 0) return false;
    data += written;
    size -= written;
  }
  return true;
}

bool flush_all(QFileDevice& file) {
  for (;;) {
    const qint64 before = file.bytesToWrite();
    if (file.flush()) return true;
    // A flush that wrote part of the buffer is tried again for the reason.
    if (before == 0 || file.bytesToWrite() >= before) return false;
  }
}

namespace {

QString native(const QString& path) { return QDir::toNativeSeparators(path); }

}  // namespace

void replace_whole(const QString& file, const QByteArray& bytes) {
  const QString folder = QFileInfo(file).absolutePath();
  if (!QDir().mkpath(folder)) throw error::Error(QStringLiteral("Không tạo được thư mục %1").arg(native(folder)));
  QSaveFile target(file);
  if (!target.open(QIODevice::WriteOnly))
    throw error::Error(QStringLiteral("Không ghi được file %1: %2").arg(native(file), target.errorString()));
  // Flushed before the commit: Qt's commit overlooks a failure of its own
  // last flush (a full disk) and would rename a cut-short file into place.
  if (!write_all(target, bytes.constData(), bytes.size()) || !flush_all(target) || !target.commit())
    throw error::Error(QStringLiteral("Không ghi được file %1: %2").arg(native(file), target.errorString()));
}

QString copy_aside(const QString& file) {
  for (int n = 0;; ++n) {
    const QString copy = file + QStringLiteral(".bak") + (n == 0 ? QString() : QString::number(n));
    const QFileInfo info(copy);
    if (info.exists() || info.isSymLink()) continue;
    QFile source(file);
    if (source.copy(copy)) return copy;
    throw error::Error(QStringLiteral("Không sao lưu được file %1 sang %2 trước khi ghi đè: %3")
                           .arg(native(file), native(copy), source.errorString()));
  }
}

}  // namespace file_write
