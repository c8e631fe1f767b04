#include "xlsx/displayed_text.h"

namespace xlsx {

namespace {

QString utf8(const std::string& text) { return QString::fromUtf8(text.data(), qsizetype(text.size())); }

// A date-time value counts days from 1899-12-30 in the true calendar; the
// formats count the 1900 system's serials, which hold a 29 February 1900.
double serial_of(const Value& value) { return value.number < 61 ? value.number - 1 : value.number; }

}  // namespace

NumberSymbols number_symbols(const QLocale& locale) {
  return NumberSymbols{locale.decimalPoint().toStdString(), locale.groupSeparator().toStdString()};
}

// QLocale::system() reads the user's own choices on Windows, overrides
// included, whatever default locale the program sets for its own texts.
NumberSymbols system_number_symbols() { return number_symbols(QLocale::system()); }

QString displayed_text(const Value& value, const CellFormat& format, const NumberSymbols& symbols) {
  const NumberFormat* number_format = format.number_format.get();
  switch (value.kind) {
    case ValueKind::text:
      if (number_format && number_format->changes_text()) return utf8(number_format->text(value.text.toStdString()));
      return value.text;
    case ValueKind::number:
      return utf8(number_format ? number_format->number(value.number, format.date1904, symbols)
                                : general_number_text(value.number, symbols));
    case ValueKind::date_time:
      // A date stored as such under General shows as read.
      if (!number_format) return value_text(value);
      return utf8(number_format->number(serial_of(value), false, symbols));
    case ValueKind::nothing:
    case ValueKind::boolean:
    case ValueKind::error:
      return value_text(value);
  }
  return {};
}

}  // namespace xlsx
