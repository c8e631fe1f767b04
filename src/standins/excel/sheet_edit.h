#pragma once

// One worksheet part held for editing. The rows and cells are kept as
// written (styles, types and the XML inside each cell untouched) and only the
// rows and cells that change are written anew; everything else in the part
// (columns, views, merged ranges, conditional formats, validations, print
// settings, extensions) lives in an XML tree and is written back as read.

#include <pugixml.hpp>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "standins/excel/references.h"
#include "xlsx/workbook.h"

namespace xlsx {

// A cell as stored. A sheet holds millions of these, so its three texts
// share one string: most cells need no allocation of their own.
class StoredCell {
 public:
  int col = 0;
  int style = -1;  // the s attribute; -1 when absent

  // The t attribute ("" is a number).
  std::string_view type() const { return std::string_view(text_).substr(0, type_size_); }
  // Other attributes as written, each with its leading space.
  std::string_view extra() const { return std::string_view(text_).substr(type_size_, extra_size_); }
  // The XML inside the cell as written (<f>, <v>, <is>).
  std::string_view body() const { return std::string_view(text_).substr(std::size_t(type_size_) + extra_size_); }

  // Each text is at most a part's size, far below 4 GiB.
  void set(std::string_view type, std::string_view extra, std::string_view body);
  void set_body(std::string_view body) { set(type(), extra(), body); }

 private:
  std::string text_;  // type, extra and body, one after the other
  std::uint32_t type_size_ = 0;
  std::uint32_t extra_size_ = 0;
};

// The cells of a row, by column. Copies of a sheet share them until one side
// changes them: a copy made to keep a few rows costs its row list, not its cells.
class RowCells {
 public:
  using Cells = std::vector<StoredCell>;

  const Cells& read() const { return cells_ ? *cells_ : none(); }
  Cells::const_iterator begin() const { return read().begin(); }
  Cells::const_iterator end() const { return read().end(); }
  bool empty() const { return read().empty(); }
  std::size_t size() const { return read().size(); }
  const StoredCell& front() const { return read().front(); }
  const StoredCell& back() const { return read().back(); }
  const StoredCell& operator[](std::size_t i) const { return read()[i]; }

  // The row's own cells to change, copied first when another copy shares them.
  Cells& write();

 private:
  static const Cells& none();
  std::shared_ptr<Cells> cells_;
};

struct StoredRow {
  int row = 0;
  // Attributes other than r as written, each with its leading space.
  std::string attributes;
  RowCells cells;

  bool hidden() const;
  void set_hidden(bool hidden);
  // An attribute's value as written (escaped), empty when absent.
  std::string_view attribute(std::string_view name) const;
  void remove_attribute(std::string_view name);
};

// A block of cells taken for pasting elsewhere.
struct CellBlock {
  Range source;
  const void* owner = nullptr;  // the workbook the block came from
  struct Item {
    int row_offset = 0, col_offset = 0;
    StoredCell cell;
  };
  std::vector<Item> cells;
  std::vector<Range> merges;  // relative to the block's top-left cell (0-based)
};

class SheetEdit {
 public:
  // Parses a worksheet (or chart sheet) part of at most `max_cells` cells.
  // Throws Error.
  SheetEdit(std::string_view xml, const std::string& part, std::size_t max_cells = std::size_t(10) << 20);
  // A copy to edit apart: the same rows and tree, marked as changed when the
  // original is. The rows' cells are shared until either side changes them.
  SheetEdit(const SheetEdit& other);
  SheetEdit& operator=(const SheetEdit&) = delete;

  // The part's XML as it stands.
  std::string xml();
  bool modified() const { return modified_; }
  void mark_modified() { modified_ = true; }
  const std::string& part() const { return part_; }
  // Whether the part has cells at all (chart sheets have none).
  bool is_worksheet() const { return has_sheet_data_; }

  const std::vector<StoredRow>& rows() const { return rows_; }
  const StoredRow* find_row(int row) const;
  const StoredCell* find(int row, int col) const;
  // A cell with a value or formula (styled blanks are empty).
  static bool has_content(const StoredCell& cell);
  // The decoded text of the cell's <v>, of its inline string, or of its formula.
  static std::optional<std::string> stored_value(const StoredCell& cell);
  static std::string inline_text(const StoredCell& cell);
  static std::optional<std::string> formula_text(const StoredCell& cell);

  // Writing.
  void set_number(int row, int col, std::int64_t value);
  void clear(const Range& range);  // values, formats, merges and links of the block
  CellBlock copy(const Range& range);
  void paste(const CellBlock& block, int row, int col);

  // Deleting whole rows or columns: cells, rows and columns move up or left,
  // merged ranges move, shrink or vanish, and every range and formula of the
  // part follows. `sheet_name` is the part's own sheet, for formulas that name it.
  void delete_lines(Axis axis, const Deletion& deletion, std::string_view sheet_name);
  // Formulas (in cells and in the part's rules) rewritten by `rewrite`, which
  // gives nothing to keep one. True when any changed.
  bool rewrite_formulas(const std::function<std::optional<std::string>(std::string_view)>& rewrite);
  // Shared formulas become ordinary ones, so each cell carries its own.
  void expand_shared_formulas();

  // The last row at or above `row` where an upward move in `col` stops, as
  // Ctrl+Up does: the top of a filled block, else the next filled cell
  // above, else row 1.
  int end_up(int row, int col) const;
  // The block spanned by stored cells and merged ranges (A1 when none).
  Range used_range() const;
  bool column_hidden(int col) const;
  // The column's width in characters of the default font, as the program
  // shows it (its ColumnWidth): a <col> width less the cell's padding, else
  // the sheet's default width (8.43 unless the sheet says otherwise).
  double column_width(int col) const;
  // Gives the column a best-fit width of `characters`, stored as the program
  // stores widths (padding included); a <col> span holding it is split.
  void set_column_width(int col, double characters);
  std::vector<Range> merges() const;

  // The filter: rows of `range` below its first row are hidden when `keep`
  // refuses them; the filter's own record says which column and criterion.
  void apply_filter(const Range& range, int field, const std::string& criterion,
                    const std::function<bool(int row)>& keep);
  // Switches the filter off: every row it covered is shown again.
  void remove_filter();
  bool has_filter() const { return bool(child("autoFilter")); }

  void set_tab_selected(bool selected);
  bool tab_selected() const;

  // The row's attributes and cells for writing (created when missing).
  StoredRow& row_for_write(int row);
  StoredCell& cell_for_write(int row, int col);

 private:
  void parse_rows(std::string_view data);
  [[noreturn]] void too_many() const;
  void write_rows(std::string& out) const;
  void write_root(std::string& out) const;
  void map_tree(Axis axis, const Deletion& deletion, std::string_view sheet_name);
  pugi::xml_node child(std::string_view name) const;
  pugi::xml_node ensure_child(std::string_view name);
  std::string element(std::string_view name) const { return prefix_ + std::string(name); }

  std::string part_;
  pugi::xml_document tree_;
  pugi::xml_node sheet_data_;  // the empty sheetData element in the tree
  bool has_sheet_data_ = false;
  std::string prefix_;  // namespace prefix of the sheet's elements ("" or "x:")
  std::vector<StoredRow> rows_;
  bool modified_ = false;
  bool has_shared_formulas_ = false;
  std::size_t max_cells_;
  std::size_t cells_read_ = 0;
};

}  // namespace xlsx
