#pragma once

#include <QString>
#include <QStringList>
#include <QThread>

#include <cstdint>
#include <functional>
#include <optional>

// The splitter's core: the split configuration, the worker that has the
// spreadsheet program make one workbook per value, the column helpers, the
// split file names and the two readings of a workbook the split window makes.
namespace tachfileexcel {

// Column numbers and letters: 1 -> "A", 27 -> "AA"; 0 and below give "".
QString get_col_letter(std::int64_t n);
// The column a text names: decimal digits, or letters (others skipped),
// trimmed and without letter case; 0 when it names none. Values beyond the
// largest 64-bit integer stay at that integer.
std::int64_t get_col_index(const QString& text);

// What the split window hands to the worker. Range texts go to the
// spreadsheet program as typed.
struct SplitConfig {
  QString file_path;
  QString active_sheet_name;
  QStringList unique_values;
  QString prefix;
  QStringList keep_sheets;
  QString header_range;
  QString data_range;
  QString filter_col;  // decimal digits; 1 is the data range's first column
  QString sign_range;
  bool reindex = false;
  // Split although the filter column holds data below the data range (see
  // ExcelWorker::rows_below).
  bool keep_rows_below = false;
};

// The file name of the rows whose filter cell is blank (they form a value of
// their own, the empty text).
inline constexpr const char BLANK_VALUE_NAME[] = "(trống)";

// The prefix, "_" and the value joined with ".xlsx", leading and trailing "_"
// of the whole name removed: ABC + HN -> ABC_HN.xlsx, "" + HN -> HN.xlsx. The
// blank value is named BLANK_VALUE_NAME; in a value, each character Windows
// refuses in file names (\ / : * ? " < > |) becomes "-": 01/06/2024 ->
// 01-06-2024.xlsx. The prefix is taken as typed.
QString split_file_name(const QString& prefix, const QString& value);
// The shown name of a value: the same without ".xlsx" (trailing "_" go too).
QString preview_name(const QString& prefix, const QString& value);
// Why Windows would refuse the name as a plain file name inside a folder
// (a separator, : * ? " < > |, a control character, a device name such as
// CON or COM¹, more than 255 characters), or nothing when it is fine.
std::optional<QString> forbidden_in_file_name(const QString& name);

// Every value's file name, worked out before anything is written. A name
// Windows refuses, one equal to an earlier value's without letter case (as
// Windows compares names), or, when the folder and the source are given, one
// that would be the source workbook itself, stops the plan: `refused_at` is
// that value's index and `why` says so; the values before it keep their names.
struct FileNamePlan {
  QStringList names;
  qsizetype refused_at = -1;
  QString why;
};
FileNamePlan plan_file_names(const QString& prefix, const QStringList& values, const QString& folder = {},
                             const QString& source = {});

// The value in a filter criterion, the program's wildcards * and ? and its
// escape ~ taken literally.
QString escape_criterion(const QString& value);

// "Output" in the resource folder, or the override when one is set (the
// command line's --output, tests).
QString output_folder();
inline QString output_folder_override;

// The outcome's text when a split was stopped before its end.
inline constexpr const char STOPPED_TEXT[] = "Đã dừng tách file; các file đã tách xong vẫn được giữ.";

// A split works in a folder of its own inside the output folder: a name
// beginning with WORK_FOLDER_PREFIX and ending in a random part, created
// exclusively, holding the lock file WORK_MARKER_NAME for as long as the split
// runs. The master copy, each value's file until it is complete, and whatever
// the program writes while saving them stay in there, so no file of the user's
// is ever taken for one of ours.
inline constexpr const char WORK_FOLDER_PREFIX[] = ".~brevantis-split-";
inline constexpr const char WORK_MARKER_NAME[] = "brevantis-split.lock";

// Removes the working folders that splits which ended without cleaning up
// left in `folder`: those whose marker no running program holds (or that are
// empty). Folders of a split still running, and everything else, stay.
void remove_leftovers(const QString& folder);

// Ends the instances of the program that splits and readings of this process
// started and have not quit yet, for a shutdown that could not wait for them:
// the calls stuck in them fail and their clean-up runs. Instances of the
// program that the user (or anyone else) started are never touched.
void end_started_instances();

// Rows below the data range whose cell in the filter column shows something:
// a split leaves them in every file. The data range ends at `last_row`; the
// lowest such row is `used_last`.
struct RowsBelow {
  std::int64_t last_row = 0;
  std::int64_t used_last = 0;
};
// The question put before such a split (the data range as typed).
QString rows_below_question(const QString& data_range, const RowsBelow& rows);

// One split on a thread of its own, with its own apartment and its own
// instance of the spreadsheet program. requestInterruption() stops it after
// the value in hand: the outcome is then a failure saying it was stopped.
class ExcelWorker : public QThread {
  Q_OBJECT

 public:
  explicit ExcelWorker(SplitConfig config, QObject* parent = nullptr);

  const SplitConfig config;
  // Unless the configuration keeps them, the split looks for rows below the
  // data range that the filter column fills (the signature's rows aside) once
  // its master copy is made; finding any, it ends as a failure with
  // rows_below_question before any split file is written, and says where they
  // are here (read once the outcome is told).
  std::optional<RowsBelow> rows_below;

  // Tests: called at each step of the split with the step's name; a test may
  // end the process there, as a kill would.
  static inline std::function<void(const char* step)> step_hook;

 signals:
  void progress_signal(int index, const QString& status);
  void finished_signal(bool success, const QString& message, const QString& folder);

 protected:
  void run() override;
};

// What reading a workbook finds, reported as it is found, so that a failure
// half-way leaves what was reached.
struct WorkbookReading {
  std::function<void(const QString& sheet_name)> active_sheet;
  std::function<void(std::int64_t first_col, std::int64_t col_count, std::int64_t row_count)> used_range;
  std::function<void(const QString& sheet_name)> other_sheet;
};

// Reads the active sheet, its used range and the other sheets' names through
// an instance of the program of its own (started and quit here, also after a
// failure). Throws error::Error.
void read_workbook(const QString& path, const WorkbookReading& found);

// The distinct texts of column `column` (from the data range's first column)
// within the data range of the sheet, in first-seen order. Texts equal but for
// letter case are one value (the filter does not tell them apart), spelt as
// first met. A blank cell in a row that holds something else within the range
// makes the empty text a value, so those rows get a file too.
// Throws error::Error (a range text the program does not accept, a missing
// sheet, a file that cannot be opened).
QStringList read_unique_values(const QString& path, const QString& sheet_name, const QString& data_range,
                               std::int64_t column);

}  // namespace tachfileexcel
