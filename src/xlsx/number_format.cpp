#include "xlsx/number_format.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <tuple>
#include <utility>
#include <vector>

namespace xlsx {

namespace {

// ---- decimal digits ---------------------------------------------------------

// A non-negative number as decimal digits: value = 0.DIGITS x 10^point, so
// `point` digits stand before the decimal point. Zero has no digits.
struct Decimal {
  std::string digits;
  int point = 0;
};

void trim_zeros(Decimal& d) {
  while (!d.digits.empty() && d.digits.back() == '0') d.digits.pop_back();
  if (d.digits.empty()) d.point = 0;
}

// Fifteen significant digits, as a spreadsheet keeps them.
Decimal decimal_of(double value) {
  Decimal d;
  value = std::fabs(value);
  if (value == 0 || !std::isfinite(value)) return d;
  char buffer[40];
  std::snprintf(buffer, sizeof buffer, "%.14e", value);
  // d.dddddddddddddde[+-]XX
  d.digits += buffer[0];
  const char* p = buffer + 2;
  while (*p && *p != 'e') d.digits += *p++;
  d.point = std::atoi(p + 1) + 1;
  trim_zeros(d);
  return d;
}

// Rounded half away from zero to `decimals` places after the point.
Decimal rounded(Decimal d, int decimals) {
  const long long keep = static_cast<long long>(d.point) + decimals;
  if (keep >= static_cast<long long>(d.digits.size())) return d;
  if (keep < 0) return {};
  const bool up = d.digits[std::size_t(keep)] >= '5';
  d.digits.resize(std::size_t(keep));
  if (up) {
    std::size_t i = d.digits.size();
    while (i > 0 && d.digits[i - 1] == '9') d.digits[--i] = '0';
    if (i == 0) {
      d.digits.insert(d.digits.begin(), '1');
      ++d.point;
    } else {
      ++d.digits[i - 1];
    }
  }
  trim_zeros(d);
  return d;
}

// Digits before the point, empty when the whole part is zero.
std::string whole_digits(const Decimal& d) {
  if (d.point <= 0) return {};
  std::string out = d.digits.substr(0, std::size_t(d.point));
  out.append(std::size_t(d.point) - out.size(), '0');
  return out;
}

// The i-th digit after the point (from 0).
char fraction_digit(const Decimal& d, int i) {
  const long long index = static_cast<long long>(d.point) + i;
  return index >= 0 && index < static_cast<long long>(d.digits.size()) ? d.digits[std::size_t(index)] : '0';
}

std::string exponent_text(int exponent, int min_digits, bool plus) {
  std::string digits = std::to_string(std::abs(exponent));
  if (int(digits.size()) < min_digits) digits.insert(0, std::size_t(min_digits) - digits.size(), '0');
  return (exponent < 0 ? "-" : plus ? "+" : "") + digits;
}

// ---- format codes -----------------------------------------------------------

enum class Kind { literal, digit, point, comma, percent, exponent, date, am_pm, at, general, slash };

struct Token {
  Kind kind;
  std::string text;  // Literal: the text; Date: the letters (lower case, "[h]" for elapsed); AmPm: as written
  char ch = 0;       // Digit: 0 # ?; Exponent: + or -
};

// A condition in brackets, such as [>100] or [<=-5].
struct Condition {
  std::string op;  // < > = <= >= <>
  double value = 0;
  bool holds(double v) const {
    if (op == "<") return v < value;
    if (op == ">") return v > value;
    if (op == "=") return v == value;
    if (op == "<=") return v <= value;
    if (op == ">=") return v >= value;
    return v != value;
  }
};

struct Section {
  std::vector<Token> tokens;
  std::optional<Condition> condition;
  bool bracketed = false;  // holds a colour, condition or locale in brackets
  bool fraction = false;
  bool date = false;
  bool text = false;  // holds @
  bool numeric = false;
};

bool starts_with_nocase(std::string_view s, std::size_t i, std::string_view word) {
  if (s.size() - i < word.size()) return false;
  for (std::size_t k = 0; k < word.size(); ++k)
    if (std::tolower(static_cast<unsigned char>(s[i + k])) != std::tolower(static_cast<unsigned char>(word[k])))
      return false;
  return true;
}

// Length of the UTF-8 character that starts at s[i].
std::size_t char_length(std::string_view s, std::size_t i) {
  std::size_t n = 1;
  while (i + n < s.size() && (static_cast<unsigned char>(s[i + n]) & 0xC0) == 0x80) ++n;
  return n;
}

std::vector<std::string_view> split_sections(std::string_view code) {
  std::vector<std::string_view> out;
  std::size_t start = 0;
  bool quoted = false;
  for (std::size_t i = 0; i < code.size(); ++i) {
    const char c = code[i];
    if (quoted) {
      if (c == '"') quoted = false;
    } else if (c == '"') {
      quoted = true;
    } else if (c == '\\' || c == '_' || c == '*') {
      ++i;
    } else if (c == '[') {
      const auto close = code.find(']', i);
      if (close == std::string_view::npos) break;
      i = close;
    } else if (c == ';') {
      out.push_back(code.substr(start, i - start));
      start = i + 1;
    }
  }
  out.push_back(code.substr(start));
  return out;
}

void literal(Section& s, std::string_view text) {
  if (text.empty()) return;
  if (!s.tokens.empty() && s.tokens.back().kind == Kind::literal)
    s.tokens.back().text += text;
  else
    s.tokens.push_back({Kind::literal, std::string(text)});
}

Section lex(std::string_view code) {
  Section s;
  for (std::size_t i = 0; i < code.size();) {
    const char c = code[i];
    const char lower = char(std::tolower(static_cast<unsigned char>(c)));
    if (c == '"') {
      const auto close = code.find('"', i + 1);
      const std::size_t end = close == std::string_view::npos ? code.size() : close;
      literal(s, code.substr(i + 1, end - i - 1));
      i = end + 1;
    } else if (c == '\\') {
      if (i + 1 < code.size()) literal(s, code.substr(i + 1, char_length(code, i + 1)));
      i += 1 + (i + 1 < code.size() ? char_length(code, i + 1) : 0);
    } else if (c == '_') {
      literal(s, " ");
      i += 1 + (i + 1 < code.size() ? char_length(code, i + 1) : 0);
    } else if (c == '*') {
      // Fill to the column's width: nothing to repeat without a width.
      i += 1 + (i + 1 < code.size() ? char_length(code, i + 1) : 0);
    } else if (c == '[') {
      const auto close = code.find(']', i);
      const std::size_t end = close == std::string_view::npos ? code.size() : close;
      const std::string_view inside = code.substr(i + 1, end - i - 1);
      i = end + 1;
      if (inside.empty()) continue;
      s.bracketed = true;
      const char first = char(std::tolower(static_cast<unsigned char>(inside[0])));
      if (first == '<' || first == '>' || first == '=') {
        std::size_t n = 1;
        if (n < inside.size() && (inside[n] == '=' || (first == '<' && inside[n] == '>'))) ++n;
        Condition condition{std::string(inside.substr(0, n))};
        const std::string number(inside.substr(n));
        char* end = nullptr;
        condition.value = std::strtod(number.c_str(), &end);
        if (end != number.c_str()) s.condition = condition;
      } else if (first == '$') {
        const auto dash = inside.find('-');
        literal(s, inside.substr(1, dash == std::string_view::npos ? std::string_view::npos : dash - 1));
      } else if (first == 'h' || first == 'm' || first == 's') {
        bool same = true;
        for (const char k : inside) same = same && std::tolower(static_cast<unsigned char>(k)) == first;
        if (same) {
          s.tokens.push_back({Kind::date, "[" + std::string(1, first) + "]"});
          s.date = true;
        }
      }
      // Colours and locale tags change nothing in the text.
    } else if (starts_with_nocase(code, i, "general")) {
      s.tokens.push_back({Kind::general, {}});
      s.numeric = true;
      i += 7;
    } else if (starts_with_nocase(code, i, "am/pm")) {
      s.tokens.push_back({Kind::am_pm, std::string(code.substr(i, 5))});
      s.date = true;
      i += 5;
    } else if (starts_with_nocase(code, i, "a/p")) {
      s.tokens.push_back({Kind::am_pm, std::string(code.substr(i, 3))});
      s.date = true;
      i += 3;
    } else if (lower == 'e' && i + 1 < code.size() && (code[i + 1] == '+' || code[i + 1] == '-')) {
      s.tokens.push_back({Kind::exponent, {}, code[i + 1]});
      i += 2;
    } else if (lower == 'y' || lower == 'm' || lower == 'd' || lower == 'h' || lower == 's') {
      std::size_t n = 1;
      while (i + n < code.size() && std::tolower(static_cast<unsigned char>(code[i + n])) == lower) ++n;
      s.tokens.push_back({Kind::date, std::string(n, lower)});
      s.date = true;
      i += n;
    } else if (c == '0' || c == '#' || c == '?') {
      s.tokens.push_back({Kind::digit, {}, c});
      s.numeric = true;
      ++i;
    } else if (c == '.') {
      s.tokens.push_back({Kind::point, {}});
      ++i;
    } else if (c == ',') {
      s.tokens.push_back({Kind::comma, {}});
      ++i;
    } else if (c == '%') {
      s.tokens.push_back({Kind::percent, {}});
      ++i;
    } else if (c == '@') {
      s.tokens.push_back({Kind::at, {}});
      s.text = true;
      ++i;
    } else if (c == '/') {
      const bool after_digit = !s.tokens.empty() && s.tokens.back().kind == Kind::digit;
      const bool before_digit =
          i + 1 < code.size() && std::string_view("0#?123456789").find(code[i + 1]) != std::string_view::npos;
      if (after_digit || before_digit) {
        s.fraction = true;
        s.tokens.push_back({Kind::slash, {}});
      } else {
        literal(s, "/");
      }
      ++i;
    } else {
      const std::size_t n = char_length(code, i);
      literal(s, code.substr(i, n));
      i += n;
    }
  }
  return s;
}

// ---- numbers ----------------------------------------------------------------

std::string group_thousands(const std::string& digits, const std::string& group) {
  std::string out;
  const std::size_t n = digits.size();
  for (std::size_t i = 0; i < n; ++i) {
    if (i > 0 && (n - i) % 3 == 0) out += group;
    out += digits[i];
  }
  return out;
}

// The digit placeholders of a numeric section, in three groups.
struct Layout {
  std::vector<std::size_t> whole;     // token indexes before the point
  std::vector<std::size_t> fraction;  // after the point, before the exponent
  std::vector<std::size_t> exponent;  // after the exponent
  std::size_t point = std::string::npos;
  std::size_t exponent_token = std::string::npos;
  bool grouping = false;
  int scale_thousands = 0;
  int percent = 0;
  std::vector<bool> silent;  // commas that group or scale print nothing
};

Layout layout_of(const Section& s) {
  Layout l;
  l.silent.assign(s.tokens.size(), false);
  for (std::size_t i = 0; i < s.tokens.size(); ++i) {
    const Token& t = s.tokens[i];
    if (t.kind == Kind::point && l.point == std::string::npos && l.exponent_token == std::string::npos) l.point = i;
    if (t.kind == Kind::exponent && l.exponent_token == std::string::npos) l.exponent_token = i;
    if (t.kind == Kind::percent) ++l.percent;
    if (t.kind != Kind::digit) continue;
    if (l.exponent_token != std::string::npos)
      l.exponent.push_back(i);
    else if (l.point != std::string::npos)
      l.fraction.push_back(i);
    else
      l.whole.push_back(i);
  }
  for (std::size_t i = 0; i < s.tokens.size(); ++i) {
    if (s.tokens[i].kind != Kind::comma) continue;
    bool digit_before = false, digit_after = false;
    for (std::size_t k = 0; k < i; ++k) digit_before = digit_before || s.tokens[k].kind == Kind::digit;
    std::size_t k = i + 1;
    while (k < s.tokens.size() && s.tokens[k].kind == Kind::comma) ++k;
    digit_after = k < s.tokens.size() && s.tokens[k].kind == Kind::digit;
    if (!digit_before) continue;  // a plain comma
    l.silent[i] = true;
    const bool in_whole = l.point == std::string::npos || i < l.point;
    if (digit_after && in_whole && (l.exponent_token == std::string::npos || i < l.exponent_token))
      l.grouping = true;
    else if (!digit_after)
      ++l.scale_thousands;
  }
  return l;
}

std::string format_general_section(const Section& s, double value, bool sign, const NumberSymbols& symbols) {
  std::string out;
  if (sign) out += '-';
  for (const Token& t : s.tokens) {
    if (t.kind == Kind::literal) out += t.text;
    if (t.kind == Kind::general) out += general_number_text(std::fabs(value), symbols);
  }
  return out;
}

// A numeric section for the magnitude of `value`; `sign` puts a minus in front.
std::string format_numeric(const Section& s, double value, bool sign, const NumberSymbols& symbols) {
  const Layout l = layout_of(s);
  Decimal d = decimal_of(value);
  if (!d.digits.empty()) d.point += 2 * l.percent - 3 * l.scale_thousands;

  int exponent = 0;
  const int fraction_places = int(l.fraction.size());
  if (l.exponent_token != std::string::npos && !d.digits.empty()) {
    bool hash = false;
    for (const std::size_t i : l.whole) hash = hash || s.tokens[i].ch == '#';
    const int step = (hash && l.whole.size() > 1) ? int(l.whole.size()) : 1;
    const int whole_places = step;
    int e = d.point - whole_places;
    if (step > 1) e = int(std::floor(double(d.point - 1) / step)) * step;
    d.point -= e;
    d = rounded(d, fraction_places);
    if (d.point > whole_places) {
      d.point -= step;
      e += step;
    }
    exponent = e;
  } else {
    d = rounded(d, fraction_places);
  }
  // A negative number keeps its minus also when it rounds to zero.
  const bool shows_sign = sign;

  std::string whole = whole_digits(d);
  // Zeros the placeholders ask for.
  std::size_t zeros = 0;
  for (std::size_t k = 0; k < l.whole.size(); ++k) {
    if (s.tokens[l.whole[k]].ch != '0') continue;
    zeros = l.whole.size() - k;
    break;
  }
  if (whole.size() < zeros) whole.insert(0, zeros - whole.size(), '0');

  // Which fraction places print: trailing zeros under # vanish, under ? pad.
  int last_shown = -1;
  for (int i = 0; i < fraction_places; ++i)
    if (fraction_digit(d, i) != '0' || s.tokens[l.fraction[std::size_t(i)]].ch == '0') last_shown = i;

  std::string out;
  if (shows_sign) out += '-';
  std::size_t whole_seen = 0;
  int fraction_seen = 0, exponent_seen = 0;
  const std::string grouped = l.grouping ? group_thousands(whole, symbols.group) : whole;
  for (std::size_t i = 0; i < s.tokens.size(); ++i) {
    const Token& t = s.tokens[i];
    switch (t.kind) {
      case Kind::literal:
        out += t.text;
        break;
      case Kind::comma:
        if (!l.silent[i]) out += ',';
        break;
      case Kind::percent:
        out += '%';
        break;
      case Kind::point:
        if (i == l.point) {
          if (l.whole.empty()) out += grouped;
          out += symbols.decimal;
        } else {
          out += '.';
        }
        break;
      case Kind::exponent:
        if (l.whole.empty() && l.point == std::string::npos) out += grouped;
        out += 'E';
        out += exponent_text(exponent, int(l.exponent.size()), t.ch == '+');
        break;
      case Kind::digit:
        if (exponent_seen < int(l.exponent.size()) && l.exponent_token != std::string::npos && i > l.exponent_token) {
          ++exponent_seen;  // printed with the exponent
        } else if (l.point != std::string::npos && i > l.point) {
          const int k = fraction_seen++;
          if (k <= last_shown)
            out += fraction_digit(d, k);
          else if (t.ch == '?')
            out += ' ';
        } else {
          // Whole part: the first placeholder takes every extra digit; the
          // others take one each from the right.
          const std::size_t k = whole_seen++;
          if (l.grouping) {
            if (k == 0) out += grouped;
          } else {
            const std::size_t from_right = l.whole.size() - 1 - k;
            if (k == 0 && whole.size() > l.whole.size()) out += whole.substr(0, whole.size() - l.whole.size());
            if (from_right < whole.size())
              out += whole[whole.size() - 1 - from_right];
            else if (t.ch == '?')
              out += ' ';
          }
        }
        break;
      default:
        break;
    }
  }
  return out;
}

// ---- fractions ----------------------------------------------------------------

// Digits of n under placeholders: '0' pads with zeros, '?' with blanks, '#'
// not at all; on the left (`right` false) or on the right.
std::string placed(long long n, const std::string& holders, bool right, bool blank_zero = false) {
  std::string digits = blank_zero && n == 0 ? std::string() : std::to_string(n);
  std::string pad;
  for (std::size_t k = digits.size(); k < holders.size(); ++k) {
    const char h = holders[right ? k : holders.size() - 1 - k];
    if (h == '0') pad += '0';
    if (h == '?') pad += ' ';
  }
  if (right) return digits + pad;
  std::reverse(pad.begin(), pad.end());
  return pad + digits;
}

// The closest p/q to `x` (0 <= x < 1 when there is a whole part) with q up to
// max_den, the smaller q on a tie.
std::pair<long long, long long> closest_fraction(double x, long long max_den) {
  long long best_p = std::llround(x), best_q = 1;
  double best_error = std::fabs(x - double(best_p));
  for (long long q = 2; q <= max_den && best_error > 0; ++q) {
    const long long p = std::llround(x * double(q));
    const double error = std::fabs(x - double(p) / double(q));
    if (error < best_error - 1e-12) {
      best_error = error;
      best_p = p;
      best_q = q;
    }
  }
  return {best_p, best_q};
}

// A section with a fraction: optional whole-number placeholders, a literal
// (normally a blank), numerator placeholders, "/", and denominator
// placeholders or a fixed denominator.
std::string format_fraction(const Section& s, double value, bool sign) {
  const auto& tokens = s.tokens;
  std::size_t slash = 0;
  while (tokens[slash].kind != Kind::slash) ++slash;
  // The numerator: the run of placeholders right before the slash.
  std::size_t numerator_begin = slash;
  while (numerator_begin > 0 && tokens[numerator_begin - 1].kind == Kind::digit) --numerator_begin;
  std::string whole_holders, numerator_holders, denominator_holders;
  for (std::size_t i = 0; i < numerator_begin; ++i)
    if (tokens[i].kind == Kind::digit) whole_holders += tokens[i].ch;
  for (std::size_t i = numerator_begin; i < slash; ++i) numerator_holders += tokens[i].ch;
  std::size_t after = slash + 1;
  long long fixed_den = 0;
  std::string after_den;  // a fixed denominator's literal remainder
  if (after < tokens.size() && tokens[after].kind == Kind::literal && !tokens[after].text.empty() &&
      std::isdigit(static_cast<unsigned char>(tokens[after].text[0]))) {
    const std::string& t = tokens[after].text;
    std::size_t n = 0;
    while (n < t.size() && n < 9 && std::isdigit(static_cast<unsigned char>(t[n]))) fixed_den = fixed_den * 10 + (t[n++] - '0');
    after_den = t.substr(n);
    ++after;
  } else {
    while (after < tokens.size() && tokens[after].kind == Kind::digit) denominator_holders += tokens[after++].ch;
  }
  if (numerator_holders.empty() || (fixed_den == 0 && denominator_holders.empty()))
    return general_number_text(sign ? -value : value);

  const double magnitude = std::fabs(value);
  const bool has_whole = !whole_holders.empty();
  long long whole = has_whole ? (long long)std::floor(magnitude) : 0;
  const double part = has_whole ? magnitude - double(whole) : magnitude;
  long long numerator = 0, denominator = 1;
  if (fixed_den > 0) {
    numerator = std::llround(part * double(fixed_den));
    denominator = fixed_den;
  } else {
    long long max_den = 1;
    for (std::size_t k = 0; k < denominator_holders.size() && k < 4; ++k) max_den *= 10;
    std::tie(numerator, denominator) = closest_fraction(part, max_den - 1);
  }
  if (has_whole && numerator == denominator) {
    ++whole;
    numerator = 0;
  }
  const bool no_fraction = has_whole && numerator == 0;

  std::string out = sign && (whole != 0 || numerator != 0) ? "-" : "";
  bool whole_done = false;
  for (std::size_t i = 0; i < tokens.size(); ++i) {
    const Token& t = tokens[i];
    if (i == numerator_begin) {
      if (no_fraction) {
        // A whole number: blanks where the fraction would stand.
        const std::size_t width = numerator_holders.size() + 1 +
                                  (fixed_den > 0 ? std::to_string(fixed_den).size() : denominator_holders.size());
        out.append(width, ' ');
      } else {
        out += placed(numerator, numerator_holders, false);
        out += '/';
        out += fixed_den > 0 ? std::to_string(fixed_den) + after_den : placed(denominator, denominator_holders, true);
      }
      i = after - 1;
      continue;
    }
    if (t.kind == Kind::literal) {
      out += t.text;
    } else if (t.kind == Kind::digit && !whole_done) {
      whole_done = true;
      // A zero whole part shows only when nothing else would.
      const bool zeros = whole_holders.find('0') != std::string::npos;
      if (whole != 0 || zeros)
        out += placed(whole, whole_holders, false);
      else if (no_fraction)
        out += '0';
    } else if (t.kind == Kind::percent) {
      out += '%';
    }
  }
  return out;
}

// ---- dates and times ----------------------------------------------------------

const char* const MONTHS[] = {"January", "February", "March",     "April",   "May",      "June",
                              "July",    "August",   "September", "October", "November", "December"};
const char* const DAYS[] = {"Sunday", "Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday"};

struct CivilDate {
  int year, month, day, weekday;  // weekday 0 = Sunday
};

// Serial day numbers of the 1900 system, with its 29 February 1900 and its
// day 0 (1900-01-00).
CivilDate civil_from_serial(long long serial) {
  const int weekday = int((serial + 6) % 7);
  if (serial == 0) return {1900, 1, 0, weekday};
  if (serial == 60) return {1900, 2, 29, weekday};
  // Days since 1970-01-01 of the true calendar.
  long long z = serial - (serial < 60 ? 25568 : 25569);
  z += 719468;
  const long long era = (z >= 0 ? z : z - 146096) / 146097;
  const long long doe = z - era * 146097;
  const long long yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const long long doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const long long mp = (5 * doy + 2) / 153;
  const int day = int(doy - (153 * mp + 2) / 5 + 1);
  const int month = int(mp < 10 ? mp + 3 : mp - 9);
  const int year = int(yoe + era * 400 + (month <= 2));
  return {year, month, day, weekday};
}

std::string padded(long long n, int width) {
  std::string s = std::to_string(n);
  if (int(s.size()) < width) s.insert(0, std::size_t(width) - s.size(), '0');
  return s;
}

std::optional<std::string> format_date(const Section& s, double serial, const NumberSymbols& symbols) {
  constexpr double LAST_SERIAL = 2958466.0;  // 10000-01-01
  if (!(serial >= 0) || serial >= LAST_SERIAL) return std::nullopt;
  const auto& tokens = s.tokens;

  // Fractional seconds: a point and zeros after a seconds token.
  int fraction = 0;
  for (std::size_t i = 0; i + 1 < tokens.size(); ++i) {
    if (tokens[i].kind == Kind::point) {
      bool after_seconds = false;
      for (std::size_t k = 0; k < i; ++k)
        if (tokens[k].kind == Kind::date && tokens[k].text[0] == 's') after_seconds = true;
      if (!after_seconds) continue;
      int n = 0;
      for (std::size_t k = i + 1; k < tokens.size() && tokens[k].kind == Kind::digit && tokens[k].ch == '0'; ++k) ++n;
      fraction = std::min(n, 3);
      break;
    }
  }
  long long unit = 1;
  for (int i = 0; i < fraction; ++i) unit *= 10;
  const long long total = std::llround(serial * 86400.0 * double(unit));
  const long long days = total / (86400 * unit);
  const long long in_day = total % (86400 * unit);
  const long long seconds_of_day = in_day / unit;
  const long long fraction_value = in_day % unit;
  const long long total_seconds = total / unit;
  const CivilDate date = civil_from_serial(days);
  const int hour = int(seconds_of_day / 3600), minute = int(seconds_of_day / 60 % 60),
            second = int(seconds_of_day % 60);

  bool twelve = false;
  for (const Token& t : tokens) twelve = twelve || t.kind == Kind::am_pm;

  // "m" means minutes right after an hour or right before a second.
  auto is_minute = [&](std::size_t i) {
    for (std::size_t k = i; k-- > 0;) {
      if (tokens[k].kind != Kind::date) continue;
      const char c = tokens[k].text[0] == '[' ? tokens[k].text[1] : tokens[k].text[0];
      if (c == 'h') return true;
      break;
    }
    for (std::size_t k = i + 1; k < tokens.size(); ++k) {
      if (tokens[k].kind != Kind::date) continue;
      const char c = tokens[k].text[0] == '[' ? tokens[k].text[1] : tokens[k].text[0];
      return c == 's';
    }
    return false;
  };

  std::string out;
  bool fraction_done = false;
  for (std::size_t i = 0; i < tokens.size(); ++i) {
    const Token& t = tokens[i];
    switch (t.kind) {
      case Kind::literal:
        out += t.text;
        break;
      case Kind::date: {
        const std::string& x = t.text;
        const int n = int(x.size());
        if (x == "[h]") {
          out += padded(total_seconds / 3600, 1);
        } else if (x == "[m]") {
          out += padded(total_seconds / 60, 1);
        } else if (x == "[s]") {
          out += padded(total_seconds, 1);
        } else if (x[0] == 'y') {
          out += n <= 2 ? padded(date.year % 100, 2) : padded(date.year, 4);
        } else if (x[0] == 'd') {
          if (n == 1)
            out += std::to_string(date.day);
          else if (n == 2)
            out += padded(date.day, 2);
          else if (n == 3)
            out += std::string(DAYS[date.weekday]).substr(0, 3);
          else
            out += DAYS[date.weekday];
        } else if (x[0] == 'h') {
          int h = hour;
          if (twelve) h = h % 12 == 0 ? 12 : h % 12;
          out += n == 1 ? std::to_string(h) : padded(h, 2);
        } else if (x[0] == 's') {
          out += n == 1 ? std::to_string(second) : padded(second, 2);
        } else if (x[0] == 'm') {
          if (n <= 2 && is_minute(i)) {
            out += n == 1 ? std::to_string(minute) : padded(minute, 2);
          } else if (n == 1) {
            out += std::to_string(date.month);
          } else if (n == 2) {
            out += padded(date.month, 2);
          } else if (n == 3) {
            out += std::string(MONTHS[date.month - 1]).substr(0, 3);
          } else if (n == 5) {
            out += MONTHS[date.month - 1][0];
          } else {
            out += MONTHS[date.month - 1];
          }
        }
        break;
      }
      case Kind::am_pm: {
        const bool pm = hour >= 12;
        if (t.text.size() == 3) {  // A/P
          const bool upper = std::isupper(static_cast<unsigned char>(t.text[0]));
          out += pm ? (upper ? 'P' : 'p') : (upper ? 'A' : 'a');
        } else {
          out += pm ? "PM" : "AM";
        }
        break;
      }
      case Kind::point:
        if (fraction > 0 && !fraction_done) {
          out += symbols.decimal;
          out += padded(fraction_value, fraction);
          fraction_done = true;
          // The zeros that asked for the digits are done.
          while (i + 1 < tokens.size() && tokens[i + 1].kind == Kind::digit && tokens[i + 1].ch == '0') ++i;
        } else {
          out += '.';
        }
        break;
      case Kind::digit:
        if (t.ch == '0') out += '0';
        break;
      case Kind::comma:
        out += ',';
        break;
      case Kind::percent:
        out += '%';
        break;
      default:
        break;
    }
  }
  return out;
}

std::string apply_text(const Section& s, std::string_view text) {
  std::string out;
  for (const Token& t : s.tokens) {
    if (t.kind == Kind::literal) out += t.text;
    if (t.kind == Kind::at) out += text;
  }
  return out;
}

}  // namespace

std::string_view builtin_number_format(int id) {
  // Ids 5 to 8, 23 to 36 and 41 to 44 depend on the program's locale: these
  // are their United States forms (23 to 26 show General there, the East
  // Asian dates of 27 to 36 the short date and time).
  static constexpr std::string_view CODES[50] = {
      "General",
      "0",
      "0.00",
      "#,##0",
      "#,##0.00",
      "\"$\"#,##0_);\\(\"$\"#,##0\\)",
      "\"$\"#,##0_);[Red]\\(\"$\"#,##0\\)",
      "\"$\"#,##0.00_);\\(\"$\"#,##0.00\\)",
      "\"$\"#,##0.00_);[Red]\\(\"$\"#,##0.00\\)",
      "0%",
      "0.00%",  // 10
      "0.00E+00",
      "# ?/?",
      "# ?" "?/?" "?",  // split: no trigraph
      "m/d/yyyy",
      "d-mmm-yy",
      "d-mmm",
      "mmm-yy",
      "h:mm AM/PM",
      "h:mm:ss AM/PM",
      "h:mm",  // 20
      "h:mm:ss",
      "m/d/yyyy h:mm",
      "General",
      "General",
      "General",
      "General",
      "m/d/yyyy",
      "m/d/yyyy",
      "m/d/yyyy",
      "m/d/yyyy",  // 30
      "m/d/yyyy",
      "h:mm",
      "h:mm:ss",
      "m/d/yyyy",
      "m/d/yyyy",
      "m/d/yyyy",
      "#,##0_);\\(#,##0\\)",
      "#,##0_);[Red]\\(#,##0\\)",
      "#,##0.00_);\\(#,##0.00\\)",
      "#,##0.00_);[Red]\\(#,##0.00\\)",  // 40
      "_(* #,##0_);_(* \\(#,##0\\);_(* \"-\"_);_(@_)",
      "_(\"$\"* #,##0_);_(\"$\"* \\(#,##0\\);_(\"$\"* \"-\"_);_(@_)",
      "_(* #,##0.00_);_(* \\(#,##0.00\\);_(* \"-\"??_);_(@_)",
      "_(\"$\"* #,##0.00_);_(\"$\"* \\(#,##0.00\\);_(\"$\"* \"-\"??_);_(@_)",
      "mm:ss",
      "[h]:mm:ss",
      "mm:ss.0",
      "##0.0E+0",
      "@",
  };
  return id >= 0 && id < 50 ? CODES[id] : std::string_view();
}

std::string general_number_text(double value, const NumberSymbols& symbols) {
  if (!std::isfinite(value)) return "#NUM!";
  const Decimal d = decimal_of(value);
  if (d.digits.empty()) return "0";
  const std::string sign = value < 0 ? "-" : "";

  // Fixed notation in at most eleven characters of digits and point.
  if (d.point <= 11) {
    const int whole_places = std::max(d.point, 1);
    const Decimal r = rounded(d, std::max(0, 10 - whole_places));
    const std::size_t wanted = std::min<std::size_t>(d.digits.size(), 6);
    if (r.point <= 11 && !r.digits.empty() && r.digits.size() >= wanted) {
      std::string whole = whole_digits(r);
      std::string out = sign + (whole.empty() ? "0" : whole);
      const int places = int(r.digits.size()) - r.point;
      if (places > 0) {
        out += symbols.decimal;
        for (int i = 0; i < places; ++i) out += fraction_digit(r, i);
      }
      return out;
    }
  }
  // Scientific: one digit, up to five decimals, a two-digit exponent.
  Decimal m = d;
  int exponent = d.point - 1;
  m.point = 1;
  m = rounded(m, 5);
  if (m.point > 1) {
    m.point = 1;
    ++exponent;
  }
  std::string out = sign + m.digits.substr(0, 1);
  if (m.digits.size() > 1) out += symbols.decimal + m.digits.substr(1);
  return out + "E" + exponent_text(exponent, 2, true);
}

constexpr std::size_t MAX_CODE_BYTES = 4096;

struct NumberFormat::Compiled {
  std::vector<Section> sections;  // for numbers
  std::optional<Section> text;    // the text section, when there is one
  bool general = false;
};

NumberFormat::NumberFormat(std::string_view code) {
  auto compiled = std::make_shared<Compiled>();
  // The program keeps codes to 255 characters; a far longer one comes from
  // no workbook it wrote and would only cost time per value.
  if (code.size() > MAX_CODE_BYTES) code = "General";
  std::vector<Section> sections;
  for (const auto c : split_sections(code)) sections.push_back(lex(c));
  if (sections.size() > 4) sections.resize(4);
  // The fourth section, or a last one holding @, is for text.
  if (sections.size() == 4 || (sections.size() > 1 && sections.back().text)) {
    compiled->text = std::move(sections.back());
    sections.pop_back();
  } else if (sections.size() == 1 && sections[0].text && !sections[0].numeric) {
    compiled->text = sections[0];
  }
  compiled->sections = std::move(sections);
  const auto& first = compiled->sections;
  compiled->general = first.size() == 1 && first[0].tokens.size() == 1 && first[0].tokens[0].kind == Kind::general &&
                      !first[0].condition;
  compiled_ = std::move(compiled);
}

bool NumberFormat::is_general() const { return compiled_->general; }

bool NumberFormat::changes_text() const { return compiled_->text.has_value(); }

std::string NumberFormat::number(double value, bool date1904, const NumberSymbols& symbols) const {
  if (!std::isfinite(value)) return "#NUM!";
  const std::vector<Section>& sections = compiled_->sections;
  if (compiled_->general || sections.empty()) return general_number_text(value, symbols);

  // Which section: by the conditions when the first two have any, else
  // positive; negative; zero. Only the second section shows a negative
  // number without its minus: that section is written for them.
  std::size_t chosen = 0;
  const bool conditional = sections[0].condition || (sections.size() > 1 && sections[1].condition);
  if (conditional) {
    if (sections[0].condition ? sections[0].condition->holds(value) : value >= 0)
      chosen = 0;
    else if (sections.size() > 1 && (!sections[1].condition || sections[1].condition->holds(value)))
      chosen = 1;
    else if (sections.size() > 2)
      chosen = 2;
    else
      return general_number_text(value, symbols);
  } else if (value < 0 && sections.size() >= 2) {
    chosen = 1;
  } else if (value == 0 && sections.size() >= 3) {
    chosen = 2;
  }
  const Section& s = sections[chosen];
  const bool sign = value < 0 && chosen != 1;

  if (s.tokens.empty()) return s.bracketed ? general_number_text(value, symbols) : std::string();
  if (s.date) {
    if (value < 0) return general_number_text(value, symbols);
    if (auto text = format_date(s, std::fabs(value) + (date1904 ? 1462 : 0), symbols)) return *text;
    return general_number_text(value, symbols);
  }
  if (s.fraction) return format_fraction(s, value, sign);
  bool general = false;
  for (const Token& t : s.tokens) general = general || t.kind == Kind::general;
  if (general) return format_general_section(s, value, sign, symbols);
  if (!s.numeric) {
    // Only text: a lone @ shows the number as General, literals show themselves.
    if (s.text) return general_number_text(value, symbols);
    std::string out = sign ? "-" : "";
    for (const Token& t : s.tokens)
      if (t.kind == Kind::literal) out += t.text;
    return out;
  }
  return format_numeric(s, value, sign, symbols);
}

std::string NumberFormat::text(std::string_view text) const {
  if (!compiled_->text) return std::string(text);
  return apply_text(*compiled_->text, text);
}

std::string number_text(double value, std::string_view code, bool date1904, const NumberSymbols& symbols) {
  return NumberFormat(code).number(value, date1904, symbols);
}

std::string text_under_format(std::string_view text, std::string_view code) {
  // One section without a text placeholder shows the text as it is: the usual case.
  if (code.find_first_of("@;") == std::string_view::npos) return std::string(text);
  return NumberFormat(code).text(text);
}

}  // namespace xlsx
