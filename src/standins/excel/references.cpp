#include "standins/excel/references.h"

#include <QString>

#include <algorithm>
#include <cctype>

namespace xlsx {

namespace {

bool word_char(char ch) {
  const auto c = static_cast<unsigned char>(ch);
  return std::isalnum(c) || c == '_' || c == '.' || c == '$' || c == '\\' || c == '?' || c >= 0x80;
}

// One side of an area: a cell (B3), a column (B) or a row (3), "$" allowed.
struct Corner {
  int row = 0, col = 0;  // 0 when absent
  bool absolute_row = false, absolute_col = false;
};

bool parse_corner(std::string_view s, Corner& c) {
  std::size_t i = 0;
  bool dollar = false;
  if (i < s.size() && s[i] == '$') {
    dollar = true;
    ++i;
  }
  long long col = 0;
  std::size_t letters = 0;
  while (i < s.size() && std::isalpha(static_cast<unsigned char>(s[i]))) {
    col = col * 26 + (std::toupper(static_cast<unsigned char>(s[i])) - 'A' + 1);
    if (++letters > 3) return false;
    ++i;
  }
  if (letters > 0) {
    c.absolute_col = dollar;
    dollar = false;
    if (i < s.size() && s[i] == '$') {
      dollar = true;
      ++i;
    }
  }
  long long row = 0;
  std::size_t digits = 0;
  while (i < s.size() && std::isdigit(static_cast<unsigned char>(s[i]))) {
    row = row * 10 + (s[i] - '0');
    if (++digits > 7) return false;
    ++i;
  }
  if (i != s.size() || (letters == 0 && digits == 0)) return false;
  if (digits == 0 && dollar) return false;  // "B$"
  if (digits > 0) c.absolute_row = dollar;
  if (letters > 0 && (col < 1 || col > MAX_COLS)) return false;
  if (digits > 0 && (row < 1 || row > MAX_ROWS)) return false;
  c.col = int(col);
  c.row = int(row);
  return true;
}

std::string column_text(int col) {
  std::string letters;
  while (col > 0) {
    letters.insert(letters.begin(), char('A' + (col - 1) % 26));
    col = (col - 1) / 26;
  }
  return letters;
}

std::string col_part(int col, bool absolute) { return (absolute ? "$" : "") + column_text(col); }
std::string row_part(int row, bool absolute) { return (absolute ? "$" : "") + std::to_string(row); }

// Parses "word" or "word:word" at `at`; gives the area and the end position.
std::optional<Area> area_at(std::string_view f, std::size_t at, std::size_t& end) {
  std::size_t j = at;
  while (j < f.size() && word_char(f[j])) ++j;
  Corner a;
  if (!parse_corner(f.substr(at, j - at), a)) return std::nullopt;
  if (j < f.size() && f[j] == ':') {
    std::size_t k = j + 1;
    while (k < f.size() && word_char(f[k])) ++k;
    Corner b;
    if (k > j + 1 && parse_corner(f.substr(j + 1, k - j - 1), b)) {
      Area area;
      const bool a_cell = a.row && a.col, b_cell = b.row && b.col;
      if (a_cell && b_cell) {
        area.kind = AreaKind::block;
      } else if (!a.row && !b.row && a.col && b.col) {
        area.kind = AreaKind::columns;
        a.row = 1;
        b.row = MAX_ROWS;
      } else if (!a.col && !b.col && a.row && b.row) {
        area.kind = AreaKind::rows;
        a.col = 1;
        b.col = MAX_COLS;
      } else {
        return std::nullopt;
      }
      // Corners in any order; the text is written top-left first.
      const bool swap_rows = a.row > b.row, swap_cols = a.col > b.col;
      area.range =
          Range{std::min(a.row, b.row), std::min(a.col, b.col), std::max(a.row, b.row), std::max(a.col, b.col)};
      area.absolute_first_row = swap_rows ? b.absolute_row : a.absolute_row;
      area.absolute_last_row = swap_rows ? a.absolute_row : b.absolute_row;
      area.absolute_first_col = swap_cols ? b.absolute_col : a.absolute_col;
      area.absolute_last_col = swap_cols ? a.absolute_col : b.absolute_col;
      end = k;
      return area;
    }
  }
  if (!a.row || !a.col) return std::nullopt;  // a lone column or row is a name or a number
  Area area;
  area.kind = AreaKind::cell;
  area.range = Range{a.row, a.col, a.row, a.col};
  area.absolute_first_row = area.absolute_last_row = a.absolute_row;
  area.absolute_first_col = area.absolute_last_col = a.absolute_col;
  end = j;
  return area;
}

const char* const ERROR_LITERALS[] = {"#REF!", "#N/A",   "#DIV/0!", "#VALUE!",       "#NAME?",
                                      "#NUM!", "#NULL!", "#SPILL!", "#GETTING_DATA", "#CALC!"};

// Length of the error literal at `at` (1 for a lone '#').
std::size_t error_length(std::string_view f, std::size_t at) {
  for (const char* e : ERROR_LITERALS) {
    const std::string_view literal(e);
    if (f.size() - at >= literal.size()) {
      bool same = true;
      for (std::size_t k = 0; k < literal.size() && same; ++k)
        same = std::toupper(static_cast<unsigned char>(f[at + k])) == literal[k];
      if (same) return literal.size();
    }
  }
  return 1;
}

Rewrite apply_area(std::optional<Area> after, FormulaReference& ref) {
  if (!after) return Rewrite::invalid;
  const Area& a = *after;
  const Area& b = ref.area;
  if (a.range == b.range) return Rewrite::keep;
  ref.area = a;
  return Rewrite::moved;
}

// Where the quoted text opening at `open` ends: after its closing quote, or at
// the formula's end when none closes it. A doubled quote stands for one.
struct Quoted {
  std::size_t end = 0;
  bool closed = false;
};

Quoted quoted_at(std::string_view f, std::size_t open, std::string* unquoted = nullptr) {
  const char quote = f[open];
  std::size_t j = open + 1;
  while (j < f.size()) {
    if (f[j] == quote) {
      if (j + 1 < f.size() && f[j + 1] == quote) {
        if (unquoted) *unquoted += quote;
        j += 2;
        continue;
      }
      return {j + 1, true};
    }
    if (unquoted) *unquoted += f[j];
    ++j;
  }
  return {j, false};
}

// Where the bracketed text opening at `open` ends, nested brackets included.
std::size_t bracket_end(std::string_view f, std::size_t open) {
  std::size_t j = open, depth = 0;
  while (j < f.size()) {
    if (f[j] == '[') ++depth;
    if (f[j] == ']' && --depth == 0) return j + 1;
    ++j;
  }
  return j;
}

std::size_t word_end(std::string_view f, std::size_t at) {
  while (at < f.size() && word_char(f[at])) ++at;
  return at;
}

// One pass over a formula, copying it token by token and writing each
// reference as the visitor decides.
class FormulaRewriter {
 public:
  FormulaRewriter(std::string_view f, const std::function<Rewrite(FormulaReference&)>& visit) : f_(f), visit_(visit) {
    out_.reserve(f.size());
  }

