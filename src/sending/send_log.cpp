#include "sending/send_log.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFileInfo>
#include <QHash>
#include <QStringDecoder>
#include <algorithm>
#include <cerrno>
#include <deque>
#include <utility>

#include "core/row_status.h"
#include "lists/csv.h"
#include "platform/clock.h"
#include "platform/error.h"
#include "platform/lock_file.h"
#include "platform/native_file.h"
#include "platform/paths.h"
#include "sending/send_rules.h"

#ifdef _WIN32
#include <io.h>
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/stat.h>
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
  const QString why = native_file::make_folder(folder);
  if (!why.isEmpty())
    throw error::Error(QStringLiteral("không tạo được thư mục \"%1\": %2").arg(QDir::toNativeSeparators(folder), why));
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

QString default_folder() { return QDir(paths::app_data_dir()).filePath(QStringLiteral("logs")); }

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
      throw error::Error(
          QStringLiteral("không tạo được file khóa \"%1\": %2")
              .arg(QDir::toNativeSeparators(path), attempt.kind == lock_file::Attempt::Kind::folder_in_place
                                                       ? QStringLiteral("đó là một thư mục")
                                                       : attempt.reason));
    if (waited >= WAIT_MS)
      throw Busy(QStringLiteral("Một cửa sổ Brevantis khác đang gửi email. Hãy chờ lần gửi đó xong rồi gửi lại."));
    wall_clock::pause(POLL_MS);
  }
}

namespace {

template <typename Text>
std::optional<Key> key_of(const Text& text) {
  if (text.size() != 32) return std::nullopt;
  Key key;
  for (qsizetype i = 0; i < 32; ++i) {
    const char16_t c = QChar(text[i]).unicode();
    const int digit = c >= u'0' && c <= u'9'   ? c - u'0'
                      : c >= u'a' && c <= u'f' ? c - u'a' + 10
                      : c >= u'A' && c <= u'F' ? c - u'A' + 10
                                               : -1;
    if (digit < 0) return std::nullopt;
    quint64& half = i < 16 ? key.high : key.low;
    half = half << 4 | quint64(digit);
  }
  return key;
}

}  // namespace

std::optional<Key> parse_key(QStringView text) { return key_of(text); }

QString HandedOver::status_text() const {
  switch (status) {
    case Status::sent:
      return row_status::SENT;
    case Status::deferred:
      return row_status::DEFERRED;
    default:
      return {};
  }
}

namespace {

// ---- reading the logs back ------------------------------------------------

// What a spreadsheet may leave of a line: more than this is no line of ours.
constexpr qsizetype LONGEST_RECORD = 1 << 20;

// A hand-over of one file not yet confirmed: its row and key.
struct Slot {
  qint64 row;  // as written, -1 when it is no number
  Key key;
  friend bool operator==(const Slot&, const Slot&) = default;
};
size_t qHash(const Slot& slot, size_t seed = 0) { return qHashMulti(seed, slot.row, slot.key.high, slot.key.low); }

HandedOver::Status status_of(const QString& outcome) {
  return outcome == row_status::DEFERRED ? HandedOver::Status::deferred : HandedOver::Status::sent;
}

// The row number of a line: its digits, -1 when it has others (or none).
qint64 row_of(QByteArrayView text) {
  if (text.isEmpty() || text.size() > 12) return -1;
  qint64 row = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return -1;
    row = row * 10 + (c - '0');
  }
  return row;
}

