#pragma once

// The text a cell shows in the spreadsheet program: its value under its
// number format, with the decimal and thousands separators of the system.

#include <QLocale>
#include <QString>

#include "xlsx/number_format.h"
#include "xlsx/workbook.h"

namespace xlsx {

// The separators of the user's regional settings (on Windows, the ones set
// in the control panel; elsewhere the system locale), as the program takes them.
NumberSymbols system_number_symbols();
// The separators of `locale`.
NumberSymbols number_symbols(const QLocale& locale);

// Numbers and dates under the cell's format, text under its text section,
// booleans TRUE / FALSE, errors as stored, nothing as empty text.
QString displayed_text(const Value& value, const CellFormat& format, const NumberSymbols& symbols);

}  // namespace xlsx
