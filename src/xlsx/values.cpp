// Value text, A1 references and coordinates.

#include <QDate>

#include <charconv>
#include <cmath>

#include "xlsx/workbook.h"

namespace xlsx {

namespace {

QString number_text(double number) {
  if (number == 0) return QStringLiteral("0");  // also -0
  if (!std::isfinite(number))
    return std::isnan(number) ? QStringLiteral("NaN")
           : number > 0       ? QStringLiteral("Infinity")
                              : QStringLiteral("-Infinity");
  // Fixed notation, shortest digits that read back the same number.
  char buffer[400];
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, number, std::chars_format::fixed);
  return QString::fromLatin1(buffer, int(result.ptr - buffer));
}

QString two(int n) { return QString::number(n).rightJustified(2, u'0'); }

// Expects 0 to 86399 seconds, which date_time_text() makes sure of.
QString time_text(long long seconds) {
  return two(int(seconds / 3600)) + u':' + two(int(seconds / 60 % 60)) + u':' + two(int(seconds % 60));
}

// days counts from 1899-12-30, its fraction being the time of day: 45292.5 gives "2024-01-01
// 12:00:00".
QString date_time_text(double days, bool time_only) {
  double whole = std::floor(days);
  long long seconds = std::llround((days - whole) * 86400.0);
  // Rounding can reach a full day: a fraction of 0.999999 is 86399.91 seconds, rounds to 86400 and
  // becomes 00:00:00 of the next day. Without the carry it would show as 24:00:00.
  if (seconds >= 86400) {
    whole += 1;
    seconds -= 86400;
  }
  if (time_only) return time_text(seconds);
  const QDate date = QDate(1899, 12, 30).addDays(static_cast<qint64>(whole));
  return QString::number(date.year()).rightJustified(4, u'0') + u'-' + two(date.month()) + u'-' + two(date.day()) +
         u' ' + time_text(seconds);
}

}  // namespace

QString value_text(const Value& value) {
  switch (value.kind) {
    case ValueKind::nothing:
      return {};
    case ValueKind::text:
    case ValueKind::error:
      return value.text;
    case ValueKind::number:
      return number_text(value.number);
    case ValueKind::date_time:
      return date_time_text(value.number, value.time_only);
    case ValueKind::boolean:
      return value.number != 0 ? QStringLiteral("TRUE") : QStringLiteral("FALSE");
  }
  return {};
}

// There is no digit for zero, hence the col - 1 in both steps: 28 gives B with 1 left over, then
// A, so "AB", and 26 ends as "Z". A column below 1 gives an empty string.
QString column_letters(int col) {
  QString letters;
  while (col > 0) {
    const int digit = (col - 1) % 26;
    letters.prepend(QChar(u'A' + digit));
    col = (col - 1) / 26;
  }
  return letters;
}

QString coordinate(int row, int col) { return column_letters(col) + QString::number(row); }

namespace {

struct Corner {
  int row = 0;  // 0 when absent
  int col = 0;
};

// "B3", "$B$3", "B", "3" (the last two for whole columns/rows).
bool parse_corner(QStringView text, Corner& corner) {
  qsizetype i = 0;
  const qsizetype n = text.size();
  if (i < n && text[i] == u'$') ++i;
  long long col = 0;
  qsizetype letters = 0;
  while (i < n && text[i].isLetter() && text[i].unicode() < 128) {
    col = col * 26 + (text[i].toUpper().unicode() - u'A' + 1);
    if (++letters > 3) return false;
    ++i;
  }
  if (letters > 0 && i < n && text[i] == u'$') ++i;
  long long row = 0;
  qsizetype digits = 0;
  while (i < n && text[i].isDigit() && text[i].unicode() < 128) {
    row = row * 10 + (text[i].unicode() - u'0');
    if (++digits > 7) return false;
    ++i;
  }
  if (i != n || (letters == 0 && digits == 0)) return false;
  if (letters > 0 && (col < 1 || col > MAX_COLS)) return false;
  // Refusing row 0 keeps 0 free to mean "absent" in Corner.
  if (digits > 0 && (row < 1 || row > MAX_ROWS)) return false;
  // A lone "$" before digits only ("$3") is fine; "B$" is not.
  if (digits == 0 && text.endsWith(u'$')) return false;
  corner.col = int(col);
  corner.row = int(row);
  return true;
}

[[noreturn]] void bad_reference(QStringView text) {
  throw Error(QStringLiteral("tham chiếu ô không hợp lệ: '%1'").arg(text.toString()));
}

}  // namespace

// Accepts a cell, a range of cells, or a range of whole columns or rows; errors quote the text
// untrimmed.
Reference parse_reference(QStringView text) {
  const QStringView trimmed = text.trimmed();
  const qsizetype colon = trimmed.indexOf(u':');
  Corner a, b;
  if (colon < 0) {
    // A single corner must be a full cell: one column is written "B:B", not "B".
    if (!parse_corner(trimmed, a) || a.row == 0 || a.col == 0) bad_reference(text);
    return Reference{Range{a.row, a.col, a.row, a.col}};
  }
  if (!parse_corner(trimmed.left(colon), a) || !parse_corner(trimmed.mid(colon + 1), b)) bad_reference(text);
  Reference reference;
  const bool a_full = a.row && a.col, b_full = b.row && b.col;
  if (a_full && b_full) {
  } else if (!a.row && !b.row && a.col && b.col) {
    // Missing rows are filled in, so "B:D" covers row 1 to MAX_ROWS and range is usable without
    // looking at the flag.
    reference.whole_columns = true;
    a.row = 1;
    b.row = MAX_ROWS;
  } else if (!a.col && !b.col && a.row && b.row) {
    reference.whole_rows = true;
    a.col = 1;
    b.col = MAX_COLS;
  } else {
    // The corners are of different kinds, as in "B3:C" or "B:3".
    bad_reference(text);
  }
  // Corners may come in any order: "C5:A2" becomes rows 2 to 5 and columns 1 to 3, so the first
  // never exceeds the last.
  reference.range =
      Range{std::min(a.row, b.row), std::min(a.col, b.col), std::max(a.row, b.row), std::max(a.col, b.col)};
  return reference;
}

}  // namespace xlsx
