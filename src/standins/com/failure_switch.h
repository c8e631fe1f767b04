#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

// A member made to fail on purpose, so the callers' failure paths can be run
// against a real COM runtime. Set once from the server's settings: one entry
// a line, "Member=0xHHHHHHHH:text" (every call fails) or "Member#N=..." (only
// the Nth call, from 1). Member names are matched without letter case.
namespace failure_switch {

struct Failure {
  std::int32_t code;
  std::string text;  // UTF-8
};

// The entries, one a line (UTF-8); set before the first call.
void load(std::string_view text);

// Counts the call and tells whether it is to fail.
std::optional<Failure> on_call(std::string_view member);

// The entries of a switch's text; a malformed line is skipped.
struct Entry {
  std::string member;
  unsigned long nth = 0;  // 0: every call
  Failure failure;
};
std::optional<Entry> parse_line(std::string_view line);

}  // namespace failure_switch
