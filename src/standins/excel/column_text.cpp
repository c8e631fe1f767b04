#include "standins/excel/column_text.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <optional>

namespace column_text {

namespace {

// Drops the zeros at the end of the decimals, and the point when none is left.
std::string trimmed_decimals(std::string text) {
  const std::size_t point = text.find('.');
  if (point == std::string::npos) return text;
  std::size_t end = text.size();
  while (end > point + 1 && text[end - 1] == '0') --end;
  if (end == point + 1) --end;
  return text.substr(0, end);
}

std::string printed(const char* format, int digits, double number) {
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, format, digits, number);
  return buffer;
}

// The number with as many decimals as fit, when that keeps a digit that is not zero.
std::optional<std::string> fixed(double number, std::size_t width) {
  if (std::fabs(number) >= 1e11) return std::nullopt;
  for (int decimals = int(width); decimals >= 0; --decimals) {
    const std::string text = trimmed_decimals(printed("%.*f", decimals, number));
    if (text.size() > width) continue;
    if (number != 0 && std::strtod(text.c_str(), nullptr) == 0) return std::nullopt;
    return text;
  }
  return std::nullopt;
}

// 1.23E+10: mantissa decimals as fit, their trailing zeros dropped.
std::optional<std::string> scientific(double number, std::size_t width) {
  for (int decimals = 5; decimals >= 0; --decimals) {
    std::string text = printed("%.*E", decimals, number);
    const std::size_t e = text.find('E');
    text = trimmed_decimals(text.substr(0, e)) + text.substr(e);
    if (text.size() <= width) return text;
  }
  return std::nullopt;
}

}  // namespace

std::size_t characters(const std::string& text) {
  std::size_t count = 0;
  for (const char c : text) count += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
  return count;
}

std::string fit(const std::string& text, double number, bool general, double width) {
  const auto room = std::size_t(std::max(0.0, std::floor(width)));
  if (characters(text) <= room) return text;
  if (general && std::isfinite(number)) {
    if (auto shown = fixed(number, room)) return *shown;
    if (auto shown = scientific(number, room)) return *shown;
  }
  return std::string(room, '#');
}

}  // namespace column_text
