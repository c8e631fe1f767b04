#pragma once

// The XML of a worksheet's rows and cells as text: tags, the elements of a
// cell's body, attributes and escapes. The sheet editor keeps rows and cells
// as written and reads or rewrites them with these.

#include <cstddef>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace xlsx {

namespace markup {

struct Tag {
  std::size_t begin = 0, end = 0;  // '<' and one past '>'
  std::string_view qname;          // as written, with any prefix
  std::string_view attributes;
  bool closing = false, self_closing = false, special = false;
};

// The markup at s[b] == '<'; comments, instructions and CDATA are "special".
std::optional<Tag> tag_at(std::string_view s, std::size_t b);
// The start of the end tag "</qname>" at or after `from`; `after` gets the
// position past it. npos when there is none.
std::size_t end_tag(std::string_view s, std::size_t from, std::string_view qname, std::size_t& after);

// The top-level elements of a cell's body (<f>, <v>, <is>, <extLst>).
struct BodyElement {
  std::string_view name;  // local name
  std::string_view attributes;
  std::string_view content;
  std::size_t begin = 0, end = 0;
};

std::vector<BodyElement> body_elements(std::string_view body);

// An attribute's value with its entities resolved; empty when absent.
std::string attribute(std::string_view attrs, std::string_view name);
// Attributes without the named ones, each with a leading space.
std::string without_attributes(std::string_view attrs, std::initializer_list<std::string_view> names);
// Text escaped for an attribute value in double quotes.
std::string attribute_escape(std::string_view text);

// Where the attribute stands in `attrs` (with its leading blanks), and its raw value.
struct AttributeAt {
  std::size_t begin = 0, end = 0;
  std::string_view value;
};

std::optional<AttributeAt> find_attribute(std::string_view attrs, std::string_view name);

}  // namespace markup

// Text of XML character data with its entities resolved.
std::string xml_unescape(std::string_view raw);
// Text escaped for XML character data.
std::string xml_escape(std::string_view text);
// Text with the format's own escapes (_x000D_) undone.
std::string undo_ooxml_escapes(std::string text);

}  // namespace xlsx
