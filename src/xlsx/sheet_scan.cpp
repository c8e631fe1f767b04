#include "xlsx/sheet_scan.h"

#include <QDateTime>
#include <QTimeZone>

#include <cctype>
#include <charconv>
#include <cmath>
#include <cstring>
#include <string_view>

namespace xlsx::detail {

namespace {

constexpr std::size_t CHUNK = 256 * 1024;
// A sheet part may be large (it is streamed); one row must fit in memory.
constexpr std::size_t MAX_ROW_BYTES = std::size_t(64) << 20;
// Last serial Excel can show as a date (9999-12-31).
constexpr double MAX_DATE_SERIAL = 2958466.0;

using std::string_view;

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

string_view trim(string_view s) {
  while (!s.empty() && is_space(s.front())) s.remove_prefix(1);
  while (!s.empty() && is_space(s.back())) s.remove_suffix(1);
  return s;
}

string_view local_name(string_view name) {
  const auto colon = name.find(':');
  return colon == string_view::npos ? name : name.substr(colon + 1);
}

// A tag "<name attrs>" between `b` (at '<') and `e` (at '>').
struct Tag {
  string_view name;   // local name
  string_view attrs;  // everything after the name, before '>' or "/>"
  bool closing = false;
  bool self_closing = false;
};

Tag parse_tag(const char* b, const char* e) {
  Tag tag;
  const char* p = b + 1;
  if (p < e && *p == '/') {
    tag.closing = true;
    ++p;
  }
  const char* name_start = p;
  while (p < e && !is_space(*p) && *p != '/') ++p;
  tag.name = local_name(string_view(name_start, std::size_t(p - name_start)));
  const char* attrs_end = e;
  if (attrs_end > p && attrs_end[-1] == '/') {
    tag.self_closing = true;
    --attrs_end;
  }
  tag.attrs = string_view(p, std::size_t(attrs_end - p));
  return tag;
}

// Calls f(name, raw value) for each attribute; names keep their prefix.
template <typename F>
void for_each_attr(string_view attrs, F&& f) {
  std::size_t i = 0;
  const std::size_t n = attrs.size();
  while (i < n) {
    while (i < n && is_space(attrs[i])) ++i;
    const std::size_t name_start = i;
    while (i < n && attrs[i] != '=' && !is_space(attrs[i])) ++i;
    const string_view name = attrs.substr(name_start, i - name_start);
    while (i < n && is_space(attrs[i])) ++i;
    if (i >= n || attrs[i] != '=') return;
    ++i;
    while (i < n && is_space(attrs[i])) ++i;
    if (i >= n || (attrs[i] != '"' && attrs[i] != '\'')) return;
    const char quote = attrs[i++];
    const std::size_t value_start = i;
    while (i < n && attrs[i] != quote) ++i;
    if (i >= n) return;
    f(name, attrs.substr(value_start, i - value_start));
    ++i;
  }
}

void append_utf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += char(c);
  } else if (c < 0x800) {
    out += char(0xC0 | (c >> 6));
    out += char(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += char(0xE0 | (c >> 12));
    out += char(0x80 | ((c >> 6) & 0x3F));
    out += char(0x80 | (c & 0x3F));
  } else {
    out += char(0xF0 | (c >> 18));
    out += char(0x80 | ((c >> 12) & 0x3F));
    out += char(0x80 | ((c >> 6) & 0x3F));
    out += char(0x80 | (c & 0x3F));
  }
}

// XML character data with its entities resolved (unknown entities stay as written).
void append_decoded(std::string& out, string_view raw) {
  std::size_t i = 0;
  while (i < raw.size()) {
    const std::size_t amp = raw.find('&', i);
    if (amp == string_view::npos) {
      out.append(raw.substr(i));
      return;
    }
    out.append(raw.substr(i, amp - i));
    const std::size_t semi = raw.find(';', amp);
    if (semi == string_view::npos || semi - amp > 12) {
      out += '&';
      i = amp + 1;
      continue;
    }
    const string_view entity = raw.substr(amp + 1, semi - amp - 1);
    if (entity == "lt")
      out += '<';
    else if (entity == "gt")
      out += '>';
    else if (entity == "amp")
      out += '&';
    else if (entity == "quot")
      out += '"';
    else if (entity == "apos")
      out += '\'';
    else if (entity.size() > 1 && entity[0] == '#') {
      unsigned long code = 0;
      const bool hex = entity[1] == 'x' || entity[1] == 'X';
      const string_view digits = entity.substr(hex ? 2 : 1);
      const auto result = std::from_chars(digits.data(), digits.data() + digits.size(), code, hex ? 16 : 10);
      if (result.ec != std::errc() || result.ptr != digits.data() + digits.size() || code == 0 || code > 0x10FFFF ||
          (code >= 0xD800 && code <= 0xDFFF)) {
        out.append(raw.substr(amp, semi - amp + 1));
      } else {
        append_utf8(out, char32_t(code));
      }
    } else {
      out.append(raw.substr(amp, semi - amp + 1));
    }
    i = semi + 1;
  }
}

// Text content from `p` up to the next end tag, CDATA sections included.
// Returns the position of that end tag's '<' (or `e`).
const char* read_text(const char* p, const char* e, std::string& out) {
  for (;;) {
    const char* lt = static_cast<const char*>(std::memchr(p, '<', std::size_t(e - p)));
    if (!lt) {
      append_decoded(out, string_view(p, std::size_t(e - p)));
      return e;
    }
    append_decoded(out, string_view(p, std::size_t(lt - p)));
    if (e - lt >= 9 && std::memcmp(lt, "<![CDATA[", 9) == 0) {
      const string_view rest(lt + 9, std::size_t(e - lt - 9));
      const auto close = rest.find("]]>");
      if (close == string_view::npos) return e;
      out.append(rest.substr(0, close));
      p = lt + 9 + close + 3;
      continue;
    }
    return lt;
  }
}

// memmem, portably: the last byte of the needle ("w" of "</row") is rare in
// sheet XML, so memchr on it skips most of the text.
const char* find_bytes(const char* data, std::size_t size, const std::string& needle) {
  const std::size_t n = needle.size();
  if (n == 0 || size < n) return nullptr;
  const char last = needle.back();
  const char* p = data + n - 1;
  const char* end = data + size;
  while (p < end) {
    p = static_cast<const char*>(std::memchr(p, last, std::size_t(end - p)));
    if (!p) return nullptr;
    const char* start = p - (n - 1);
    if (std::memcmp(start, needle.data(), n - 1) == 0) return start;
    ++p;
  }
  return nullptr;
}

// Position of the '>' ending the tag that starts at `b`, quotes respected; nullptr if none before `e`.
const char* tag_end(const char* b, const char* e) {
  char quote = 0;
  for (const char* p = b + 1; p < e; ++p) {
    const char c = *p;
    if (quote) {
      if (c == quote) quote = 0;
    } else if (c == '"' || c == '\'') {
      quote = c;
    } else if (c == '>') {
      return p;
    }
  }
  return nullptr;
}

// Skips "<!-- -->", "<?...?>", CDATA and DOCTYPE; returns the position after it, or nullptr.
const char* skip_special(const char* b, const char* e) {
  const string_view s(b, std::size_t(e - b));
  std::size_t end = string_view::npos;
  if (s.starts_with("<!--")) {
    end = s.find("-->", 4);
    if (end != string_view::npos) end += 3;
  } else if (s.starts_with("<?")) {
    end = s.find("?>", 2);
    if (end != string_view::npos) end += 2;
  } else if (s.starts_with("<![CDATA[")) {
    end = s.find("]]>", 9);
    if (end != string_view::npos) end += 3;
  } else {  // <!DOCTYPE ...> possibly with an internal subset
    const auto bracket = s.find('[');
    const auto gt = s.find('>');
    if (bracket != string_view::npos && (gt == string_view::npos || bracket < gt)) {
      end = s.find("]>", bracket);
      if (end != string_view::npos) end += 2;
    } else if (gt != string_view::npos) {
      end = gt + 1;
    }
  }
  return end == string_view::npos ? nullptr : b + end;
}

bool parse_int(string_view s, long long& out) {
  s = trim(s);
  if (s.empty()) return false;
  const auto result = std::from_chars(s.data(), s.data() + s.size(), out);
  return result.ec == std::errc() && result.ptr == s.data() + s.size();
}

bool parse_double(string_view s, double& out) {
  s = trim(s);
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  if (s.empty()) return false;
  const auto result = std::from_chars(s.data(), s.data() + s.size(), out);
  return result.ec == std::errc() && result.ptr == s.data() + s.size() && std::isfinite(out);
}

// "B12" -> col 2, row 12 (row 0 when the reference has no digits).
bool parse_cell_ref(string_view s, int& row, int& col) {
  std::size_t i = 0;
  long long c = 0, r = 0;
  while (i < s.size() && s[i] >= 'A' && s[i] <= 'Z') {
    c = c * 26 + (s[i] - 'A' + 1);
    if (++i > 3) return false;
  }
  const std::size_t letters = i;
  while (i < s.size() && s[i] >= '0' && s[i] <= '9') {
    r = r * 10 + (s[i] - '0');
    if (i - letters >= 7) return false;
    ++i;
  }
  if (i != s.size() || letters == 0 || c > MAX_COLS || r > MAX_ROWS) return false;
  col = int(c);
  row = int(r);
  return true;
}

// The window over the inflated part: bytes before `pos` are done.
class Window {
 public:
  explicit Window(Archive::Stream& stream) : stream_(stream) {}

