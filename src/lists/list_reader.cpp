#include "lists/list_reader.h"

#include <QDir>
#include <QFile>
#include <algorithm>
#include <exception>

#include "lists/csv.h"

namespace list_reader {

namespace {

const Value MISSING;

QByteArray read_whole_file(const QString& path) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly))
    throw Error(QStringLiteral("Không mở được file %1: %2").arg(QDir::toNativeSeparators(path), file.errorString()));
  QByteArray bytes = file.readAll();
  if (file.error() != QFileDevice::NoError)
    throw Error(QStringLiteral("Không đọc được file %1: %2").arg(QDir::toNativeSeparators(path), file.errorString()));
  return bytes;
}

Row to_row(QStringList& fields) {
  Row row(fields.size());
  for (qsizetype i = 0; i < fields.size(); ++i) {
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

Error::Error(const QString& message) : std::runtime_error(message.toStdString()) {}

Table read_csv(const QString& path) {
  std::vector<csv::Record> records = csv::parse(read_whole_file(path));
  if (records.empty()) throw Error(QStringLiteral("File không có dòng tiêu đề."));

  Table table;
  table.column_count = static_cast<int>(records.front().fields.size());
  table.header = to_row(records.front().fields);
  table.rows.reserve(records.size() - 1);
  for (std::size_t i = 1; i < records.size(); ++i) {
    csv::Record& record = records[i];
    if (record.fields.size() > table.column_count)
      throw Error(QStringLiteral("Dòng %1 có %2 trường, nhiều hơn %3 cột của dòng tiêu đề.")
                      .arg(record.line)
                      .arg(record.fields.size())
                      .arg(table.column_count));
    table.rows.push_back(to_row(record.fields));
  }
  return table;
}

bool is_csv_path(const QString& path) { return path.endsWith(QLatin1String(".csv"), Qt::CaseSensitive); }

Table read_list(const QString& path) { return is_csv_path(path) ? read_csv(path) : read_xlsx(path); }

GridCells grid_cells(const Table& table, std::size_t row) {
  GridCells cells;
  const int width = std::min(table.column_count, GRID_DATA_COLUMNS);
  for (int column = 0; column < width; ++column) cells[column] = table.value(row, column).text;
  return cells;
}

QString failure_text(const QString& description) { return QStringLiteral("Chi tiết lỗi: ") + description; }

QString describe_current_exception() {
  try {
    throw;
  } catch (const std::bad_alloc&) {
    return QStringLiteral("Không đủ bộ nhớ để đọc file.");
  } catch (const std::exception& e) {
    return QString::fromUtf8(e.what());
  } catch (...) {
    return QStringLiteral("Lỗi không xác định.");
  }
}

}  // namespace list_reader

// TEMPORARY until the workbook reader is in the tree.
namespace list_reader {
Table read_xlsx(const QString&) { throw Error(QStringLiteral("File không phải là workbook XLSX.")); }
}  // namespace list_reader
