#include "standins/excel/sheet_edit.h"

#include <QString>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <map>

#include "standins/excel/cell_markup.h"
#include "xlsx/xml_scan.h"

namespace xlsx {

namespace {

using detail::is_space;
using detail::parse_int;
using markup::attribute;
using markup::attribute_escape;
using markup::body_elements;
using markup::BodyElement;
using markup::end_tag;
using markup::find_attribute;
using markup::Tag;
using markup::tag_at;
using markup::without_attributes;
using std::string_view;

constexpr unsigned TREE_FLAGS = pugi::parse_default | pugi::parse_ws_pcdata_single | pugi::parse_declaration |
                                pugi::parse_comments | pugi::parse_pi;

// The worksheet's children in the order the format requires.
const char* const WORKSHEET_ORDER[] = {"sheetPr",
                                       "dimension",
                                       "sheetViews",
                                       "sheetFormatPr",
                                       "cols",
                                       "sheetData",
                                       "sheetCalcPr",
                                       "sheetProtection",
                                       "protectedRanges",
                                       "scenarios",
                                       "autoFilter",
                                       "sortState",
                                       "dataConsolidate",
                                       "customSheetViews",
                                       "mergeCells",
                                       "phoneticPr",
                                       "conditionalFormatting",
                                       "dataValidations",
                                       "hyperlinks",
                                       "printOptions",
                                       "pageMargins",
                                       "pageSetup",
                                       "headerFooter",
                                       "rowBreaks",
                                       "colBreaks",
                                       "customProperties",
                                       "cellWatches",
                                       "ignoredErrors",
                                       "smartTags",
                                       "drawing",
                                       "legacyDrawing",
                                       "legacyDrawingHF",
                                       "drawingHF",
                                       "picture",
                                       "oleObjects",
                                       "controls",
                                       "webPublishItems",
                                       "tableParts",
                                       "extLst"};

int order_of(string_view name) {
  for (std::size_t i = 0; i < std::size(WORKSHEET_ORDER); ++i)
    if (name == WORKSHEET_ORDER[i]) return int(i);
  return -1;
}

string_view local(string_view name) { return detail::local_name(name); }
string_view local(const pugi::xml_node& node) { return local(string_view(node.name())); }

[[noreturn]] void damaged(const std::string& part, const QString& what) {
  throw Error(QStringLiteral("phần %1 bị hỏng: %2").arg(QString::fromStdString(part), what));
}

// Column of a cell reference such as "AB12"; 0 when it is none.
int column_of(string_view reference) {
  long long col = 0;
  std::size_t i = 0;
  while (i < reference.size() && reference[i] >= 'A' && reference[i] <= 'Z') {
    col = col * 26 + (reference[i] - 'A' + 1);
    if (++i > 3) return 0;
  }
  if (i == 0 || col > MAX_COLS) return 0;
  for (std::size_t k = i; k < reference.size(); ++k)
    if (reference[k] < '0' || reference[k] > '9') return 0;
  return int(col);
}

struct StringWriter : pugi::xml_writer {
  std::string& out;
  explicit StringWriter(std::string& target) : out(target) {}
  void write(const void* data, size_t size) override { out.append(static_cast<const char*>(data), size); }
};

std::string range_text(const Range& r) {
  Area a;
  a.kind = (r.first_row == r.last_row && r.first_col == r.last_col) ? AreaKind::cell : AreaKind::block;
  a.range = r;
  return area_text(a);
}

bool intersects(const Range& a, const Range& b) {
  return a.first_row <= b.last_row && b.first_row <= a.last_row && a.first_col <= b.last_col &&
         b.first_col <= a.last_col;
}

bool inside(const Range& inner, const Range& outer) {
  return inner.first_row >= outer.first_row && inner.last_row <= outer.last_row && inner.first_col >= outer.first_col &&
         inner.last_col <= outer.last_col;
}

// Calls `visit` for every element of the tree from `root` on; an element's
// children are taken before it is visited, so it may be marked for removal.
template <typename Visit>
void for_each_element(pugi::xml_node root, Visit&& visit) {
  std::vector<pugi::xml_node> stack{root};
  while (!stack.empty()) {
    pugi::xml_node n = stack.back();
    stack.pop_back();
    for (pugi::xml_node c = n.first_child(); c; c = c.next_sibling())
      if (c.type() == pugi::node_element) stack.push_back(c);
    visit(n);
  }
}

// Elements of the part's rules that hold a formula as their text.
bool holds_formula(string_view name) {
  return name == "formula" || name == "formula1" || name == "formula2" || name == "f";
}

// The cell's formula element, when it has one.
std::optional<BodyElement> formula_element(const StoredCell& cell) {
  if (cell.body().find('f') == string_view::npos) return std::nullopt;
  for (const auto& e : body_elements(cell.body()))
    if (e.name == "f") return e;
  return std::nullopt;
}

// The body with its formula element replaced.
void replace_formula(StoredCell& cell, const BodyElement& f, string_view qname, const std::string& attributes,
                     const std::string& text) {
  std::string element = "<" + std::string(qname) + attributes;
  element += text.empty() ? "/>" : ">" + xml_escape(text) + "</" + std::string(qname) + ">";
  std::string body(cell.body());
  body.replace(f.begin, f.end - f.begin, element);
  cell.set_body(body);
}

// The qualified name of the body's formula element as written ("f" or "x:f").
string_view formula_qname(const StoredCell& cell, const BodyElement& f) {
  const string_view body = cell.body();
  std::size_t p = f.begin + 1;
  std::size_t q = p;
  while (q < body.size() && !is_space(body[q]) && body[q] != '>' && body[q] != '/') ++q;
  return body.substr(p, q - p);
}

}  // namespace

// ---- rows ---------------------------------------------------------------------

void StoredCell::set(string_view type, string_view extra, string_view body) {
  std::string joined;
  joined.reserve(type.size() + extra.size() + body.size());
  joined += type;
  joined += extra;
  joined += body;
  text_ = std::move(joined);
  type_size_ = std::uint32_t(type.size());
  extra_size_ = std::uint32_t(extra.size());
}

RowCells::Cells& RowCells::write() {
  if (!cells_)
    cells_ = std::make_shared<Cells>();
  else if (cells_.use_count() > 1)
    cells_ = std::make_shared<Cells>(*cells_);
  return *cells_;
}

const RowCells::Cells& RowCells::none() {
  static const Cells empty;
  return empty;
}

string_view StoredRow::attribute(string_view name) const {
  const auto found = find_attribute(attributes, name);
  return found ? found->value : string_view();
}

void StoredRow::remove_attribute(string_view name) {
  if (const auto found = find_attribute(attributes, name)) attributes.erase(found->begin, found->end - found->begin);
}

bool StoredRow::hidden() const {
  const string_view value = attribute("hidden");
  return value == "1" || value == "true";
}

void StoredRow::set_hidden(bool hide) {
  const auto found = find_attribute(attributes, "hidden");
  if (!found) {
    if (hide) attributes += " hidden=\"1\"";
    return;
  }
  if (hide)
    attributes.replace(std::size_t(found->value.data() - attributes.data()), found->value.size(), "1");
  else
    attributes.erase(found->begin, found->end - found->begin);
}

// ---- parsing and writing --------------------------------------------------------

SheetEdit::SheetEdit(string_view xml, const std::string& part, std::size_t max_cells)
    : part_(part), max_cells_(max_cells) {
  // Find the sheetData element; the rows inside it are kept apart from the tree.
  std::size_t i = 0;
  std::optional<Tag> start;
  while (i < xml.size()) {
    const std::size_t lt = xml.find('<', i);
    if (lt == string_view::npos) break;
    const auto tag = tag_at(xml, lt);
    if (!tag) damaged(part_, QStringLiteral("thẻ XML không đóng"));
    if (!tag->special && !tag->closing && local(tag->qname) == "sheetData") {
      start = tag;
      break;
    }
    i = tag->end;
  }

  std::string text;
  if (start) {
    has_sheet_data_ = true;
    const string_view qname = start->qname;
    const auto colon = qname.find(':');
    if (colon != string_view::npos) prefix_ = std::string(qname.substr(0, colon + 1));
    std::size_t content_begin = start->end, content_end = start->end, after = start->end;
    if (!start->self_closing) {
      const std::string close = "</" + std::string(qname);
      std::size_t at = xml.find(close, start->end);
      bool found = false;
      while (at != string_view::npos) {
        std::size_t k = at + close.size();
        while (k < xml.size() && is_space(xml[k])) ++k;
        if (k < xml.size() && xml[k] == '>') {
          content_end = at;
          after = k + 1;
          found = true;
          break;
        }
        at = xml.find(close, at + 1);
      }
      if (!found) damaged(part_, QStringLiteral("thiếu thẻ đóng của vùng dữ liệu"));
    }
    parse_rows(xml.substr(content_begin, content_end - content_begin));
    text.reserve(xml.size() - (content_end - content_begin) + 64);
    text.append(xml.substr(0, start->begin));
    text += "<" + std::string(qname) + std::string(start->attributes) + "/>";
    text.append(xml.substr(after));
  } else {
    text = std::string(xml);
  }

  const auto result = tree_.load_buffer(text.data(), text.size(), TREE_FLAGS, pugi::encoding_utf8);
  if (!result) damaged(part_, QString::fromUtf8(result.description()));
  const pugi::xml_node root = tree_.document_element();
  if (!root) damaged(part_, QStringLiteral("không có phần tử gốc"));
  if (has_sheet_data_) {
    sheet_data_ = child("sheetData");
    if (!sheet_data_) damaged(part_, QStringLiteral("vùng dữ liệu không nằm trong trang tính"));
    if (prefix_.empty()) {
      const string_view root_name = root.name();
      const auto colon = root_name.find(':');
      if (colon != string_view::npos) prefix_ = std::string(root_name.substr(0, colon + 1));
    }
  }
}

SheetEdit::SheetEdit(const SheetEdit& other)
    : part_(other.part_),
      has_sheet_data_(other.has_sheet_data_),
      prefix_(other.prefix_),
      rows_(other.rows_),
      modified_(other.modified_),
      has_shared_formulas_(other.has_shared_formulas_),
      max_cells_(other.max_cells_),
      cells_read_(other.cells_read_) {
  tree_.reset(other.tree_);
  if (has_sheet_data_) sheet_data_ = child("sheetData");
}

void SheetEdit::too_many() const {
  throw Error(
      QStringLiteral("phần %1 có quá nhiều ô (file hỏng hoặc không an toàn)").arg(QString::fromStdString(part_)));
}

void SheetEdit::parse_rows(string_view data) {
  std::vector<StoredCell> scratch;
  std::size_t i = 0;
  int next_row = 1;
  bool ordered = true;
  while (i < data.size()) {
    const std::size_t lt = data.find('<', i);
    if (lt == string_view::npos) break;
    const auto tag = tag_at(data, lt);
    if (!tag) damaged(part_, QStringLiteral("thẻ XML không đóng"));
    i = tag->end;
    if (tag->special || tag->closing) continue;
    if (local(tag->qname) != "row") damaged(part_, QStringLiteral("phần tử lạ trong vùng dữ liệu"));
    if (rows_.size() >= std::size_t(2) * MAX_ROWS) too_many();

    StoredRow row;
    long long number = next_row;
    detail::for_each_attr(tag->attributes, [&](string_view name, string_view value, string_view whole) {
      if (name == "r") {
        if (!parse_int(value, number)) number = -1;
      } else {
        row.attributes += ' ';
        row.attributes += whole;
      }
    });
    if (number < 1 || number > MAX_ROWS) damaged(part_, QStringLiteral("số hàng nằm ngoài phạm vi"));
    row.row = int(number);
    next_row = row.row + 1;
    if (!rows_.empty() && row.row <= rows_.back().row) ordered = false;

    if (!tag->self_closing) {
      // Cells gather in a reused buffer and go to the row at their exact
      // count: a reserve per row would hold room for cells that never come.
      std::vector<StoredCell>& gathered = scratch;
      gathered.clear();
      int next_col = 1;
      bool cells_ordered = true;
      for (;;) {
        const std::size_t c_lt = data.find('<', i);
        if (c_lt == string_view::npos) damaged(part_, QStringLiteral("hàng không đóng"));
        const auto cell_tag = tag_at(data, c_lt);
        if (!cell_tag) damaged(part_, QStringLiteral("thẻ XML không đóng"));
        i = cell_tag->end;
        if (cell_tag->special) continue;
        if (cell_tag->closing) {
          if (local(cell_tag->qname) == "row") break;
          damaged(part_, QStringLiteral("thẻ đóng lạ trong hàng"));
        }
        string_view body;
        if (!cell_tag->self_closing) {
          const std::size_t body_begin = i;
          const std::size_t at = end_tag(data, i, cell_tag->qname, i);
          if (at == string_view::npos) damaged(part_, QStringLiteral("ô không đóng"));
          body = data.substr(body_begin, at - body_begin);
        }
        if (local(cell_tag->qname) != "c") continue;  // a row's extension data is not kept

        StoredCell cell;
        string_view type;
        std::string extra;
        int col = next_col;
        detail::for_each_attr(cell_tag->attributes, [&](string_view name, string_view value, string_view whole) {
          if (name == "r") {
            col = column_of(value);
          } else if (name == "s") {
            long long style = 0;
            cell.style = parse_int(value, style) && style >= 0 && style < (1 << 30) ? int(style) : 0;
          } else if (name == "t") {
            type = value;
          } else {
            extra += ' ';
            extra += whole;
          }
        });
        if (col < 1 || col > MAX_COLS) damaged(part_, QStringLiteral("tham chiếu ô không hợp lệ"));
        cell.col = col;
        next_col = col + 1;
        cell.set(type, extra, body);
        if (!has_shared_formulas_ && body.find("shared") != string_view::npos) has_shared_formulas_ = true;
        if (++cells_read_ > max_cells_) too_many();
        if (!gathered.empty() && cell.col <= gathered.back().col) cells_ordered = false;
        gathered.push_back(std::move(cell));
      }
      std::vector<StoredCell>& cells = row.cells.write();
      cells.assign(std::make_move_iterator(gathered.begin()), std::make_move_iterator(gathered.end()));
      if (!cells_ordered) {
        // Out of order or repeated: the last one written wins.
        std::stable_sort(cells.begin(), cells.end(),
                         [](const StoredCell& a, const StoredCell& b) { return a.col < b.col; });
        std::vector<StoredCell> unique;
        for (auto& c : cells) {
          if (!unique.empty() && unique.back().col == c.col)
            unique.back() = std::move(c);
          else
            unique.push_back(std::move(c));
        }
        cells = std::move(unique);
      }
    }
    rows_.push_back(std::move(row));
  }
  if (!ordered) {
    std::stable_sort(rows_.begin(), rows_.end(), [](const StoredRow& a, const StoredRow& b) { return a.row < b.row; });
    std::vector<StoredRow> unique;
    for (auto& r : rows_) {
      if (!unique.empty() && unique.back().row == r.row) {
        for (auto& c : r.cells.write()) {
          auto& cells = unique.back().cells.write();
          const auto it = std::lower_bound(cells.begin(), cells.end(), c.col,
                                           [](const StoredCell& x, int col) { return x.col < col; });
          if (it != cells.end() && it->col == c.col)
            *it = std::move(c);
          else
            cells.insert(it, std::move(c));
        }
      } else {
        unique.push_back(std::move(r));
      }
    }
    rows_ = std::move(unique);
  }
}

void SheetEdit::write_rows(std::string& out) const {
  const std::string row_open = "<" + prefix_ + "row r=\"";
  const std::string row_close = "</" + prefix_ + "row>";
  const std::string cell_open = "<" + prefix_ + "c r=\"";
  const std::string cell_close = "</" + prefix_ + "c>";
  std::string letters;
  for (const StoredRow& row : rows_) {
    out += row_open;
    const std::string number = std::to_string(row.row);
    out += number;
    out += '"';
    out += row.attributes;
    if (row.cells.empty()) {
      out += "/>";
      continue;
    }
    out += '>';
    for (const StoredCell& cell : row.cells) {
      out += cell_open;
      letters.clear();
      for (int col = cell.col; col > 0; col = (col - 1) / 26)
        letters.insert(letters.begin(), char('A' + (col - 1) % 26));
      out += letters;
      out += number;
      out += '"';
      if (cell.style >= 0) {
        out += " s=\"";
        out += std::to_string(cell.style);
        out += '"';
      }
      if (!cell.type().empty()) {
        out += " t=\"";
        out += cell.type();
        out += '"';
      }
      out += cell.extra();
      if (cell.body().empty()) {
        out += "/>";
      } else {
        out += '>';
        out += cell.body();
        out += cell_close;
      }
    }
    out += row_close;
  }
}

namespace {

// "<name attr=\"value\"..." without its closing bracket.
void append_start_tag(std::string& out, const pugi::xml_node node) {
  out += '<';
  out += node.name();
  for (const pugi::xml_attribute a : node.attributes()) {
    out += ' ';
    out += a.name();
    out += "=\"";
    out += attribute_escape(a.value());
    out += '"';
  }
}

}  // namespace

void SheetEdit::write_root(std::string& out) const {
  const pugi::xml_node root = tree_.document_element();
  append_start_tag(out, root);
  if (!root.first_child()) {
    out += "/>";
    return;
  }
  out += '>';
  StringWriter writer(out);
  for (pugi::xml_node c = root.first_child(); c; c = c.next_sibling()) {
    if (c == sheet_data_) {
      append_start_tag(out, c);
      if (rows_.empty()) {
        out += "/>";
      } else {
        out += '>';
        write_rows(out);
        out += "</";
        out += c.name();
        out += '>';
      }
    } else {
      c.print(writer, "", pugi::format_raw, pugi::encoding_utf8);
    }
  }
  out += "</";
  out += root.name();
  out += '>';
}

std::string SheetEdit::xml() {
  if (pugi::xml_node dimension = child("dimension")) {
    const Range used = used_range();
    std::string ref = range_text(used);
    if (rows_.empty() && merges().empty()) ref = "A1";
    dimension.remove_attribute("ref");
    dimension.prepend_attribute("ref").set_value(ref.c_str());
  }
  std::string out;
  std::size_t cells = 0;
  for (const auto& r : rows_) cells += r.cells.size();
  out.reserve(cells * 48 + 4096);
  StringWriter writer(out);
  for (pugi::xml_node n = tree_.first_child(); n; n = n.next_sibling()) {
    if (n == tree_.document_element())
      write_root(out);
    else
      n.print(writer, "", pugi::format_raw | pugi::format_no_declaration, pugi::encoding_utf8);
  }
  return out;
}

pugi::xml_node SheetEdit::child(string_view name) const {
  for (pugi::xml_node c = tree_.document_element().first_child(); c; c = c.next_sibling())
    if (c.type() == pugi::node_element && local(c) == name) return c;
  return {};
}

pugi::xml_node SheetEdit::ensure_child(string_view name) {
  if (pugi::xml_node found = child(name)) return found;
  pugi::xml_node root = tree_.document_element();
  const int order = order_of(name);
  pugi::xml_node before;  // the first child that must come after the new one
  for (pugi::xml_node c = root.first_child(); c; c = c.next_sibling()) {
    if (c.type() != pugi::node_element) continue;
    const int o = order_of(local(c));
    if (o > order) {
      before = c;
      break;
    }
  }
  const std::string qname = element(name);
  return before ? root.insert_child_before(qname.c_str(), before) : root.append_child(qname.c_str());
}

// ---- reading ------------------------------------------------------------------------

const StoredRow* SheetEdit::find_row(int row) const {
  const auto it =
      std::lower_bound(rows_.begin(), rows_.end(), row, [](const StoredRow& r, int value) { return r.row < value; });
  return it != rows_.end() && it->row == row ? &*it : nullptr;
}

const StoredCell* SheetEdit::find(int row, int col) const {
  const StoredRow* r = find_row(row);
  if (!r) return nullptr;
  const auto it = std::lower_bound(r->cells.begin(), r->cells.end(), col,
                                   [](const StoredCell& c, int value) { return c.col < value; });
  return it != r->cells.end() && it->col == col ? &*it : nullptr;
}

bool SheetEdit::has_content(const StoredCell& cell) {
  if (cell.body().empty()) return false;
  for (const auto& e : body_elements(cell.body()))
    if (e.name == "v" || e.name == "is" || e.name == "f") return true;
  return false;
}

std::optional<std::string> SheetEdit::stored_value(const StoredCell& cell) {
  for (const auto& e : body_elements(cell.body())) {
    if (e.name == "v") return undo_ooxml_escapes(xml_unescape(e.content));
    if (e.name == "is") return inline_text(cell);
  }
  return std::nullopt;
}

std::string SheetEdit::inline_text(const StoredCell& cell) {
  std::string out;
  for (const auto& e : body_elements(cell.body())) {
    if (e.name != "is") continue;
    // Every <t> of the string and its runs; phonetic guides (<rPh>) are not shown.
    const string_view content = e.content;
    int phonetic = 0;
    std::size_t i = 0;
    while (i < content.size()) {
      const std::size_t lt = content.find('<', i);
      if (lt == string_view::npos) break;
      const auto tag = tag_at(content, lt);
      if (!tag) break;
      i = tag->end;
      if (tag->special) continue;
      const string_view name = local(tag->qname);
      if (name == "rPh") {
        if (tag->closing)
          --phonetic;
        else if (!tag->self_closing)
          ++phonetic;
      } else if (name == "t" && !tag->closing && !tag->self_closing) {
        const std::size_t close = content.find("</", i);
        if (close == string_view::npos) break;
        if (phonetic == 0) out += xml_unescape(content.substr(i, close - i));
        i = close;
      }
    }
  }
  return undo_ooxml_escapes(out);
}

std::optional<std::string> SheetEdit::formula_text(const StoredCell& cell) {
  const auto f = formula_element(cell);
  if (!f) return std::nullopt;
  return xml_unescape(f->content);
}

int SheetEdit::end_up(int row, int col) const {
  auto filled = [&](int r) {
    const StoredCell* c = find(r, col);
    return c && has_content(*c);
  };
  if (row <= 1) return 1;
  if (filled(row) && filled(row - 1)) {
    int r = row - 1;
    while (r > 1 && filled(r - 1)) --r;
    return r;
  }
  auto it =
      std::lower_bound(rows_.begin(), rows_.end(), row, [](const StoredRow& r, int value) { return r.row < value; });
  while (it != rows_.begin()) {
    --it;
    if (filled(it->row)) return it->row;
  }
  return 1;
}

std::vector<Range> SheetEdit::merges() const {
  std::vector<Range> out;
  for (pugi::xml_node m = child("mergeCells").first_child(); m; m = m.next_sibling()) {
    if (m.type() != pugi::node_element || local(m) != "mergeCell") continue;
    if (const auto area = parse_area(m.attribute("ref").value())) out.push_back(area->range);
  }
  return out;
}

Range SheetEdit::used_range() const {
  Range used{MAX_ROWS + 1, MAX_COLS + 1, 0, 0};
  for (const StoredRow& r : rows_) {
    if (r.cells.empty()) continue;
    used.first_row = std::min(used.first_row, r.row);
    used.last_row = std::max(used.last_row, r.row);
    used.first_col = std::min(used.first_col, r.cells.front().col);
    used.last_col = std::max(used.last_col, r.cells.back().col);
  }
  for (const Range& m : merges()) {
    used.first_row = std::min(used.first_row, m.first_row);
    used.last_row = std::max(used.last_row, m.last_row);
    used.first_col = std::min(used.first_col, m.first_col);
    used.last_col = std::max(used.last_col, m.last_col);
  }
  if (used.last_row == 0) return Range{1, 1, 1, 1};
  return used;
}

bool SheetEdit::column_hidden(int col) const {
  for (pugi::xml_node c = child("cols").first_child(); c; c = c.next_sibling()) {
    if (c.type() != pugi::node_element || local(c) != "col") continue;
    if (col >= c.attribute("min").as_int() && col <= c.attribute("max").as_int())
      return c.attribute("hidden").as_bool();
  }
  return false;
}

namespace {

// Widths are stored in characters of the default font's widest digit (7
// pixels) plus the cell's padding (5 pixels), in 1/256 of a character.
constexpr double DIGIT_PIXELS = 7, PADDING_PIXELS = 5;

double shown_width(double stored) {
  const double pixels = std::trunc(stored * DIGIT_PIXELS + 0.5);
  return std::max(0.0, (pixels - PADDING_PIXELS) / DIGIT_PIXELS);
}

double stored_width(double characters) {
  const double pixels = std::trunc(characters * DIGIT_PIXELS + 0.5) + PADDING_PIXELS;
  return std::trunc(pixels / DIGIT_PIXELS * 256) / 256;
}

}  // namespace

double SheetEdit::column_width(int col) const {
  for (pugi::xml_node c = child("cols").first_child(); c; c = c.next_sibling()) {
    if (c.type() != pugi::node_element || local(c) != "col") continue;
    if (col >= c.attribute("min").as_int() && col <= c.attribute("max").as_int() && c.attribute("width"))
      return shown_width(c.attribute("width").as_double());
  }
  const pugi::xml_node format = child("sheetFormatPr");
  if (const pugi::xml_attribute width = format.attribute("defaultColWidth")) return shown_width(width.as_double());
  // The default width is the base width with its padding, rounded up to 8 pixels.
  const double base = format.attribute("baseColWidth").as_double(8);
  const double pixels = std::ceil((base * DIGIT_PIXELS + PADDING_PIXELS) / 8) * 8;
  return (pixels - PADDING_PIXELS) / DIGIT_PIXELS;
}

void SheetEdit::set_column_width(int col, double characters) {
  pugi::xml_node cols = ensure_child("cols");
  pugi::xml_node at;     // the <col> of this column alone
  pugi::xml_node after;  // the first <col> right of it, when none holds it
  for (pugi::xml_node c = cols.first_child(); c && !at; c = c.next_sibling()) {
    if (c.type() != pugi::node_element || local(c) != "col") continue;
    const int min = c.attribute("min").as_int(), max = c.attribute("max").as_int();
    if (col < min) {
      after = c;
      break;
    }
    if (col > max) continue;
    // Split the span so that the column has a <col> of its own.
    if (min < col) {
      pugi::xml_node left = cols.insert_copy_before(c, c);
      left.attribute("max").set_value(col - 1);
      c.attribute("min").set_value(col);
    }
    if (col < max) {
      pugi::xml_node right = cols.insert_copy_after(c, c);
      right.attribute("min").set_value(col + 1);
      c.attribute("max").set_value(col);
    }
    at = c;
  }
  if (!at) {
    at = after ? cols.insert_child_before(element("col").c_str(), after) : cols.append_child(element("col").c_str());
    at.append_attribute("min").set_value(col);
    at.append_attribute("max").set_value(col);
  }
  for (const char* name : {"width", "customWidth", "bestFit"})
    if (!at.attribute(name)) at.append_attribute(name);
  at.attribute("width").set_value(stored_width(characters));
  at.attribute("customWidth").set_value("1");
  at.attribute("bestFit").set_value("1");
  modified_ = true;
}

bool SheetEdit::tab_selected() const {
  const pugi::xml_node view = child("sheetViews").child((prefix_ + "sheetView").c_str());
  return view && view.attribute("tabSelected").as_bool();
}

void SheetEdit::set_tab_selected(bool selected) {
  if (selected == tab_selected()) return;
  pugi::xml_node views = selected ? ensure_child("sheetViews") : child("sheetViews");
  pugi::xml_node view = views.child(element("sheetView").c_str());
  if (!view && selected) {
    view = views.append_child(element("sheetView").c_str());
    view.append_attribute("workbookViewId").set_value("0");
  }
  if (!view) return;
  if (selected) {
    if (!view.attribute("tabSelected")) view.prepend_attribute("tabSelected");
    view.attribute("tabSelected").set_value("1");
  } else {
    view.remove_attribute("tabSelected");
  }
  modified_ = true;
}

// ---- writing cells ----------------------------------------------------------------------

StoredRow& SheetEdit::row_for_write(int row) {
  auto it =
      std::lower_bound(rows_.begin(), rows_.end(), row, [](const StoredRow& r, int value) { return r.row < value; });
  if (it == rows_.end() || it->row != row) {
    StoredRow fresh;
    fresh.row = row;
    it = rows_.insert(it, std::move(fresh));
  }
  return *it;
}

StoredCell& SheetEdit::cell_for_write(int row, int col) {
  StoredRow& r = row_for_write(row);
  std::vector<StoredCell>& cells = r.cells.write();
  auto it = std::lower_bound(cells.begin(), cells.end(), col,
                             [](const StoredCell& c, int value) { return c.col < value; });
  if (it == cells.end() || it->col != col) {
    StoredCell fresh;
    fresh.col = col;
    // A new cell takes the row's own format, as the program gives it.
    if (const string_view style = r.attribute("s"); !style.empty()) fresh.style = std::atoi(std::string(style).c_str());
    it = cells.insert(it, std::move(fresh));
  }
  return *it;
}

void SheetEdit::set_number(int row, int col, std::int64_t value) {
  if (row < 1 || row > MAX_ROWS || col < 1 || col > MAX_COLS) throw Error(QStringLiteral("ô nằm ngoài trang tính"));
  expand_shared_formulas();
  StoredCell& cell = cell_for_write(row, col);
  cell.set({}, without_attributes(cell.extra(), {"cm", "vm"}),
           "<" + prefix_ + "v>" + std::to_string(value) + "</" + prefix_ + "v>");
  modified_ = true;
}

void SheetEdit::clear(const Range& range) {
  expand_shared_formulas();
  for (StoredRow& r : rows_) {
    if (r.row < range.first_row || r.row > range.last_row) continue;
    std::erase_if(r.cells.write(),
                  [&](const StoredCell& c) { return c.col >= range.first_col && c.col <= range.last_col; });
  }
  // Merged ranges that touch the block are undone; links inside it go.
  if (pugi::xml_node list = child("mergeCells")) {
    for (pugi::xml_node m = list.first_child(); m;) {
      const pugi::xml_node next = m.next_sibling();
      const auto area = parse_area(m.attribute("ref").value());
      if (area && intersects(area->range, range)) list.remove_child(m);
      m = next;
    }
  }
  if (pugi::xml_node links = child("hyperlinks")) {
    for (pugi::xml_node h = links.first_child(); h;) {
      const pugi::xml_node next = h.next_sibling();
      const auto area = parse_area(h.attribute("ref").value());
      if (area && inside(area->range, range)) links.remove_child(h);
      h = next;
    }
  }
  map_tree(Axis::rows, Deletion({}), {});  // tidies the emptied lists
  modified_ = true;
}

CellBlock SheetEdit::copy(const Range& range) {
  expand_shared_formulas();
  CellBlock block;
  block.source = range;
  auto it = std::lower_bound(rows_.begin(), rows_.end(), range.first_row,
                             [](const StoredRow& r, int value) { return r.row < value; });
  for (; it != rows_.end() && it->row <= range.last_row; ++it) {
    for (const StoredCell& c : it->cells) {
      if (c.col < range.first_col || c.col > range.last_col) continue;
      block.cells.push_back({it->row - range.first_row, c.col - range.first_col, c});
    }
  }
  for (const Range& m : merges()) {
    if (!inside(m, range)) continue;
    block.merges.push_back(Range{m.first_row - range.first_row, m.first_col - range.first_col,
                                 m.last_row - range.first_row, m.last_col - range.first_col});
  }
  return block;
}

void SheetEdit::paste(const CellBlock& block, int row, int col) {
  const long long last_row = static_cast<long long>(row) + (block.source.last_row - block.source.first_row);
  const long long last_col = static_cast<long long>(col) + (block.source.last_col - block.source.first_col);
  if (row < 1 || col < 1 || last_row > MAX_ROWS || last_col > MAX_COLS)
    throw Error(QStringLiteral("vùng dán vượt ra ngoài trang tính"));
  const Range target{row, col, int(last_row), int(last_col)};
  clear(target);
  const int moved_rows = row - block.source.first_row, moved_cols = col - block.source.first_col;
  for (const auto& item : block.cells) {
    StoredCell& cell = cell_for_write(row + item.row_offset, col + item.col_offset);
    cell = item.cell;
    cell.col = col + item.col_offset;
    if (const auto f = formula_element(cell)) {
      const std::string qname(formula_qname(cell, *f));
      std::string attributes = without_attributes(f->attributes, {"ref"});
      const std::string ref = attribute(f->attributes, "ref");
      if (!ref.empty()) {
        if (const auto area = parse_area(ref)) {
          if (const auto moved = area_moved(*area, moved_rows, moved_cols))
            attributes += " ref=\"" + area_text(*moved) + "\"";
        }
      }
      replace_formula(cell, *f, qname, attributes, formula_moved(xml_unescape(f->content), moved_rows, moved_cols));
    }
  }
  if (!block.merges.empty()) {
    pugi::xml_node list = ensure_child("mergeCells");
    for (const Range& m : block.merges) {
      const Range placed{row + m.first_row, col + m.first_col, row + m.last_row, col + m.last_col};
      list.append_child(element("mergeCell").c_str()).append_attribute("ref").set_value(range_text(placed).c_str());
    }
    list.remove_attribute("count");
    list.prepend_attribute("count").set_value(int(std::distance(list.children().begin(), list.children().end())));
  }
  modified_ = true;
}

// ---- formulas ----------------------------------------------------------------------------

void SheetEdit::expand_shared_formulas() {
  if (!has_shared_formulas_) return;
  has_shared_formulas_ = false;
  struct Master {
    int row, col;
    std::string text;
  };
  std::map<std::string, Master> masters;
  for (const StoredRow& r : rows_) {
    for (const StoredCell& c : r.cells) {
      const auto f = formula_element(c);
      if (!f || attribute(f->attributes, "t") != "shared") continue;
      const std::string text = xml_unescape(f->content);
      if (!text.empty()) masters.try_emplace(attribute(f->attributes, "si"), Master{r.row, c.col, text});
    }
  }
  for (StoredRow& r : rows_) {
    for (std::size_t k = 0; k < r.cells.size(); ++k) {
      const auto f = formula_element(r.cells[k]);
      if (!f || attribute(f->attributes, "t") != "shared") continue;
      // Changed below: the row's own cells (the shared ones, which `f` reads, stay alive meanwhile).
      StoredCell& c = r.cells.write()[k];
      const std::string qname(formula_qname(c, *f));
      const auto master = masters.find(attribute(f->attributes, "si"));
      if (master == masters.end()) {
        // A shared formula whose master is gone keeps its stored value only.
        std::string body(c.body());
        body.erase(f->begin, f->end - f->begin);
        c.set_body(body);
        continue;
      }
      const std::string attributes = without_attributes(f->attributes, {"t", "ref", "si"});
      replace_formula(c, *f, qname, attributes,
                      formula_moved(master->second.text, r.row - master->second.row, c.col - master->second.col));
    }
  }
}

bool SheetEdit::rewrite_formulas(const std::function<std::optional<std::string>(string_view)>& rewrite) {
  expand_shared_formulas();
  bool any = false;
  for (StoredRow& r : rows_) {
    for (std::size_t k = 0; k < r.cells.size(); ++k) {
      if (r.cells[k].body().find('f') == string_view::npos) continue;
      const auto f = formula_element(r.cells[k]);
      if (!f || f->content.empty()) continue;
      const auto replaced = rewrite(xml_unescape(f->content));
      if (!replaced) continue;
      StoredCell& c = r.cells.write()[k];
      const std::string qname(formula_qname(c, *f));
      replace_formula(c, *f, qname, std::string(f->attributes), *replaced);
      any = true;
    }
  }
  // Rules of conditional formats and validations, and their extensions.
  for_each_element(tree_.document_element(), [&](pugi::xml_node n) {
    if (!holds_formula(local(n))) return;
    if (const auto replaced = rewrite(n.text().get())) {
      n.text().set(replaced->c_str());
      any = true;
    }
  });
  if (any) modified_ = true;
  return any;
}

void SheetEdit::delete_lines(Axis axis, const Deletion& deletion, string_view sheet_name) {
  if (deletion.empty()) return;
  expand_shared_formulas();
  if (axis == Axis::rows) {
    std::vector<StoredRow> kept;
    kept.reserve(rows_.size());
    for (StoredRow& r : rows_) {
      if (const auto row = deletion.map(r.row)) {
        r.row = *row;
        kept.push_back(std::move(r));
      }
    }
    rows_ = std::move(kept);
  } else {
    for (StoredRow& r : rows_) {
      std::vector<StoredCell> kept;
      kept.reserve(r.cells.size());
      for (StoredCell& c : r.cells.write()) {
        if (const auto col = deletion.map(c.col)) {
          c.col = *col;
          kept.push_back(std::move(c));
        }
      }
      r.cells.write() = std::move(kept);
      // The span hint would name columns that moved.
      r.remove_attribute("spans");
    }
  }
  // Formulas of the cells, and the ranges of array formulas.
  for (StoredRow& r : rows_) {
    for (std::size_t k = 0; k < r.cells.size(); ++k) {
      if (r.cells[k].body().find('f') == string_view::npos) continue;
      const auto f = formula_element(r.cells[k]);
      if (!f) continue;
      bool changed = false;
      const std::string text =
          formula_after_deletion(xml_unescape(f->content), sheet_name, true, axis, deletion, &changed);
      std::string attributes(f->attributes);
      const std::string ref = attribute(f->attributes, "ref");
      if (!ref.empty()) {
        if (const auto area = parse_area(ref)) {
          const auto after = area_after_deletion(*area, axis, deletion);
          attributes = without_attributes(f->attributes, {"ref"});
          if (after) attributes += " ref=\"" + area_text(*after) + "\"";
          changed = true;
        }
      }
      if (!changed) continue;
      StoredCell& c = r.cells.write()[k];
      replace_formula(c, *f, formula_qname(c, *f), attributes, text);
    }
  }
  map_tree(axis, deletion, sheet_name);
  modified_ = true;
}

void SheetEdit::map_tree(Axis axis, const Deletion& deletion, string_view sheet_name) {
  std::vector<pugi::xml_node> doomed;
  if (!deletion.empty()) {
    auto single = [&](const char* text) -> std::string {
      const auto area = parse_area(text);
      if (!area) return text;
      Area a = *area;
      Range& r = a.range;
      if (axis == Axis::rows)
        r.first_row = r.last_row = std::max(1, r.first_row - deletion.deleted_before(r.first_row));
      else
        r.first_col = r.last_col = std::max(1, r.first_col - deletion.deleted_before(r.first_col));
      return area_text(a);
    };
    for_each_element(tree_.document_element(), [&](pugi::xml_node n) {
      const string_view name = local(n);
      const string_view parent = local(n.parent());

      for (pugi::xml_attribute a = n.first_attribute(); a; a = a.next_attribute()) {
        const string_view attr = local(string_view(a.name()));
        const bool ranged =
            attr == "sqref" || (attr == "ref" && (name == "mergeCell" || name == "hyperlink" || name == "autoFilter" ||
                                                  name == "sortState" || name == "sortCondition"));
        if (ranged) {
          const std::string after = sqref_after_deletion(a.value(), axis, deletion);
          if (after.empty()) {
            if (name == "selection")
              a.set_value("A1");
            else
              doomed.push_back(n);
          } else {
            a.set_value(after.c_str());
            if (name == "mergeCell") {
              const auto area = parse_area(after);
              if (area && area->range.first_row == area->range.last_row &&
                  area->range.first_col == area->range.last_col)
                doomed.push_back(n);
            }
          }
        } else if (attr == "activeCell" || attr == "topLeftCell") {
          a.set_value(single(a.value()).c_str());
        }
      }
      if (holds_formula(name)) {
        bool changed = false;
        const std::string text = formula_after_deletion(n.text().get(), sheet_name, true, axis, deletion, &changed);
        if (changed) n.text().set(text.c_str());
      } else if (name == "sqref" && parent != "") {
        const std::string after = sqref_after_deletion(n.text().get(), axis, deletion);
        if (after.empty())
          doomed.push_back(n.parent());
        else
          n.text().set(after.c_str());
      } else if (name == "brk" &&
                 ((parent == "rowBreaks" && axis == Axis::rows) || (parent == "colBreaks" && axis == Axis::columns))) {
        if (const auto line = deletion.map(n.attribute("id").as_int()))
          n.attribute("id").set_value(*line);
        else
          doomed.push_back(n);
      } else if (name == "col" && parent == "cols" && axis == Axis::columns) {
        const auto span = deletion.map_span(n.attribute("min").as_int(), n.attribute("max").as_int());
        if (span) {
          n.attribute("min").set_value(span->first);
          n.attribute("max").set_value(span->second);
        } else {
          doomed.push_back(n);
        }
      }
    });
  }
  std::sort(doomed.begin(), doomed.end(),
            [](const pugi::xml_node& a, const pugi::xml_node& b) { return a.internal_object() < b.internal_object(); });
  doomed.erase(std::unique(doomed.begin(), doomed.end()), doomed.end());
  // A node and its ancestor may both be doomed: remove ancestors' children first.
  std::vector<pugi::xml_node> removable;
  for (const auto& n : doomed) {
    bool under_doomed = false;
    for (pugi::xml_node p = n.parent(); p && !under_doomed; p = p.parent())
      under_doomed = std::binary_search(doomed.begin(), doomed.end(), p, [](const auto& a, const auto& b) {
        return a.internal_object() < b.internal_object();
      });
    if (!under_doomed) removable.push_back(n);
  }
  for (pugi::xml_node n : removable) n.parent().remove_child(n);

  // Lists left empty go, the others count their entries again.
  for (const char* list : {"mergeCells", "dataValidations", "hyperlinks", "rowBreaks", "colBreaks", "cols",
                           "protectedRanges", "ignoredErrors"}) {
    pugi::xml_node node = child(list);
    if (!node) continue;
    int count = 0;
    for (pugi::xml_node c = node.first_child(); c; c = c.next_sibling())
      if (c.type() == pugi::node_element) ++count;
    if (count == 0) {
      tree_.document_element().remove_child(node);
      continue;
    }
    for (const char* counter : {"count", "manualBreakCount"})
      if (pugi::xml_attribute a = node.attribute(counter)) a.set_value(count);
  }
  // Conditional formats without a rule left (their range vanished) are gone already.
}

// ---- the filter --------------------------------------------------------------------------------

void SheetEdit::apply_filter(const Range& range, int field, const std::string& criterion,
                             const std::function<bool(int row)>& keep) {
  remove_filter();
  const Range used = used_range();
  const int last = std::min(range.last_row, used.last_row);
  std::vector<StoredRow> blanks;  // blank rows the filter hides, added at the end in one pass
  auto hide_blank_run = [&](int first, int end) {
    if (first > end || keep(first)) return;  // a blank row is decided once for its run
    for (int r = first; r <= end; ++r) {
      StoredRow row;
      row.row = r;
      row.set_hidden(true);
      blanks.push_back(std::move(row));
    }
  };
  int next_row = range.first_row + 1;
  auto it = std::lower_bound(rows_.begin(), rows_.end(), next_row,
                             [](const StoredRow& r, int value) { return r.row < value; });
  for (; it != rows_.end() && it->row <= last; ++it) {
    hide_blank_run(next_row, it->row - 1);
    it->set_hidden(!keep(it->row));
    next_row = it->row + 1;
  }
  hide_blank_run(next_row, last);
  if (!blanks.empty()) {
    std::vector<StoredRow> merged;
    merged.reserve(rows_.size() + blanks.size());
    std::merge(std::make_move_iterator(rows_.begin()), std::make_move_iterator(rows_.end()),
               std::make_move_iterator(blanks.begin()), std::make_move_iterator(blanks.end()),
               std::back_inserter(merged), [](const StoredRow& a, const StoredRow& b) { return a.row < b.row; });
    rows_ = std::move(merged);
  }
  pugi::xml_node filter = ensure_child("autoFilter");
  filter.remove_attribute("ref");
  filter.append_attribute("ref").set_value(range_text(range).c_str());
  while (filter.first_child()) filter.remove_child(filter.first_child());
  pugi::xml_node column = filter.append_child(element("filterColumn").c_str());
  column.append_attribute("colId").set_value(field - 1);
  pugi::xml_node custom =
      column.append_child(element("customFilters").c_str()).append_child(element("customFilter").c_str());
  if (criterion.starts_with("<>")) {
    custom.append_attribute("operator").set_value("notEqual");
    custom.append_attribute("val").set_value(criterion.substr(2).c_str());
  } else {
    custom.append_attribute("val").set_value((criterion.starts_with("=") ? criterion.substr(1) : criterion).c_str());
  }
  modified_ = true;
}

void SheetEdit::remove_filter() {
  pugi::xml_node filter = child("autoFilter");
  if (!filter) return;
  if (const auto area = parse_area(filter.attribute("ref").value())) {
    auto it = std::lower_bound(rows_.begin(), rows_.end(), area->range.first_row + 1,
                               [](const StoredRow& r, int value) { return r.row < value; });
    for (; it != rows_.end() && it->row <= area->range.last_row; ++it) it->set_hidden(false);
  }
  tree_.document_element().remove_child(filter);
  modified_ = true;
}

}  // namespace xlsx