  const char* data() const { return buffer_.data(); }
  std::size_t size() const { return used_; }
  std::size_t pos = 0;

  // Appends more bytes, dropping the consumed ones (offsets from `pos` stay
  // valid, absolute ones shift). False at the end of the part.
  bool more() {
    if (eof_) return false;
    if (pos > 0) {
      std::memmove(buffer_.data(), buffer_.data() + pos, used_ - pos);
      used_ -= pos;
      pos = 0;
    }
    if (buffer_.size() < used_ + CHUNK) buffer_.resize(std::max(buffer_.size() * 2, used_ + CHUNK));
    const std::size_t got = stream_.read(buffer_.data() + used_, CHUNK);
    used_ += got;
    if (got == 0) eof_ = true;
    return got > 0;
  }

 private:
  Archive::Stream& stream_;
  std::vector<char> buffer_;
  std::size_t used_ = 0;
  bool eof_ = false;
};

class SheetScanner {
 public:
  SheetScanner(const ScanInput& input, const std::function<bool(const Row&)>& on_row)
      : in_(input), on_row_(on_row), part_(QString::fromStdString(input.part)) {}

  ScanOutput run();

 private:
  [[noreturn]] void damaged(const QString& what) const {
    throw Error(QStringLiteral("phần %1 bị hỏng: %2").arg(part_, what));
  }
  [[noreturn]] void truncated() const {
    throw Error(QStringLiteral("XML của phần %1 bị cắt cụt hoặc hỏng").arg(part_));
  }

