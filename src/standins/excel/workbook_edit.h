#pragma once

// An XLSX workbook opened for editing in place. Parts are loaded when an
// edit or a reading needs them; saving writes back only the parts that
// changed and copies every other member of the package as it is stored, so
// styles, column widths, row heights, number formats, fonts, merged ranges,
// print settings, drawings and the rest stay as they were.
//
// What follows a change, as the spreadsheet program does it:
//  - deleting rows or columns moves the cells below or to the right, and the
//    merged ranges, conditional formats, validations, links, filter, print
//    breaks, column widths and formulas (also those of other sheets and the
//    defined names that refer to the sheet) move with them; a reference to a
//    deleted cell becomes #REF!;
//  - deleting a sheet also removes it from the workbook's relations, content
//    types, defined names (a name local to a later sheet moves down one
//    position) and active tab, and every part only it used; a formula that
//    referred to it gets #REF! for its sheet;
//  - after any change of cells the stored calculation chain is dropped and
//    the workbook asks to be fully recalculated when it is next opened;
//    formulas keep their last results until then.

#include <QString>

#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "standins/excel/package.h"
#include "standins/excel/references.h"
#include "standins/excel/sheet_edit.h"

namespace xlsx {

// Bounds on what a workbook may make us hold in memory.
struct EditLimits {
  std::size_t part_bytes = std::size_t(64) << 20;  // workbook, relations, styles, tables
  std::size_t shared_strings_bytes = std::size_t(256) << 20;
  std::size_t sheet_bytes = std::size_t(512) << 20;
  std::size_t members = 65536;
  std::size_t cells = std::size_t(10) << 20;  // cells of one sheet held for editing (each costs ~50 bytes)
};

class WorkbookEdit {
 public:
  // Opens the file and reads its workbook part, relations, content types and
  // number formats. Throws Error.
  // A cache shared by the workbooks of one session saves inflating the same
  // large part again.
  explicit WorkbookEdit(const QString& path, const EditLimits& limits = {}, std::shared_ptr<InflateCache> cache = {});
  ~WorkbookEdit();
  WorkbookEdit(const WorkbookEdit&) = delete;
  WorkbookEdit& operator=(const WorkbookEdit&) = delete;

  const QString& path() const { return path_; }

  struct Sheet {
    int id = 0;        // stays with the sheet while others are deleted
    std::string name;  // as stored
    std::string part;  // empty when the relation points nowhere
    bool worksheet = false;
    bool hidden = false;
  };
  const std::vector<Sheet>& sheets() const { return sheets_; }
  // The sheet's position, or -1 when it was deleted.
  int index_of(int id) const;
  // The position of the sheet with that name (letter case ignored), or -1.
  int find(std::string_view name) const;
  int active_sheet() const { return active_; }
  void activate(int index);
  // Throws Error when it is the last visible sheet.
  void delete_sheet(int index);

  // The worksheet at `index`, loaded for reading and editing. Throws Error
  // for sheets without cells (chart sheets) and damaged parts.
  SheetEdit& worksheet(int index);
  // The text of the cell under its number format, whatever its column's width
  // (what the filter compares).
  std::string cell_text(int index, int row, int col);
  // What the cell shows in its column: a number too wide for it is rounded
  // to fit or shows as "#" across the column (column_text).
  std::string shown_text(int index, int row, int col);
  // Gives each column of `range` the width of its widest text within the
  // range's rows, as the program's best fit does; merged cells take no part,
  // and a column with nothing in those rows keeps its width.
  void autofit_columns(int index, const Range& range);
  void delete_lines(int index, Axis axis, const Deletion& deletion);
  // Cells were written: the calculation chain goes and formulas are
  // recalculated when the workbook is next opened.
  void cells_changed() { cells_changed_ = true; }

  // Writes the workbook back to its file. Throws Error.
  void save();

 private:
  struct Xml;
  Xml& xml_part(const std::string& part);
  std::string number_format(int style) const;
  // The number a cell stores, when it is a number.
  static std::optional<double> number_of(const StoredCell& cell);
  const TextTable& shared_strings();
  std::set<std::string> reachable_parts();
  // Loads the other worksheets whose formulas may name `sheet_name` and
  // rewrites them; the names of the workbook too.
  void rewrite_references_to(std::string_view sheet_name, int except_index,
                             const std::function<std::optional<std::string>(std::string_view)>& rewrite);
  void update_tables(int index, Axis axis, const Deletion& deletion);
  SheetEdit& load(int index, const std::string* raw = nullptr);

  QString path_;
  EditLimits limits_;
  std::unique_ptr<Package> package_;
  std::string workbook_part_;
  std::map<std::string, std::unique_ptr<Xml>> xml_;  // small parts held as trees, by name
  std::vector<Sheet> sheets_;
  std::map<int, std::unique_ptr<SheetEdit>> loaded_;  // by sheet id
  std::map<int, std::string> relation_of_;            // sheet id -> relation id
  int next_id_ = 1;
  int active_ = 0;
  bool date1904_ = false;
  std::vector<int> xf_formats_;
  std::map<int, std::string> custom_formats_;
  std::shared_ptr<const TextTable> shared_strings_;  // shared by the session's copies
  std::set<std::string> reachable_at_open_;
  bool cells_changed_ = false;
  bool selection_changed_ = false;
};

}  // namespace xlsx
