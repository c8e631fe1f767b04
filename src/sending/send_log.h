#pragma once

#include <QDateTime>
#include <QFile>
#include <QString>
#include <QStringList>

// A record of one send run that outlives the run: a CSV file (UTF-8 with a
// byte-order mark, so spreadsheet programs read it right) with one line per
// row handled, each on the disk before the row's status changes. After a
// crash or a kill it still says who got the mail.
namespace send_log {

// One row handled.
struct Line {
  QDateTime time;
  int grid_row = 0;  // from 1, as the user counts
  QString to;
  QString cc;
  QString subject;
  QString outcome;        // the row's new status
  QString delivery_time;  // "YYYY-MM-DD HH:MM:SS" when deferred
  QStringList attachments_added;
  QStringList attachments_passed_over;  // missing, or refused as outside the folder
  QString error;
};

// The column titles, in order.
const QStringList& header();

// "logs" in the application data folder.
QString default_folder();

class Log {
 public:
  // Creates send-YYYYMMDD-HHMMSS.csv in the folder (the folder too; a second
  // run in the same second gets send-…-2.csv) and writes the header.
  // Throws error::Error when it cannot.
  Log(const QString& folder, const QDateTime& start);

  // Appends the line and waits until it is on the disk. Throws error::Error.
  void append(const Line& line);

  QString path() const { return file_.fileName(); }

 private:
  void write_durably(const QByteArray& bytes);

  QFile file_;
};

}  // namespace send_log