  // Offset (from window.pos) of the first byte past the construct that
  // starts at window.pos, refilling as needed.
  std::size_t extent_of_markup(Window& w);
  std::size_t row_end(Window& w, std::size_t from, std::size_t& content_end);
  bool handle_row(const Tag& tag, const char* content, const char* content_end);
  // One <c> element of the current row: its tag and content.
  struct CellSpan {
    Tag tag;
    const char* content;
    const char* content_end;
    int col;
  };
  void locate_cells(const char* content, const char* content_end, int row);
  void decode_cell(const CellSpan& span, int row, Cell& cell);
  void decode_value(Cell& cell, string_view type, string_view raw_v, bool has_v, const std::string* inline_text);
  bool wanted(int row, int col) const {
    if (in_.regions.empty()) return true;
    for (const Range& range : in_.regions)
      if (range.contains(row, col)) return true;
    return false;
  }
  bool row_wanted(int row) const {
    if (in_.regions.empty()) return true;
    for (const Range& range : in_.regions)
      if (row >= range.first_row && row <= range.last_row) return true;
    return false;
  }

  const ScanInput& in_;
  const std::function<bool(const Row&)>& on_row_;
  QString part_;
  ScanOutput out_;
  std::vector<Cell> cells_;
  std::vector<CellSpan> spans_;
  int last_row_ = 0;
  bool ended_ = false;
  std::string text_;  // scratch
};

std::size_t SheetScanner::extent_of_markup(Window& w) {
  for (;;) {
    const char* b = w.data() + w.pos;
    const char* e = w.data() + w.size();
    const char* end = nullptr;
    if (e - b >= 2 && (b[1] == '!' || b[1] == '?')) {
      // Special markup needs enough bytes to recognise its kind.
      if (e - b >= 9 || b[1] == '?') end = skip_special(b, e);
    } else {
      const char* gt = tag_end(b, e);
      if (gt) end = gt + 1;
    }
    if (end) return std::size_t(end - b);
    if (w.size() - w.pos > MAX_ROW_BYTES) damaged(QStringLiteral("thẻ XML quá dài"));
    if (!w.more()) truncated();
  }
}

// Offset (from window.pos) just past the row's end tag; content_end gets the
// offset of that end tag. `from` is where the row's content starts; the end
// tag carries the start tag's own name ("row" or "prefix:row").
std::size_t SheetScanner::row_end(Window& w, std::size_t from, std::size_t& content_end) {
  std::string needle = "</";
  {
    const char* b = w.data() + w.pos + 1;
    const char* e = b;
    while (*e != '>' && *e != '/' && !is_space(*e)) ++e;
    needle.append(b, std::size_t(e - b));
  }
  std::size_t search = from;
  for (;;) {
    const char* base = w.data() + w.pos;
    const std::size_t size = w.size() - w.pos;
    while (search < size) {
      const void* hit = find_bytes(base + search, size - search, needle);
      if (!hit) {
        search = size >= needle.size() ? std::max(from, size - needle.size() + 1) : from;
        break;
      }
      std::size_t k = std::size_t(static_cast<const char*>(hit) - base) + needle.size();
      while (k < size && is_space(base[k])) ++k;
      if (k == size) {  // need more bytes to decide
        search = std::size_t(static_cast<const char*>(hit) - base);
        break;
      }
      if (base[k] == '>') {
        content_end = std::size_t(static_cast<const char*>(hit) - base);
        return k + 1;
      }
      search = std::size_t(static_cast<const char*>(hit) - base) + 1;
    }
    if (w.size() - w.pos > MAX_ROW_BYTES) damaged(QStringLiteral("một hàng quá lớn"));
    if (!w.more()) truncated();
  }
}

ScanOutput SheetScanner::run() {
  Archive::Stream stream(*in_.archive, in_.part, in_.limit);
  Window w(stream);
  bool stop = false;
  while (!stop) {
    const char* lt =
        w.pos < w.size() ? static_cast<const char*>(std::memchr(w.data() + w.pos, '<', w.size() - w.pos)) : nullptr;
    if (!lt) {
      w.pos = w.size();
      if (!w.more()) break;
      continue;
    }
    w.pos = std::size_t(lt - w.data());
    if (w.size() - w.pos < 2 && !w.more()) truncated();
    const std::size_t length = extent_of_markup(w);
    const char* b = w.data() + w.pos;
    if (b[1] == '!' || b[1] == '?') {
      w.pos += length;
      continue;
    }
    const Tag tag = parse_tag(b, b + length - 1);
    if (tag.name == "row" && !tag.closing) {
      if (tag.self_closing) {
        stop = !handle_row(tag, nullptr, nullptr);
        w.pos += length;
        continue;
      }
      std::size_t content_end = 0;
      const std::size_t end = row_end(w, length, content_end);
      // The window may have moved: take the tag again.
      const char* rb = w.data() + w.pos;
      const Tag row_tag = parse_tag(rb, rb + length - 1);
      stop = !handle_row(row_tag, rb + length, rb + content_end);
      w.pos += end;
      continue;
    }
    if (tag.name == "mergeCell" && !tag.closing) {
      bool found = false;
      for_each_attr(tag.attrs, [&](string_view name, string_view value) {
        if (name != "ref") return;
        found = true;
        const QString text = QString::fromUtf8(value.data(), qsizetype(value.size()));
        Reference reference;
        try {
          reference = parse_reference(text);
        } catch (const Error&) {
          damaged(QStringLiteral("vùng gộp ô không hợp lệ '%1'").arg(text));
        }
        if (reference.whole_columns || reference.whole_rows)
          damaged(QStringLiteral("vùng gộp ô không hợp lệ '%1'").arg(text));
        out_.merged.push_back(reference.range);
      });
      if (!found) damaged(QStringLiteral("vùng gộp ô thiếu tham chiếu"));
    } else if (tag.name == "worksheet" && (tag.closing || tag.self_closing)) {
      ended_ = true;
    }
    w.pos += length;
  }
  if (!stop && !ended_) truncated();
  return std::move(out_);
}

bool SheetScanner::handle_row(const Tag& tag, const char* content, const char* content_end) {
  int row = 0;
  for_each_attr(tag.attrs, [&](string_view name, string_view value) {
    if (name != "r") return;
    long long number = 0;
    if (!parse_int(value, number) || number < 1 || number > MAX_ROWS)
      damaged(
          QStringLiteral("số hàng không hợp lệ '%1'").arg(QString::fromUtf8(value.data(), qsizetype(value.size()))));
    row = int(number);
  });
  if (row == 0) {
    if (last_row_ >= MAX_ROWS) damaged(QStringLiteral("quá nhiều hàng"));
    row = last_row_ + 1;
  }
  last_row_ = row;
  cells_.clear();
  locate_cells(content, content_end, row);
  if (!spans_.empty()) out_.max_row = std::max(out_.max_row, row);
  for (const CellSpan& span : spans_) out_.max_col = std::max(out_.max_col, span.col);
  if (!row_wanted(row)) return true;

  if (in_.key) {
    // Decide from the key cell alone before decoding the rest.
    const CellSpan* key = nullptr;
    for (const CellSpan& span : spans_)
      if (span.col == in_.key_col) key = &span;
    Cell key_cell;
    if (key) decode_cell(*key, row, key_cell);
    if (!in_.key(row, key ? &key_cell : nullptr)) return true;
  }
  for (const CellSpan& span : spans_) {
    if (!wanted(row, span.col)) continue;
    cells_.emplace_back();
    decode_cell(span, row, cells_.back());
  }
  return on_row_(Row{row, std::span<const Cell>(cells_)});
}

void SheetScanner::locate_cells(const char* content, const char* content_end, int row) {
  spans_.clear();
  int next_col = 1;
  const char* p = content;
  while (p && p < content_end) {
    const char* lt = static_cast<const char*>(std::memchr(p, '<', std::size_t(content_end - p)));
    if (!lt) break;
    if (content_end - lt >= 2 && (lt[1] == '!' || lt[1] == '?')) {
      p = skip_special(lt, content_end);
      if (!p) damaged(QStringLiteral("XML không hợp lệ trong hàng %1").arg(row));
      continue;
    }
    const char* gt = tag_end(lt, content_end);
    if (!gt) damaged(QStringLiteral("XML không hợp lệ trong hàng %1").arg(row));
    const Tag cell_tag = parse_tag(lt, gt);
    p = gt + 1;
    if (cell_tag.name != "c" || cell_tag.closing) continue;
    CellSpan span{cell_tag, p, p, next_col};
    if (!cell_tag.self_closing && cell_tag.name.data() == lt + 1) {
      // Unprefixed, as nearly every producer writes it: straight to "</c>".
      const string_view rest(p, std::size_t(content_end - p));
      const std::size_t close = rest.find("</c>");
      if (close == string_view::npos) damaged(QStringLiteral("ô không đóng trong hàng %1").arg(row));
      span.content_end = p + close;
      p += close + 4;
    } else if (!cell_tag.self_closing) {
      // Up to "</prefix:c>".
      const char* q = p;
      for (;;) {
        const char* close = static_cast<const char*>(std::memchr(q, '<', std::size_t(content_end - q)));
        if (!close) damaged(QStringLiteral("ô không đóng trong hàng %1").arg(row));
        if (close + 1 < content_end && close[1] == '/') {
          const char* close_gt = tag_end(close, content_end);
          if (!close_gt) damaged(QStringLiteral("ô không đóng trong hàng %1").arg(row));
          if (parse_tag(close, close_gt).name == "c") {
            span.content_end = close;
            p = close_gt + 1;
            break;
          }
          q = close_gt + 1;
        } else {
          q = close + 1;
        }
      }
    }
    for_each_attr(cell_tag.attrs, [&](string_view name, string_view value) {
      if (name != "r") return;
      int cell_row = 0;
      if (!parse_cell_ref(trim(value), cell_row, span.col) || (cell_row != 0 && cell_row != row))
        damaged(QStringLiteral("tọa độ ô không hợp lệ '%1' trong hàng %2")
                    .arg(QString::fromUtf8(value.data(), qsizetype(value.size())))
                    .arg(row));
    });
    if (span.col > MAX_COLS) damaged(QStringLiteral("quá nhiều cột trong hàng %1").arg(row));
    next_col = span.col + 1;
    spans_.push_back(span);
  }
}

void SheetScanner::decode_cell(const CellSpan& span, int row, Cell& cell) {
  const int col = span.col;
  string_view style, type;
  for_each_attr(span.tag.attrs, [&](string_view name, string_view value) {
    if (name == "s")
      style = value;
    else if (name == "t")
      type = value;
  });
  cell.row = row;
  cell.col = col;
  if (!style.empty()) {
    long long index = 0;
    if (!parse_int(style, index) || index < 0 || std::size_t(index) >= in_.formats->size())
      throw Error(QStringLiteral("chỉ mục định dạng %1 của ô %2 nằm ngoài bảng định dạng (%3 mục)")
                      .arg(QString::fromUtf8(style.data(), qsizetype(style.size())), coordinate(row, col))
                      .arg(in_.formats->size()));
    cell.style = int(index);
  }

  // Children: <f> (ignored), <v> (stored value), <is> (inline string).
  string_view raw_v;
  bool has_v = false;
  bool has_inline = false;
  std::string inline_text;
  const char* p = span.content;
  const char* content_end = span.content_end;
  while (p < content_end) {
    const char* lt = static_cast<const char*>(std::memchr(p, '<', std::size_t(content_end - p)));
    if (!lt) break;
    if (content_end - lt >= 2 && (lt[1] == '!' || lt[1] == '?')) {
      p = skip_special(lt, content_end);
      if (!p) damaged(QStringLiteral("XML không hợp lệ tại ô %1").arg(coordinate(row, col)));
      continue;
    }
    const char* gt = tag_end(lt, content_end);
    if (!gt) damaged(QStringLiteral("XML không hợp lệ tại ô %1").arg(coordinate(row, col)));
    const Tag child = parse_tag(lt, gt);
    p = gt + 1;
    if (child.closing || child.self_closing) continue;
    if (child.name == "v") {
      const char* end = static_cast<const char*>(std::memchr(p, '<', std::size_t(content_end - p)));
      if (!end) end = content_end;
      raw_v = string_view(p, std::size_t(end - p));
      has_v = true;
      p = end;
    } else if (child.name == "f") {
      // Skip the formula text up to its end tag.
      const char* end = static_cast<const char*>(std::memchr(p, '<', std::size_t(content_end - p)));
      p = end ? end : content_end;
    } else if (child.name == "is") {
      has_inline = true;
      // Runs' <t> texts, phonetic runs (<rPh>) left out.
      int phonetic_depth = 0;
      while (p < content_end) {
        const char* tlt = static_cast<const char*>(std::memchr(p, '<', std::size_t(content_end - p)));
        if (!tlt) break;
        const char* tgt = tag_end(tlt, content_end);
        if (!tgt) damaged(QStringLiteral("XML không hợp lệ tại ô %1").arg(coordinate(row, col)));
        const Tag t = parse_tag(tlt, tgt);
        p = tgt + 1;
        if (t.name == "is" && t.closing) break;
        if (t.name == "rPh" && !t.self_closing) phonetic_depth += t.closing ? -1 : 1;
        if (t.name == "t" && !t.closing && !t.self_closing) {
          std::string piece;
          p = read_text(p, content_end, piece);
          if (phonetic_depth == 0) inline_text += piece;
        }
      }
    }
  }
  decode_value(cell, type, raw_v, has_v, has_inline ? &inline_text : nullptr);
}

void SheetScanner::decode_value(Cell& cell, string_view type, string_view raw_v, bool has_v,
                                const std::string* inline_text) {
  Value& value = cell.value;
  if (type == "inlineStr" || (inline_text && type.empty())) {
    if (inline_text) {
      value.kind = ValueKind::Text;
      value.text = unescape_ooxml(QString::fromStdString(*inline_text));
      return;
    }
    type = "str";
  }
  if (!has_v) return;  // nothing stored (a formula without its result included)
  if (type == "s") {
    long long index = -1;
    if (!parse_int(raw_v, index) || index < 0 || std::size_t(index) >= in_.strings->size())
      throw Error(QStringLiteral("chỉ mục chuỗi dùng chung %1 của ô %2 nằm ngoài bảng chuỗi (%3 chuỗi)")
                      .arg(QString::fromUtf8(raw_v.data(), qsizetype(raw_v.size())), coordinate(cell.row, cell.col))
                      .arg(in_.strings->size()));
    value.kind = ValueKind::Text;
    value.text = (*in_.strings)[std::size_t(index)];
    return;
  }
  if (type == "str" || type == "e") {
    text_.clear();
    append_decoded(text_, raw_v);
    value.kind = type == "e" ? ValueKind::Error : ValueKind::Text;
    value.text = type == "e" ? QString::fromStdString(text_) : unescape_ooxml(QString::fromStdString(text_));
    return;
  }
  if (type == "b") {
    const string_view b = trim(raw_v);
    value.kind = ValueKind::Boolean;
    value.number = (b == "1" || b == "true" || b == "TRUE") ? 1 : 0;
    return;
  }
  if (type == "d") {
    const QString iso = QString::fromUtf8(trim(raw_v).data(), qsizetype(trim(raw_v).size()));
    QDateTime moment = QDateTime::fromString(iso, Qt::ISODateWithMs);
    if (!moment.isValid()) moment = QDateTime(QDate::fromString(iso, Qt::ISODate), QTime(0, 0), QTimeZone::utc());
    if (moment.isValid()) {
      moment.setTimeZone(QTimeZone::utc());
      const QDateTime epoch(QDate(1899, 12, 30), QTime(0, 0), QTimeZone::utc());
      value.kind = ValueKind::DateTime;
      value.number = double(epoch.msecsTo(moment)) / 86400000.0;
    } else {
      value.kind = ValueKind::Text;
      value.text = iso;
    }
    return;
  }
  // A number (t="n" or no type).
  double number = 0;
  if (!parse_double(raw_v, number)) {
    text_.clear();
    append_decoded(text_, raw_v);
    value.kind = ValueKind::Text;
    value.text = QString::fromStdString(text_);
    return;
  }
  value.kind = ValueKind::Number;
  value.number = number;
  const CellFormat& format = (*in_.formats)[std::size_t(cell.style)];
  if (format.is_date && number >= 0) {
    double days = in_.date1904 ? number + 1462 : number;
    // Serials below 60 lie before the non-existent 1900-02-29 the 1900 system counts.
    if (!in_.date1904 && number < 60) days += 1;
    if (days < MAX_DATE_SERIAL) {
      value.kind = ValueKind::DateTime;
      value.number = days;
      value.time_only = format.is_time_only && number < 1;
    }
  }
}

}  // namespace

ScanOutput scan_sheet(const ScanInput& input, const std::function<bool(const Row&)>& on_row) {
  SheetScanner scanner(input, on_row);
  return scanner.run();
}

QString unescape_ooxml(const QString& text) {
  if (!text.contains(QLatin1String("_x"))) return text;
  QString out;
  out.reserve(text.size());
  qsizetype i = 0;
  while (i < text.size()) {
    if (text[i] == u'_' && i + 6 < text.size() && text[i + 1] == u'x' && text[i + 6] == u'_') {
      bool ok = false;
      const uint code = text.mid(i + 2, 4).toUInt(&ok, 16);
      if (ok) {
        out += QChar(char16_t(code));
        i += 7;
        continue;
      }
    }
    out += text[i++];
  }
  return out;
}

}  // namespace xlsx::detail
