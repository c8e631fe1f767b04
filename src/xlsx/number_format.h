#pragma once

// The text a cell shows under its number format, as the spreadsheet program
// shows it: English month and day names, month/day/year short dates, and the
// decimal and thousands separators it is given (the system's, in Excel).
//
// Supported: General (at most eleven characters of digits and point, whole
// numbers of up to fifteen digits in full); digit
// placeholders 0 # ?, decimals, thousands separators and scaling commas,
// percent, scientific notation, fractions (# ?/?, ?/8); dates, times and
// elapsed times with AM/PM and fractional seconds; literal text, quoted text,
// escapes, padding and currency brackets; colours (no effect on the text) and
// conditions ([>100]) choosing among up to four sections (positive; negative;
// zero; text); the text placeholder @; the built-in formats 0 to 49.
// Dates outside 0 to 9999-12-31 and fractions past fifteen digits show as
// General. Each code is compiled once; a value then costs work linear in the
// code, and a text shows at most four times whatever number of @ it has.

#include <memory>
#include <string>
#include <string_view>

namespace xlsx {

// The characters put between the whole and the decimal digits and between
// groups of thousands (UTF-8).
struct NumberSymbols {
  std::string decimal = ".";
  std::string group = ",";
};

// The code of a built-in number format (0 to 49 as the program shows them
// with United States settings), or empty text for an id that has none (such
// a format shows General).
std::string_view builtin_number_format(int id);

// A number in the General format: at most eleven characters of digits and
// point, a whole number of up to fifteen digits in full, scientific notation
// for other very large or very small magnitudes.
std::string general_number_text(double value, const NumberSymbols& symbols = {});

// A format code read once, to format many values.
class NumberFormat {
 public:
  explicit NumberFormat(std::string_view code);

  // A number. Dates count serial days of the workbook's date system (1900,
  // or 1904 when `date1904`).
  std::string number(double value, bool date1904 = false, const NumberSymbols& symbols = {}) const;
  // Text: the fourth section, or a last section holding @, applied to it;
  // otherwise the text as stored.
  std::string text(std::string_view text) const;
  // The format is General alone: numbers show as general_number_text.
  bool is_general() const;
  // The format has a section for text, so text() may differ from its input.
  bool changes_text() const;

  struct Compiled;

 private:
  std::shared_ptr<const Compiled> compiled_;
};

// One-off forms of the above.
std::string number_text(double value, std::string_view code, bool date1904 = false, const NumberSymbols& symbols = {});
std::string text_under_format(std::string_view text, std::string_view code);

}  // namespace xlsx