  std::string run() {
    while (i_ < f_.size()) {
      const char c = f_[i_];
      if (c == '"')
        copy_to(quoted_at(f_, i_).end);  // a string
      else if (c == '\'')
        quoted_sheet();
      else if (c == '[')
        brackets();
      else if (c == '#')
        copy_to(i_ + error_length(f_, i_));
      else if (word_char(c))
        word();
      else
        copy_to(i_ + 1);
    }
    return std::move(out_);
  }

 private:
  void copy_to(std::size_t end) {
    out_.append(f_.substr(i_, end - i_));
    i_ = end;
  }

  // 'Sheet name'!A1, or a quoted name that qualifies nothing.
  void quoted_sheet() {
    std::string name;
    const Quoted quoted = quoted_at(f_, i_, &name);
    if (!quoted.closed || quoted.end >= f_.size() || f_[quoted.end] != '!') return copy_to(quoted.end);
    const bool three_d = name.find(':') != std::string::npos;
    qualified_reference(quoted.end, qualifier(std::move(name), three_d));
  }

  // A structured reference's brackets after a name, or an external
  // workbook's number before a sheet name.
  void brackets() {
    const bool structured = !out_.empty() && word_char(out_.back());
    copy_to(bracket_end(f_, i_));
    if (!structured) external_next_ = true;
  }

