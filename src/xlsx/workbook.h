#pragma once

// Read-only access to XLSX workbooks: sheets, stored cell values (formulas
// give their cached result only), cell formats and merged ranges.
//
// Every failure to read (not a ZIP, missing parts, damaged or truncated XML,
// parts inflating beyond a safety bound, indexes pointing nowhere) is thrown
// as xlsx::Error, whose description() is a short text fit to show the user.
// Nothing in here writes to the file.

#include <QString>
#include <QStringView>

#include <cstddef>
#include "platform/error.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <stdexcept>
#include <vector>

namespace xlsx {

class NumberFormat;

class Error : public error::Error {
 public:
  using error::Error::Error;
};

inline constexpr int MAX_ROWS = 1048576;
inline constexpr int MAX_COLS = 16384;

enum class ValueKind : std::uint8_t { nothing, text, number, date_time, boolean, error };

struct Value {
  ValueKind kind = ValueKind::nothing;
  // Number: the number. DateTime: days since 1899-12-30 00:00 whatever the
  // workbook's date system (1904 serials are shifted on reading). Boolean: 0 or 1.
  double number = 0;
  // Text: the text as stored (rich-text runs joined). Error: such as #DIV/0!.
  QString text;
  // DateTime whose number format shows a time of day only.
  bool time_only = false;
};

// The text form of a value: text as stored; numbers in plain decimal (whole
// numbers without a point, others the shortest form reading back the same,
// never an exponent); date-times as 2024-01-31 00:00:00 (time-only formats
// below one day as 13:45:00); booleans TRUE / FALSE; errors as stored;
// nothing as empty text.
QString value_text(const Value& value);

enum class ColorKind : std::uint8_t { rgb, theme, indexed, automatic };

struct Color {
  ColorKind kind = ColorKind::rgb;
  QString rgb;    // Rgb: hex digits as stored, normally AARRGGBB
  int index = 0;  // Theme / Indexed
  double tint = 0;
};

// What the renderer needs of a cell's format (one per cellXfs entry).
struct CellFormat {
  std::optional<Color> fill_color;  // the fill's foreground colour
  std::optional<Color> font_color;
  bool bold = false;
  bool italic = false;
  double font_size = 0;       // points; 0 when the font gives none
  QString horizontal;         // horizontal alignment as stored; empty when absent
  bool is_date = false;       // the number format shows a date and/or time
  bool is_time_only = false;  // ... and only a time of day
  // The number format, for the text the cell shows; none for General.
  std::shared_ptr<const NumberFormat> number_format;
  bool date1904 = false;  // the workbook's date system, which the format's dates count in
};

// A block of cells, 1-based and inclusive.
struct Range {
  int first_row = 1;
  int first_col = 1;
  int last_row = 1;
  int last_col = 1;
  bool contains(int row, int col) const {
    return row >= first_row && row <= last_row && col >= first_col && col <= last_col;
  }
  std::int64_t cell_count() const { return std::int64_t(last_row - first_row + 1) * (last_col - first_col + 1); }
  friend bool operator==(const Range&, const Range&) = default;
};

// An A1 reference: a cell ("B3"), a two-corner block in any corner order
// ("A1:K2", "K2:A1"), "$" markers allowed, letters in any case; whole columns
// ("A:K") and whole rows ("3:10") are flagged so callers can bound them by
// the sheet's stored extent.
struct Reference {
  Range range;
  bool whole_columns = false;  // rows 1..MAX_ROWS
  bool whole_rows = false;     // columns 1..MAX_COLS
};
Reference parse_reference(QStringView text);  // throws Error

QString column_letters(int col);       // 1 -> "A", 28 -> "AB"
QString coordinate(int row, int col);  // (3, 2) -> "B3"

struct Cell {
  int row = 0;    // 1-based
  int col = 0;    // 1-based
  int style = 0;  // index into Workbook::formats(), checked on reading
  Value value;
};

// One stored row: its number and its stored cells, left to right.
struct Row {
  int row = 0;
  std::span<const Cell> cells;
};

// The format of a style index: formats[style], or the default format 0 for
// an index out of range.
const CellFormat& format_at(const std::vector<CellFormat>& formats, int style);

struct SheetInfo {
  QString name;
  QString part;              // path of the sheet's part inside the ZIP
  bool is_worksheet = true;  // false for chart sheets and other sheet kinds
};

// Stored cells of some regions of a sheet, with every merged range of the
// whole sheet and the sheet's stored extent.
class RegionCells {
 public:
  // The stored cell at (row, col), or nullptr.
  const Cell* find(int row, int col) const;
  // Stored cells of one row (only those inside the read regions), left to right.
  std::span<const Cell> row_cells(int row) const;
  // Rows that hold at least one kept cell, ascending.
  const std::vector<int>& rows() const { return row_numbers_; }

  std::vector<Range> merged;  // in file order
  int max_row = 0;            // last stored row / column of the whole sheet (0: none)
  int max_col = 0;

 private:
  friend class Workbook;
  friend class ScannedRegions;
  // Rows are appended as the file gives them; finish() settles rows and cells
  // stored out of order or more than once (the last one written wins).
  void append_row(const Row& row);
  void finish();