// Splits a record's bytes at the separator into views of them. A quoted
// field loses its quotes, and its doubled quotes become one (in a copy kept
// in `unquoted`); blanks around a quoted field are dropped. False when the
// quoting is broken. The separator and the quote are the same byte in UTF-8
// and in any code page a spreadsheet writes, so no decoding is needed here.
bool split_record(QByteArrayView record, char separator, std::vector<QByteArrayView>& fields,
                  std::deque<QByteArray>& unquoted) {
  fields.clear();
  unquoted.clear();
  qsizetype at = 0;
  const qsizetype end = record.size();
  for (;;) {
    qsizetype start = at;
    while (start < end && record[start] == ' ') ++start;
    if (start < end && record[start] == csv::QUOTE) {
      qsizetype i = start + 1;
      qsizetype close = -1;
      bool doubled = false;
      while (i < end) {
        if (record[i] != csv::QUOTE) {
          const qsizetype next = record.indexOf(csv::QUOTE, i);
          i = next < 0 ? end : next;
          continue;
        }
        if (i + 1 < end && record[i + 1] == csv::QUOTE) {
          doubled = true;
          i += 2;
          continue;
        }
        close = i++;
        break;
      }
      if (close < 0) return false;  // never closed
      const QByteArrayView inside = record.sliced(start + 1, close - start - 1);
      if (doubled) {
        unquoted.push_back(inside.toByteArray().replace("\"\"", "\""));
        fields.push_back(unquoted.back());
      } else {
        fields.push_back(inside);
      }
      while (i < end && record[i] == ' ') ++i;
      if (i == end) return true;
      if (record[i] != separator) return false;  // text after the closing quote
      at = i + 1;
      continue;
    }
    const qsizetype next = record.indexOf(separator, at);
    const qsizetype stop = next < 0 ? end : next;
    fields.push_back(record.sliced(at, stop - at));
    if (next < 0) return true;
    at = next + 1;
  }
}

// The next line of the file, its end included (a longer one in pieces of
// LONGEST_RECORD); empty at the end. Read through a small buffer: asking the
// device for a line of the longest size would make each line that large.
QByteArray read_line(QIODevice& file) {
  QByteArray line;
  char chunk[4096];
  for (;;) {
    const qint64 got = file.readLine(chunk, sizeof chunk);
    if (got <= 0) return line;
    line.append(chunk, qsizetype(got));
    if (chunk[got - 1] == '\n' || line.size() >= LONGEST_RECORD) return line;
  }
}

// The number of quotes in the bytes: a record whose count is odd goes on
// on the next line.
qsizetype quote_count(QByteArrayView bytes) { return bytes.count(csv::QUOTE); }

// Lines saved by a spreadsheet in Windows' Vietnamese code page.
class CodePageText {
 public:
  std::optional<QString> decode(QByteArrayView bytes) {
#ifdef _WIN32
    const int size = MultiByteToWideChar(1258, MB_ERR_INVALID_CHARS, bytes.data(), int(bytes.size()), nullptr, 0);
    if (size <= 0 && !bytes.isEmpty()) return std::nullopt;
    std::wstring wide(std::size_t(size), L'\0');
    MultiByteToWideChar(1258, MB_ERR_INVALID_CHARS, bytes.data(), int(bytes.size()), wide.data(), size);
    return QString::fromStdWString(wide).normalized(QString::NormalizationForm_C);
#else
    if (!decoder_) decoder_.emplace("windows-1258", QStringConverter::Flag::Stateless);
    if (!decoder_->isValid()) return std::nullopt;
    const QString text = decoder_->decode(bytes);
    if (decoder_->hasError()) {
      decoder_->resetState();
      return std::nullopt;
    }
    // Its letters come with their marks apart: put together as typed.
    return text.normalized(QString::NormalizationForm_C);
#endif
  }

 private:
#ifndef _WIN32
  std::optional<QStringDecoder> decoder_;
#endif
};

// "yyyy-MM-dd HH:mm:ss", as the log writes its times.
bool is_usual_time(QByteArrayView text) {
  static constexpr char PATTERN[] = "0000-00-00 00:00:00";
  if (text.size() != qsizetype(sizeof PATTERN - 1)) return false;
  for (qsizetype i = 0; i < text.size(); ++i)
    if (PATTERN[i] == '0' ? text[i] < '0' || text[i] > '9' : text[i] != PATTERN[i]) return false;
  return true;
}

// The log's time as "yyyy-MM-dd HH:mm:ss", which sorts as the times do;
// also the forms a spreadsheet gives it ("2026-03-05 14:07", "05/03/2026
// 14:07:00", day first as in Vietnam). Empty when it is none of them.
QByteArray sortable_time(QByteArrayView text) {
  const auto is_digit = [](char c) { return c >= '0' && c <= '9'; };
  // Numbers in order, whatever stands between them.
  int numbers[6] = {0, 0, 0, 0, 0, 0};
  int digits[6] = {0, 0, 0, 0, 0, 0};
  int n = -1;
  bool in_number = false;
  for (const char c : text) {
    if (is_digit(c)) {
      if (!in_number) {
        if (++n >= 6) return {};
        in_number = true;
      }
      if (++digits[n] > 4) return {};
      numbers[n] = numbers[n] * 10 + (c - '0');
    } else {
      in_number = false;
    }
  }
  if (n < 4) return {};
  int year = numbers[0], month = numbers[1], day = numbers[2];
  if (digits[0] != 4) {
    if (digits[2] != 4) return {};
    day = numbers[0];
    month = numbers[1];
    year = numbers[2];
  }
  const QDateTime time(QDate(year, month, day), QTime(numbers[3], numbers[4], n >= 5 ? numbers[5] : 0));
  return time.isValid() ? time.toString(TIME_FORMAT).toLatin1() : QByteArray();
}

