#include "standins/excel/cell_markup.h"

#include <charconv>
#include <cstring>

#include "xlsx/xml_scan.h"

namespace xlsx {

using std::string_view;

namespace markup {

namespace {

using detail::is_space;

// The '>' that ends the tag starting at `b` (quotes respected), or npos.
std::size_t tag_end(string_view s, std::size_t b) {
  const char* gt = detail::tag_end(s.data() + b, s.data() + s.size());
  return gt ? std::size_t(gt - s.data()) : string_view::npos;
}

}  // namespace

std::optional<Tag> tag_at(string_view s, std::size_t b) {
  Tag tag;
  tag.begin = b;
  const string_view rest = s.substr(b);
  auto skip_to = [&](string_view close, std::size_t from) -> std::optional<Tag> {
    const auto at = rest.find(close, from);
    if (at == string_view::npos) return std::nullopt;
    tag.special = true;
    tag.end = b + at + close.size();
    return tag;
  };
  if (rest.size() > 1 && (rest[1] == '!' || rest[1] == '?')) {
    if (rest.starts_with("<!--")) return skip_to("-->", 4);
    if (rest.starts_with("<![CDATA[")) return skip_to("]]>", 9);
    if (rest.starts_with("<?")) return skip_to("?>", 2);
    return skip_to(">", 2);
  }
  const std::size_t gt = tag_end(s, b);
  if (gt == string_view::npos) return std::nullopt;
  tag.end = gt + 1;
  std::size_t p = b + 1;
  if (p < gt && s[p] == '/') {
    tag.closing = true;
    ++p;
  }
  const std::size_t name_start = p;
  while (p < gt && !is_space(s[p]) && s[p] != '/') ++p;
  tag.qname = s.substr(name_start, p - name_start);
  std::size_t attributes_end = gt;
  if (attributes_end > p && s[attributes_end - 1] == '/') {
    tag.self_closing = true;
    --attributes_end;
  }
  tag.attributes = s.substr(p, attributes_end - p);
  return tag;
}

std::size_t end_tag(string_view s, std::size_t from, string_view qname, std::size_t& after) {
  std::size_t at = from;
  for (;;) {
    const void* hit = std::memchr(s.data() + at, '<', s.size() - at);
    if (!hit) return string_view::npos;
    at = std::size_t(static_cast<const char*>(hit) - s.data());
    if (at + 2 + qname.size() <= s.size() && s[at + 1] == '/' &&
        std::memcmp(s.data() + at + 2, qname.data(), qname.size()) == 0) {
      std::size_t k = at + 2 + qname.size();
      while (k < s.size() && is_space(s[k])) ++k;
      if (k < s.size() && s[k] == '>') {
        after = k + 1;
        return at;
      }
    }
    ++at;
  }
}

std::vector<BodyElement> body_elements(string_view body) {
  std::vector<BodyElement> out;
  std::size_t i = 0;
  while (i < body.size()) {
    const std::size_t lt = body.find('<', i);
    if (lt == string_view::npos) break;
    const auto tag = tag_at(body, lt);
    if (!tag) break;
    if (tag->special || tag->closing) {
      i = tag->end;
      continue;
    }
    BodyElement e;
    e.name = detail::local_name(tag->qname);
    e.attributes = tag->attributes;
    e.begin = lt;
    if (tag->self_closing) {
      e.end = tag->end;
    } else {
      const std::string close = "</" + std::string(tag->qname);
      std::size_t at = body.find(close, tag->end);
      while (at != string_view::npos) {
        std::size_t k = at + close.size();
        while (k < body.size() && is_space(body[k])) ++k;
        if (k < body.size() && body[k] == '>') {
          e.content = body.substr(tag->end, at - tag->end);
          e.end = k + 1;
          break;
        }
        at = body.find(close, at + 1);
      }
      if (at == string_view::npos) break;
    }
    out.push_back(e);
    i = e.end;
  }
  return out;
}

std::string attribute(string_view attrs, string_view name) {
  std::string out;
  detail::for_each_attr(attrs, [&](string_view n, string_view value, string_view) {
    if (n == name) out = xml_unescape(value);
  });
  return out;
}

std::string without_attributes(string_view attrs, std::initializer_list<string_view> names) {
  std::string out;
  detail::for_each_attr(attrs, [&](string_view n, string_view, string_view whole) {
    for (const auto drop : names)
      if (n == drop) return;
    out += ' ';
    out += whole;
  });
  return out;
}

std::string attribute_escape(string_view text) {
  std::string out;
  for (const char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      case '\n':
        out += "&#10;";
        break;
      case '\r':
        out += "&#13;";
        break;
      case '\t':
        out += "&#9;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

std::optional<AttributeAt> find_attribute(string_view attrs, string_view name) {
  std::optional<AttributeAt> found;
  std::size_t previous_end = 0;
  detail::for_each_attr(attrs, [&](string_view n, string_view value, string_view whole) {
    const std::size_t end = std::size_t(whole.data() - attrs.data()) + whole.size();
    if (!found && n == name) found = AttributeAt{previous_end, end, value};
    previous_end = end;
  });
  return found;
}

}  // namespace markup

std::string undo_ooxml_escapes(std::string text) {
  if (text.find("_x") == std::string::npos) return text;
  std::string out;
  for (std::size_t i = 0; i < text.size();) {
    if (text.compare(i, 2, "_x") == 0 && i + 7 <= text.size() && text[i + 6] == '_') {
      unsigned code = 0;
      const auto result = std::from_chars(text.data() + i + 2, text.data() + i + 6, code, 16);
      if (result.ec == std::errc() && result.ptr == text.data() + i + 6) {
        detail::append_utf8(out, char32_t(code));
        i += 7;
        continue;
      }
    }
    out += text[i++];
  }
  return out;
}

std::string xml_unescape(string_view raw) {
  if (raw.find('&') == string_view::npos) return std::string(raw);
  std::string out;
  detail::append_decoded(out, raw);
  return out;
}

std::string xml_escape(string_view text) {
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    if (c == '&')
      out += "&amp;";
    else if (c == '<')
      out += "&lt;";
    else if (c == '>')
      out += "&gt;";
    else
      out += c;
  }
  return out;
}

}  // namespace xlsx
