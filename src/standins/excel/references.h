#pragma once

// Cell references inside formulas and range lists, and how they follow a
// worksheet when rows or columns are deleted, when a formula is copied to
// another cell, or when a sheet goes away.

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "xlsx/workbook.h"

namespace xlsx {

enum class AreaKind { cell, block, columns, rows };

// One reference as written: A1, $A$1:B2, A:C, 3:10.
struct Area {
  AreaKind kind = AreaKind::cell;
  Range range;
  bool absolute_first_row = false, absolute_first_col = false;
  bool absolute_last_row = false, absolute_last_col = false;
};

// The A1 text of an area ("$A$1:B2", "A:C", "3:10").
std::string area_text(const Area& area);
// An area from its A1 text; nothing when the text is no reference.
std::optional<Area> parse_area(std::string_view text);

// Quotes a sheet name for use before "!" when it needs quotes.
std::string sheet_qualifier(std::string_view sheet_name);

// Sheet names compare without letter case, as the spreadsheet program does.
bool same_sheet_name(std::string_view a, std::string_view b);

// A reference met in a formula.
struct FormulaReference {
  bool qualified = false;  // written with a sheet ("Data!A1")
  bool external = false;   // in another workbook ("[1]Data!A1")
  bool three_d = false;    // over several sheets ("Jan:Mar!A1")
  std::string sheet;       // the sheet's name, quotes undone (single-sheet qualifiers only)
  Area area;
};

enum class Rewrite {
  keep,        // left as written
  moved,       // the area is written anew from `area`
  invalid,     // the area becomes #REF!
  sheet_gone,  // the sheet qualifier becomes #REF!
};

// Calls the visitor for each reference of the formula (text as stored,
// without "="), leaving strings, names, functions and structured references
// alone, and gives the formula with the rewrites applied.
std::string rewrite_formula(std::string_view formula, const std::function<Rewrite(FormulaReference&)>& visit);

// Deleted rows (or columns), as sorted, disjoint, inclusive spans.
class Deletion {
 public:
  explicit Deletion(std::vector<std::pair<int, int>> spans);  // merged and sorted here
  bool empty() const { return spans_.empty(); }
  const std::vector<std::pair<int, int>>& spans() const { return spans_; }
  // The new number of a kept line; nothing when it is deleted.
  std::optional<int> map(int line) const;
  // The lines first..last after the deletion; nothing when all are deleted.
  std::optional<std::pair<int, int>> map_span(int first, int last) const;
  int deleted_before(int line) const;  // deleted lines with a number below `line`

 private:
  std::vector<std::pair<int, int>> spans_;
  std::vector<int> before_;  // deleted lines before each span
  int total_ = 0;
};

enum class Axis { rows, columns };

// An area after deleting lines on one axis; nothing when it vanishes. Whole
// columns are untouched by row deletions and whole rows by column deletions.
std::optional<Area> area_after_deletion(const Area& area, Axis axis, const Deletion& deletion);

// An area moved by (rows, columns): relative parts move, absolute ones stay;
// nothing when it would leave the sheet.
std::optional<Area> area_moved(const Area& area, int rows, int columns);

// A formula after deleting lines of `sheet`. References without a sheet count
// as on `sheet` when `on_sheet` (the formula lives there).
std::string formula_after_deletion(std::string_view formula, std::string_view sheet, bool on_sheet, Axis axis,
                                   const Deletion& deletion, bool* changed = nullptr);

// A formula copied from one cell to another, (rows, columns) away.
std::string formula_moved(std::string_view formula, int rows, int columns);

// A formula after the sheet named `sheet` was deleted: its references get a
// #REF! qualifier.
std::string formula_without_sheet(std::string_view formula, std::string_view sheet, bool* changed = nullptr);

// A space-separated range list ("A1:B2 D5") after a deletion; empty text when
// every area vanished. Unreadable entries are kept as written.
std::string sqref_after_deletion(std::string_view sqref, Axis axis, const Deletion& deletion);

}  // namespace xlsx