// Which field holds what: by the header's titles, so a spreadsheet that
// moved the columns is still read; where a title is missing, the place it
// has in the header we write.
struct Columns {
  qsizetype time = time_column, row = row_column, to = to_column, cc = cc_column, subject = subject_column,
            outcome = outcome_column, key = key_column, recipients = recipients_column;

  void find_in_header(const QStringList& titles) {
    qsizetype* const places[] = {&time, &row, &to, &cc, &subject, &outcome, &key, &recipients};
    const int indices[] = {time_column,    row_column,     to_column,  cc_column,
                           subject_column, outcome_column, key_column, recipients_column};
    for (std::size_t i = 0; i < std::size(places); ++i) {
      const qsizetype found = titles.indexOf(header()[indices[i]]);
      *places[i] = found >= 0 ? found : indices[i];
    }
  }
};

// A subject as the user sees it: blanks around it and the width of a run of
// blanks inside it are invisible, and so is the Unicode form of its letters.
QString comparable_subject(const QString& subject) {
  return subject.simplified().normalized(QString::NormalizationForm_C);
}

// One log file, read line by line.
class LogReader {
 public:
  explicit LogReader(const QString& subject) : subject_(subject), subject_utf8_(as_text_cell(subject).toUtf8()) {}

  void read(QIODevice& file) {
    std::deque<QByteArray> again;  // lines to be read once more, on their own
    bool first = true;
    const auto next_line = [&](QByteArray& line) {
      if (!again.empty()) {
        line = std::move(again.front());
        again.pop_front();
        return true;
      }
      line = read_line(file);
      if (line.isEmpty()) return false;
      if (std::exchange(first, false) && line.startsWith(csv::BOM.toByteArray())) {
        line.remove(0, csv::BOM.size());
        utf8_only_ = true;  // saved as UTF-8 on purpose: a byte that isn't is damage
      }
      return true;
    };
    QByteArray line;
    std::vector<QByteArray> more_lines;
    while (next_line(line)) {
      // A quoted field may hold a line break: the record goes on.
      QByteArray record = line;
      more_lines.clear();
      while (quote_count(record) % 2 != 0 && record.size() < LONGEST_RECORD) {
        QByteArray more;
        if (!next_line(more)) break;
        record += more;
        more_lines.push_back(std::move(more));
      }
      QByteArrayView bytes(record);
      while (bytes.endsWith('\n') || bytes.endsWith('\r')) bytes.chop(1);
      if (std::all_of(bytes.begin(), bytes.end(), [](char c) { return c == ' ' || c == '\t'; }) || read_record(bytes))
        continue;
      ++unreadable;
      // A stray quote took the lines after it along: only its own line is lost.
      for (auto it = more_lines.rbegin(); it != more_lines.rend(); ++it) again.push_front(std::move(*it));
    }
  }

  std::vector<HandedOver> found;
  std::vector<bool> dropped;
  QByteArray first_time;
  QByteArray last_time;
  int unreadable = 0;

