#include "standins/com/failure_switch.h"

#include <cstdlib>
#include <map>
#include <mutex>
#include <vector>

namespace failure_switch {

namespace {

struct Switch {
  std::mutex mutex;
  std::vector<Entry> entries;
  std::map<std::string, unsigned long> calls;  // by member, lower case
};

std::string lower(std::string_view text) {
  std::string result(text);
  for (char& c : result)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return result;
}

Switch& the_switch() {
  static Switch instance;
  return instance;
}

}  // namespace

std::optional<Entry> parse_line(std::string_view line) {
  const std::size_t equals = line.find('=');
  const std::size_t colon = line.find(':', equals == std::string_view::npos ? 0 : equals);
  if (equals == std::string_view::npos || colon == std::string_view::npos) return std::nullopt;
  Entry entry;
  std::string_view member = line.substr(0, equals);
  if (const std::size_t hash = member.find('#'); hash != std::string_view::npos) {
    entry.nth = std::strtoul(std::string(member.substr(hash + 1)).c_str(), nullptr, 10);
    if (entry.nth == 0) return std::nullopt;
    member = member.substr(0, hash);
  }
  if (member.empty()) return std::nullopt;
  const std::string code(line.substr(equals + 1, colon - equals - 1));
  char* end = nullptr;
  const unsigned long value = std::strtoul(code.c_str(), &end, 16);
  if (code.empty() || *end != '\0') return std::nullopt;
  entry.member = lower(member);
  entry.failure = {static_cast<std::int32_t>(value), std::string(line.substr(colon + 1))};
  return entry;
}

void load(std::string_view text) {
  Switch& state = the_switch();
  const std::lock_guard lock(state.mutex);
  state.entries.clear();
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    if (auto entry = parse_line(text.substr(0, end))) state.entries.push_back(std::move(*entry));
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
  }
}

std::optional<Failure> on_call(std::string_view member) {
  Switch& state = the_switch();
  const std::lock_guard lock(state.mutex);
  if (state.entries.empty()) return std::nullopt;
  const std::string name = lower(member);
  const unsigned long call = ++state.calls[name];
  for (const Entry& entry : state.entries)
    if (entry.member == name && (entry.nth == 0 || entry.nth == call)) return entry.failure;
  return std::nullopt;
}

}  // namespace failure_switch
