#include "lists/myexport.h"

#include <QDir>
#include <QFileInfo>
#include <QSaveFile>
#include <QStringList>
#include <stdexcept>

#include "lists/csv.h"
#include "platform/paths.h"
#include "ui/dialogs.h"

namespace myexport {

namespace {

QStringList header() {
  QStringList titles{QStringLiteral("Email to"), QStringLiteral("Email CC")};
  for (int n = 1; n <= 4; ++n) titles << QStringLiteral("Tên file đính kèm %1").arg(n);
  for (int n = 1; n <= 10; ++n) titles << QStringLiteral("Data động %1").arg(n);
  return titles;
}

// A sample row: the given leading fields, then empty fields up to the header's width.
QStringList row(QStringList fields) {
  while (fields.size() < 16) fields << QString();
  return fields;
}

void write_sample(const QString& path) {
  const QString folder = QFileInfo(path).absolutePath();
  if (!QFileInfo(folder).isDir())
    throw Error(QStringLiteral("Không tìm thấy thư mục %1").arg(QDir::toNativeSeparators(folder)));
  // Written aside and renamed into place, so a failed write leaves no half file.
  QSaveFile file(path);
  if (!file.open(QIODevice::WriteOnly))
    throw Error(QStringLiteral("Không tạo được file %1: %2").arg(QDir::toNativeSeparators(path), file.errorString()));
  file.write(sample_file_bytes());
  if (!file.commit())
    throw Error(QStringLiteral("Không ghi được file %1: %2").arg(QDir::toNativeSeparators(path), file.errorString()));
}

}  // namespace

QString sample_file_path() { return QDir(paths::downloads_dir()).filePath(QString::fromLatin1(SAMPLE_FILE_NAME)); }

QByteArray sample_file_bytes() {
  QByteArray bytes = csv::BOM.toByteArray();
  bytes += csv::format_record(header());
  bytes += csv::format_record(row({QStringLiteral("nguyenvanan@example.com"), QStringLiteral("ketoan@example.com"),
                                   QStringLiteral("BaoCao T1.pdf"), QStringLiteral("HoaDon.xlsx"), QString(), QString(),
                                   QStringLiteral("Anh"), QStringLiteral("Nguyễn Văn An")}));
  bytes += csv::format_record(row({QStringLiteral("tranthibinh@example.com"), QStringLiteral("hopdong@example.com"),
                                   QStringLiteral("BaoCao T2.pdf"), QStringLiteral("HopDong.pdf"), QString(), QString(),
                                   QStringLiteral("Chị"), QStringLiteral("Trần Thị Bình")}));
  return bytes;
}

void xuat_file_mau() {
  QString path;
  try {
    path = sample_file_path();
    // Without a Downloads folder the user says where the file goes.
    if (!QFileInfo(QFileInfo(path).absolutePath()).isDir()) {
      path = dialogs::save_file(nullptr, QStringLiteral("Lưu file mẫu"),
                                QDir(QDir::homePath()).filePath(QString::fromLatin1(SAMPLE_FILE_NAME)),
                                QStringLiteral("CSV (*.csv)"));
      if (path.isEmpty()) return;
    }
    write_sample(path);
  } catch (...) {
    dialogs::critical(nullptr, QStringLiteral("Lỗi"), QStringLiteral("Lỗi: ") + error::describe_current_exception());
    return;
  }
  dialogs::information(nullptr, QStringLiteral("Thành công"),
                       QStringLiteral("Đã xuất file mẫu với dữ liệu ví dụ vào:\n") + QDir::toNativeSeparators(path));
}

}  // namespace myexport
