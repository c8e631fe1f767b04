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

// Where the digit placeholders of a numeric section go, worked out once.
struct Layout {
  std::vector<std::size_t> whole;     // token indexes before the point
  std::vector<std::size_t> fraction;  // after the point, before the exponent
  std::vector<std::size_t> exponent;  // after the exponent
  std::size_t point = std::string::npos;
  std::size_t exponent_token = std::string::npos;
  bool grouping = false;
  int scale_thousands = 0;
  int percent = 0;
  std::size_t whole_zeros = 0;  // whole digits the placeholders ask for
  int exponent_step = 1;        // engineering notation: the exponent is a multiple of this
  std::vector<bool> silent;     // commas that group or scale print nothing
};

// A fraction section's parts: optional whole-number placeholders, a literal
// (normally a blank), numerator placeholders, "/", and denominator
// placeholders or a fixed denominator.
struct FractionPlan {
  bool usable = false;  // has numerator and denominator
  std::size_t numerator_begin = 0;
  std::size_t after = 0;  // the first token after the denominator
  std::string whole_holders, numerator_holders, denominator_holders;
  long long fixed_den = 0;
  std::string after_den;  // a fixed denominator's literal remainder
  long long max_den = 1;  // the largest denominator the placeholders hold
};

struct DatePlan {
  int second_decimals = 0;   // digits of fractional seconds
  bool twelve_hour = false;  // AM/PM or A/P present
  std::vector<bool> minute;  // "m" tokens that mean minutes
};

struct Section {
  std::vector<Token> tokens;
  std::optional<Condition> condition;
  bool bracketed = false;  // holds a colour, condition or locale in brackets
  bool fraction = false;
  bool date = false;
  bool text = false;  // holds @
  bool numeric = false;
  bool general = false;  // holds General
  Layout layout;
  FractionPlan fraction_plan;
  DatePlan date_plan;
};

bool starts_with_nocase(std::string_view s, std::size_t i, std::string_view word) {
  if (s.size() - i < word.size()) return false;
  for (std::size_t k = 0; k < word.size(); ++k)
    if (std::tolower(static_cast<unsigned char>(s[i + k])) != std::tolower(static_cast<unsigned char>(word[k])))
      return false;
  return true;
}

char lower_at(std::string_view s, std::size_t i) { return char(std::tolower(static_cast<unsigned char>(s[i]))); }

// Length of the UTF-8 character that starts at s[i].
std::size_t char_length(std::string_view s, std::size_t i) {
  std::size_t n = 1;
  while (i + n < s.size() && (static_cast<unsigned char>(s[i + n]) & 0xC0) == 0x80) ++n;
  return n;
}

// The sections of a code, at most `limit` (the rest are never used).
std::vector<std::string_view> split_sections(std::string_view code, std::size_t limit) {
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
      if (out.size() == limit) return out;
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

// What brackets hold: a condition, a currency, an elapsed time unit, or a
// colour or locale tag (nothing in the text).
void lex_bracket(Section& s, std::string_view inside) {
  if (inside.empty()) return;
  s.bracketed = true;
  const char first = lower_at(inside, 0);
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
    for (std::size_t k = 0; k < inside.size(); ++k) same = same && lower_at(inside, k) == first;
    if (same) {
      s.tokens.push_back({Kind::date, "[" + std::string(1, first) + "]"});
      s.date = true;
    }
  }
}

// Quotes, escapes, blanks, fills and brackets at code[i]: the index after
// them, or nothing when code[i] starts none of these.
std::optional<std::size_t> lex_quoting(Section& s, std::string_view code, std::size_t i) {
  const char c = code[i];
  const std::size_t next_char = i + 1 < code.size() ? char_length(code, i + 1) : 0;
  if (c == '"') {
    const auto close = code.find('"', i + 1);
    const std::size_t end = close == std::string_view::npos ? code.size() : close;
    literal(s, code.substr(i + 1, end - i - 1));
    return end + 1;
  }
  if (c == '\\') {
    literal(s, code.substr(i + 1, next_char));
    return i + 1 + next_char;
  }
  if (c == '_') {
    literal(s, " ");
    return i + 1 + next_char;
  }
  if (c == '*') return i + 1 + next_char;  // fill to the column's width: nothing to repeat without a width
  if (c == '[') {
    const auto close = code.find(']', i);
    const std::size_t end = close == std::string_view::npos ? code.size() : close;
    lex_bracket(s, code.substr(i + 1, end - i - 1));
    return end + 1;
  }
  return std::nullopt;
}

