#include "splitter/split_worker.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QLockFile>
#include <QRandomGenerator>
#include <QSet>

#include <filesystem>

#include <limits>
#include <map>
#include <mutex>
#include <vector>

#include "automation/automation.h"
#include "platform/error.h"
#include "platform/native_file.h"
#include "platform/paths.h"
#include "platform/started_program.h"

namespace tachfileexcel {

namespace {

using automation::ObjectPtr;
using automation::Value;

constexpr const char* PROGID = "Excel.Application";
constexpr std::int64_t XL_CELL_TYPE_VISIBLE = 12;
constexpr std::int64_t XL_UP = -4162;
constexpr std::int64_t XL_PASTE_ALL = -4104;

ObjectPtr object(const Value& value, std::string_view what) { return automation::as_object(value, what); }
std::int64_t integer(const Value& value, std::string_view what) { return automation::as_integer(value, what); }
Value text(const QString& value) { return value.toStdString(); }

QString native(const QString& path) { return QDir::toNativeSeparators(path); }

std::filesystem::path fs_path(const QString& path) { return std::filesystem::path(path.toStdU16String()); }

const QString REFUSED_IN_NAMES = QStringLiteral("\\/:*?\"<>|");

// The blank value's rows are named for what they are; a character Windows
// refuses in names (a date's "/") becomes "-".
QString shown_value(const QString& value) {
  if (value.isEmpty()) return QString::fromUtf8(BLANK_VALUE_NAME);
  QString name = value;
  for (QChar& c : name)
    if (REFUSED_IN_NAMES.contains(c)) c = u'-';
  return name;
}

// Whether the two paths name one file (the same path, or links to one file).
bool same_file(const QString& a, const QString& b) {
  if (QDir::cleanPath(QFileInfo(a).absoluteFilePath()) == QDir::cleanPath(QFileInfo(b).absoluteFilePath())) return true;
  std::error_code error;
  return std::filesystem::equivalent(fs_path(a), fs_path(b), error) && !error;
}

QString strip_underscores(QString name) {
  qsizetype first = 0, last = name.size();
  while (first < last && name[first] == u'_') ++first;
  while (last > first && name[last - 1] == u'_') --last;
  return name.mid(first, last - first);
}

// The file's contents and times, replacing any file at `to`.
void copy_with_times(const QString& from, const QString& to) {
  if (QFileInfo::exists(to) && !QFile::remove(to))
    throw error::Error(QStringLiteral("Không thay được file %1.").arg(to));
  QFile source(from);
  if (!source.copy(to))
    throw error::Error(QStringLiteral("Không sao chép được file %1 sang %2: %3").arg(from, to, source.errorString()));
  const QFileInfo info(from);
  QFile copy(to);
  if (copy.open(QIODevice::ReadWrite)) {
    copy.setFileTime(info.lastModified(), QFileDevice::FileModificationTime);
    copy.setFileTime(info.lastRead(), QFileDevice::FileAccessTime);
  }
}

// The range's last column: its first column plus its width, less one.
std::int64_t last_column(const ObjectPtr& range) {
  return integer(range->get("Column"), "Column") +
         integer(object(range->get("Columns"), "Columns")->get("Count"), "Count") - 1;
}

// Cuts the split sheet of the master copy to the columns of the data and
// header ranges.
void cut_columns(const ObjectPtr& sheet, const SplitConfig& config) {
  std::int64_t last = 0;
  if (!config.data_range.isEmpty())
    last = std::max(last, last_column(object(sheet->get("Range", {text(config.data_range)}), "Range")));
  if (!config.header_range.isEmpty())
    last = std::max(last, last_column(object(sheet->get("Range", {text(config.header_range)}), "Range")));
  const std::int64_t count = integer(object(sheet->get("Columns"), "Columns")->get("Count"), "Count");
  if (last <= 0 || last >= count) return;
  const ObjectPtr block =
      object(sheet->get("Range", {sheet->get("Columns", {last + 1}), sheet->get("Columns", {count})}), "Range");
  object(block->get("EntireColumn"), "EntireColumn")->call("Delete");
}

// Row where an upward move from the sheet's last row stops in the column.
std::int64_t last_filled_row(const ObjectPtr& sheet, std::int64_t column) {
  const std::int64_t rows = integer(object(sheet->get("Rows"), "Rows")->get("Count"), "Count");
  const ObjectPtr bottom = object(sheet->get("Cells", {rows, column}), "Cells");
  return integer(object(bottom->get("End", {XL_UP}), "End")->get("Row"), "Row");
}

// The same over the columns first..last: the blank value's rows have nothing
// in the filter column, so that column alone would put the signature, and end
// the renumbering, above them.
std::int64_t last_filled_row(const ObjectPtr& sheet, std::int64_t first, std::int64_t last) {
  std::int64_t row = 1;
  for (std::int64_t column = first; column <= last; ++column) row = std::max(row, last_filled_row(sheet, column));
  return row;
}

// Deletes the rows the filter left visible. The filter treats the first row
// of its range as a header and never hides it: that row goes only when its
// own value differs from the file's value.
void delete_visible_rows(const ObjectPtr& sheet, const ObjectPtr& data, const QString& first_text,
                         const QString& value) {
  ObjectPtr target = data;
  if (first_text.compare(value, Qt::CaseInsensitive) == 0) {
    const std::int64_t rows = integer(object(data->get("Rows"), "Rows")->get("Count"), "Count");
    if (rows < 2) return;
    const std::int64_t columns = integer(object(data->get("Columns"), "Columns")->get("Count"), "Count");
    target = object(sheet->get("Range", {data->get("Cells", {std::int64_t(2), std::int64_t(1)}),
                                         data->get("Cells", {rows, columns})}),
                    "Range");
  }
  const ObjectPtr visible = object(target->call("SpecialCells", {XL_CELL_TYPE_VISIBLE}), "SpecialCells");
  object(visible->get("EntireRow"), "EntireRow")->call("Delete");
}

// Widens the column of the range's cell (1, column) to its texts, so that
// they read as values, not as "#" across a column too narrow for them. A
// column that cannot be fitted (a protected sheet) is read as it is.
void fit_column(const ObjectPtr& range, std::int64_t column) {
  const ObjectPtr whole =
      object(object(range->get("Cells", {std::int64_t(1), column}), "Cells")->get("EntireColumn"), "EntireColumn");
  try {
    whole->call("AutoFit");
  } catch (const automation::Error&) {
  }
}

QString shown_text(const ObjectPtr& range, std::int64_t row, std::int64_t col) {
  return QString::fromStdString(
      automation::as_text(object(range->get("Cells", {row, col}), "Cells")->get("Text"), "Text"));
}

// Rows below the data range that the filter column still fills; the
// signature's rows don't count.
std::optional<RowsBelow> rows_below_in(const ObjectPtr& sheet, const SplitConfig& config, std::int64_t column) {
  auto rows_of = [&](const QString& address) {
    const ObjectPtr range = object(sheet->get("Range", {text(address)}), "Range");
    const std::int64_t first = integer(range->get("Row"), "Row");
    return std::pair{first, first + integer(object(range->get("Rows"), "Rows")->get("Count"), "Count") - 1};
  };
  const std::int64_t last = rows_of(config.data_range).second;
  const std::int64_t col =
      integer(object(sheet->get("Range", {text(config.data_range)}), "Range")->get("Column"), "Column") + column - 1;
  const auto sign =
      config.sign_range.isEmpty() ? std::pair<std::int64_t, std::int64_t>{0, -1} : rows_of(config.sign_range);
  auto cell = [&](std::int64_t row) { return object(sheet->get("Cells", {row, col}), "Cells"); };
  auto filled = [&](std::int64_t row) { return !automation::as_text(cell(row)->get("Text"), "Text").empty(); };
  // The filled cell at or above `row`, as an upward move finds it; row 1 when none.
  auto filled_at_or_above = [&](std::int64_t row) {
    return filled(row) ? row : integer(object(cell(row)->get("End", {XL_UP}), "End")->get("Row"), "Row");
  };
  std::int64_t row = filled_at_or_above(integer(object(sheet->get("Rows"), "Rows")->get("Count"), "Count"));
  while (row > last) {
    const bool signature = row >= sign.first && row <= sign.second;
    if (!signature && filled(row)) return RowsBelow{last, row};
    // Above the signature, or above a cell the move stopped at that shows nothing.
    const std::int64_t above = signature ? sign.first - 1 : row - 1;
    if (above <= last) break;
    row = std::min(above, filled_at_or_above(above));
  }
  return std::nullopt;
}

// What the split learns from the master copy before the first file.
struct MasterReading {
  QString first_text;  // what the filter column shows in the data range's first row
  std::optional<RowsBelow> rows_below;
};

// Reads the master copy with the filter column fitted to its texts, then
// closes it unsaved: the split files keep the source's widths.
MasterReading read_master(const ObjectPtr& excel, const QString& master, const SplitConfig& config,
                          std::int64_t filter_col) {
  const ObjectPtr book = object(object(excel->get("Workbooks"), "Workbooks")->call("Open", {text(master)}), "Open");
  MasterReading reading;
  try {
    const ObjectPtr sheet = object(book->get("Sheets", {text(config.active_sheet_name)}), "Sheets");
    const ObjectPtr data = object(sheet->get("Range", {text(config.data_range)}), "Range");
    fit_column(data, filter_col);
    reading.first_text = shown_text(data, 1, filter_col);
    if (!config.keep_rows_below) reading.rows_below = rows_below_in(sheet, config, filter_col);
  } catch (...) {
    book->call("Close", {false});
    throw;
  }
  book->call("Close", {false});
  return reading;
}

// One split file: copy of the master, the other sheets gone, only the
// value's rows kept, renumbered, the signature below them.
void make_file(const ObjectPtr& excel, const SplitConfig& config, std::int64_t filter_col, const QString& first_text,
               const QString& value, const QString& path) {
  const ObjectPtr book = object(object(excel->get("Workbooks"), "Workbooks")->call("Open", {text(path)}), "Open");
  {
    const ObjectPtr sheets = object(book->get("Sheets"), "Sheets");
    const std::int64_t count = integer(sheets->get("Count"), "Count");
    std::vector<ObjectPtr> all;
    for (std::int64_t k = 1; k <= count; ++k) all.push_back(object(sheets->get("Item", {k}), "Item"));
    for (const ObjectPtr& each : all) {
      const QString name = QString::fromStdString(automation::as_text(each->get("Name"), "Name"));
      if (name != config.active_sheet_name && !config.keep_sheets.contains(name)) each->call("Delete");
    }
  }
  const ObjectPtr sheet = object(book->get("Sheets", {text(config.active_sheet_name)}), "Sheets");
  if (!config.sign_range.isEmpty()) {
    const ObjectPtr sign = object(sheet->get("Range", {text(config.sign_range)}), "Range");
    sign->call("Copy");
    sign->call("Clear");
  }
  const ObjectPtr data = object(sheet->get("Range", {text(config.data_range)}), "Range");
  std::int64_t first_col = 0, last_col = 0;
  if (value.isEmpty()) {
    first_col = integer(data->get("Column"), "Column");
    last_col = std::max(last_column(data), first_col + filter_col - 1);
  }
  // Where the rows that stay end.
  auto last_row = [&] {
    return value.isEmpty() ? last_filled_row(sheet, first_col, last_col) : last_filled_row(sheet, filter_col);
  };
  // "<>" alone keeps the blank cells, as the program reads it.
  data->call("AutoFilter", {},
             {{"Field", filter_col}, {"Criteria1", text(QStringLiteral("<>") + escape_criterion(value))}});
  try {
    delete_visible_rows(sheet, data, first_text, value);
  } catch (...) {
    // No row visible, or nothing to delete: the file keeps what it has.
  }
  sheet->set("AutoFilterMode", false);
  if (config.reindex && !config.header_range.isEmpty()) {
    const std::int64_t last = last_row();
    const ObjectPtr header = object(sheet->get("Range", {text(config.header_range)}), "Range");
    const std::int64_t first =
        integer(header->get("Row"), "Row") + integer(object(header->get("Rows"), "Rows")->get("Count"), "Count");
    for (std::int64_t row = first; row <= last; ++row)
      object(sheet->get("Cells", {row, std::int64_t(1)}), "Cells")->set("Value", row - first + 1);
  }
  if (!config.sign_range.isEmpty()) {
    const std::int64_t row = last_row() + 2;
    object(sheet->get("Cells", {row, std::int64_t(1)}), "Cells")->call("PasteSpecial", {}, {{"Paste", XL_PASTE_ALL}});
  }
  book->call("Save");
  book->call("Close");
}

}  // namespace

namespace {

// The instances of the program that this process started and has not quit.
struct StartedInstances {
  std::mutex mutex;
  int next_id = 0;
  std::map<int, std::unique_ptr<started_program::Instance>> instances;
};
StartedInstances& started_instances() {
  static StartedInstances all;
  return all;
}

// An instance of the program we started, known as ours from its start until
// it has quit, so that a shutdown can end it when it no longer answers.
class StartedInstance {
 public:
  explicit StartedInstance(const ObjectPtr& excel) {
    std::unique_ptr<started_program::Instance> instance;
    try {
      instance = started_program::of_window(integer(excel->get("Hwnd"), "Hwnd"));
    } catch (...) {
      // No window to know it by (a stand-in in this process): it ends with us.
    }
    if (!instance) return;
    StartedInstances& all = started_instances();
    const std::lock_guard lock(all.mutex);
    id_ = ++all.next_id;
    all.instances.emplace(id_, std::move(instance));
  }
  ~StartedInstance() {
    if (id_ == 0) return;
    StartedInstances& all = started_instances();
    const std::lock_guard lock(all.mutex);
    all.instances.erase(id_);
  }
  StartedInstance(const StartedInstance&) = delete;
  StartedInstance& operator=(const StartedInstance&) = delete;

