/*
 * Turns the XML of an archive member into start and end events without building a tree. next()
 * looks for the next '<' in a sliding window of inflated bytes, hands the text before it to
 * take_text, and calls more() until the whole markup lies in the window. The tag's name and
 * attributes are views into that window, so they last only until the following next(). A count of
 * open elements exposes cut input, surplus end tags and content after the root.
 */
#include "xlsx/xml_scan.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>

#include <QStringDecoder>

#include "xlsx/workbook.h"

namespace xlsx::detail {

using std::string_view;

namespace {


}  // namespace

// The branch follows the size of the code point, and continuation bytes carry six bits apiece:
// U+20AC becomes E2 82 AC. There is no range check here; append_decoded rejects surrogates and
// values above 0x10FFFF before it calls.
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
    // A reference has at most 11 characters between '&' and ';'. Otherwise the '&' is plain text,
    // and scanning resumes right behind it so that a later reference is still found.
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
      // The digits must be consumed to the end, so "&#12x;" stays as written, as do an empty
      // number, an overflow, zero and surrogates. "&#x41;" parses "41" in base 16 and gives 'A'.
      if (result.ec != std::errc() || result.ptr != digits.data() + digits.size() || code == 0 || code > 0x10FFFF ||
          (code >= 0xD800 && code <= 0xDFFF)) {
        out.append(raw.substr(amp, semi - amp + 1));
      } else {
        append_utf8(out, char32_t(code));
      }
    } else {
      out.append(raw.substr(amp, semi - amp + 1));
    }
    // Decoded output is not scanned again: "&amp;lt;" yields "&lt;", not '<'.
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
    // A CDATA section is copied undecoded and the text run continues behind it. Any other '<',
    // that of a start tag or comment included, ends the run.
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
    // A '[' before the first '>' opens an internal subset. Its declarations contain '>' of their
    // own, so the search is for "]>" instead.
    if (bracket != string_view::npos && (gt == string_view::npos || bracket < gt)) {
      end = s.find("]>", bracket);
      if (end != string_view::npos) end += 2;
    } else if (gt != string_view::npos) {
      end = gt + 1;
    }
  }
  // nullptr means the end lies beyond `e`; next() then fetches more bytes and tries again from the
  // same '<'.
  return end == string_view::npos ? nullptr : b + end;
}

// Unread bytes move to the front and the buffer may be replaced, so callers must fetch data() and
// pos again after a call.
bool Window::more() {
  if (eof_) return false;
  if (pos > 0) {
    std::memmove(buffer_.get(), buffer_.get() + pos, used_ - pos);
    used_ -= pos;
    pos = 0;
  }
  if (capacity_ < used_ + read_size_) {
    // At least doubling keeps the copying rare while a long tag accumulates. With 4096 bytes held
    // and 100 unread at the second call, the new capacity is max(8192, 100 + 8192) = 8292.
    const std::size_t capacity = std::max(capacity_ * 2, used_ + read_size_);
    auto grown = std::make_unique_for_overwrite<char[]>(capacity);
    if (used_ > 0) std::memcpy(grown.get(), buffer_.get(), used_);
    buffer_ = std::move(grown);
    capacity_ = capacity;
  }
  const std::size_t got = stream_.read(buffer_.get() + used_, read_size_);
  read_size_ = std::min(read_size_ * 2, CHUNK);
  used_ += got;
  // A short read is not the end; only a read of zero bytes is, and after it the stream is not
  // asked again.
  if (got == 0) eof_ = true;
  return got > 0;
}

QString utf8_text(string_view utf8) {
  // Without ConvertInitialBom, Qt would drop a leading U+FEFF as a byte-order mark.
  QStringDecoder decoder(QStringDecoder::Utf8,
                         QStringDecoder::Flag::Stateless | QStringDecoder::Flag::ConvertInitialBom);
  return decoder(QByteArrayView(utf8.data(), qsizetype(utf8.size())));
}

namespace {

// Longest tag (with its attributes) or CDATA section a part may hold.
constexpr std::size_t MAX_MARKUP_BYTES = std::size_t(16) << 20;

}  // namespace

// window_ keeps a reference to stream_, so stream_ must stay declared before it in the class.
XmlReader::XmlReader(const Archive& archive, const std::string& part, std::size_t limit)
    : stream_(archive, part, limit), window_(stream_), part_(QString::fromStdString(part)) {}

void XmlReader::damaged(const QString& what) const {
  throw Error(QStringLiteral("XML của phần %1 bị hỏng: %2").arg(part_, what));
}

