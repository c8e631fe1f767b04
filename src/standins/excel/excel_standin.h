#pragma once

#include <string_view>
#include <utility>
#include <vector>

#include "automation/automation.h"

// The spreadsheet program's application object where there is no such
// program: workbooks are XLSX files edited in place (xlsx::WorkbookEdit), so
// a saved workbook keeps everything it held that was not changed.
//
// Members, by object (names matched without letter case; a property with
// arguments may be read with get or call):
//   Application  Visible, DisplayAlerts, ScreenUpdating (flags); Workbooks;
//                Goto(range, scroll); Quit()
//   Workbooks    Open(path) -> Workbook; Count
//   Workbook     Sheets / Worksheets (the collection, or one sheet by name or
//                position from 1); ActiveSheet; Name; FullName; Save();
//                Close([save changes]) (without the flag nothing is saved)
//   Sheets       Count; Item(name or position)
//   Worksheet    Name; Index; Activate(); Delete(); Range(address) or
//                Range(range, range); Cells([row, column]); Columns([n]);
//                Rows([n]); UsedRange; AutoFilterMode (set false: the filter
//                goes and its rows show again)
//   Range        Row; Column; Count; Columns([n]); Rows([n]); EntireRow;
//                EntireColumn; Cells(row, column) from the range's top-left;
//                Text (what the top-left cell shows in its column: a
//                number too wide for it rounded to fit, or "#" across the
//                column); ColumnWidth (characters); AutoFit() of whole
//                columns or of a range's Columns (each column as wide as its
//                widest text, written into the sheet's widths); Value; Address;
//                Delete() of whole rows or columns; Clear(); Copy();
//                PasteSpecial(Paste=-4104); AutoFilter(Field=, Criteria1=);
//                SpecialCells(12); End(-4162)
// Where the outcome matters, the program's own behaviour is followed: the
// filter's first row is its header and is never hidden; a criterion "<>x"
// shows the rows whose text differs from x, without letter case, with * and ?
// as wildcards and ~ escaping them; SpecialCells(12) looks at the used part of
// the range and fails when no cell is visible; End(-4162) stops at the top of
// a filled block, else at the next filled cell above, else at row 1.
// Copy keeps the block (values, formulas, formats, merged ranges) inside the
// application, not on the desktop's clipboard; it pastes only into the
// workbook it came from.
namespace excel_standin {

inline constexpr const char* PROGID = "Excel.Application";

// A new, invisible application with no workbook open.
automation::ObjectPtr create_application();

// A filter pattern: * any run, ? any one character, ~ takes the next
// character as it is; letter case ignored. Read once, matched row by row.
class FilterPattern {
 public:
  explicit FilterPattern(std::string_view pattern);
  bool matches(std::string_view text) const;

 private:
  enum Kind { literal, one, run };
  std::vector<std::pair<Kind, char32_t>> tokens_;
  mutable std::vector<char32_t> text_;  // the text in hand, folded
};

// Whether `text` matches the filter pattern.
bool matches_pattern(std::string_view pattern, std::string_view text);

}  // namespace excel_standin