  // Sheet!A1, Jan:Mar!A1, a function's name, a reference without a sheet, or
  // another word (a name, a number, TRUE) copied as written.
  void word() {
    const std::size_t j = word_end(f_, i_);
    if (j < f_.size() && f_[j] == '!')
      return qualified_reference(j, qualifier(std::string(f_.substr(i_, j - i_)), false));
    if (j < f_.size() && f_[j] == ':') {
      const std::size_t k = word_end(f_, j + 1);
      if (k > j + 1 && k < f_.size() && f_[k] == '!') return qualified_reference(k, qualifier({}, true));
    }
    external_next_ = false;
    if (j < f_.size() && f_[j] == '(') return copy_to(j);
    const std::size_t end = reference(i_, {}, FormulaReference{});
    if (end == i_)
      copy_to(j);
    else
      i_ = end;
  }

  // The reference a sheet qualifier starts; another workbook's when brackets
  // not after a name (its number) came since the last word.
  FormulaReference qualifier(std::string sheet, bool three_d) {
    FormulaReference ref;
    ref.qualified = true;
    ref.external = external_next_;
    ref.three_d = three_d;
    if (!three_d) ref.sheet = std::move(sheet);
    external_next_ = false;
    return ref;
  }

  // The qualifier runs from here to the "!" at `bang`; its reference follows.
  void qualified_reference(std::size_t bang, FormulaReference ref) {
    i_ = reference(bang + 1, f_.substr(i_, bang + 1 - i_), std::move(ref));
  }

  // Writes the qualifier and the reference at `at` as the visitor decides and
  // gives where the reference ends; with no reference there, writes the
  // qualifier alone and gives `at`.
  std::size_t reference(std::size_t at, std::string_view qualifier_text, FormulaReference ref) {
    std::size_t end = at;
    const auto area = area_at(f_, at, end);
    if (!area) {
      out_.append(qualifier_text);
      return at;
    }
    ref.area = *area;
    write_rewritten(visit_(ref), qualifier_text, f_.substr(at, end - at), ref);
    return end;
  }

  void write_rewritten(Rewrite rewrite, std::string_view qualifier_text, std::string_view written,
                       const FormulaReference& ref) {
    switch (rewrite) {
      case Rewrite::keep:
        out_.append(qualifier_text);
        out_.append(written);
        break;
      case Rewrite::moved:
        out_.append(qualifier_text);
        out_ += area_text(ref.area);
        break;
      case Rewrite::invalid:
        out_.append(qualifier_text);
        out_ += "#REF!";
        break;
      case Rewrite::sheet_gone:
        out_ += "#REF!";
        out_.append(written);
        break;
    }
  }

