#include "standins/com/failure_switch.h"

#include <windows.h>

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
  static Switch* instance = [] {
    auto* made = new Switch;
    // Wide, as the system keeps it: the texts are Vietnamese.
    const wchar_t* wide = _wgetenv(L"BREVANTIS_COM_FAIL");
    std::string text;
    if (wide && *wide) {
      const int length = WideCharToMultiByte(CP_UTF8, 0, wide, -1, nullptr, 0, nullptr, nullptr);
      text.resize(static_cast<std::size_t>(length));
      WideCharToMultiByte(CP_UTF8, 0, wide, -1, text.data(), length, nullptr, nullptr);
      text.pop_back();  // the terminator
    }
    std::string_view rest = text;
    while (!rest.empty()) {
      const std::size_t end = rest.find('\n');
      if (auto entry = parse_line(rest.substr(0, end))) made->entries.push_back(std::move(*entry));
      rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    }
    return made;
  }();
  return *instance;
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

std::optional<Failure> on_call(std::string_view member) {
  Switch& state = the_switch();
  if (state.entries.empty()) return std::nullopt;
  const std::lock_guard lock(state.mutex);
  const std::string name = lower(member);
  const unsigned long call = ++state.calls[name];
  for (const Entry& entry : state.entries)
    if (entry.member == name && (entry.nth == 0 || entry.nth == call)) return entry.failure;
  return std::nullopt;
}

}  // namespace failure_switch