 private:
  // One record: the header, when it is the first and one of ours, or a line
  // of the log. False when the record cannot be read.
  bool read_record(QByteArrayView record) {
    // Text in UTF-8, or else in the code page a spreadsheet saves in.
    utf8_ = record.isValidUtf8();
    if (!utf8_ && utf8_only_) return false;
    if (!header_seen_ && take_header(record)) return true;
    if (!split_record(record, separator_, fields_, unquoted_)) return false;
    // Every line of ours has its time: without one it is no line of ours.
    if (!note_time()) return false;
    const std::optional<QString> outcome = outcome_of_line();
    if (!outcome) return false;
    const bool handing_over = *outcome == HANDING_OVER;
    const bool sent = *outcome == row_status::SENT || *outcome == row_status::DEFERRED;
    if (!handing_over && !sent) {
      // Refused, a test mail, the run's end: what matters is whether it
      // closes a hand-over.
      if (const auto key = key_of(field(columns_.key))) close(Slot{row_of(field(columns_.row)), *key}, false);
      return true;
    }
    const std::optional<Key> key = key_of(field(columns_.key));
    if (!key) return false;
    const Slot slot{row_of(field(columns_.row)), *key};
    if (!handing_over && close(slot, true, status_of(*outcome))) return true;
    if (!same_subject(field(columns_.subject), utf8_)) return true;  // another campaign

    HandedOver handed;
    handed.key = *key;
    handed.status = handing_over ? HandedOver::Status::unconfirmed : status_of(*outcome);
    if (!read_recipients(handed)) return false;
    if (handing_over) open_.insert(slot, found.size());
    found.push_back(std::move(handed));
    dropped.push_back(false);
    return true;
  }

  std::optional<QString> decoded(QByteArrayView bytes) {
    if (utf8_) return QString::fromUtf8(bytes);
    return code_page_.decode(bytes);
  }
  // A field of the line in hand; empty past its end.
  QByteArrayView field(qsizetype column) const {
    return column < qsizetype(fields_.size()) ? fields_[std::size_t(column)] : QByteArrayView();
  }
  std::optional<QString> text(qsizetype column) { return decoded(field(column)); }

  // The first record, when it is a header of ours: its separator and columns
  // are the log's. Otherwise the first line is a line like the others.
  bool take_header(QByteArrayView record) {
    header_seen_ = true;
    for (const char separator : {',', ';', '\t'}) {
      if (!split_record(record, separator, fields_, unquoted_) || fields_.size() < 11) continue;
      QStringList titles;
      for (const QByteArrayView title : fields_) titles << decoded(title).value_or(QString());
      if (titles.front() != header().front()) continue;
      separator_ = separator;
      columns_.find_in_header(titles);
      return true;
    }
    return false;
  }

  // The line's time kept as the first and the latest seen; false without one.
  bool note_time() {
    const QByteArrayView written = field(columns_.time);
    const bool usual = is_usual_time(written);  // as we write it: kept cheap
    const QByteArray other = usual ? QByteArray() : sortable_time(written);
    const QByteArrayView time = usual ? written : QByteArrayView(other);
    if (time.isEmpty()) return false;
    if (first_time.isEmpty()) first_time = time.toByteArray();
    if (time > QByteArrayView(last_time)) {
      last_time.resize(0);  // its own bytes again: no allocation per line
      last_time.append(time);
    }
    return true;
  }

  // The line's outcome; compared as bytes with ours in the usual case.
  std::optional<QString> outcome_of_line() {
    const QByteArrayView outcome_bytes = field(columns_.outcome);
    static const std::pair<QByteArray, QString> KNOWN[] = {{HANDING_OVER.toUtf8(), HANDING_OVER},
                                                           {row_status::SENT.toUtf8(), row_status::SENT},
                                                           {row_status::DEFERRED.toUtf8(), row_status::DEFERRED}};
    if (utf8_)
      for (const auto& [bytes, status] : KNOWN)
        if (outcome_bytes == QByteArrayView(bytes)) return status;
    return text(columns_.outcome);
  }

  // The hand-over's recipients and its To, from their keys or, in a log
  // written before the recipients were keyed, from its To and CC. False when
  // they cannot be read.
  bool read_recipients(HandedOver& handed) {
    const qsizetype count = qsizetype(fields_.size());
    const QByteArrayView recipients = field(columns_.recipients);
    const bool without_cc = field(columns_.cc).isEmpty();
    if (columns_.recipients < count && !recipients.isEmpty()) {
      handed.set_recipients(key_of(recipients));
      if (!handed.has_recipients) return false;
    } else if (columns_.recipients >= count) {
      const std::optional<QString> to = text(columns_.to);
      const std::optional<QString> cc = text(columns_.cc);
      if (!to || !cc) return false;
      handed.set_recipients(parse_key(recipients_key(from_text_cell(*to), from_text_cell(*cc))));
    }
    // The To's own key: the recipients' one when there is no CC (most rows, kept cheap).
    if (without_cc) {
      handed.set_to(handed.recipients());
    } else if (const std::optional<QString> to = text(columns_.to)) {
      handed.set_to(parse_key(recipients_key(from_text_cell(*to), {})));
    }
    return true;
  }

