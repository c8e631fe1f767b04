#include "merge/merge_text.h"

#include "platform/error.h"

#include <algorithm>
#include <new>
#include <utility>
#include <vector>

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

// Where the table markers stand: start and length of each, left to right.
std::vector<std::pair<qsizetype, qsizetype>> markers_in(const QString& text) {
  std::vector<std::pair<qsizetype, qsizetype>> found;
  for (auto it = table_marker().globalMatch(text); it.hasNext();) {
    const QRegularExpressionMatch match = it.next();
    found.emplace_back(match.capturedStart(), match.capturedLength());
  }
  return found;
}

// Every marker replaced by `table`; nothing in `table` is read as a pattern
// or a back-reference.
QString replace_markers(const QString& text, const std::vector<std::pair<qsizetype, qsizetype>>& markers,
                        const QString& table) {
  qsizetype removed = 0;
  for (const auto& [start, length] : markers) removed += length;
  const qsizetype length =
      length_after(text.size(), qsizetype(markers.size()), removed, table.size(), QStringLiteral("chèn bảng Excel"));
  QString out;
  out.reserve(length);
  qsizetype from = 0;
  for (const auto& [start, marker_length] : markers) {
    out += QStringView(text).mid(from, start - from);
    out += table;
    from = start + marker_length;
  }
  out += QStringView(text).mid(from);
  return out;
}

QString step_text(int n) { return QStringLiteral("thay [DATA%1]").arg(n); }

// The data placeholders replaced one after the other, each over the text
// the ones before left: a value holding a later placeholder has it replaced.
void replace_in_turn(const DataValues& values, QString& text) {
  for (int n = 1; n <= DATA_VALUE_COUNT; ++n) {
    const QString& value = values[std::size_t(n - 1)];
    const QString number = QString::number(n);
    const QString step = step_text(n);
    replace_literal(text, QString(QStringLiteral("<DATA") + number + u'>'), value, step);
    replace_literal(text, QString(QStringLiteral("&lt;DATA") + number + QStringLiteral("&gt;")), value, step);
    replace_literal(text, QString(QStringLiteral("[DATA") + number + u']'), value, step);
  }
}

// The three forms of a data placeholder, in the order they are replaced.
constexpr int FORM_COUNT = 3;
constexpr qsizetype LONGEST_FORM = 14;  // "&lt;DATA10&gt;"

struct Form {
  QStringView opening;
  QStringView closing;
};
constexpr Form FORMS[FORM_COUNT] = {{u"<DATA", u">"}, {u"&lt;DATA", u"&gt;"}, {u"[DATA", u"]"}};

struct Placeholder {
  int n = 0;  // 1 to 10
  int form = 0;
  qsizetype length = 0;
};

// The data placeholder that starts at `at`, if one does.
std::optional<Placeholder> placeholder_at(QStringView text, qsizetype at) {
  for (int form = 0; form < FORM_COUNT; ++form) {
    const Form& f = FORMS[form];
    if (!text.mid(at).startsWith(f.opening)) continue;
    const qsizetype digits = at + f.opening.size();
    const bool ten = text.mid(digits).startsWith(u"10");
    const int n = ten ? 10 : digits < text.size() ? text[digits].unicode() - u'0' : -1;
    if (n < 1 || (n > 9 && !ten)) return std::nullopt;
    const qsizetype closing = digits + (ten ? 2 : 1);
    if (!text.mid(closing).startsWith(f.closing)) return std::nullopt;
    return Placeholder{n, form, closing + f.closing.size() - at};
  }
  return std::nullopt;
}

bool may_open(QChar c) { return c == u'<' || c == u'&' || c == u'['; }

// The placeholders of the text, left to right. Two never overlap (each form
// starts with a character that appears in no other form past its start), so
// one scan finds what a scan per placeholder would.
template <typename Each>
void for_each_placeholder(QStringView text, qsizetype from, qsizetype to, Each each) {
  for (qsizetype at = from; at < to; ++at) {
    if (!may_open(text[at])) continue;
    if (const auto found = placeholder_at(text, at)) {
      each(at, *found);
      at += found->length - 1;
    }
  }
}

// The data placeholders replaced in one pass over the template. Nothing when
// that could differ from replacing them in turn: when a placeholder stands in
// the result across or inside an inserted value (the value holds one, or
// forms one with the text around it), which replacing in turn would replace.
std::optional<QString> replace_in_one_pass(const DataValues& values, const QString& text) {
  std::vector<std::pair<qsizetype, Placeholder>> found;
  int counts[DATA_VALUE_COUNT][FORM_COUNT] = {};
  for_each_placeholder(text, 0, text.size(), [&](qsizetype at, const Placeholder& placeholder) {
    found.emplace_back(at, placeholder);
    ++counts[placeholder.n - 1][placeholder.form];
  });
  if (found.empty()) return text;
  // The lengths of the steps in turn, so a text too large fails at the same step.
  qsizetype length = text.size();
  for (int n = 1; n <= DATA_VALUE_COUNT; ++n) {
    for (int form = 0; form < FORM_COUNT; ++form) {
      const qsizetype count = counts[n - 1][form];
      if (count == 0) continue;
      const qsizetype form_length = FORMS[form].opening.size() + (n == 10 ? 2 : 1) + FORMS[form].closing.size();
      length = length_after(length, count, count * form_length, values[std::size_t(n - 1)].size(), step_text(n));
    }
  }
  QString out;
  out.reserve(length);
  std::vector<std::pair<qsizetype, qsizetype>> inserted;  // where each value went in the result
  inserted.reserve(found.size());
  qsizetype from = 0;
  for (const auto& [at, placeholder] : found) {
    out += QStringView(text).mid(from, at - from);
    const qsizetype start = out.size();
    out += values[std::size_t(placeholder.n - 1)];
    inserted.emplace_back(start, out.size());
    from = at + placeholder.length;
  }
  out += QStringView(text).mid(from);
  for (const auto& [start, end] : inserted) {
    // A placeholder starting before the value's end (before its place when
    // it is empty) and ending past its start.
    const qsizetype last_start = std::max(start, end - 1);
    bool crosses = false;
    for_each_placeholder(out, std::max<qsizetype>(0, start - LONGEST_FORM + 1), last_start + (end > start),
                         [&](qsizetype at, const Placeholder& placeholder) {
                           if (at + placeholder.length > start && (end > start || at < start)) crosses = true;
                         });
    if (crosses) return std::nullopt;
  }
  return out;
}

MergedText merge(const DataValues& values, const QString& filter_value, const QString& template_html,
                 const TableForFilter& table_for) {
  MergedText merged{template_html, std::nullopt};
  QString& text = merged.text;
  if (std::optional<QString> one_pass = replace_in_one_pass(values, template_html))
    text = std::move(*one_pass);
  else
    replace_in_turn(values, text);
  const std::vector<std::pair<qsizetype, qsizetype>> markers = markers_in(text);
  if (markers.empty()) return merged;
  QString table;
  try {
    table = table_for ? table_for(filter_value) : QString();
  } catch (...) {
    merged.table_error = error::describe_current_exception();
    return merged;
  }
  text = replace_markers(text, markers, table);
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
