/*
 * Walks a worksheet's XML through a sliding window and hands decoded rows to a callback. run()
 * finds the next tag, has row_end() bring a whole row into the window, and passes it to
 * handle_row(), which first locates the cells and then decodes those that are wanted. Tags and
 * cell spans are views into the window, so they hold only until it is refilled; nothing between
 * locating and decoding a row's cells may read more input. Row and column numbers missing from the
 * XML follow from the element before, so elements must be taken in file order.
 */
#include "xlsx/sheet_scan.h"

#include "xlsx/xml_scan.h"

#include <QDateTime>
#include <QTimeZone>

#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string_view>
#include <vector>

namespace xlsx::detail {

namespace {

// A sheet part may be large (it is streamed); one row must fit in memory.
constexpr std::size_t MAX_ROW_BYTES = std::size_t(64) << 20;
// Last serial Excel can show as a date (9999-12-31).
constexpr double MAX_DATE_SERIAL = 2958466.0;

// One bit per row or column number, grown as numbers arrive: a sheet is
// scanned again for each read, and most use only its first rows.
class NumberSet {
 public:
  // Numbers must not be negative. One past the stored words was never inserted, so it counts as
  // absent without growing the set.
  bool contains(int n) const {
    const std::size_t word = std::size_t(n) / 64;
    return word < bits_.size() && ((bits_[word] >> (n % 64)) & 1);
  }
  void insert(int n) {
    const std::size_t word = std::size_t(n) / 64;
    if (word >= bits_.size()) bits_.resize(word + 1, 0);
    bits_[word] |= std::uint64_t(1) << (n % 64);
  }
  void erase(int n) {
    const std::size_t word = std::size_t(n) / 64;
    if (word < bits_.size()) bits_[word] &= ~(std::uint64_t(1) << (n % 64));
  }

 private:
  std::vector<std::uint64_t> bits_;
};

using std::string_view;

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

// Scans one sheet once: the rows seen, the last row number and the output build up over run(), so
// a further scan needs a new object.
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

  // Held by reference, like the callback: both must outlive the scanner.
  const ScanInput& in_;
  const std::function<bool(const Row&)>& on_row_;
  QString part_;
  ScanOutput out_;
  std::vector<Cell> cells_;
  std::vector<CellSpan> spans_;
  // A row or a cell stored a second time is a damaged file's: the first one
  // stays, the repeat is passed over undecoded.
  NumberSet rows_seen_;
  NumberSet cols_seen_;  // in the current row
  int last_row_ = 0;
  bool ended_ = false;
  std::string text_;  // scratch
};

// Works on whatever starts at w.pos, which must be a '<'. The pointers are taken again on each
// round because more() may move the bytes, while the returned offset stays good.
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
    // Bounds the memory a tag that never closes can take up.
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
    // The start tag is already complete in the window, so this loop is sure to meet its '>' at the
    // latest. For "<x:row r=..." the needle becomes "</x:row".
    const char* b = w.data() + w.pos + 1;
    const char* e = b;
    while (*e != '>' && *e != '/' && !is_space(*e)) ++e;
    needle.append(b, std::size_t(e - b));
  }
  // An offset and not a pointer, so that it survives a refill and bytes already searched are not
  // searched again.
  std::size_t search = from;
  for (;;) {
    const char* base = w.data() + w.pos;
    const std::size_t size = w.size() - w.pos;
    while (search < size) {
      const void* hit = find_bytes(base + search, size - search, needle);
      if (!hit) {
        // The end tag may be split between two refills, so the last needle.size() - 1 bytes are
        // looked at again: with 100 bytes and a needle of 5 the search resumes at 96. The size
        // test keeps the unsigned subtraction from wrapping.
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
      // The needle was only the start of a longer name, so the search goes on one byte further.
      search = std::size_t(static_cast<const char*>(hit) - base) + 1;
    }
    if (w.size() - w.pos > MAX_ROW_BYTES) damaged(QStringLiteral("một hàng quá lớn"));
    if (!w.more()) truncated();
  }
}

