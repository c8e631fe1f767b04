#pragma once

// Byte-level XML for the streaming readers of workbook parts: tags,
// attributes, entities and a window over a part's inflated bytes. Only what
// the parts of a workbook use; no DTDs, no namespaces beyond prefixes.

#include <QString>

#include <charconv>
#include <cmath>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "xlsx/zip_archive.h"

namespace xlsx::detail {

// Bytes inflated at a time.
inline constexpr std::size_t CHUNK = 256 * 1024;

inline bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

inline std::string_view trim(std::string_view s) {
  while (!s.empty() && is_space(s.front())) s.remove_prefix(1);
  while (!s.empty() && is_space(s.back())) s.remove_suffix(1);
  return s;
}

// "x:row" -> "row".
inline std::string_view local_name(std::string_view name) {
  const auto colon = name.find(':');
  return colon == std::string_view::npos ? name : name.substr(colon + 1);
}

// A tag "<name attrs>" between `b` (at '<') and `e` (at '>').
struct Tag {
  std::string_view name;   // local name
  std::string_view attrs;  // everything after the name, before '>' or "/>"
  bool closing = false;
  bool self_closing = false;
};

inline Tag parse_tag(const char* b, const char* e) {
  Tag tag;
  const char* p = b + 1;
  if (p < e && *p == '/') {
    tag.closing = true;
    ++p;
  }
  const char* name_start = p;
  while (p < e && !is_space(*p) && *p != '/') ++p;
  tag.name = local_name(std::string_view(name_start, std::size_t(p - name_start)));
  const char* attrs_end = e;
  if (attrs_end > p && attrs_end[-1] == '/') {
    tag.self_closing = true;
    --attrs_end;
  }
  tag.attrs = std::string_view(p, std::size_t(attrs_end - p));
  return tag;
}

// Calls f(name, raw value) for each attribute, or f(name, raw value, whole
// attribute text) when f takes three; names keep their prefix.
template <typename F>
void for_each_attr(std::string_view attrs, F&& f) {
  std::size_t i = 0;
  const std::size_t n = attrs.size();
  while (i < n) {
    while (i < n && is_space(attrs[i])) ++i;
    const std::size_t name_start = i;
    while (i < n && attrs[i] != '=' && !is_space(attrs[i])) ++i;
    const std::string_view name = attrs.substr(name_start, i - name_start);
    while (i < n && is_space(attrs[i])) ++i;
    if (i >= n || attrs[i] != '=') return;
    ++i;
    while (i < n && is_space(attrs[i])) ++i;
    if (i >= n || (attrs[i] != '"' && attrs[i] != '\'')) return;
    const char quote = attrs[i++];
    const std::size_t value_start = i;
    while (i < n && attrs[i] != quote) ++i;
    if (i >= n) return;
    const std::string_view value = attrs.substr(value_start, i - value_start);
    if constexpr (std::is_invocable_v<F, std::string_view, std::string_view, std::string_view>)
      f(name, value, attrs.substr(name_start, i + 1 - name_start));
    else
      f(name, value);
    ++i;
  }
}

// Appends the code point as UTF-8.
void append_utf8(std::string& out, char32_t c);
// XML character data with its entities resolved (unknown entities stay as written).
void append_decoded(std::string& out, std::string_view raw);
// Text content from `p` up to the next end tag, CDATA sections included.
// Returns the position of that end tag's '<' (or `e`).
const char* read_text(const char* p, const char* e, std::string& out);
// Position of the '>' ending the tag that starts at `b`, quotes respected; nullptr if none before `e`.
inline const char* tag_end(const char* b, const char* e) {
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
const char* skip_special(const char* b, const char* e);

inline bool parse_int(std::string_view s, long long& out) {
  s = trim(s);
  if (s.empty()) return false;
  const auto result = std::from_chars(s.data(), s.data() + s.size(), out);
  return result.ec == std::errc() && result.ptr == s.data() + s.size();
}

inline bool parse_double(std::string_view s, double& out) {
  s = trim(s);
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  if (s.empty()) return false;
  const auto result = std::from_chars(s.data(), s.data() + s.size(), out);
  return result.ec == std::errc() && result.ptr == s.data() + s.size() && std::isfinite(out);
}

// UTF-8 as text; a leading U+FEFF is part of the text, not a byte-order mark.
QString utf8_text(std::string_view utf8);

// The window over the inflated part: bytes before `pos` are done.
class Window {
 public:
  explicit Window(Archive::Stream& stream) : stream_(stream) {}

  const char* data() const { return buffer_.get(); }
  std::size_t size() const { return used_; }
  std::size_t pos = 0;

  // Appends more bytes, dropping the consumed ones (offsets from `pos` stay
  // valid, absolute ones shift). False at the end of the part.
  bool more();

 private:
  Archive::Stream& stream_;
  // Not zeroed, and reads start small and grow to CHUNK: most parts are a few
  // KB, and a workbook opens several of them for each read.
  std::unique_ptr<char[]> buffer_;
  std::size_t capacity_ = 0;
  std::size_t read_size_ = 4096;
  std::size_t used_ = 0;
  bool eof_ = false;
};

// A pull reader over a whole part, for parts read element by element
// without holding a document tree: start and end tags in order, with the
// text between them on request. Throws Error for damaged or cut XML.
class XmlReader {
 public:
  enum class Event { start, end, done };

  XmlReader(const Archive& archive, const std::string& part, std::size_t limit);

  // The next start or end tag (a self-closing tag gives both); done after
  // the root element's end. The text before the tag, entities resolved and
  // CDATA included, is appended to `text` when given.
  Event next(std::string* text = nullptr);
  // The current tag's local name and its depth (the root element is 1).
  std::string_view name() const { return name_; }
  int depth() const { return depth_; }
  // An attribute of the current start tag by local name, raw.
  std::optional<std::string_view> attr(std::string_view local) const;
  // ... with its entities resolved.
  std::optional<std::string> attr_text(std::string_view local) const;
  [[noreturn]] void damaged(const QString& what) const;
  const QString& part() const { return part_; }

 private:
  void take_text(std::size_t end, std::string* text);

  Archive::Stream stream_;
  Window window_;
  QString part_;
  std::string_view name_;
  std::string_view attrs_;
  int open_ = 0;   // elements open after the current tag
  int depth_ = 0;  // the current tag's depth
  bool pending_end_ = false;
  bool root_seen_ = false;
};

}  // namespace xlsx::detail
