// libFuzzer target: the number-format engine over formats x values. The
// input is a format code, a NUL, then numbers (8 bytes each) and, after a
// second NUL, a text for the text section. Every value must come out of
// bounded work: libFuzzer's -timeout and -rss_limit_mb catch a code whose
// cost grows with its length per value, the sanitizers undefined behaviour.

#include <cstdint>
#include <cstring>
#include <string_view>

#include "xlsx/number_format.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const std::size_t code_end = std::min(input.find('\0'), input.size());
  const xlsx::NumberFormat format(input.substr(0, code_end));
  std::string_view rest = input.substr(std::min(code_end + 1, input.size()));
  const std::size_t text_start = std::min(rest.find('\0'), rest.size());
  const std::string_view numbers = rest.substr(0, text_start);
  const xlsx::NumberSymbols symbols[] = {{}, {",", "."}, {"\xC2\xA0", "\xE2\x80\xAF"}};
  for (std::size_t i = 0; i + 8 <= numbers.size() && i < 8 * 64; i += 8) {
    double value;
    std::memcpy(&value, numbers.data() + i, sizeof value);
    for (const auto& s : symbols) (void)format.number(value, (i / 8) % 2 == 1, s);
  }
  for (const double value : {0.0, -1.5, 45322.75, 1e300, -1e-300, 123456789012345.0})
    (void)format.number(value, false, symbols[1]);
  (void)format.text(rest.substr(std::min(text_start + 1, rest.size())));
  (void)xlsx::general_number_text(static_cast<double>(size) * 1.1e11);
  return 0;
}