  // Ends the open hand-over of the slot: confirmed with the status, or not
  // (refused, a test mail). False when none was open.
  bool close(const Slot& slot, bool confirmed, HandedOver::Status status = HandedOver::Status::unconfirmed) {
    const auto started = open_.constFind(slot);
    if (started == open_.cend()) return false;
    const std::size_t index = started.value();
    open_.erase(started);
    if (confirmed)
      found[index].status = status;
    else
      dropped[index] = true;
    return true;
  }

  bool same_subject(QByteArrayView field, bool utf8) {
    if (utf8 && field == QByteArrayView(subject_utf8_)) return true;
    const std::optional<QString> logged = utf8 ? QString::fromUtf8(field) : code_page_.decode(field);
    if (!logged) return false;
    const QString plain = from_text_cell(*logged);
    if (plain == subject_) return true;
    return comparable_subject(plain) == subject_compared_;
  }

  const QString subject_;
  const QByteArray subject_utf8_;
  const QString subject_compared_ = comparable_subject(subject_);
  bool header_seen_ = false;
  bool utf8_only_ = false;
  bool utf8_ = true;  // the record in hand is UTF-8
  char separator_ = csv::SEPARATOR;
  Columns columns_;
  std::vector<QByteArrayView> fields_;  // into the record in hand
  std::deque<QByteArray> unquoted_;     // fields that needed a copy
  QHash<Slot, std::size_t> open_;
  CodePageText code_page_;
};

// The file, when it is a regular one: opened without waiting (a named pipe
// would wait for a writer, a device never ends).
bool open_regular(QFile& file) {
#ifdef _WIN32
  if (!QFileInfo(file.fileName()).isFile()) return false;
  return file.open(QIODevice::ReadOnly);
#else
  const int fd = ::open(QFile::encodeName(file.fileName()).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) return false;
  struct stat status {};
  if (fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) {
    ::close(fd);
    return false;
  }
  return file.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle);
#endif
}

}  // namespace

Earlier read_earlier_runs(const QString& folder, const QDateTime& since, const QString& subject) {
  std::vector<HandedOver> handed_over;
  Earlier earlier = read_earlier_runs(folder, since, subject,
                                      [&handed_over](const HandedOver& over) { handed_over.push_back(over); });
  earlier.handed_over = std::move(handed_over);
  return earlier;
}

Earlier read_earlier_runs(const QString& folder, const QDateTime& since, const QString& subject,
                          const std::function<void(const HandedOver&)>& take) {
  QDir dir(folder);
  QFileInfoList files = dir.entryInfoList({QStringLiteral("send-*.csv")}, QDir::Files, QDir::Name);
  // Runs in the order they started; a file last written before `since` holds
  // no run still going after it.
  std::stable_sort(files.begin(), files.end(), [](const QFileInfo& a, const QFileInfo& b) {
    return run_start_of(a.fileName()) < run_start_of(b.fileName());
  });
  const QByteArray since_text = since.toString(TIME_FORMAT).toLatin1();

  Earlier earlier;
  for (const QFileInfo& info : files) {
    const QDateTime modified = info.lastModified();
    if (modified < since) continue;
    QFile file(info.filePath());
    if (!open_regular(file)) continue;
    LogReader reader(subject);
    reader.read(file);
    // A run counts whole when any of its lines is at or after `since`: a run
    // that went on for days is not cut in two. A log without a readable time
    // goes by when it was last written.
    if (!reader.last_time.isEmpty() && reader.last_time < since_text) continue;
    QDateTime run_start = run_start_of(info.fileName());
    if (!run_start.isValid() && !reader.first_time.isEmpty())
      run_start = QDateTime::fromString(QString::fromLatin1(reader.first_time), TIME_FORMAT);
    if (!run_start.isValid()) run_start = modified;
    for (std::size_t i = 0; i < reader.found.size(); ++i) {
      if (reader.dropped[i]) continue;
      reader.found[i].run_start = run_start;
      take(reader.found[i]);
    }
    earlier.unreadable_lines += reader.unreadable;
    if (!earlier.latest_run.isValid() || run_start > earlier.latest_run) earlier.latest_run = run_start;
  }
  return earlier;
}

}  // namespace send_log
