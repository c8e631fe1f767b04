#include "lists/list_reader.h"

#include <QDir>
#include <QFile>
#include <algorithm>
#include <exception>

#include "lists/csv.h"
#include "platform/native_file.h"
#include "xlsx/displayed_text.h"
#include "xlsx/workbook.h"

namespace list_reader {

namespace {

const Value MISSING;

// The file's bytes. A mapping spares copying a large list onto the heap; files
// that can't be mapped (empty ones, some devices) are read instead.
class FileBytes {
 public:
  explicit FileBytes(const QString& path) : file_(path) {
    if (const QString why = native_file::open_regular_for_reading(file_); !why.isEmpty())
      throw Error(QStringLiteral("Không mở được file %1: %2").arg(QDir::toNativeSeparators(path), why));
    copy_ = file_.readAll();
    if (file_.error() != QFileDevice::NoError)
      throw Error(
          QStringLiteral("Không đọc được file %1: %2").arg(QDir::toNativeSeparators(path), file_.errorString()));
    bytes_ = copy_;
  }
  QByteArrayView bytes() const { return bytes_; }

 private:
  QFile file_;
  QByteArray copy_;
  QByteArrayView bytes_;
};

Kind kind_of(const xlsx::Value& value) {
  switch (value.kind) {
    case xlsx::ValueKind::nothing:
      return Kind::missing;
    case xlsx::ValueKind::number:
      return Kind::number;
    case xlsx::ValueKind::date_time:
      return Kind::date_time;
    case xlsx::ValueKind::boolean:
      return Kind::boolean;
    case xlsx::ValueKind::text:
    case xlsx::ValueKind::error:
      return value.text.isEmpty() ? Kind::missing : Kind::text;
  }
  return Kind::missing;
}

// The row's values by position up to its last cell with a value; empty when
// it has none. Each value's text is the one the cell shows in the workbook.
Row to_row(const xlsx::Row& stored, const xlsx::Workbook& book, const xlsx::NumberSymbols& symbols) {
  Row row;
  for (const xlsx::Cell& cell : stored.cells) {
    const Kind kind = kind_of(cell.value);
    if (kind == Kind::missing) continue;
    if (static_cast<std::size_t>(cell.col) > row.size()) row.resize(cell.col);
    row[cell.col - 1] = Value{kind, xlsx::displayed_text(cell.value, book.format(cell.style), symbols)};
  }
  return row;
}

Row to_row(std::vector<QString>& fields) {
  Row row(fields.size());
  for (std::size_t i = 0; i < fields.size(); ++i) {
    if (fields[i].isEmpty()) continue;
    row[i].kind = Kind::text;
    row[i].text = std::move(fields[i]);
  }
  return row;
}

}  // namespace

const Value& Table::value(std::size_t row, int column) const {
  const Row& values = rows.at(row);
  return column >= 0 && static_cast<std::size_t>(column) < values.size() ? values[column] : MISSING;
}

Table read_csv(const QString& path) {
  const FileBytes file(path);
  Table table;
  // The row list grows with the rows read: line breaks say little of how
  // many records there are (quoted fields may hold any number of them).
  bool have_header = false;
  try {
    csv::parse(file.bytes(), [&](csv::Record& record) {
      if (!have_header) {
        table.column_count = static_cast<int>(record.fields.size());
        table.header = to_row(record.fields);
        have_header = true;
        return;
      }
      if (record.fields.size() > static_cast<std::size_t>(table.column_count))
        throw Error(QStringLiteral("Dòng %1 có %2 trường, nhiều hơn %3 cột của dòng tiêu đề.")
                        .arg(record.line)
                        .arg(record.fields.size())
                        .arg(table.column_count));
      table.rows.push_back(to_row(record.fields));
    });
  } catch (const csv::Error& e) {
    throw Error(e.description());
  }
  if (!have_header) throw Error(QStringLiteral("File không có dòng tiêu đề."));
  return table;
}

Table read_xlsx(const QString& path) {
  try {
    const xlsx::Workbook book = xlsx::Workbook::open(path);
    Table table;
    bool have_header = false;
    const xlsx::NumberSymbols symbols = xlsx::system_number_symbols();
    book.for_each_row(book.first_worksheet(), [&](const xlsx::Row& stored) {
      Row row = to_row(stored, book, symbols);
      if (row.empty()) return true;  // a row without values is no recipient
      table.column_count = std::max(table.column_count, static_cast<int>(row.size()));
      if (have_header)
        table.rows.push_back(std::move(row));
      else
        table.header = std::move(row);
      have_header = true;
      return true;
    });
    if (!have_header) throw Error(QStringLiteral("Sheet đầu tiên của file không có dòng tiêu đề."));
    return table;
  } catch (const xlsx::Error& e) {
    throw Error(e.description());
  }
}

// Any letter case: Windows file names (and the file dialog's filter) ignore it.
bool is_csv_path(const QString& path) { return path.endsWith(QLatin1String(".csv"), Qt::CaseInsensitive); }

Table read_list(const QString& path) {
  // A pipe or a device would be waited on, or read without end.
  if (const QString kind = native_file::not_a_file(path); !kind.isEmpty())
    throw Error(QStringLiteral("Không mở được file %1: %2").arg(QDir::toNativeSeparators(path), kind));
  return is_csv_path(path) ? read_csv(path) : read_xlsx(path);
}

GridCells grid_cells(const Table& table, std::size_t row) {
  GridCells cells;
  const int width = std::min(table.column_count, GRID_DATA_COLUMNS);
  for (int column = 0; column < width; ++column) cells[column] = table.value(row, column).text;
  return cells;
}

QString failure_text(const QString& description) { return QStringLiteral("Chi tiết lỗi: ") + description; }

}  // namespace list_reader
