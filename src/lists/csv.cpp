#include "lists/csv.h"

#include <QStringDecoder>

#include <cstring>

namespace csv {

namespace {

// Line breaks are LF, CR LF and a lone CR; `end` is where the text may be
// looked at, so a CR at the last byte before `end` counts as lone only when
// the byte at `end` is no LF (callers pass a bound that never hides an LF).
int count_breaks(const char* begin, const char* end) {
  int breaks = 0;
  for (const char* p = begin; p < end; ++p) {
    if (*p == '\n')
      ++breaks;
    else if (*p == '\r' && (p + 1 >= end || p[1] != '\n'))
      ++breaks;
  }
  return breaks;
}

[[noreturn]] void fail_encoding(const char* begin, const char* end) {
  // Only reached for a bad file, so the line is looked for line by line.
  // No byte of a multi-byte UTF-8 sequence is a CR or an LF.
  int line = 1;
  const char* start = begin;
  for (const char* p = begin; p <= end; ++p) {
    const bool line_end = p == end || *p == '\n' || *p == '\r';
    if (!line_end) continue;
    if (!QByteArrayView(start, p - start).isValidUtf8()) break;
    if (p == end) break;
    if (*p == '\r' && p + 1 < end && p[1] == '\n') ++p;
    ++line;
    start = p + 1;
  }
  throw Error(QStringLiteral("Dòng %1 chứa ký tự không đọc được theo mã UTF-8. "
                             "File phải được lưu dưới dạng CSV UTF-8 (Comma delimited).")
                  .arg(line));
}

// Fields are decoded one by one: a U+FEFF at a field's start is text, not
// a byte-order mark (only the file's first bytes may be one).
class FieldDecoder {
 public:
  QString operator()(const char* begin, qsizetype size) {
    if (size == 0) return QString();
    return decoder_(QByteArrayView(begin, size));
  }

 private:
  QStringDecoder decoder_{QStringDecoder::Utf8,
                          QStringDecoder::Flag::Stateless | QStringDecoder::Flag::ConvertInitialBom};
};

}  // namespace

std::vector<Record> parse(QByteArrayView data) {
  std::vector<Record> records;
  parse(data, [&](Record& record) { records.push_back(std::move(record)); });
  return records;
}

void parse(QByteArrayView data, const std::function<void(Record&)>& on_record) {
  if (data.startsWith(BOM)) data = data.sliced(BOM.size());
  const char* const begin = data.data();
  const char* const end = begin + data.size();
  if (!data.isValidUtf8()) fail_encoding(begin, end);

  QByteArray unquoted;  // a quoted field's text once doubled quotes are undone
  FieldDecoder decode;
  const char* p = begin;
  int line = 1;
  Record record;
  while (p < end) {
    if (*p == '\n' || *p == '\r') {  // a line with nothing on it
      p += (*p == '\r' && p + 1 < end && p[1] == '\n') ? 2 : 1;
      ++line;
      continue;
    }
    record.line = line;
    record.fields.clear();
    for (;;) {
      if (p < end && *p == QUOTE) {
        const int opened_at = line;
        ++p;
        unquoted.clear();
        for (;;) {
          const auto* close = static_cast<const char*>(std::memchr(p, QUOTE, end - p));
          if (!close) throw Error(QStringLiteral("Dấu ngoặc kép mở ở dòng %1 không được đóng.").arg(opened_at));
          line += count_breaks(p, close);
          unquoted.append(p, close - p);
          p = close + 1;
          if (p < end && *p == QUOTE) {  // a doubled quote stands for one
            unquoted.append(QUOTE);
            ++p;
            continue;
          }
          break;
        }
        // Text after the closing quote is kept as it stands.
        const char* rest = p;
        while (p < end && *p != SEPARATOR && *p != '\n' && *p != '\r') ++p;
        unquoted.append(rest, p - rest);
        record.fields.push_back(decode(unquoted.constData(), unquoted.size()));
      } else {
        const char* start = p;
        while (p < end && *p != SEPARATOR && *p != '\n' && *p != '\r') ++p;
        record.fields.push_back(decode(start, p - start));
      }
      if (p < end && *p == SEPARATOR) {
        ++p;
        continue;
      }
      break;
    }
    if (p < end) {  // the record's line break
      p += (*p == '\r' && p + 1 < end && p[1] == '\n') ? 2 : 1;
      ++line;
    }
    on_record(record);
  }
}

bool needs_quotes(QStringView field) {
  for (QChar c : field)
    if (c == QLatin1Char(SEPARATOR) || c == QLatin1Char(QUOTE) || c == u'\r' || c == u'\n') return true;
  return false;
}

QByteArray format_record(const QStringList& fields) {
  QByteArray out;
  for (qsizetype i = 0; i < fields.size(); ++i) {
    if (i > 0) out.append(SEPARATOR);
    const QByteArray utf8 = fields[i].toUtf8();
    if (!needs_quotes(fields[i])) {
      out.append(utf8);
      continue;
    }
    out.append(QUOTE);
    for (char c : utf8) {
      if (c == QUOTE) out.append(QUOTE);
      out.append(c);
    }
    out.append(QUOTE);
  }
  out.append(RECORD_END);
  return out;
}

}  // namespace csv
