#pragma once

// The text a cell shows under its number format, as a spreadsheet program
// with United States settings shows it: "." before decimals, "," between
// thousands, English month and day names, month/day/year short dates.
//
// Supported: General; digit placeholders 0 # ?, decimals, thousands
// separators and scaling commas, percent, scientific notation; dates, times
// and elapsed times with AM/PM and fractional seconds; literal text, quoted
// text, escapes, padding, currency and colour brackets; up to four sections
// (positive; negative; zero; text) and the text placeholder @.
// Falls back to General: fractions (# ?/?), sections with conditions
// ([>100]), built-in formats without a fixed code here (23 to 36, 41 to 44,
// 50 and above, locale-dependent ones), and dates outside 0 to 9999-12-31.

#include <string>
#include <string_view>

namespace xlsx {

// The code of a built-in number format, or empty text when it has none here
// (such a format shows General).
std::string_view builtin_number_format(int id);

// A number in the General format: at most eleven characters of digits and
// point, scientific notation for very large or very small magnitudes.
std::string general_number_text(double value);

// A number under a format code. Dates are serial days of the workbook's date
// system (1900, or 1904 when `date1904`).
std::string number_text(double value, std::string_view code, bool date1904 = false);

// Text under a format code: the fourth section, or a first section holding @,
// applied to it; otherwise the text as stored.
std::string text_under_format(std::string_view text, std::string_view code);

}  // namespace xlsx