  std::string_view f_;
  const std::function<Rewrite(FormulaReference&)>& visit_;
  std::string out_;
  std::size_t i_ = 0;
  bool external_next_ = false;  // brackets not after a name came since the last word
};

}  // namespace

std::string area_text(const Area& area) {
  const Range& r = area.range;
  switch (area.kind) {
    case AreaKind::cell:
      return col_part(r.first_col, area.absolute_first_col) + row_part(r.first_row, area.absolute_first_row);
    case AreaKind::block:
      return col_part(r.first_col, area.absolute_first_col) + row_part(r.first_row, area.absolute_first_row) + ":" +
             col_part(r.last_col, area.absolute_last_col) + row_part(r.last_row, area.absolute_last_row);
    case AreaKind::columns:
      return col_part(r.first_col, area.absolute_first_col) + ":" + col_part(r.last_col, area.absolute_last_col);
    case AreaKind::rows:
      return row_part(r.first_row, area.absolute_first_row) + ":" + row_part(r.last_row, area.absolute_last_row);
  }
  return {};
}

std::optional<Area> parse_area(std::string_view text) {
  std::size_t end = 0;
  auto area = area_at(text, 0, end);
  if (!area || end != text.size()) return std::nullopt;
  return area;
}

bool same_sheet_name(std::string_view a, std::string_view b) {
  if (a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
        return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
      }))
    return true;
  return QString::fromUtf8(a.data(), qsizetype(a.size()))
             .compare(QString::fromUtf8(b.data(), qsizetype(b.size())), Qt::CaseInsensitive) == 0;
}

std::string sheet_qualifier(std::string_view name) {
  bool plain = !name.empty() && !std::isdigit(static_cast<unsigned char>(name[0]));
  for (const char c : name)
    plain = plain && (std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '.' ||
                      static_cast<unsigned char>(c) >= 0x80);
  if (plain) {
    // A name that reads as a reference (A1, R1C1, XFD) needs quotes too.
    Corner corner;
    const bool r1c1 = !name.empty() && (name[0] == 'R' || name[0] == 'r' || name[0] == 'C' || name[0] == 'c');
    plain = !parse_corner(name, corner) && !r1c1;
  }
  if (plain) return std::string(name) + "!";
  std::string out = "'";
  for (const char c : name) {
    out += c;
    if (c == '\'') out += '\'';
  }
  return out + "'!";
}

std::string rewrite_formula(std::string_view formula, const std::function<Rewrite(FormulaReference&)>& visit) {
  return FormulaRewriter(formula, visit).run();
}

Deletion::Deletion(std::vector<std::pair<int, int>> spans) {
  std::sort(spans.begin(), spans.end());
  for (const auto& [first, last] : spans) {
    if (last < first) continue;
    if (!spans_.empty() && first <= spans_.back().second + 1)
      spans_.back().second = std::max(spans_.back().second, last);
    else
      spans_.emplace_back(first, last);
  }
  int total = 0;
  for (const auto& [first, last] : spans_) {
    before_.push_back(total);
    total += last - first + 1;
  }
  total_ = total;
}

int Deletion::deleted_before(int line) const {
  // The first span that ends at or after `line`.
  const auto it = std::lower_bound(spans_.begin(), spans_.end(), line,
                                   [](const std::pair<int, int>& span, int value) { return span.second < value; });
  const std::size_t k = std::size_t(it - spans_.begin());
  int count = k < before_.size() ? before_[k] : total_;
  if (it != spans_.end() && it->first < line) count += line - it->first;
  return count;
}

std::optional<int> Deletion::map(int line) const {
  const auto it = std::lower_bound(spans_.begin(), spans_.end(), line,
                                   [](const std::pair<int, int>& span, int value) { return span.second < value; });
  if (it != spans_.end() && it->first <= line) return std::nullopt;
  return line - deleted_before(line);
}

std::optional<std::pair<int, int>> Deletion::map_span(int first, int last) const {
  auto containing = [&](int line) -> const std::pair<int, int>* {
    const auto it = std::lower_bound(spans_.begin(), spans_.end(), line,
                                     [](const std::pair<int, int>& span, int value) { return span.second < value; });
    return it != spans_.end() && it->first <= line ? &*it : nullptr;
  };
  if (const auto* span = containing(first)) first = span->second + 1;
  if (const auto* span = containing(last)) last = span->first - 1;
  if (first > last) return std::nullopt;
  return std::make_pair(*map(first), *map(last));
}

