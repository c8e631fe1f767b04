#pragma once

// Filling a message template for one recipient: the ten data placeholders
// from the recipient's values, then every table marker with the table for the
// recipient's filter value. Plain text work, no widgets: the main window's
// entry (tron_du_lieu_dong) reads the grid and hands the values over.

#include <QRegularExpression>
#include <QString>

#include "platform/error.h"

#include <array>
#include <functional>
#include <optional>

namespace table {

inline constexpr int DATA_VALUE_COUNT = 10;

// The largest merged text, in bytes of its characters as held in memory
// (two per UTF-16 code unit). A value holding later placeholders is expanded
// again, so a short row could otherwise grow past any memory.
inline constexpr qsizetype MAX_MERGED_BYTES = qsizetype(128) * 1024 * 1024;

// The row's merged text would be too large (or memory ran out building it).
class Error : public error::Error {
 public:
  using error::Error::Error;
};

// The recipient's "Data 1" to "Data 10" texts, as they stand in the grid.
using DataValues = std::array<QString, DATA_VALUE_COUNT>;

// The merged message, and why the table step failed when it did (the text
// then keeps its table markers).
struct MergedText {
  QString text;
  std::optional<QString> table_error;
};

// The table for a filter value, in its final HTML (empty text when no table
// is configured). May throw; the merge reports the failure.
using TableForFilter = std::function<QString(const QString& filter_value)>;

// A table marker: "[TABLE]" and its variants ({table}, &lt;Table&gt;, blanks
// inside the brackets, tags around the word).
const QRegularExpression& table_marker();

// Replaces, for n = 1..10 in turn, "<DATAn>", "&lt;DATAn&gt;" and "[DATAn]"
// literally by values[n - 1]; then, only when a table marker remains, asks
// `table_for` once for the filter value's table and puts that text, taken
// literally, in place of every marker. Each step's length is worked out before
// the step is made: one that would pass MAX_MERGED_BYTES throws Error, and so
// does running out of memory (a failure of `table_for` stays table_error).
MergedText merge_text(const DataValues& values, const QString& filter_value, const QString& template_html,
                      const TableForFilter& table_for);

// The subject for one recipient: the data placeholders replaced as in the
// message, every table marker removed (a subject holds no table). Throws
// Error as merge_text does.
QString merge_subject(const DataValues& values, const QString& subject);

// The first text in a merged subject that still looks like a data
// placeholder ("[DATA11]", "<data 2>", "{DATA1}", "[DATA]"), or nothing.
std::optional<QString> leftover_placeholder(const QString& merged_subject);

}  // namespace table
