#pragma once

#include <string_view>

// A bound on how deep JSON read from outside may nest, checked on the text
// before any parser (whose recursion it protects) sees it.
namespace json_nesting {

// Whether arrays and objects nest deeper than `limit` in JSON text (strings
// skipped); the text need not be valid.
bool exceeds(std::string_view text, int limit);

}  // namespace json_nesting
