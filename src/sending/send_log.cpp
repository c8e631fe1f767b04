#include "sending/send_log.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFileInfo>
#include <QHash>
#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <system_error>

#include "lists/csv.h"
#include "platform/clock.h"
#include "platform/error.h"
#include "platform/lock_file.h"
#include "platform/native_file.h"
#include "platform/paths.h"
#include "sending/row_status.h"
#include "sending/send_rules.h"

#ifdef _WIN32
#include <io.h>
#else
#include <unistd.h>
#endif

namespace send_log {

namespace {

// Separates file names in one field: no file name holds it on Windows.
const QString LIST_SEPARATOR = QStringLiteral(" | ");
const QString TIME_FORMAT = QStringLiteral("yyyy-MM-dd HH:mm:ss");

enum Column {
  time_column,
  row_column,
  to_column,
  cc_column,
  subject_column,
  outcome_column,
  key_column = 10,
  recipients_column
};

// A field that a spreadsheet would take for a formula is kept as text: the
// values come from the recipient list, which may come from anyone.
QString as_text_cell(const QString& value) {
  static const QString FORMULA_STARTS = QStringLiteral("=+-@\t\r");
  if (!value.isEmpty() && FORMULA_STARTS.contains(value.front())) return u'\'' + value;
  return value;
}

// The value as_text_cell() was given.
QString from_text_cell(const QString& field) {
  static const QString FORMULA_STARTS = QStringLiteral("=+-@\t\r");
  if (field.size() >= 2 && field.front() == u'\'' && FORMULA_STARTS.contains(field[1])) return field.mid(1);
  return field;
}

QString hash_of(const QStringList& texts) {
  QCryptographicHash hash(QCryptographicHash::Sha256);
  for (const QString& text : texts) {
    // Each text with its length before it: no two lists of texts hash alike
    // by moving characters from one to the next.
    const QByteArray bytes = text.toUtf8();
    const quint32 size = static_cast<quint32>(bytes.size());
    const char length[4] = {char(size >> 24), char(size >> 16), char(size >> 8), char(size)};
    hash.addData(QByteArrayView(length, 4));
    hash.addData(bytes);
  }
  return QString::fromLatin1(hash.result().left(16).toHex());
}

[[noreturn]] void fail(const QFile& file, const QString& reason) {
  throw error::Error(QStringLiteral("\"%1\": %2").arg(QDir::toNativeSeparators(file.fileName()), reason));
}

// The system's own words for the last failure of a system call.
QString system_error(int code) { return native_file::c_runtime_error(code); }

void make_folder(const QString& folder) {
  if (QDir().mkpath(folder)) return;
  // Asked again for the system's own words on why not.
  std::error_code code;
  std::filesystem::create_directories(std::filesystem::path(folder.toStdU16String()), code);
  throw error::Error(
      QStringLiteral("không tạo được thư mục \"%1\": %2")
          .arg(QDir::toNativeSeparators(folder), code ? QString::fromLocal8Bit(code.message()) : system_error(EEXIST)));
}

QDateTime run_start_of(const QString& file_name) {
  // send-YYYYMMDD-HHMMSS.csv or send-YYYYMMDD-HHMMSS-N.csv
  return QDateTime::fromString(file_name.mid(5, 15), QStringLiteral("yyyyMMdd-HHmmss"));
}

}  // namespace

const QStringList& header() {
  static const QStringList titles{
      QStringLiteral("Thời điểm"),   QStringLiteral("Dòng"),        QStringLiteral("To"),
      QStringLiteral("CC"),          QStringLiteral("Tiêu đề"),     QStringLiteral("Kết quả"),
      QStringLiteral("Giờ gửi hẹn"), QStringLiteral("Đã đính kèm"), QStringLiteral("Bỏ qua (thiếu hoặc bị từ chối)"),
      QStringLiteral("Lỗi"),         QStringLiteral("Khóa dòng"),   QStringLiteral("Khóa người nhận")};
  return titles;
}

QString default_folder() { return QDir(paths::app_data_base()).filePath(QStringLiteral("Brevantis/logs")); }

QString row_key(const QStringList& cells) { return hash_of(cells); }

QString recipients_key(const QString& to, const QString& cc) {
  QStringList addresses = send_rules::address_parts(to) + send_rules::address_parts(cc);
  if (addresses.isEmpty()) return {};
  for (QString& address : addresses) address = address.toLower();
  addresses.sort();
  return hash_of(addresses);
}

Log::Log(const QString& folder, const QDateTime& start) {
  make_folder(folder);
  const QString stem = QDir(folder).filePath(start.toString(QStringLiteral("'send-'yyyyMMdd-HHmmss")));
  for (int attempt = 1;; ++attempt) {
    file_.setFileName(attempt == 1 ? stem + QStringLiteral(".csv")
                                   : QStringLiteral("%1-%2.csv").arg(stem).arg(attempt));
    if (file_.open(QIODevice::WriteOnly | QIODevice::NewOnly | QIODevice::Unbuffered)) break;
    if (!file_.exists() || attempt >= 1000) fail(file_, file_.errorString());
  }
  write_durably(csv::BOM.toByteArray() + csv::format_record(header()));
}

void Log::append(const Line& line) {
  QStringList fields{line.time.toString(TIME_FORMAT),
                     line.grid_row > 0 ? QString::number(line.grid_row) : QString(),
                     line.to,
                     line.cc,
                     line.subject,
                     line.outcome,
                     line.delivery_time,
                     line.attachments_added.join(LIST_SEPARATOR),
                     line.attachments_passed_over.join(LIST_SEPARATOR),
                     line.error,
                     line.key,
                     line.recipients_key};
  for (QString& field : fields) field = as_text_cell(field);
  write_durably(csv::format_record(fields));
}

void Log::finish(const QDateTime& time, const QString& how) {
  Line line;
  line.time = time;
  line.outcome = how;
  append(line);
}

void Log::write_durably(const QByteArray& bytes) {
  if (!file_.isOpen()) fail(file_, file_.errorString());
  // Written by the system calls themselves, so that a failure (a full disk)
  // is told in the system's words, even when part of the bytes went out.
  const int fd = file_.handle();
  qsizetype done = 0;
  while (done < bytes.size()) {
#ifdef _WIN32
    const int written = _write(fd, bytes.constData() + done, static_cast<unsigned>(bytes.size() - done));
#else
    const ssize_t written = ::write(fd, bytes.constData() + done, static_cast<size_t>(bytes.size() - done));
#endif
    if (written < 0 && errno == EINTR) continue;
    if (written < 0) fail(file_, system_error(errno));
    if (written == 0) fail(file_, system_error(ENOSPC));
    done += written;
  }
#ifdef _WIN32
  const bool synced = _commit(fd) == 0;
#else
  const bool synced = fsync(fd) == 0;
#endif
  if (!synced) fail(file_, system_error(errno));
}

FolderLock::FolderLock(const QString& folder) : lock_(QDir(folder).filePath(QStringLiteral("send.lock"))) {
  // A run goes on for as long as it takes: only a lock whose owner is gone is stale.
  lock_.setStaleLockTime(0);
  constexpr int WAIT_MS = 2000;
  constexpr int POLL_MS = 10;
  const QString path = QDir(folder).filePath(QStringLiteral("send.lock"));
  make_folder(folder);
  for (int waited = 0;; waited += POLL_MS) {
    const lock_file::Attempt attempt = lock_file::try_take(lock_, path);
    if (attempt.kind == lock_file::Attempt::Kind::taken) return;
    if (attempt.kind != lock_file::Attempt::Kind::held)
      throw error::Error(QStringLiteral("không tạo được file khóa \"%1\": %2")
                             .arg(QDir::toNativeSeparators(path),
                                  attempt.kind == lock_file::Attempt::Kind::folder_in_place
                                      ? QStringLiteral("đó là một thư mục")
                                      : attempt.reason));
    if (waited >= WAIT_MS)
      throw Busy(QStringLiteral("Một cửa sổ Brevantis khác đang gửi email. Hãy chờ lần gửi đó xong rồi gửi lại."));
    wall_clock::pause(POLL_MS);
  }
}

std::vector<HandedOver> handed_over_since(const QString& folder, const QDateTime& since) {
  QDir dir(folder);
  QFileInfoList files = dir.entryInfoList({QStringLiteral("send-*.csv")}, QDir::Files, QDir::Name);
  // Runs in the order they started; a file last written before `since` holds
  // no run that began after it.
  std::stable_sort(files.begin(), files.end(), [](const QFileInfo& a, const QFileInfo& b) {
    return run_start_of(a.fileName()) < run_start_of(b.fileName());
  });

  std::vector<HandedOver> found;
  for (const QFileInfo& info : files) {
    if (info.lastModified() < since) continue;
    QFile file(info.filePath());
    if (!file.open(QIODevice::ReadOnly)) continue;
    const QByteArray bytes = file.readAll();
    const QDateTime named_start = run_start_of(info.fileName());

    // The hand-overs of this file not yet confirmed, by row and key.
    QHash<QString, std::size_t> open;
    std::vector<bool> dropped;
    const std::size_t first = found.size();
    // A run counts whole when any of its lines is at or after `since`: a run
    // that went on for days is not cut in two.
    QDateTime last_line;
    QDateTime run_start = named_start;
    const auto on_record = [&](csv::Record& record) {
      auto& fields = record.fields;
      if (fields.size() <= key_column || fields[time_column] == header().front()) return;
      const QDateTime time = QDateTime::fromString(fields[time_column], TIME_FORMAT);
      if (!time.isValid()) return;
      if (!run_start.isValid()) run_start = time;
      if (!last_line.isValid() || time > last_line) last_line = time;
      const QString& key = fields[key_column];
      if (key.isEmpty()) return;
      const QString slot = fields[row_column] + u'\n' + key;
      const QString& outcome = fields[outcome_column];
      const auto handed_over = [&](const QString& status) {
        // A log written before the recipients were keyed: worked out from its To and CC.
        const QString recipients =
            fields.size() > recipients_column
                ? fields[recipients_column]
                : recipients_key(from_text_cell(fields[to_column]), from_text_cell(fields[cc_column]));
        found.push_back({run_start, key, status, from_text_cell(fields[subject_column]), recipients});
        dropped.push_back(false);
      };
      if (outcome == HANDING_OVER) {
        open.insert(slot, found.size());
        handed_over(QString());
        return;
      }
      const bool sent = outcome == row_status::SENT || outcome == row_status::DEFERRED;
      const auto started = open.constFind(slot);
      if (started != open.cend()) {
        const std::size_t index = started.value();
        open.erase(started);
        if (sent)
          found[index].status = outcome;
        else
          dropped[index - first] = true;  // refused, or a test mail
      } else if (sent) {
        handed_over(outcome);
      }
    };
    try {
      csv::parse(bytes, on_record);
    } catch (...) {
      // A line cut short by a power cut: what came before it still counts.
    }
    if (!last_line.isValid() || last_line < since) {
      found.resize(first);
      continue;
    }
    std::size_t kept = first;
    for (std::size_t i = first; i < found.size(); ++i)
      if (!dropped[i - first]) found[kept++] = found[i];
    found.resize(kept);
  }
  return found;
}

}  // namespace send_log