// Comments, declarations and tags of no interest are stepped over. The scan ends when a callback
// asks for it, or when the input runs out, and then the worksheet's end must have been seen.
ScanOutput SheetScanner::run() {
  Archive::Stream stream(*in_.archive, in_.part, in_.limit);
  Window w(stream);
  bool stop = false;
  while (!stop) {
    const char* lt =
        w.pos < w.size() ? static_cast<const char*>(std::memchr(w.data() + w.pos, '<', w.size() - w.pos)) : nullptr;
    if (!lt) {
      // No tag begins in these bytes, so they are given up before more are read.
      w.pos = w.size();
      if (!w.more()) break;
      continue;
    }
    w.pos = std::size_t(lt - w.data());
    // The byte after '<' decides between a tag and special markup, so it has to be there before
    // b[1] is read.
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
        // A row without content still counts as stored: it takes a row number and can reach the
        // callback with no cells.
        stop = !handle_row(tag, nullptr, nullptr);
        w.pos += length;
        continue;
      }
      std::size_t content_end = 0;
      // After this call the whole row is in the window, which is what lets the cells be views into
      // it.
      const std::size_t end = row_end(w, length, content_end);
      // The window may have moved: take the tag again.
      const char* rb = w.data() + w.pos;
      const Tag row_tag = parse_tag(rb, rb + length - 1);
      stop = !handle_row(row_tag, rb + length, rb + content_end);
      w.pos += end;
      continue;
    }
    if (tag.name == "mergeCell" && !tag.closing && in_.want_merged) {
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
        // A merged range must be given by its corners; "A:C" parses as a reference but is refused
        // here.
        if (reference.whole_columns || reference.whole_rows)
          damaged(QStringLiteral("vùng gộp ô không hợp lệ '%1'").arg(text));
        if (out_.merged.size() >= in_.merged_limit) damaged(QStringLiteral("hơn %1 vùng gộp ô").arg(in_.merged_limit));
        out_.merged.push_back(reference.range);
      });
      if (!found) damaged(QStringLiteral("vùng gộp ô thiếu tham chiếu"));
    } else if (tag.name == "worksheet" && (tag.closing || tag.self_closing)) {
      ended_ = true;
    }
    w.pos += length;
  }
  // A stop asked for by the callback leaves the end tag unread, so only a scan that ran to the end
  // of input is checked.
  if (!stop && !ended_) truncated();
  return std::move(out_);
}

// Returns false only when on_row_ asks to stop; a row that is skipped for any reason returns true
// so that the scan goes on.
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
  // Row numbers start at 1, so 0 still means that no number was given. Such a row follows the one
  // before: after row 5 it becomes row 6.
  if (row == 0) {
    if (last_row_ >= MAX_ROWS) damaged(QStringLiteral("quá nhiều hàng"));
    row = last_row_ + 1;
  }
  last_row_ = row;
  if (rows_seen_.contains(row)) return true;
  rows_seen_.insert(row);
  cells_.clear();
  locate_cells(content, content_end, row);
  // The extent is taken before the region and key tests, so rows that are dropped later still
  // count. A row without cells does not raise max_row.
  if (!spans_.empty()) out_.max_row = std::max(out_.max_row, row);
  for (const CellSpan& span : spans_) out_.max_col = std::max(out_.max_col, span.col);
  if (!row_wanted(row)) return true;

  if (in_.key) {
    // Decide from the key cell alone before decoding the rest.
    const CellSpan* key = nullptr;
    // The key cell is found among all located cells, so key_col may lie outside the regions.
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
  // The row's span points into cells_, which is cleared for the next row: a callback that wants to
  // keep cells has to copy them.
  return on_row_(Row{row, std::span<const Cell>(cells_)});
}

// Fills spans_ with the row's cells without decoding them. content may be null for a self-closing
// row, which leaves spans_ empty.
void SheetScanner::locate_cells(const char* content, const char* content_end, int row) {
  // spans_ still holds the previous row's cells, exactly the columns set in cols_seen_. Erasing
  // just these costs less than clearing the whole set, and it must come before spans_ is cleared.
  for (const CellSpan& span : spans_) cols_seen_.erase(span.col);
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
    // Starts as an empty cell in the next column; content and an r attribute override that below.
    CellSpan span{cell_tag, p, p, next_col};
    // The name begins right after '<' only when there is no prefix.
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
          // Another element's end tag, such as that of v: go on behind it.
          q = close_gt + 1;
        } else {
          q = close + 1;
        }
      }
    }
    for_each_attr(cell_tag.attrs, [&](string_view name, string_view value) {
      if (name != "r") return;
      int cell_row = 0;
      // A reference may leave out the row, but one that names a row must agree with the row it
      // stands in.
      if (!parse_cell_ref(trim(value), cell_row, span.col) || (cell_row != 0 && cell_row != row))
        damaged(QStringLiteral("tọa độ ô không hợp lệ '%1' trong hàng %2")
                    .arg(QString::fromUtf8(value.data(), qsizetype(value.size())))
                    .arg(row));
    });
    // References are already bounded, so this catches a cell without one that follows the last
    // column.
    if (span.col > MAX_COLS) damaged(QStringLiteral("quá nhiều cột trong hàng %1").arg(row));
    // Set before the repeat test, so a cell without a reference is placed after the element before
    // it even if that one was a repeat: after D it lands in E.
    next_col = span.col + 1;
    if (cols_seen_.contains(span.col)) continue;
    cols_seen_.insert(span.col);
    spans_.push_back(span);
  }
}

// Reads the style and the raw pieces of the content, then leaves their meaning to decode_value(),
// since the type attribute decides which piece counts.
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
    // The style becomes an index into formats when a number is decoded, so one out of range is
    // refused here.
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
      // Kept as raw bytes; entities are resolved later, and only for the types that need it.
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
        // Text counts only at depth 0. A self-closing phonetic run has no end tag to bring the
        // depth back, so it is not counted.
        if (t.name == "rPh" && !t.self_closing) phonetic_depth += t.closing ? -1 : 1;
        if (t.name == "t" && !t.closing && !t.self_closing) {
          std::string piece;
          p = read_text(p, content_end, piece);
          if (phonetic_depth == 0) inline_text += piece;
        }
      }
    }
  }
  // A null pointer means no inline element at all, while an empty string means one without text,
  // which still makes a text value.
  decode_value(cell, type, raw_v, has_v, has_inline ? &inline_text : nullptr);
}