// Text up to window offset `end`; an entity cut by the window's end waits
// for the next bytes.
void XmlReader::take_text(std::size_t end, std::string* text) {
  Window& w = window_;
  if (text) {
    string_view raw(w.data() + w.pos, end - w.pos);
    const std::size_t amp = raw.rfind('&');
    // Only a short, unfinished reference touching the window's end is held back. If the window
    // ends in "R&am", "R" is appended and pos stays at '&' until more() brings "p;".
    if (amp != string_view::npos && raw.find(';', amp) == string_view::npos && raw.size() - amp <= 12 &&
        end == w.size())
      raw = raw.substr(0, amp);
    append_decoded(*text, raw);
    w.pos += raw.size();
  } else {
    w.pos = end;
  }
}

XmlReader::Event XmlReader::next(std::string* text) {
  // A self-closing tag left its end event waiting. The window has not moved, so name(), depth()
  // and attributes still answer for that tag.
  if (pending_end_) {
    pending_end_ = false;
    --open_;
    return Event::end;
  }
  Window& w = window_;
  for (;;) {
    const char* lt =
        w.pos < w.size() ? static_cast<const char*>(std::memchr(w.data() + w.pos, '<', w.size() - w.pos)) : nullptr;
    if (!lt) {
      take_text(w.size(), open_ > 0 ? text : nullptr);
      // Running out of bytes is a normal end only when a root was seen and closed again.
      if (!w.more()) {
        if (open_ > 0 || !root_seen_) damaged(QStringLiteral("dữ liệu bị cắt cụt"));
        return Event::done;
      }
      continue;
    }
    take_text(std::size_t(lt - w.data()), open_ > 0 ? text : nullptr);
    // The whole markup in the window.
    const char* end = nullptr;
    for (;;) {
      // Both pointers are taken anew in each round because more() shifts the bytes.
      const char* b = w.data() + w.pos;
      const char* e = w.data() + w.size();
      if (e - b >= 2 && (b[1] == '!' || b[1] == '?')) {
        // Nine bytes are needed to recognise "<![CDATA["; a shorter piece of it would fall into
        // skip_special's DOCTYPE branch.
        if (e - b >= 9 || b[1] == '?') end = skip_special(b, e);
      } else if (e - b >= 2) {
        if (const char* gt = tag_end(b, e)) end = gt + 1;
      }
      if (end) break;
      // Bounds the buffer: an unclosed quote hides each later '>' from tag_end and would otherwise
      // pull in the rest of the part.
      if (w.size() - w.pos > MAX_MARKUP_BYTES) damaged(QStringLiteral("thẻ XML quá dài"));
      if (!w.more()) damaged(QStringLiteral("dữ liệu bị cắt cụt"));
    }
    const char* b = w.data() + w.pos;
    const std::size_t length = std::size_t(end - b);
    w.pos += length;
    if (b[1] == '!' || b[1] == '?') {
      // The delimiters take 9 + 3 bytes: "<![CDATA[ab]]>" is 14 long and appends 2. Since the loop
      // then goes on, text on both sides of a section or comment joins into one run.
      if (text && open_ > 0 && length >= 12 && std::memcmp(b, "<![CDATA[", 9) == 0) text->append(b + 9, length - 12);
      continue;
    }
    // The window moves only inside next(): the tag's bytes stay put until the next call.
    const Tag tag = parse_tag(b, b + length - 1);
    name_ = tag.name;
    attrs_ = tag.attrs;
    if (tag.closing) {
      if (open_ == 0)
        damaged(QStringLiteral("thẻ đóng </%1> thừa").arg(QString::fromUtf8(name_.data(), qsizetype(name_.size()))));
      // The end tag reports the depth of its start: <a><b></b></a> gives 1, 2, 2, 1.
      depth_ = open_--;
      return Event::end;
    }
    if (open_ == 0 && root_seen_) damaged(QStringLiteral("nội dung sau phần tử gốc"));
    root_seen_ = true;
    depth_ = ++open_;
    pending_end_ = tag.self_closing;
    return Event::start;
  }
}

std::optional<string_view> XmlReader::attr(string_view local) const {
  std::optional<string_view> found;
  for_each_attr(attrs_, [&](string_view name, string_view value) {
    // for_each_attr cannot be stopped early, so the test on `found` keeps the first match.
    // Prefixes are ignored: looking up "id" also matches "r:id", whichever comes first.
    if (!found && local_name(name) == local) found = value;
  });
  return found;
}

// A missing attribute gives nullopt, an empty one an empty string. The result is a copy and
// outlives the next call to next().
std::optional<std::string> XmlReader::attr_text(string_view local) const {
  const auto raw = attr(local);
  if (!raw) return std::nullopt;
  std::string out;
  append_decoded(out, *raw);
  return out;
}

}  // namespace xlsx::detail
