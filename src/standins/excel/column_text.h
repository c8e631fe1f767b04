#pragma once

#include <string>

// What a number shows in a column too narrow for its text, as the
// spreadsheet program shows it: under the General format the number is
// rounded (fewer decimals, then scientific notation) until it fits; under any
// other format, or when nothing fits, the column is filled with "#".
namespace column_text {

// `text` is the number's text under its format; `width` the column's width in
// characters (its ColumnWidth); only whole characters count.
std::string fit(const std::string& text, double number, bool general, double width);

// Characters of UTF-8 text, as the column counts them.
std::size_t characters(const std::string& text);

}  // namespace column_text