// Type by type, the first match returns; what is left is a number. A cell with nothing stored
// keeps the value it came with.
void SheetScanner::decode_value(Cell& cell, string_view type, string_view raw_v, bool has_v,
                                const std::string* inline_text) {
  Value& value = cell.value;
  if (type == "inlineStr" || (inline_text && type.empty())) {
    if (inline_text) {
      value.kind = ValueKind::text;
      value.text = unescape_ooxml(utf8_text(*inline_text));
      return;
    }
    // Marked as inline but without the inline element: the stored value, if there is one, is read
    // as plain text.
    type = "str";
  }
  if (!has_v) return;  // nothing stored (a formula without its result included)
  if (type == "s") {
    long long index = -1;
    if (!parse_int(raw_v, index) || index < 0 || std::size_t(index) >= in_.strings->size())
      throw Error(QStringLiteral("chỉ mục chuỗi dùng chung %1 của ô %2 nằm ngoài bảng chuỗi (%3 chuỗi)")
                      .arg(QString::fromUtf8(raw_v.data(), qsizetype(raw_v.size())), coordinate(cell.row, cell.col))
                      .arg(in_.strings->size()));
    value.kind = ValueKind::text;
    value.text = in_.strings->at(std::size_t(index));
    return;
  }
  if (type == "str" || type == "e") {
    text_.clear();
    append_decoded(text_, raw_v);
    value.kind = type == "e" ? ValueKind::error : ValueKind::text;
    // Error values get their entities resolved but not the _xHHHH_ escapes.
    value.text = type == "e" ? utf8_text(text_) : unescape_ooxml(utf8_text(text_));
    return;
  }
  if (type == "b") {
    const string_view b = trim(raw_v);
    value.kind = ValueKind::boolean;
    value.number = (b == "1" || b == "true" || b == "TRUE") ? 1 : 0;
    return;
  }
  if (type == "d") {
    const QString iso = QString::fromUtf8(trim(raw_v).data(), qsizetype(trim(raw_v).size()));
    QDateTime moment = QDateTime::fromString(iso, Qt::ISODateWithMs);
    // What does not read as a date with a time is tried as a bare date at midnight.
    if (!moment.isValid()) moment = QDateTime(QDate::fromString(iso, Qt::ISODate), QTime(0, 0), QTimeZone::utc());
    if (moment.isValid()) {
      // setTimeZone keeps the clock time as written and only relabels it, so the machine's own
      // zone does not shift the serial. Counted from 1899-12-30, noon on 1900-01-02 becomes 3.5.
      moment.setTimeZone(QTimeZone::utc());
      const QDateTime epoch(QDate(1899, 12, 30), QTime(0, 0), QTimeZone::utc());
      value.kind = ValueKind::date_time;
      value.number = double(epoch.msecsTo(moment)) / 86400000.0;
    } else {
      value.kind = ValueKind::text;
      value.text = iso;
    }
    return;
  }
  // A number (t="n" or no type).
  double number = 0;
  // A stored value that is no number is kept as text and does not fail the scan.
  if (!parse_double(raw_v, number)) {
    text_.clear();
    append_decoded(text_, raw_v);
    value.kind = ValueKind::text;
    value.text = utf8_text(text_);
    return;
  }
  value.kind = ValueKind::number;
  value.number = number;
  const CellFormat& format = (*in_.formats)[std::size_t(cell.style)];
  if (format.is_date && number >= 0) {
    // Brings both date systems to days since 1899-12-30. Serial 0 of the 1904 system is
    // 1904-01-01, which is 1462 days after that.
    double days = in_.date1904 ? number + 1462 : number;
    // Serials below 60 lie before the non-existent 1900-02-29 the 1900 system counts.
    if (!in_.date1904 && number < 60) days += 1;
    // The bound is exclusive, so any time on the last day passes. From there on the cell stays the
    // plain number set above.
    if (days < MAX_DATE_SERIAL) {
      value.kind = ValueKind::date_time;
      value.number = days;
      // Tests the stored number and not days, which the shifts above may have raised past 1: 0.25
      // is a time in either system.
      value.time_only = format.is_time_only && number < 1;
    }
  }
}

}  // namespace

ScanOutput scan_sheet(const ScanInput& input, const std::function<bool(const Row&)>& on_row) {
  SheetScanner scanner(input, on_row);
  return scanner.run();
}

// Each escape gives one UTF-16 unit, so a character outside the basic plane takes two escapes in a
// row. Anything that does not match fully is copied as it stands.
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
        // Goes past all seven characters, so a result is not read again: "_x005F_x0041_" gives "_"
        // and then the plain text "x0041_".
        i += 7;
        continue;
      }
    }
    out += text[i++];
  }
  return out;
}

}  // namespace xlsx::detail
