#pragma once

#include <QString>

#include "platform/error.h"

#include <array>
#include <optional>
#include <stdexcept>
#include <vector>

// Reading a recipient list (CSV or the first worksheet of an XLSX workbook)
// into a table: a header row and data rows whose values are taken by position.
namespace list_reader {

// How many leading columns of a list reach the recipient grid.
inline constexpr int GRID_DATA_COLUMNS = 16;

enum class Kind { missing, text, number, date_time, boolean };

// One value: missing (an empty field or cell) or a typed value with its text form.
struct Value {
  Kind kind = Kind::missing;
  QString text;  // empty for a missing value
  bool is_missing() const { return kind == Kind::missing; }
};

// Values by position. A row may be shorter than the table is wide; the
// positions after its end are missing.
using Row = std::vector<Value>;

struct Table {
  Row header;
  std::vector<Row> rows;
  int column_count = 0;  // the list's number of columns

  const Value& value(std::size_t row, int column) const;
};

// A list that can't be read.
class Error : public error::Error {
 public:
  using error::Error::Error;
};

// CSV: the header's number of fields is the number of columns; a shorter row
// is padded with missing values, a longer one is an error. Only an empty
// field is missing: every other field is text exactly as written.
Table read_csv(const QString& path);

// XLSX: the first worksheet of the workbook (whichever sheet is active). Its
// first row with any value is the header; rows without any value are skipped.
Table read_xlsx(const QString& path);

// Whether a path is read as CSV: it ends in ".csv", in any letter case.
bool is_csv_path(const QString& path);

// Reads the whole list, choosing the reader by the path's ending.
Table read_list(const QString& path);

// What a grid row built from data row `row` holds in the grid's first columns:
// the value's text (empty text for a missing value) up to the list's width,
// and no cell at all beyond it.
using GridCells = std::array<std::optional<QString>, GRID_DATA_COLUMNS>;
GridCells grid_cells(const Table& table, std::size_t row);

// The text the import shows when reading a list failed.
QString failure_text(const QString& description);

}  // namespace list_reader
