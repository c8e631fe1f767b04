#pragma once

#include <QDateTime>
#include <QFile>
#include <QHashFunctions>
#include <QLockFile>
#include <QString>
#include <QStringList>
#include <QStringView>
#include <functional>
#include <optional>
#include <vector>

#include "platform/error.h"

// A record of one send run that outlives the run: a CSV file (UTF-8 with a
// byte-order mark, so spreadsheet programs read it right). Each row gets a
// line before its mail is handed over and one after, each on the disk before
// the run goes on, and the run ends with a line of its own. After a crash or
// a kill it still says who got the mail, and who may have.
namespace send_log {

// The outcome of the line written before a hand-over.
inline const QString HANDING_OVER = QStringLiteral("Đang gửi");
// The outcome of a test mail's line: never the row itself being sent.
inline const QString TEST_MAIL = QStringLiteral("Gửi thử");

// One row handled, or about to be.
struct Line {
  QDateTime time;
  int grid_row = 0;  // from 1, as the user counts
  QString to;
  QString cc;
  QString subject;        // the subject field's text, before any merge: earlier runs are matched by it
  QString outcome;        // the row's new status, or HANDING_OVER
  QString delivery_time;  // "YYYY-MM-DD HH:MM:SS" when deferred
  QStringList attachments_added;
  QStringList attachments_passed_over;  // missing, or refused as outside the folder
  QString error;
  QString key;             // row_key() of the row's cells
  QString recipients_key;  // recipients_key() of the row's To and CC
};

// The column titles, in order.
const QStringList& header();

// "logs" in the application data folder.
QString default_folder();

// What identifies a row of a list: its sixteen cell texts (To, CC, F1–F4,
// Data 1–10) exactly as they are, as 32 hexadecimal digits.
QString row_key(const QStringList& cells);

// Who a row's mail goes to, whatever else of the row changed: the addresses
// of To and CC together, trimmed, in lower case and sorted, as 32
// hexadecimal digits; empty text when there is none.
QString recipients_key(const QString& to, const QString& cc);

class Log {
 public:
  // Creates send-YYYYMMDD-HHMMSS.csv in the folder (the folder too; a second
  // run in the same second gets send-…-2.csv) and writes the header.
  // Throws error::Error when it cannot.
  Log(const QString& folder, const QDateTime& start);

  // Appends the line and waits until it is on the disk. Throws error::Error,
  // whose description is the system's own.
  void append(const Line& line);

  // The run's last line: how it ended ("Hoàn tất", "Đã dừng", …).
  void finish(const QDateTime& time, const QString& how);

  QString path() const { return file_.fileName(); }

 private:
  void write_durably(const QByteArray& bytes);

  QFile file_;
};

// Held by a run from before it reads the earlier runs' logs to its end, so
// that two program instances never both hand over the same rows, each
// unaware of the other: "send.lock" in the log folder. A lock whose owner
// is gone (the process ended, or the file names no owner) is taken over.
class FolderLock {
 public:
  // Another run holds the lock.
  class Busy : public error::Error {
   public:
    using error::Error::Error;
  };

  // Throws Busy when another run still holds it after a short wait, and
  // error::Error when the folder or the lock file cannot be made.
  explicit FolderLock(const QString& folder);

 private:
  QLockFile lock_;
};

// A row's or its recipients' key as a log holds it (32 hexadecimal digits),
// in 16 bytes.
struct Key {
  quint64 high = 0;
  quint64 low = 0;
  friend bool operator==(const Key&, const Key&) = default;
};
inline size_t qHash(const Key& key, size_t seed = 0) { return qHashMulti(seed, key.high, key.low); }

// The key written as 32 hexadecimal digits, in either letter case (a
// spreadsheet may have changed it); nothing for any other text.
std::optional<Key> parse_key(QStringView text);

// A row that an earlier run handed over: confirmed ("Đã gửi" or "Đã vào
// Outbox") or started and never confirmed (the run was killed in between).
struct HandedOver {
  enum class Status : quint8 { unconfirmed, sent, deferred };

  QDateTime run_start;
  Key key;
  // The recipients' key of its To and CC, and of its To alone: none without
  // an address. Flags beside plain keys: a run's start may read hundreds of
  // thousands of these, and optionals would make each a third larger.
  Key recipients_key;
  Key to_key;
  bool has_recipients = false;
  bool has_to = false;
  Status status = Status::unconfirmed;

  std::optional<Key> recipients() const { return has_recipients ? std::optional(recipients_key) : std::nullopt; }
  std::optional<Key> to() const { return has_to ? std::optional(to_key) : std::nullopt; }
  void set_recipients(const std::optional<Key>& key) {
    has_recipients = key.has_value();
    recipients_key = key.value_or(Key{});
  }
  void set_to(const std::optional<Key>& key) {
    has_to = key.has_value();
    to_key = key.value_or(Key{});
  }

  // The row's status as logged ("Đã gửi", "Đã vào Outbox"); empty when never confirmed.
  QString status_text() const;
};

// What the logs of the runs still going at or after a moment say.
struct Earlier {
  // The rows those runs handed over with the subject asked about, in the
  // order of the hand-overs. Test mails and hand-overs that failed do not
  // count.
  std::vector<HandedOver> handed_over;
  // Lines of those logs that could not be read, whatever their subject: the
  // hand-overs may then be incomplete.
  int unreadable_lines = 0;
  QDateTime latest_run;  // the start of the latest of those runs
};

// Reads the logs in the folder of the runs still going at or after `since`
// (a run counts whole, however long ago it began) for hand-overs with the
// given subject (compared as seen: trimmed, runs of blanks as one, the
// letters in one Unicode form). Each log is read line by line and forgives what a
// spreadsheet does to a CSV file when it saves it again (another separator
// or quoting, the Windows-1258 code page, keys in capitals); a line that
// still cannot be read is passed over and counted. Only regular files are
// read, opened without waiting.
Earlier read_earlier_runs(const QString& folder, const QDateTime& since, const QString& subject);

// The same, each hand-over given to `take` in that order as soon as its log
// has been read, instead of kept: `handed_over` stays empty, and only one
// log's hand-overs are held at a time.
Earlier read_earlier_runs(const QString& folder, const QDateTime& since, const QString& subject,
                          const std::function<void(const HandedOver&)>& take);

}  // namespace send_log