 private:
  int id_ = 0;
};

}  // namespace

void end_started_instances() {
  StartedInstances& all = started_instances();
  const std::lock_guard lock(all.mutex);
  for (const auto& [id, instance] : all.instances) instance->end();
}

QString get_col_letter(std::int64_t n) {
  QString letters;
  while (n > 0) {
    const std::int64_t r = (n - 1) % 26;
    n = (n - 1) / 26;
    letters.prepend(QChar(char16_t(u'A' + r)));
  }
  return letters;
}

std::int64_t get_col_index(const QString& text) {
  constexpr std::int64_t MAX = std::numeric_limits<std::int64_t>::max();
  const QString t = text.trimmed().toUpper();
  const bool digits = !t.isEmpty() && std::all_of(t.begin(), t.end(), [](QChar c) { return c >= u'0' && c <= u'9'; });
  std::int64_t n = 0;
  for (const QChar c : t) {
    int digit = -1;
    std::int64_t base = 26;
    if (digits) {
      digit = c.unicode() - u'0';
      base = 10;
    } else if (c >= u'A' && c <= u'Z') {
      digit = c.unicode() - u'A' + 1;
    }
    if (digit < 0) continue;
    n = n > (MAX - digit) / base ? MAX : n * base + digit;
  }
  return n;
}

QString split_file_name(const QString& prefix, const QString& value) {
  return strip_underscores(prefix + u'_' + shown_value(value) + QStringLiteral(".xlsx"));
}

QString preview_name(const QString& prefix, const QString& value) {
  return strip_underscores(prefix + u'_' + shown_value(value));
}

std::optional<QString> forbidden_in_file_name(const QString& name) {
  for (const QChar c : name) {
    if (c.unicode() < 0x20) return QStringLiteral("ký tự điều khiển");
    if (REFUSED_IN_NAMES.contains(c)) return QStringLiteral("ký tự \"%1\"").arg(c);
  }
  // Device names stay devices whatever their extension; Windows counts the
  // superscript digits ¹ ² ³ as port numbers too.
  const QString base = name.section(u'.', 0, 0).trimmed().toUpper();
  static const QStringList DEVICES = {QStringLiteral("CON"),   QStringLiteral("PRN"),    QStringLiteral("AUX"),
                                      QStringLiteral("NUL"),   QStringLiteral("CONIN$"), QStringLiteral("CONOUT$")};
  const bool numbered = base.size() == 4 &&
                        (base.startsWith(QStringLiteral("COM")) || base.startsWith(QStringLiteral("LPT"))) &&
                        ((base[3] >= u'1' && base[3] <= u'9') || base[3] == u'\u00B9' || base[3] == u'\u00B2' ||
                         base[3] == u'\u00B3');
  if (DEVICES.contains(base) || numbered) return QStringLiteral("tên thiết bị \"%1\"").arg(base);
  if (name.size() > 255) return QStringLiteral("hơn 255 ký tự");
  return std::nullopt;
}

FileNamePlan plan_file_names(const QString& prefix, const QStringList& values, const QString& folder,
                             const QString& source) {
  FileNamePlan plan;
  QHash<QString, qsizetype> taken;
  for (qsizetype i = 0; i < values.size(); ++i) {
    const QString name = split_file_name(prefix, values[i]);
    if (const auto why = forbidden_in_file_name(name)) {
      plan.refused_at = i;
      plan.why =
          QStringLiteral("Không tạo được file cho giá trị \"%1\": tên file \"%2\" chứa %3 mà Windows không cho phép.")
              .arg(values[i], name, *why);
      return plan;
    }
    if (!folder.isEmpty() && !source.isEmpty() && same_file(QDir(folder).filePath(name), source)) {
      plan.refused_at = i;
      plan.why = QStringLiteral(
                     "Không tạo được file cho giá trị \"%1\": file tách \"%2\" chính là file nguồn \"%3\", "
                     "mà file nguồn không bao giờ bị ghi đè. Hãy đổi phần chung tên file hoặc để file "
                     "nguồn ở thư mục khác.")
                     .arg(values[i], native(QDir::cleanPath(QDir(folder).filePath(name))), native(source));
      return plan;
    }
    const QString key = name.toCaseFolded();
    if (const auto earlier = taken.constFind(key); earlier != taken.constEnd()) {
      plan.refused_at = i;
      plan.why = QStringLiteral("Không tạo được file cho giá trị \"%1\": tên file \"%2\" trùng với file của giá trị "
                                "\"%3\" (Windows không phân biệt chữ hoa, chữ thường).")
                     .arg(values[i], name, values[earlier.value()]);
      return plan;
    }
    taken.insert(key, i);
    plan.names << name;
  }
  return plan;
}

QString escape_criterion(const QString& value) {
  QString out;
  out.reserve(value.size());
  for (const QChar c : value) {
    if (c == u'*' || c == u'?' || c == u'~') out += u'~';
    out += c;
  }
  return out;
}

QString output_folder() {
  if (!output_folder_override.isEmpty()) return output_folder_override;
  return QDir(paths::resource_dir()).filePath(QStringLiteral("Output"));
}

ExcelWorker::ExcelWorker(SplitConfig split_config, QObject* parent)
    : QThread(parent), config(std::move(split_config)) {}

namespace {

QString work_folder_pattern() { return QString::fromUtf8(WORK_FOLDER_PREFIX) + u'*'; }

// A working folder is ours when it holds our marker, and left over when no
// running program holds that marker. A marker that names no owner (its
// writer ended while writing it) is left over too once nothing holds it
// open.
bool left_over(const QString& work) {
  const QString marker = QDir(work).filePath(QString::fromUtf8(WORK_MARKER_NAME));
  if (!QFileInfo(marker).isFile()) return false;
  QLockFile lock(marker);
  // The owner's end makes the marker stale, never its age: a split may run long.
  lock.setStaleLockTime(std::numeric_limits<int>::max());
  if (lock.tryLock(0)) {
    lock.unlock();
    return true;
  }
  return lock.error() == QLockFile::LockFailedError && !lock.getLockInfo(nullptr, nullptr, nullptr) &&
         lock.removeStaleLockFile();
}

// The working folder of one split, removed with all it holds at its end.
class WorkFolder {
 public:
  explicit WorkFolder(const QString& output) {
    const QDir dir(output);
    for (int attempt = 0; attempt < 16 && path_.isEmpty(); ++attempt) {
      const QString name =
          QString::fromUtf8(WORK_FOLDER_PREFIX) + QString::number(QRandomGenerator::system()->generate64(), 16);
      // mkdir fails on a name that exists: the folder is never someone else's.
      if (dir.mkdir(name)) path_ = dir.filePath(name);
    }
    if (path_.isEmpty())
      throw error::Error(QStringLiteral("Không tạo được thư mục làm việc trong %1.").arg(native(output)));
    marker_.emplace(file(WORK_MARKER_NAME));
    marker_->setStaleLockTime(std::numeric_limits<int>::max());
    if (!marker_->tryLock(0)) {
      marker_.reset();
      QDir(path_).removeRecursively();
      throw error::Error(QStringLiteral("Không tạo được file đánh dấu trong %1.").arg(native(path_)));
    }
  }
  ~WorkFolder() {
    marker_->unlock();
    QDir(path_).removeRecursively();
  }
  WorkFolder(const WorkFolder&) = delete;
  WorkFolder& operator=(const WorkFolder&) = delete;

