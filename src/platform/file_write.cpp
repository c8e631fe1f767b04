#include "platform/file_write.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

#include "platform/error.h"
#include "platform/native_file.h"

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

error::Error cannot_write(const QString& file, const QString& system_text) {
  return error::Error(
      QStringLiteral("Không ghi được file %1: %2").arg(native(file), native_file::in_words(system_text)));
}

// Copies what `source` holds into the new file `target`, piece by piece.
bool copy_content(QFile& source, QFile& target) {
  constexpr qint64 PIECE = 1 << 20;
  QByteArray piece;
  while (!source.atEnd()) {
    piece = source.read(PIECE);
    if (source.error() != QFileDevice::NoError) return false;
    if (piece.isEmpty()) break;
    if (!write_all(target, piece.constData(), piece.size())) return false;
  }
  return flush_all(target);
}

}  // namespace

void replace_whole(const QString& file, const QByteArray& bytes) {
  const QString folder = QFileInfo(file).absolutePath();
  if (const QString why = native_file::make_folder(folder); !why.isEmpty())
    throw error::Error(QStringLiteral("Không tạo được thư mục %1: %2.").arg(native(folder), why));
  QSaveFile target(file);
  if (!target.open(QIODevice::WriteOnly)) throw cannot_write(file, target.errorString());
  // Flushed before the commit: Qt's commit overlooks a failure of its own
  // last flush (a full disk) and would rename a cut-short file into place.
  if (!write_all(target, bytes.constData(), bytes.size()) || !flush_all(target) || !target.commit())
    throw cannot_write(file, target.errorString());
}

QString copy_aside(const QString& file) {
  for (int n = 0;; ++n) {
    const QString copy = file + QStringLiteral(".bak") + (n == 0 ? QString() : QString::number(n));
    const QFileInfo info(copy);
    if (info.exists() || info.isSymLink()) continue;
    // Opened only if it is a regular file: a pipe or a device in its place
    // would never end its copy.
    QFile source(file);
    QString why = native_file::open_regular_for_reading(source);
    if (why.isEmpty()) {
      QFile target(copy);
      if (target.open(QIODevice::WriteOnly | QIODevice::NewOnly) && copy_content(source, target)) return copy;
      why = native_file::in_words(source.error() != QFileDevice::NoError ? source.errorString() : target.errorString());
      target.remove();
    }
    throw error::Error(
        QStringLiteral("Không sao lưu được file %1 sang %2 trước khi ghi đè: %3").arg(native(file), native(copy), why));
  }
}

}  // namespace file_write