// Words and date letters at code[i], as lex_quoting.
std::optional<std::size_t> lex_words(Section& s, std::string_view code, std::size_t i) {
  const char lower = lower_at(code, i);
  if (starts_with_nocase(code, i, "general")) {
    s.tokens.push_back({Kind::general, {}});
    s.numeric = s.general = true;
    return i + 7;
  }
  for (const std::string_view word : {std::string_view("am/pm"), std::string_view("a/p")}) {
    if (!starts_with_nocase(code, i, word)) continue;
    s.tokens.push_back({Kind::am_pm, std::string(code.substr(i, word.size()))});
    s.date = true;
    return i + word.size();
  }
  if (lower == 'e' && i + 1 < code.size() && (code[i + 1] == '+' || code[i + 1] == '-')) {
    s.tokens.push_back({Kind::exponent, {}, code[i + 1]});
    return i + 2;
  }
  if (std::string_view("ymdhs").find(lower) != std::string_view::npos) {
    std::size_t n = 1;
    while (i + n < code.size() && lower_at(code, i + n) == lower) ++n;
    s.tokens.push_back({Kind::date, std::string(n, lower)});
    s.date = true;
    return i + n;
  }
  return std::nullopt;
}

// One-character tokens at code[i]; anything else is literal text.
std::size_t lex_symbol(Section& s, std::string_view code, std::size_t i) {
  const char c = code[i];
  if (c == '0' || c == '#' || c == '?') {
    s.tokens.push_back({Kind::digit, {}, c});
    s.numeric = true;
  } else if (c == '.') {
    s.tokens.push_back({Kind::point, {}});
  } else if (c == ',') {
    s.tokens.push_back({Kind::comma, {}});
  } else if (c == '%') {
    s.tokens.push_back({Kind::percent, {}});
  } else if (c == '@') {
    s.tokens.push_back({Kind::at, {}});
    s.text = true;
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
  } else {
    const std::size_t n = char_length(code, i);
    literal(s, code.substr(i, n));
    return i + n;
  }
  return i + 1;
}

Section lex(std::string_view code) {
  Section s;
  for (std::size_t i = 0; i < code.size();) {
    if (const auto next = lex_quoting(s, code, i))
      i = *next;
    else if (const auto after_word = lex_words(s, code, i))
      i = *after_word;
    else
      i = lex_symbol(s, code, i);
  }
  return s;
}

// ---- plans: what each value would otherwise work out again -------------------