  QString file(const char* name) const { return QDir(path_).filePath(QString::fromUtf8(name)); }

 private:
  QString path_;
  std::optional<QLockFile> marker_;
};

}  // namespace

void remove_leftovers(const QString& folder) {
  const QDir dir(folder);
  for (const QString& name :
       dir.entryList({work_folder_pattern()}, QDir::Dirs | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot)) {
    const QString work = dir.filePath(name);
    if (QFileInfo(work).isSymLink()) continue;
    // Made, then ended before its marker was: rmdir takes only an empty folder.
    if (dir.rmdir(name)) continue;
    if (left_over(work)) QDir(work).removeRecursively();
  }
}

namespace {

void step(const char* name) {
  if (ExcelWorker::step_hook) ExcelWorker::step_hook(name);
}

// Gives the finished work file its final name, replacing an older file of
// that name in one step.
void commit(const QString& work, const QString& path) {
  const QString reason = native_file::rename_replacing(work, path);
  if (!reason.isEmpty())
    throw error::Error(QStringLiteral("Không đặt được tên file %1: %2").arg(QDir::toNativeSeparators(path), reason));
}

}  // namespace

void ExcelWorker::run() {
  const QString folder = output_folder();
  QString master, work;
  std::optional<WorkFolder> work_folder;
  ObjectPtr excel;
  std::optional<automation::Apartment> apartment;
  std::optional<StartedInstance> instance;  // known until it has quit
  try {
    apartment.emplace();
    excel = automation::create_object(PROGID);
    instance.emplace(excel);
    excel->set("Visible", false);
    excel->set("DisplayAlerts", false);
    excel->set("ScreenUpdating", false);
    bool number = false;
    const std::int64_t filter_col = config.filter_col.trimmed().toLongLong(&number);
    if (!number) throw error::Error(QStringLiteral("Thứ tự cột lọc không phải là số: \"%1\".").arg(config.filter_col));
    if (const QString why = native_file::make_folder(folder); !why.isEmpty())
      throw error::Error(QStringLiteral("Không tạo được thư mục %1: %2").arg(QDir::toNativeSeparators(folder), why));
    const FileNamePlan plan = plan_file_names(config.prefix, config.unique_values, folder, config.file_path);
    remove_leftovers(folder);
    step("leftovers removed");

    emit progress_signal(0, QStringLiteral("Đang chuẩn bị file chuẩn..."));
    work_folder.emplace(folder);
    master = work_folder->file("master.xlsx");
    copy_with_times(config.file_path, master);
    step("master copied");
    {
      const ObjectPtr book = object(object(excel->get("Workbooks"), "Workbooks")->call("Open", {text(master)}), "Open");
      const ObjectPtr sheet = object(book->get("Sheets", {text(config.active_sheet_name)}), "Sheets");
      sheet->call("Activate");
      excel->call("Goto", {sheet->get("Range", {std::string("A1")}), true});
      try {
        cut_columns(sheet, config);
      } catch (...) {
        // Columns that cannot be cut stay; every file is then a little wider.
      }
      book->call("Save");
      book->call("Close");
    }
    step("master saved");
    const MasterReading master_reading = read_master(excel, master, config, filter_col);
    if (master_reading.rows_below) {
      rows_below = master_reading.rows_below;
      throw error::Error(rows_below_question(config.data_range, *rows_below));
    }
    const QString& first_text = master_reading.first_text;

    for (qsizetype i = 0; i < config.unique_values.size(); ++i) {
      if (isInterruptionRequested()) throw error::Error(QString::fromUtf8(STOPPED_TEXT));
      const QString& value = config.unique_values[i];
      emit progress_signal(int(i), QStringLiteral("Đang xử lý..."));
      if (i == plan.refused_at) throw error::Error(plan.why);
      const QString path = QDir(folder).filePath(plan.names[i]);
      work = work_folder->file("split.xlsx");
      copy_with_times(master, work);
      step("work file copied");
      make_file(excel, config, filter_col, first_text, value, work);
      step("work file saved");
      commit(work, path);
      work.clear();
      step("file renamed");
      emit progress_signal(int(i), QStringLiteral("Hoàn thành"));
    }
    emit finished_signal(true, QStringLiteral("Tách file thành công!"), folder);
  } catch (const automation::Error& failure) {
    emit finished_signal(false,
                         failure.reason() == automation::Failure::gone
                             ? QStringLiteral("Excel đã đóng trong khi tách file.")
                             : error::describe_current_exception(),
                         folder);
  } catch (...) {
    emit finished_signal(false, error::describe_current_exception(), folder);
  }

  // Clean-up, in every case and in this order; the outcome is already told.
  if (excel) {
    try {
      excel->call("Quit");
    } catch (...) {
    }
    excel.reset();
  }
  instance.reset();
  apartment.reset();
  // A work file left by a failure is never given a value's name; it goes with
  // its folder.
  work_folder.reset();
}

namespace {

// An instance of the program for one reading on the calling thread: the
// workbook closed unsaved, the program quit and the apartment left also
// when the reading fails.
class Reading {
 public:
  explicit Reading(const QString& path) {
    try {
      excel_ = automation::create_object(PROGID);
      instance_.emplace(excel_);
      excel_->set("Visible", false);
      book_ = object(object(excel_->get("Workbooks"), "Workbooks")->call("Open", {text(path)}), "Open");
    } catch (...) {
      release();
      throw;
    }
  }
  ~Reading() { release(); }
  Reading(const Reading&) = delete;
  Reading& operator=(const Reading&) = delete;