std::optional<Area> area_after_deletion(const Area& area, Axis axis, const Deletion& deletion) {
  Area out = area;
  Range& r = out.range;
  if (axis == Axis::rows) {
    if (area.kind == AreaKind::columns || (r.first_row == 1 && r.last_row == MAX_ROWS)) return out;
    const auto span = deletion.map_span(r.first_row, r.last_row);
    if (!span) return std::nullopt;
    r.first_row = span->first;
    r.last_row = span->second;
  } else {
    if (area.kind == AreaKind::rows || (r.first_col == 1 && r.last_col == MAX_COLS)) return out;
    const auto span = deletion.map_span(r.first_col, r.last_col);
    if (!span) return std::nullopt;
    r.first_col = span->first;
    r.last_col = span->second;
  }
  return out;
}

std::optional<Area> area_moved(const Area& area, int rows, int columns) {
  Area out = area;
  Range& r = out.range;
  auto move = [](int& value, bool absolute, int by, int limit) {
    if (!absolute) value += by;
    return value >= 1 && value <= limit;
  };
  bool ok = true;
  if (area.kind != AreaKind::columns) {
    ok = move(r.first_row, area.absolute_first_row, rows, MAX_ROWS) &&
         move(r.last_row, area.absolute_last_row, rows, MAX_ROWS);
  }
  if (ok && area.kind != AreaKind::rows) {
    ok = move(r.first_col, area.absolute_first_col, columns, MAX_COLS) &&
         move(r.last_col, area.absolute_last_col, columns, MAX_COLS);
  }
  if (!ok) return std::nullopt;
  if (r.first_row > r.last_row) std::swap(r.first_row, r.last_row);
  if (r.first_col > r.last_col) std::swap(r.first_col, r.last_col);
  return out;
}

std::string formula_after_deletion(std::string_view formula, std::string_view sheet, bool on_sheet, Axis axis,
                                   const Deletion& deletion, bool* changed) {
  bool any = false;
  std::string out = rewrite_formula(formula, [&](FormulaReference& ref) {
    if (ref.external || ref.three_d) return Rewrite::keep;
    if (ref.qualified ? !same_sheet_name(ref.sheet, sheet) : !on_sheet) return Rewrite::keep;
    const Rewrite r = apply_area(area_after_deletion(ref.area, axis, deletion), ref);
    any = any || r != Rewrite::keep;
    return r;
  });
  if (changed) *changed = any;
  return any ? out : std::string(formula);
}

std::string formula_moved(std::string_view formula, int rows, int columns) {
  if (rows == 0 && columns == 0) return std::string(formula);
  return rewrite_formula(formula, [&](FormulaReference& ref) {
    if (ref.external) return Rewrite::keep;
    return apply_area(area_moved(ref.area, rows, columns), ref);
  });
}

std::string formula_without_sheet(std::string_view formula, std::string_view sheet, bool* changed) {
  bool any = false;
  std::string out = rewrite_formula(formula, [&](FormulaReference& ref) {
    if (ref.external || ref.three_d || !ref.qualified || !same_sheet_name(ref.sheet, sheet)) return Rewrite::keep;
    any = true;
    return Rewrite::sheet_gone;
  });
  if (changed) *changed = any;
  return any ? out : std::string(formula);
}

std::string sqref_after_deletion(std::string_view sqref, Axis axis, const Deletion& deletion) {
  std::string out;
  std::size_t i = 0;
  while (i < sqref.size()) {
    while (i < sqref.size() && sqref[i] == ' ') ++i;
    std::size_t j = i;
    while (j < sqref.size() && sqref[j] != ' ') ++j;
    if (j == i) break;
    const std::string_view item = sqref.substr(i, j - i);
    std::string kept;
    if (const auto area = parse_area(item)) {
      if (const auto after = area_after_deletion(*area, axis, deletion)) kept = area_text(*after);
    } else {
      kept = std::string(item);
    }
    if (!kept.empty()) {
      if (!out.empty()) out += ' ';
      out += kept;
    }
    i = j;
  }
  return out;
}

}  // namespace xlsx