  std::vector<Cell> cells_;  // row-major
  std::vector<int> row_numbers_;
  std::vector<std::size_t> row_start_;  // into cells_, one more entry than rows
  bool ordered_ = true;
};

// One reading of some regions of a sheet kept in memory: every row stored in
// them, in file order, with the row's cell in one key column. It gives again,
// without the file, what read_regions(sheet, regions, key) reads for any key
// filter on that column, so a caller can filter one sheet many times.
class ScannedRegions {
 public:
  // Rows holding cells inside the regions, in the order the file stores them.
  std::size_t row_count() const { return rows_.size(); }
  int row_number(std::size_t index) const { return rows_[index].row; }
  // The row's cell in the key column (inside the regions or not), or nullptr.
  const Cell* key_cell(std::size_t index) const;

  // What read_regions(sheet, regions, key) gives when key.keep accepts
  // exactly the rows `kept` (indexes as above, ascending).
  RegionCells select(std::span<const std::uint32_t> kept) const;
  // ... when it accepts every row, or without a key filter.
  RegionCells select_all() const;

  // Bytes held, roughly: cells, rows, merged ranges and the values' texts
  // (a text shared by many cells counted once).
  std::size_t memory_bytes() const;

 private:
  friend class Workbook;
  struct StoredRow {
    int row = 0;
    std::size_t first_cell = 0;
    std::size_t cell_count = 0;
    int key = -1;  // into keys_
  };
  RegionCells assemble(std::span<const std::uint32_t> kept, bool all) const;

  std::vector<Cell> cells_;
  std::vector<StoredRow> rows_;
  std::vector<Cell> keys_;
  std::vector<Range> merged_;
  int max_row_ = 0;
  int max_col_ = 0;
};

// Decides, once a row's stored cells inside the regions are known, whether
// they are kept (cells of rows that are dropped are never materialised).
using RowFilter = std::function<bool(const Row&)>;

// A cheaper row filter: decides from the row's cell in one column alone
// (nullptr when the row stores none), before its other cells are decoded.
struct KeyFilter {
  int col = 1;
  std::function<bool(int row, const Cell* key)> keep;
};

// Bounds on the inflated size of a workbook's parts (a ZIP bomb is refused
// once it passes them) and on the entries they hold. Sheets are streamed,
// the other parts held whole.
struct Limits {
  std::size_t part_bytes = std::size_t(64) << 20;  // workbook, relations, styles
  std::size_t shared_strings_bytes = std::size_t(256) << 20;
  std::size_t sheet_bytes = std::size_t(1) << 30;
  // Entries of each list read whole (formats, fonts, fills, number formats,
  // sheets, relations): far more than any workbook needs, and each costs memory.
  std::size_t entries = 64'000;
  // Merged ranges of one sheet: far more than any real sheet, few enough to index.
  std::size_t merged_ranges = 1'000'000;
};

// A digest of the workbook file's ZIP directory: every member's name,
// CRC-32, sizes and time. New contents in any member change it. Reads only
// the directory at the file's end. Throws Error for a file that is no ZIP.
std::uint64_t package_fingerprint(const QString& path);

// The workbook file as it stands on disk, for telling whether it changed:
// its size, its last change and a digest of its ZIP directory (as
// package_fingerprint, which it may replace by a digest of the directory's
// bytes). Looked at with one status call where the platform allows. Nothing
// when the path is no regular file, or no ZIP whose directory can be read.
struct PackageState {
  qint64 size = 0;
  qint64 modified = 0;  // in the platform's own unit
  std::uint64_t directory = 0;
  friend bool operator==(const PackageState&, const PackageState&) = default;
};
std::optional<PackageState> package_state(const QString& path);

class Workbook {
 public:
  // Opens the file read-only and reads the workbook, its relations, styles and
  // shared strings. Throws Error.
  static Workbook open(const QString& path, const Limits& limits = {});

  Workbook(Workbook&&) noexcept;
  Workbook& operator=(Workbook&&) noexcept;
  ~Workbook();

  const std::vector<SheetInfo>& sheets() const;
  // The sheet shown when the workbook was saved (bookViews activeTab), else
  // (no view, or a tab number out of range) 0.
  int active_sheet() const;
  // Index of the first worksheet in workbook order. Throws Error when none.
  int first_worksheet() const;
  bool date1904() const;

  const std::vector<CellFormat>& formats() const;  // never empty; 0 is the default
  const CellFormat& format(int style) const;

  // Calls on_row for every row stored in the sheet, in file order (top to
  // bottom in any well-formed file), with its stored cells (rows the file
  // leaves out are not reported; a stored row without cells comes with no
  // cells). Returning false stops the scan. Reading a sheet that is no
  // worksheet (a chart sheet) throws Error.
  // Styles are looked up only for dates: no other format work is done.
  void for_each_row(int sheet, const std::function<bool(const Row&)>& on_row) const;

  // Stored cells that lie in any of `regions`, plus every merged range of the
  // sheet and its stored extent. Cells outside the regions are not kept.
  RegionCells read_regions(int sheet, std::span<const Range> regions, const RowFilter& keep_row = {}) const;
  // The same, rows of the regions dropped undecoded when `key` refuses them.
  RegionCells read_regions(int sheet, std::span<const Range> regions, const KeyFilter& key) const;
  // Reads the regions once for filtering later by the cell in column key_col.
  ScannedRegions scan_regions(int sheet, std::span<const Range> regions, int key_col) const;

 private:
  struct Impl;
  explicit Workbook(std::unique_ptr<Impl> impl);
  RegionCells read(int sheet, std::span<const Range> regions, const RowFilter& keep_row, const KeyFilter* key) const;
  std::unique_ptr<Impl> impl_;
};

}  // namespace xlsx