  const ObjectPtr& book() const { return book_; }
  // The normal end: the workbook closed without saving, then the program quit.
  void finish() {
    book_->call("Close", {false});
    book_.reset();
    excel_->call("Quit");
    excel_.reset();
  }

 private:
  void release() {
    if (book_) {
      try {
        book_->call("Close", {false});
      } catch (...) {
      }
    }
    book_.reset();
    if (excel_) {
      try {
        excel_->call("Quit");
      } catch (...) {
      }
    }
    excel_.reset();
    instance_.reset();
  }

  automation::Apartment apartment_;  // left last
  ObjectPtr excel_;
  std::optional<StartedInstance> instance_;
  ObjectPtr book_;
};

}  // namespace

void read_workbook(const QString& path, const WorkbookReading& found) {
  Reading reading(path);
  const ObjectPtr active = object(reading.book()->get("ActiveSheet"), "ActiveSheet");
  const QString active_name = QString::fromStdString(automation::as_text(active->get("Name"), "Name"));
  if (found.active_sheet) found.active_sheet(active_name);
  const ObjectPtr used = object(active->get("UsedRange"), "UsedRange");
  const std::int64_t first_col = integer(used->get("Column"), "Column");
  const std::int64_t columns = integer(object(used->get("Columns"), "Columns")->get("Count"), "Count");
  const std::int64_t rows = integer(object(used->get("Rows"), "Rows")->get("Count"), "Count");
  if (found.used_range) found.used_range(first_col, columns, rows);
  const ObjectPtr sheets = object(reading.book()->get("Sheets"), "Sheets");
  const std::int64_t count = integer(sheets->get("Count"), "Count");
  for (std::int64_t k = 1; k <= count; ++k) {
    const QString name =
        QString::fromStdString(automation::as_text(object(sheets->get("Item", {k}), "Item")->get("Name"), "Name"));
    if (name != active_name && found.other_sheet) found.other_sheet(name);
  }
  reading.finish();
}

QStringList read_unique_values(const QString& path, const QString& sheet_name, const QString& data_range,
                               std::int64_t column) {
  Reading reading(path);
  const ObjectPtr sheet = object(reading.book()->get("Sheets", {text(sheet_name)}), "Sheets");
  const ObjectPtr range = object(sheet->get("Range", {text(data_range)}), "Range");
  const std::int64_t rows = integer(object(range->get("Rows"), "Rows")->get("Count"), "Count");
  // This instance's workbook is closed unsaved: the fitted width stays here.
  fit_column(range, column);
  QStringList values;
  QSet<QString> seen;  // folded: the filter ignores letter case
  bool blank_seen = false;
  std::int64_t width = -1;
  for (std::int64_t i = 1; i <= rows; ++i) {
    const QString shown = shown_text(range, i, column);
    if (shown.isEmpty()) {
      // A row with nothing in it is no data; one with something elsewhere is.
      if (blank_seen) continue;
      if (width < 0) width = integer(object(range->get("Columns"), "Columns")->get("Count"), "Count");
      for (std::int64_t c = 1; c <= width && !blank_seen; ++c)
        blank_seen = c != column && !shown_text(range, i, c).isEmpty();
      if (blank_seen) values << QString();
      continue;
    }
    const QString key = shown.toCaseFolded();
    if (seen.contains(key)) continue;
    seen.insert(key);
    values << shown;
  }
  reading.finish();
  return values;
}

QString rows_below_question(const QString& data_range, const RowsBelow& rows) {
  return QStringLiteral(
             "Vùng dữ liệu %1 kết thúc ở dòng %2, nhưng cột lọc còn dữ liệu đến dòng %3. Các dòng đó sẽ nằm "
             "nguyên trong mọi file. Vẫn tách?")
      .arg(data_range, QString::number(rows.last_row), QString::number(rows.used_last));
}

}  // namespace tachfileexcel
