#include "merge/merge_text.h"

#include "platform/error.h"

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

// Every marker replaced by `table`; nothing in `table` is read as a pattern
// or a back-reference.
QString replace_markers(const QString& text, const QString& table) {
  QString out;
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

}  // namespace

MergedText merge_text(const DataValues& values, const QString& filter_value, const QString& template_html,
                      const TableForFilter& table_for) {
  MergedText merged{template_html, std::nullopt};
  QString& text = merged.text;
  for (int n = 1; n <= DATA_VALUE_COUNT; ++n) {
    const QString& value = values[std::size_t(n - 1)];
    const QString number = QString::number(n);
    // QString::replace with a text pattern is literal and resumes after what it inserted.
    text.replace(QStringLiteral("<DATA") + number + u'>', value);
    text.replace(QStringLiteral("&lt;DATA") + number + QStringLiteral("&gt;"), value);
    text.replace(QStringLiteral("[DATA") + number + u']', value);
  }
  if (!text.contains(table_marker())) return merged;
  try {
    const QString table = table_for ? table_for(filter_value) : QString();
    text = replace_markers(text, table);
  } catch (...) {
    merged.table_error = error::describe_current_exception();
  }
  return merged;
}

}  // namespace table
