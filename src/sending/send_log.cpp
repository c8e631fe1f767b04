#include "sending/send_log.h"

#include <QDir>

#include "lists/csv.h"
#include "platform/error.h"
#include "platform/paths.h"

#ifdef _WIN32
#include <io.h>
#else
#include <unistd.h>
#endif

namespace send_log {

namespace {

// Separates file names in one field: no file name holds it on Windows.
const QString LIST_SEPARATOR = QStringLiteral(" | ");

// A field that a spreadsheet would take for a formula is kept as text: the
// values come from the recipient list, which may come from anyone.
QString as_text_cell(const QString& value) {
  static const QString FORMULA_STARTS = QStringLiteral("=+-@\t\r");
  if (!value.isEmpty() && FORMULA_STARTS.contains(value.front())) return u'\'' + value;
  return value;
}

[[noreturn]] void fail(const QFile& file) {
  throw error::Error(
      QStringLiteral("\"%1\": %2").arg(QDir::toNativeSeparators(file.fileName()), file.errorString()));
}

}  // namespace

const QStringList& header() {
  static const QStringList titles{
      QStringLiteral("Thời điểm"),   QStringLiteral("Dòng"),        QStringLiteral("To"),
      QStringLiteral("CC"),          QStringLiteral("Tiêu đề"),     QStringLiteral("Kết quả"),
      QStringLiteral("Giờ gửi hẹn"), QStringLiteral("Đã đính kèm"), QStringLiteral("Bỏ qua (thiếu hoặc bị từ chối)"),
      QStringLiteral("Lỗi")};
  return titles;
}

QString default_folder() { return QDir(paths::app_data_base()).filePath(QStringLiteral("Brevantis/logs")); }

Log::Log(const QString& folder, const QDateTime& start) {
  if (!QDir().mkpath(folder))
    throw error::Error(QStringLiteral("không tạo được thư mục \"%1\"").arg(QDir::toNativeSeparators(folder)));
  const QString stem = QDir(folder).filePath(start.toString(QStringLiteral("'send-'yyyyMMdd-HHmmss")));
  for (int attempt = 1;; ++attempt) {
    file_.setFileName(attempt == 1 ? stem + QStringLiteral(".csv")
                                   : QStringLiteral("%1-%2.csv").arg(stem).arg(attempt));
    if (file_.open(QIODevice::WriteOnly | QIODevice::NewOnly)) break;
    if (!file_.exists() || attempt >= 1000) fail(file_);
  }
  write_durably(csv::BOM.toByteArray() + csv::format_record(header()));
}

void Log::append(const Line& line) {
  QStringList fields{line.time.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")),
                     QString::number(line.grid_row),
                     line.to,
                     line.cc,
                     line.subject,
                     line.outcome,
                     line.delivery_time,
                     line.attachments_added.join(LIST_SEPARATOR),
                     line.attachments_passed_over.join(LIST_SEPARATOR),
                     line.error};
  for (QString& field : fields) field = as_text_cell(field);
  write_durably(csv::format_record(fields));
}

void Log::write_durably(const QByteArray& bytes) {
  if (!file_.isOpen()) fail(file_);
  if (file_.write(bytes) != bytes.size() || !file_.flush()) fail(file_);
#ifdef _WIN32
  const bool synced = _commit(file_.handle()) == 0;
#else
  const bool synced = fsync(file_.handle()) == 0;
#endif
  if (!synced) fail(file_);
}

}  // namespace send_log
