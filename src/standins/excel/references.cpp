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

std::string rewrite_formula(std::string_view f, const std::function<Rewrite(FormulaReference&)>& visit) {
  std::string out;
  out.reserve(f.size());
  const std::size_t n = f.size();
  std::size_t i = 0;
  bool external_next = false;

  // The reference (if any) at `at`, after a qualifier of `qualifier_text`.
  auto reference = [&](std::size_t at, std::string_view qualifier_text, FormulaReference ref) -> std::size_t {
    std::size_t end = at;
    const auto area = area_at(f, at, end);
    if (!area) {
      out.append(qualifier_text);
      return at;
    }
    ref.area = *area;
    const std::string_view written = f.substr(at, end - at);
    switch (visit(ref)) {
      case Rewrite::keep:
        out.append(qualifier_text);
        out.append(written);
        break;
      case Rewrite::moved:
        out.append(qualifier_text);
        out += area_text(ref.area);
        break;
      case Rewrite::invalid:
        out.append(qualifier_text);
        out += "#REF!";
        break;
      case Rewrite::sheet_gone:
        out += "#REF!";
        out.append(written);
        break;
    }
    return end;
  };

  while (i < n) {
    const char c = f[i];
    if (c == '"') {
      std::size_t j = i + 1;
      while (j < n) {
        if (f[j] == '"') {
          if (j + 1 < n && f[j + 1] == '"') {
            j += 2;
            continue;
          }
          ++j;
          break;
        }
        ++j;
      }
      out.append(f.substr(i, j - i));
      i = j;
    } else if (c == '\'') {
      std::size_t j = i + 1;
      std::string name;
      bool closed = false;
      while (j < n) {
        if (f[j] == '\'') {
          if (j + 1 < n && f[j + 1] == '\'') {
            name += '\'';
            j += 2;
            continue;
          }
          ++j;
          closed = true;
          break;
        }
        name += f[j++];
      }
      if (closed && j < n && f[j] == '!') {
        FormulaReference ref;
        ref.qualified = true;
        ref.external = external_next;
        ref.three_d = name.find(':') != std::string::npos;
        if (!ref.three_d) ref.sheet = name;
        external_next = false;
        i = reference(j + 1, f.substr(i, j + 1 - i), ref);
      } else {
        out.append(f.substr(i, j - i));
        i = j;
      }
    } else if (c == '[') {
      // A structured reference's brackets after a name, or an external
      // workbook's number before a sheet name.
      const bool structured = !out.empty() && word_char(out.back());
      std::size_t j = i, depth = 0;
      while (j < n) {
        if (f[j] == '[') ++depth;
        if (f[j] == ']' && --depth == 0) {
          ++j;
          break;
        }
        ++j;
      }
      out.append(f.substr(i, j - i));
      i = j;
      if (!structured) external_next = true;
    } else if (c == '#') {
      const std::size_t length = error_length(f, i);
      out.append(f.substr(i, length));
      i += length;
    } else if (word_char(c)) {
      std::size_t j = i;
      while (j < n && word_char(f[j])) ++j;
      const std::string_view word = f.substr(i, j - i);
      if (j < n && f[j] == '!') {
        FormulaReference ref;
        ref.qualified = true;
        ref.external = external_next;
        ref.sheet = std::string(word);
        external_next = false;
        i = reference(j + 1, f.substr(i, j + 1 - i), ref);
        continue;
      }
      if (j < n && f[j] == ':') {
        // Sheet1:Sheet3!A1 spans several sheets.
        std::size_t k = j + 1;
        while (k < n && word_char(f[k])) ++k;
        if (k < n && f[k] == '!' && k > j + 1) {
          FormulaReference ref;
          ref.qualified = true;
          ref.three_d = true;
          ref.external = external_next;
          external_next = false;
          i = reference(k + 1, f.substr(i, k + 1 - i), ref);
          continue;
        }
      }
      external_next = false;
      if (j < n && f[j] == '(') {  // a function
        out.append(word);
        i = j;
        continue;
      }
      const std::size_t end = reference(i, {}, FormulaReference{});
      if (end == i) {
        out.append(word);
        i = j;
      } else {
        i = end;
      }
    } else {
      out += c;
      ++i;
    }
  }
  return out;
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
