#include "merge/merge_text.h"

#include "platform/error.h"

#include <new>
#include <utility>

namespace table {

const QRegularExpression& table_marker() {
  // Blanks are Unicode white space, not only ASCII: the editor writes a typed
  // non-breaking space as a raw U+00A0.
  static const QString blanks = QStringLiteral(
      R"([\t-\r\x{1C}-\x{20}\x{85}\x{A0}\x{1680}\x{2000}-\x{200A}\x{2028}\x{2029}\x{202F}\x{205F}\x{3000}]*)");
  static const QRegularExpression MARKER(QStringLiteral(R"((?:\{|\[|&lt;)(?:<[^>]*>)*)") + blanks +
                                         QStringLiteral("[tT][aA][bB][lL][eE]") + blanks +
                                         QStringLiteral(R"((?:<[^>]*>)*(?:\}|\]|&gt;))"));
  return MARKER;
}

namespace {

constexpr qsizetype MAX_MERGED_LENGTH = MAX_MERGED_BYTES / qsizetype(sizeof(char16_t));

// The length of `text` once `count` pieces of `removed` characters in all are
// replaced by `value_length` characters each; fails when that passes the bound
// and is more than the text already has. `step` names the step for the user.
qsizetype length_after(qsizetype length, qsizetype count, qsizetype removed, qsizetype value_length,
                       const QString& step) {
  const qsizetype rest = length - removed;
  if (value_length == 0 || count <= (MAX_MERGED_LENGTH - rest) / value_length) return rest + count * value_length;
  if (count <= (length - rest) / value_length) return rest + count * value_length;  // shrinks
  throw Error(QStringLiteral("Nội dung thư sẽ vượt quá %1 MB khi %2; dòng này không được trộn.")
                  .arg(QString::number(MAX_MERGED_BYTES / (1024 * 1024)), step));
}

// Non-overlapping occurrences, left to right, as the replacement finds them.
qsizetype count_of(const QString& text, QStringView pattern) {
  qsizetype count = 0;
  for (qsizetype at = text.indexOf(pattern); at >= 0; at = text.indexOf(pattern, at + pattern.size())) ++count;
  return count;
}

// Every occurrence replaced literally by `value`, in one pass over `text`;
// what was inserted is not searched again.
void replace_literal(QString& text, QStringView pattern, const QString& value, const QString& step) {
  const qsizetype count = count_of(text, pattern);
  if (count == 0) return;
  const qsizetype length = length_after(text.size(), count, count * pattern.size(), value.size(), step);
  QString out;
  out.reserve(length);
  qsizetype from = 0;
  for (qsizetype at = text.indexOf(pattern); at >= 0; at = text.indexOf(pattern, from)) {
    out += QStringView(text).mid(from, at - from);
    out += value;
    from = at + pattern.size();
  }
  out += QStringView(text).mid(from);
  text = std::move(out);
}

// Every marker replaced by `table`; nothing in `table` is read as a pattern
// or a back-reference.
QString replace_markers(const QString& text, const QString& table) {
  qsizetype count = 0;
  qsizetype removed = 0;
  for (auto it = table_marker().globalMatch(text); it.hasNext();) {
    const QRegularExpressionMatch match = it.next();
    ++count;
    removed += match.capturedLength();
  }
  const qsizetype length =
      length_after(text.size(), count, removed, table.size(), QStringLiteral("chèn bảng Excel"));
  QString out;
  out.reserve(length);
  qsizetype from = 0;
  for (auto it = table_marker().globalMatch(text); it.hasNext();) {
    const QRegularExpressionMatch match = it.next();
    out += QStringView(text).mid(from, match.capturedStart() - from);
    out += table;
    from = match.capturedEnd();
  }
  out += QStringView(text).mid(from);
  return out;
}

MergedText merge(const DataValues& values, const QString& filter_value, const QString& template_html,
                 const TableForFilter& table_for) {
  MergedText merged{template_html, std::nullopt};
  QString& text = merged.text;
  for (int n = 1; n <= DATA_VALUE_COUNT; ++n) {
    const QString& value = values[std::size_t(n - 1)];
    const QString number = QString::number(n);
    const QString bracketed = QStringLiteral("[DATA") + number + u']';
    const QString step = QStringLiteral("thay ") + bracketed;
    replace_literal(text, QString(QStringLiteral("<DATA") + number + u'>'), value, step);
    replace_literal(text, QString(QStringLiteral("&lt;DATA") + number + QStringLiteral("&gt;")), value, step);
    replace_literal(text, bracketed, value, step);
  }
  if (!text.contains(table_marker())) return merged;
  QString table;
  try {
    table = table_for ? table_for(filter_value) : QString();
  } catch (...) {
    merged.table_error = error::describe_current_exception();
    return merged;
  }
  text = replace_markers(text, table);
  return merged;
}

}  // namespace

MergedText merge_text(const DataValues& values, const QString& filter_value, const QString& template_html,
                      const TableForFilter& table_for) {
  try {
    return merge(values, filter_value, template_html, table_for);
  } catch (const std::bad_alloc&) {
    throw Error(QStringLiteral("Không đủ bộ nhớ để trộn dữ liệu cho thư này; dòng này không được trộn."));
  }
}

QString merge_subject(const DataValues& values, const QString& subject) {
  return merge_text(values, QString(), subject, [](const QString&) { return QString(); }).text;
}

std::optional<QString> leftover_placeholder(const QString& merged_subject) {
  static const QRegularExpression PLACEHOLDER(QStringLiteral(R"((?:\[|\{|<|&lt;)\s*DATA\s*\d*\s*(?:\]|\}|>|&gt;))"),
                                              QRegularExpression::CaseInsensitiveOption);
  const QRegularExpressionMatch match = PLACEHOLDER.match(merged_subject);
  if (!match.hasMatch()) return std::nullopt;
  return match.captured();
}

}  // namespace table