void place_digits(const std::vector<Token>& tokens, Layout& l) {
  for (std::size_t i = 0; i < tokens.size(); ++i) {
    const Token& t = tokens[i];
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
}

// A comma after a digit placeholder prints nothing: followed by one in the
// whole part it groups thousands, at the end of the digits it scales.
void mark_commas(const std::vector<Token>& tokens, Layout& l) {
  l.silent.assign(tokens.size(), false);
  // Whether the first token after a run of commas is a digit, from the right.
  std::vector<bool> digit_after(tokens.size(), false);
  bool next_is_digit = false;
  for (std::size_t i = tokens.size(); i-- > 0;) {
    digit_after[i] = next_is_digit;
    if (tokens[i].kind != Kind::comma) next_is_digit = tokens[i].kind == Kind::digit;
  }
  bool digit_before = false;
  for (std::size_t i = 0; i < tokens.size(); ++i) {
    if (tokens[i].kind == Kind::digit) digit_before = true;
    if (tokens[i].kind != Kind::comma || !digit_before) continue;
    l.silent[i] = true;
    const bool in_whole = (l.point == std::string::npos || i < l.point) &&
                          (l.exponent_token == std::string::npos || i < l.exponent_token);
    if (digit_after[i] && in_whole)
      l.grouping = true;
    else if (!digit_after[i])
      ++l.scale_thousands;
  }
}

Layout layout_of(const std::vector<Token>& tokens) {
  Layout l;
  place_digits(tokens, l);
  mark_commas(tokens, l);
  for (std::size_t k = 0; k < l.whole.size(); ++k) {
    if (tokens[l.whole[k]].ch != '0') continue;
    l.whole_zeros = l.whole.size() - k;
    break;
  }
  bool hash = false;
  for (const std::size_t i : l.whole) hash = hash || tokens[i].ch == '#';
  if (hash && l.whole.size() > 1) l.exponent_step = int(l.whole.size());
  return l;
}

FractionPlan fraction_plan_of(const std::vector<Token>& tokens) {
  FractionPlan p;
  std::size_t slash = 0;
  while (tokens[slash].kind != Kind::slash) ++slash;
  // The numerator: the run of placeholders right before the slash.
  p.numerator_begin = slash;
  while (p.numerator_begin > 0 && tokens[p.numerator_begin - 1].kind == Kind::digit) --p.numerator_begin;
  for (std::size_t i = 0; i < p.numerator_begin; ++i)
    if (tokens[i].kind == Kind::digit) p.whole_holders += tokens[i].ch;
  for (std::size_t i = p.numerator_begin; i < slash; ++i) p.numerator_holders += tokens[i].ch;
  p.after = slash + 1;
  const std::string* fixed =
      p.after < tokens.size() && tokens[p.after].kind == Kind::literal ? &tokens[p.after].text : nullptr;
  if (fixed && !fixed->empty() && std::isdigit(static_cast<unsigned char>((*fixed)[0]))) {
    std::size_t n = 0;
    while (n < fixed->size() && n < 9 && std::isdigit(static_cast<unsigned char>((*fixed)[n])))
      p.fixed_den = p.fixed_den * 10 + ((*fixed)[n++] - '0');
    p.after_den = fixed->substr(n);
    ++p.after;
    p.max_den = p.fixed_den;
  } else {
    while (p.after < tokens.size() && tokens[p.after].kind == Kind::digit)
      p.denominator_holders += tokens[p.after++].ch;
    for (std::size_t k = 0; k < p.denominator_holders.size() && k < 4; ++k) p.max_den *= 10;
    p.max_den -= 1;
  }
  p.usable = !p.numerator_holders.empty() && (p.fixed_den > 0 || !p.denominator_holders.empty());
  return p;
}

// The letter of a date token ('h' also for "[h]").
char date_letter(const Token& t) { return t.text[0] == '[' ? t.text[1] : t.text[0]; }

DatePlan date_plan_of(const std::vector<Token>& tokens) {
  DatePlan p;
  p.minute.assign(tokens.size(), false);
  // "m" means minutes right after an hour or right before a second.
  char previous = 0;
  for (std::size_t i = 0; i < tokens.size(); ++i) {
    if (tokens[i].kind != Kind::date) continue;
    if (previous == 'h') p.minute[i] = true;
    previous = date_letter(tokens[i]);
  }
  char next = 0;
  for (std::size_t i = tokens.size(); i-- > 0;) {
    if (tokens[i].kind != Kind::date) continue;
    if (next == 's') p.minute[i] = true;
    next = date_letter(tokens[i]);
  }
  // Fractional seconds: the first point after a seconds token, and the zeros after it.
  bool seconds_seen = false;
  for (std::size_t i = 0; i + 1 < tokens.size(); ++i) {
    if (tokens[i].kind == Kind::date && tokens[i].text[0] == 's') seconds_seen = true;
    if (tokens[i].kind != Kind::point || !seconds_seen) continue;
    int n = 0;
    for (std::size_t k = i + 1; k < tokens.size() && tokens[k].kind == Kind::digit && tokens[k].ch == '0'; ++k) ++n;
    p.second_decimals = std::min(n, 3);
    break;
  }
  for (const Token& t : tokens) p.twelve_hour = p.twelve_hour || t.kind == Kind::am_pm;
  return p;
}

Section compile_section(std::string_view code) {
  Section s = lex(code);
  if (s.date)
    s.date_plan = date_plan_of(s.tokens);
  else if (s.fraction)
    s.fraction_plan = fraction_plan_of(s.tokens);
  else if (s.numeric)
    s.layout = layout_of(s.tokens);
  return s;
}

// ---- numbers ----------------------------------------------------------------

std::string group_thousands(const std::string& digits, const std::string& group) {
  std::string out;
  const std::size_t n = digits.size();
  out.reserve(n + n / 3 * group.size());
  for (std::size_t i = 0; i < n; ++i) {
    if (i > 0 && (n - i) % 3 == 0) out += group;
    out += digits[i];
  }
  return out;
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

// A value's digits as a numeric section shows them.
struct ShownDigits {
  Decimal decimal;      // scaled and rounded to the places shown
  int exponent = 0;     // with an exponent token
  std::string whole;    // the whole part, padded with the zeros asked for
  int last_shown = -1;  // the last fraction place that prints a digit
};

ShownDigits shown_digits(const Section& s, double value) {
  const Layout& l = s.layout;
  ShownDigits shown;
  Decimal& d = shown.decimal;
  d = decimal_of(value);
  if (!d.digits.empty()) d.point += 2 * l.percent - 3 * l.scale_thousands;
  const int fraction_places = int(l.fraction.size());
  if (l.exponent_token != std::string::npos && !d.digits.empty()) {
    const int step = l.exponent_step;
    int e = d.point - step;
    if (step > 1) e = int(std::floor(double(d.point - 1) / step)) * step;
    d.point -= e;
    d = rounded(d, fraction_places);
    if (d.point > step) {
      d.point -= step;
      e += step;
    }
    shown.exponent = e;
  } else {
    d = rounded(d, fraction_places);
  }
  shown.whole = whole_digits(d);
  if (shown.whole.size() < l.whole_zeros) shown.whole.insert(0, l.whole_zeros - shown.whole.size(), '0');
  // Trailing zeros under # vanish, under ? pad.
  for (int i = 0; i < fraction_places; ++i)
    if (fraction_digit(d, i) != '0' || s.tokens[l.fraction[std::size_t(i)]].ch == '0') shown.last_shown = i;
  return shown;
}

// Walks a numeric section's tokens, putting each digit placeholder's share.
class NumericWriter {
 public:
  NumericWriter(const Section& s, const ShownDigits& shown, const NumberSymbols& symbols)
      : s_(s),
        l_(s.layout),
        shown_(shown),
        symbols_(symbols),
        grouped_(l_.grouping ? group_thousands(shown.whole, symbols.group) : shown.whole) {}

  std::string write(bool sign) {
    if (sign) out_ += '-';
    for (std::size_t i = 0; i < s_.tokens.size(); ++i) put(i);
    return std::move(out_);
  }

 private:
  void put(std::size_t i) {
    const Token& t = s_.tokens[i];
    switch (t.kind) {
      case Kind::literal:
        out_ += t.text;
        break;
      case Kind::comma:
        if (!l_.silent[i]) out_ += ',';
        break;
      case Kind::percent:
        out_ += '%';
        break;
      case Kind::point:
        if (i == l_.point) {
          if (l_.whole.empty()) out_ += grouped_;
          out_ += symbols_.decimal;
        } else {
          out_ += '.';
        }
        break;
      case Kind::exponent:
        if (l_.whole.empty() && l_.point == std::string::npos) out_ += grouped_;
        out_ += 'E';
        out_ += exponent_text(shown_.exponent, int(l_.exponent.size()), t.ch == '+');
        break;
      case Kind::digit:
        put_digit(i, t.ch);
        break;
      default:
        break;
    }
  }

  void put_digit(std::size_t i, char holder) {
    if (l_.exponent_token != std::string::npos && i > l_.exponent_token) return;  // printed with the exponent
    if (l_.point != std::string::npos && i > l_.point) {
      const int k = fraction_seen_++;
      if (k <= shown_.last_shown)
        out_ += fraction_digit(shown_.decimal, k);
      else if (holder == '?')
        out_ += ' ';
      return;
    }
    // Whole part: the first placeholder takes every extra digit; the others
    // take one each from the right.
    const std::size_t k = whole_seen_++;
    const std::string& whole = shown_.whole;
    if (l_.grouping) {
      if (k == 0) out_ += grouped_;
      return;
    }
    const std::size_t from_right = l_.whole.size() - 1 - k;
    if (k == 0 && whole.size() > l_.whole.size()) out_ += whole.substr(0, whole.size() - l_.whole.size());
    if (from_right < whole.size())
      out_ += whole[whole.size() - 1 - from_right];
    else if (holder == '?')
      out_ += ' ';
  }

  const Section& s_;
  const Layout& l_;
  const ShownDigits& shown_;
  const NumberSymbols& symbols_;
  const std::string grouped_;
  std::string out_;
  std::size_t whole_seen_ = 0;
  int fraction_seen_ = 0;
};

// A numeric section for the magnitude of `value`; `sign` puts a minus in front
// (a negative number keeps it also when it rounds to zero).
std::string format_numeric(const Section& s, double value, bool sign, const NumberSymbols& symbols) {
  const ShownDigits shown = shown_digits(s, value);
  return NumericWriter(s, shown, symbols).write(sign);
}

// ---- fractions ----------------------------------------------------------------

// Digits of n under placeholders: '0' pads with zeros, '?' with blanks, '#'
// not at all; on the left (`right` false) or on the right.
std::string placed(long long n, const std::string& holders, bool right) {
  std::string digits = std::to_string(n);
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

// Whole numbers and numerators past this are beyond the digits a value
// keeps (and near the end of what the arithmetic holds): such values show
// as General.
constexpr double MAX_FRACTION_PART = 1e15;

struct FractionValue {
  long long whole = 0, numerator = 0, denominator = 1;
  bool no_fraction = false;  // a whole number: blanks where the fraction would stand
};

std::optional<FractionValue> fraction_value(const FractionPlan& p, double magnitude) {
  const bool has_whole = !p.whole_holders.empty();
  const double largest = has_whole ? magnitude : magnitude * double(p.max_den);
  if (!(largest < MAX_FRACTION_PART)) return std::nullopt;
  FractionValue f;
  f.whole = has_whole ? (long long)std::floor(magnitude) : 0;
  const double part = has_whole ? magnitude - double(f.whole) : magnitude;
  if (p.fixed_den > 0) {
    f.numerator = std::llround(part * double(p.fixed_den));
    f.denominator = p.fixed_den;
  } else {
    std::tie(f.numerator, f.denominator) = closest_fraction(part, p.max_den);
  }
  if (has_whole && f.numerator == f.denominator) {
    ++f.whole;
    f.numerator = 0;
  }
  f.no_fraction = has_whole && f.numerator == 0;
  return f;
}

std::string fraction_text(const FractionPlan& p, const FractionValue& f) {
  if (f.no_fraction) {
    const std::size_t width = p.numerator_holders.size() + 1 +
                              (p.fixed_den > 0 ? std::to_string(p.fixed_den).size() : p.denominator_holders.size());
    return std::string(width, ' ');
  }
  return placed(f.numerator, p.numerator_holders, false) + '/' +
         (p.fixed_den > 0 ? std::to_string(p.fixed_den) + p.after_den
                          : placed(f.denominator, p.denominator_holders, true));
}

std::string format_fraction(const Section& s, double value, bool sign, const NumberSymbols& symbols) {
  const FractionPlan& p = s.fraction_plan;
  if (!p.usable) return general_number_text(value, symbols);
  const std::optional<FractionValue> f = fraction_value(p, std::fabs(value));
  if (!f) return general_number_text(value, symbols);

  std::string out = sign && (f->whole != 0 || f->numerator != 0) ? "-" : "";
  bool whole_done = false;
  for (std::size_t i = 0; i < s.tokens.size(); ++i) {
    const Token& t = s.tokens[i];
    if (i == p.numerator_begin) {
      out += fraction_text(p, *f);
      i = p.after - 1;
    } else if (t.kind == Kind::literal) {
      out += t.text;
    } else if (t.kind == Kind::digit && !whole_done) {
      whole_done = true;
      // A zero whole part shows only when nothing else would.
      const bool zeros = p.whole_holders.find('0') != std::string::npos;
      if (f->whole != 0 || zeros)
        out += placed(f->whole, p.whole_holders, false);
      else if (f->no_fraction)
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

// A serial split into what date and time tokens show.
struct Moment {
  CivilDate date;
  int hour, minute, second;
  long long fraction;       // of a second, in units of the plan's decimals
  long long total_seconds;  // for elapsed times
};

Moment moment_of(double serial, int second_decimals) {
  long long unit = 1;
  for (int i = 0; i < second_decimals; ++i) unit *= 10;
  const long long total = std::llround(serial * 86400.0 * double(unit));
  const long long in_day = total % (86400 * unit);
  const long long seconds_of_day = in_day / unit;
  return {civil_from_serial(total / (86400 * unit)),
          int(seconds_of_day / 3600),
          int(seconds_of_day / 60 % 60),
          int(seconds_of_day % 60),
          in_day % unit,
          total / unit};
}

std::string day_text(const Moment& m, int n) {
  if (n == 1) return std::to_string(m.date.day);
  if (n == 2) return padded(m.date.day, 2);
  if (n == 3) return std::string(DAYS[m.date.weekday]).substr(0, 3);
  return DAYS[m.date.weekday];
}

std::string month_text(const Moment& m, int n) {
  if (n == 1) return std::to_string(m.date.month);
  if (n == 2) return padded(m.date.month, 2);
  if (n == 3) return std::string(MONTHS[m.date.month - 1]).substr(0, 3);
  if (n == 5) return std::string(1, MONTHS[m.date.month - 1][0]);
  return MONTHS[m.date.month - 1];
}

// The text of one date token; `minute` says an "m" or "mm" means minutes.
std::string date_token_text(const std::string& x, const Moment& m, bool twelve_hour, bool minute) {
  const int n = int(x.size());
  if (x == "[h]") return std::to_string(m.total_seconds / 3600);
  if (x == "[m]") return std::to_string(m.total_seconds / 60);
  if (x == "[s]") return std::to_string(m.total_seconds);
  switch (x[0]) {
    case 'y':
      return n <= 2 ? padded(m.date.year % 100, 2) : padded(m.date.year, 4);
    case 'd':
      return day_text(m, n);
    case 'h': {
      const int h = twelve_hour ? (m.hour % 12 == 0 ? 12 : m.hour % 12) : m.hour;
      return n == 1 ? std::to_string(h) : padded(h, 2);
    }
    case 's':
      return n == 1 ? std::to_string(m.second) : padded(m.second, 2);
    case 'm':
      if (n <= 2 && minute) return n == 1 ? std::to_string(m.minute) : padded(m.minute, 2);
      return month_text(m, n);
    default:
      return {};
  }
}

std::string am_pm_text(const std::string& written, const Moment& m) {
  const bool pm = m.hour >= 12;
  if (written.size() != 3) return pm ? "PM" : "AM";
  const bool upper = std::isupper(static_cast<unsigned char>(written[0]));  // A/P
  return std::string(1, pm ? (upper ? 'P' : 'p') : (upper ? 'A' : 'a'));
}

std::optional<std::string> format_date(const Section& s, double serial, const NumberSymbols& symbols) {
  constexpr double LAST_SERIAL = 2958466.0;  // 10000-01-01
  if (!(serial >= 0) || serial >= LAST_SERIAL) return std::nullopt;
  const auto& tokens = s.tokens;
  const DatePlan& plan = s.date_plan;
  const Moment m = moment_of(serial, plan.second_decimals);

  std::string out;
  bool fraction_done = false;
  for (std::size_t i = 0; i < tokens.size(); ++i) {
    const Token& t = tokens[i];
    switch (t.kind) {
      case Kind::literal:
        out += t.text;
        break;
      case Kind::date:
        out += date_token_text(t.text, m, plan.twelve_hour, plan.minute[i]);
        break;
      case Kind::am_pm:
        out += am_pm_text(t.text, m);
        break;
      case Kind::point:
        if (plan.second_decimals > 0 && !fraction_done) {
          out += symbols.decimal;
          out += padded(m.fraction, plan.second_decimals);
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

// ---- text ---------------------------------------------------------------------

// A text shows at most this many times however many @ the section holds: more
// copies come from no real workbook and would make each value as large as
// the code times the text.
constexpr int MAX_TEXT_COPIES = 4;

std::string apply_text(const Section& s, std::string_view text) {
  std::string out;
  int copies = 0;
  for (const Token& t : s.tokens) {
    if (t.kind == Kind::literal) out += t.text;
    if (t.kind == Kind::at && copies++ < MAX_TEXT_COPIES) out += text;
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
      "# ?"
      "?/?"
      "?",  // split: no trigraph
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

  // A whole number of up to fifteen digits (an account, tax or phone number
  // stored as a number) shows all of them: shortened, it would name another.
  if (d.point > 11 && d.point <= 15 && int(d.digits.size()) <= d.point) return sign + whole_digits(d);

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

// The program keeps codes to 255 characters; a far longer one comes from no
// workbook it wrote and would only cost time per value.
constexpr std::size_t MAX_CODE_BYTES = 4096;

struct NumberFormat::Compiled {
  std::vector<Section> sections;  // for numbers
  std::optional<Section> text;    // the text section, when there is one
  bool general = false;
};

NumberFormat::NumberFormat(std::string_view code) {
  auto compiled = std::make_shared<Compiled>();
  if (code.size() > MAX_CODE_BYTES) code = "General";
  std::vector<Section> sections;
  for (const auto c : split_sections(code, 4)) sections.push_back(compile_section(c));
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

namespace {

// Which section shows `value`: by the conditions when the first two have
// any, else positive; negative; zero. Nothing when no condition holds.
std::optional<std::size_t> section_for(const std::vector<Section>& sections, double value) {
  const bool conditional = sections[0].condition || (sections.size() > 1 && sections[1].condition);
  if (conditional) {
    if (sections[0].condition ? sections[0].condition->holds(value) : value >= 0) return 0;
    if (sections.size() > 1 && (!sections[1].condition || sections[1].condition->holds(value))) return 1;
    if (sections.size() > 2) return 2;
    return std::nullopt;
  }
  if (value < 0 && sections.size() >= 2) return 1;
  if (value == 0 && sections.size() >= 3) return 2;
  return 0;
}

// A section without digit placeholders: a lone @ shows the number as
// General, literals show themselves.
std::string format_literal_section(const Section& s, double value, bool sign, const NumberSymbols& symbols) {
  if (s.text) return general_number_text(value, symbols);
  std::string out = sign ? "-" : "";
  for (const Token& t : s.tokens)
    if (t.kind == Kind::literal) out += t.text;
  return out;
}

}  // namespace

std::string NumberFormat::number(double value, bool date1904, const NumberSymbols& symbols) const {
  if (!std::isfinite(value)) return "#NUM!";
  const std::vector<Section>& sections = compiled_->sections;
  if (compiled_->general || sections.empty()) return general_number_text(value, symbols);
  const std::optional<std::size_t> chosen = section_for(sections, value);
  if (!chosen) return general_number_text(value, symbols);
  const Section& s = sections[*chosen];
  // Only the second section shows a negative number without its minus: that
  // section is written for them.
  const bool sign = value < 0 && *chosen != 1;

  if (s.tokens.empty()) return s.bracketed ? general_number_text(value, symbols) : std::string();
  if (s.date) {
    // A number no date can show shows as General.
    if (value < 0) return general_number_text(value, symbols);
    if (auto text = format_date(s, std::fabs(value) + (date1904 ? 1462 : 0), symbols)) return *text;
    return general_number_text(value, symbols);
  }
  if (s.fraction) return format_fraction(s, value, sign, symbols);
  if (s.general) return format_general_section(s, value, sign, symbols);
  if (!s.numeric) return format_literal_section(s, value, sign, symbols);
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
