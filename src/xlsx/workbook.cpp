#include "xlsx/workbook.h"

#include <pugixml.hpp>

#include <algorithm>
#include <cstring>
#include <map>
#include <unordered_set>

#include "xlsx/part_names.h"
#include "xlsx/sheet_scan.h"
#include "xlsx/zip_archive.h"

namespace xlsx {

namespace {

using detail::Archive;

std::string_view local(const char* name) {
  const char* colon = std::strchr(name, ':');
  return colon ? std::string_view(colon + 1) : std::string_view(name);
}

bool named(const pugi::xml_node& node, std::string_view name) { return local(node.name()) == name; }

pugi::xml_node child(const pugi::xml_node& node, std::string_view name) {
  for (pugi::xml_node c = node.first_child(); c; c = c.next_sibling())
    if (c.type() == pugi::node_element && named(c, name)) return c;
  return {};
}

template <typename F>
void for_children(const pugi::xml_node& node, std::string_view name, F&& f) {
  for (pugi::xml_node c = node.first_child(); c; c = c.next_sibling())
    if (c.type() == pugi::node_element && named(c, name)) f(c);
}

// An attribute by local name ("r:id" is found as "id" only when asked with its prefix stripped).
pugi::xml_attribute attr(const pugi::xml_node& node, std::string_view name) {
  for (pugi::xml_attribute a = node.first_attribute(); a; a = a.next_attribute())
    if (local(a.name()) == name) return a;
  return {};
}

QString qs(const char* text) { return QString::fromUtf8(text); }

// A parsed part; the document keeps the bytes alive.
struct XmlPart {
  std::string bytes;
  pugi::xml_document document;
};

void parse_part(const Archive& archive, const std::string& name, std::size_t limit, XmlPart& part) {
  part.bytes = archive.read(name, limit);
  const pugi::xml_parse_result result = part.document.load_buffer_inplace(
      part.bytes.data(), part.bytes.size(), pugi::parse_default | pugi::parse_ws_pcdata_single);
  if (!result)
    throw Error(
        QStringLiteral("XML của phần %1 bị hỏng: %2").arg(QString::fromStdString(name), qs(result.description())));
}

using detail::rels_of;
using detail::resolve_target;

struct Relation {
  std::string type;    // last path piece of the type, such as "worksheet"
  std::string target;  // resolved part name
};

std::map<std::string, Relation> read_relations(const Archive& archive, const std::string& part, std::size_t limit) {
  std::map<std::string, Relation> out;
  const std::string name = rels_of(part);
  if (!archive.has(name)) return out;
  XmlPart xml;
  parse_part(archive, name, limit, xml);
  for_children(xml.document.document_element(), "Relationship", [&](const pugi::xml_node& node) {
    if (std::string_view(attr(node, "TargetMode").value()) == "External") return;
    std::string type = attr(node, "Type").value();
    const auto slash = type.rfind('/');
    if (slash != std::string::npos) type.erase(0, slash + 1);
    out[attr(node, "Id").value()] = Relation{type, resolve_target(part, attr(node, "Target").value())};
  });
  return out;
}

bool truthy(const pugi::xml_attribute& a, bool when_missing) {
  if (!a) return when_missing;
  const std::string_view v = a.value();
  return !(v == "0" || v == "false" || v == "False" || v == "FALSE");
}

std::optional<Color> read_color(const pugi::xml_node& node) {
  if (!node) return std::nullopt;
  Color color;
  color.tint = attr(node, "tint").as_double();
  if (const auto indexed = attr(node, "indexed")) {
    color.kind = ColorKind::Indexed;
    color.index = indexed.as_int();
  } else if (const auto theme = attr(node, "theme")) {
    color.kind = ColorKind::Theme;
    color.index = theme.as_int();
  } else if (attr(node, "auto")) {
    color.kind = ColorKind::Auto;
  } else {
    color.kind = ColorKind::Rgb;
    const auto rgb = attr(node, "rgb");
    color.rgb = rgb ? qs(rgb.value()) : QStringLiteral("00000000");
    // Only hex digits go further: the text ends up inside an HTML attribute.
    if (color.rgb.isEmpty() || color.rgb.size() > 8) return std::nullopt;
    for (const QChar c : color.rgb)
      if (!std::isxdigit(static_cast<unsigned char>(c.toLatin1())) || c.unicode() > 127) return std::nullopt;
  }
  return color;
}

const char* const HORIZONTAL_VALUES[] = {"general", "left",    "center",           "right",
                                         "fill",    "justify", "centerContinuous", "distributed"};

// Number formats that show a date or time: the built-in ones and any custom
// code whose first section has date or time tokens outside quotes, escapes
// and brackets.
struct DateKind {
  bool date = false;
  bool time_only = false;
};

DateKind builtin_date_kind(int id) {
  if ((id >= 14 && id <= 17) || id == 22 || (id >= 27 && id <= 31) || (id >= 34 && id <= 36) || (id >= 50 && id <= 58))
    return {true, false};
  if ((id >= 18 && id <= 21) || (id >= 32 && id <= 33) || (id >= 45 && id <= 47)) return {true, true};
  return {};
}

DateKind custom_date_kind(const QString& code) {
  QString section = code;
  // First section only, outside quotes.
  bool quoted = false;
  QString plain;
  for (qsizetype i = 0; i < section.size(); ++i) {
    const QChar c = section[i];
    if (quoted) {
      if (c == u'"') quoted = false;
      continue;
    }
    if (c == u'"') {
      quoted = true;
    } else if (c == u'\\' || c == u'_' || c == u'*') {
      ++i;  // escaped / padding / fill character
    } else if (c == u'[') {
      const qsizetype close = section.indexOf(u']', i);
      if (close < 0) break;
      const QString inside = section.mid(i + 1, close - i - 1).toLower();
      // Elapsed time [h], [mm], [ss] counts as time.
      if (!inside.isEmpty() && (inside[0] == u'h' || inside[0] == u'm' || inside[0] == u's') &&
          inside.count(inside[0]) == inside.size())
        plain += inside[0];
      i = close;
    } else if (c == u';') {
      break;
    } else {
      plain += c.toLower();
    }
  }
  if (plain == QLatin1String("general")) return {};
  const bool has_date = plain.contains(u'd') || plain.contains(u'y');
  const bool has_time = plain.contains(u'h') || plain.contains(u's');
  const bool has_m = plain.contains(u'm');
  if (!has_date && !has_time && !has_m) return {};
  return {true, !has_date && has_time};
}

}  // namespace

struct Workbook::Impl {
  std::unique_ptr<Archive> archive;
  Limits limits;
  std::vector<SheetInfo> sheets;
  int active = 0;
  bool date1904 = false;
  std::vector<CellFormat> formats;
  std::vector<QString> strings;

  void read_styles(const std::string& part);
  void read_shared_strings(const std::string& part);
  const SheetInfo& worksheet(int index) const;
  detail::ScanInput scan_input(int sheet) const;
};

void Workbook::Impl::read_styles(const std::string& part) {
  // Without a style part every cell has the standard 11-point font.
  CellFormat plain;
  plain.font_size = 11;
  if (part.empty() || !archive->has(part)) {
    formats.push_back(plain);
    return;
  }
  XmlPart xml;
  parse_part(*archive, part, limits.part_bytes, xml);
  const pugi::xml_node root = xml.document.document_element();

  std::map<int, DateKind> custom;
  for_children(child(root, "numFmts"), "numFmt", [&](const pugi::xml_node& node) {
    custom[attr(node, "numFmtId").as_int()] = custom_date_kind(qs(attr(node, "formatCode").value()));
  });

  struct Font {
    std::optional<Color> color;
    bool bold = false, italic = false;
    double size = 0;
  };
  std::vector<Font> fonts;
  for_children(child(root, "fonts"), "font", [&](const pugi::xml_node& node) {
    Font font;
    if (const auto b = child(node, "b")) font.bold = truthy(attr(b, "val"), true);
    if (const auto i = child(node, "i")) font.italic = truthy(attr(i, "val"), true);
    if (const auto sz = child(node, "sz")) font.size = attr(sz, "val").as_double();
    if (!std::isfinite(font.size) || font.size < 0) font.size = 0;
    font.color = read_color(child(node, "color"));
    fonts.push_back(std::move(font));
  });

  std::vector<std::optional<Color>> fills;
  for_children(child(root, "fills"), "fill", [&](const pugi::xml_node& node) {
    const pugi::xml_node pattern = child(node, "patternFill");
    fills.push_back(pattern ? read_color(child(pattern, "fgColor")) : std::nullopt);  // gradients: none
  });

  const QString where = QString::fromStdString(part);
  for_children(child(root, "cellXfs"), "xf", [&](const pugi::xml_node& node) {
    CellFormat format;
    if (const auto font_id = attr(node, "fontId")) {
      const int id = font_id.as_int(-1);
      if (id < 0 || std::size_t(id) >= fonts.size())
        throw Error(QStringLiteral("phần %1 bị hỏng: chỉ mục phông chữ %2 nằm ngoài phạm vi").arg(where).arg(id));
      const Font& font = fonts[std::size_t(id)];
      format.font_color = font.color;
      format.bold = font.bold;
      format.italic = font.italic;
      format.font_size = font.size;
    } else if (!fonts.empty()) {
      format.font_color = fonts[0].color;
      format.bold = fonts[0].bold;
      format.italic = fonts[0].italic;
      format.font_size = fonts[0].size;
    }
    if (const auto fill_id = attr(node, "fillId")) {
      const int id = fill_id.as_int(-1);
      if (id < 0 || std::size_t(id) >= fills.size())
        throw Error(QStringLiteral("phần %1 bị hỏng: chỉ mục tô nền %2 nằm ngoài phạm vi").arg(where).arg(id));
      format.fill_color = fills[std::size_t(id)];
    } else if (!fills.empty()) {
      format.fill_color = fills[0];
    }
    const int number_format = attr(node, "numFmtId").as_int(0);
    const auto found = custom.find(number_format);
    const DateKind kind = found != custom.end() ? found->second : builtin_date_kind(number_format);
    format.is_date = kind.date;
    format.is_time_only = kind.time_only;
    if (const auto alignment = child(node, "alignment")) {
      const std::string_view horizontal = attr(alignment, "horizontal").value();
      for (const char* allowed : HORIZONTAL_VALUES)
        if (horizontal == allowed) format.horizontal = QString::fromLatin1(allowed);
    }
    formats.push_back(std::move(format));
  });
  if (formats.empty()) formats.push_back(plain);
}

void Workbook::Impl::read_shared_strings(const std::string& part) {
  if (part.empty() || !archive->has(part)) return;
  XmlPart xml;
  parse_part(*archive, part, limits.shared_strings_bytes, xml);
  std::string text;
  for_children(xml.document.document_element(), "si", [&](const pugi::xml_node& si) {
    text.clear();
    for (pugi::xml_node node = si.first_child(); node; node = node.next_sibling()) {
      if (named(node, "t")) {
        text += node.text().get();
      } else if (named(node, "r")) {
        for_children(node, "t", [&](const pugi::xml_node& t) { text += t.text().get(); });
      }
    }
    strings.push_back(detail::unescape_ooxml(QString::fromStdString(text)));
  });
}

const SheetInfo& Workbook::Impl::worksheet(int index) const {
  if (index < 0 || std::size_t(index) >= sheets.size())
    throw Error(QStringLiteral("không có trang tính số %1").arg(index + 1));
  const SheetInfo& info = sheets[std::size_t(index)];
  if (!info.is_worksheet)
    throw Error(QStringLiteral("trang tính '%1' không phải là bảng tính có ô dữ liệu").arg(info.name));
  return info;
}

// What a scan of one worksheet needs from the workbook.
detail::ScanInput Workbook::Impl::scan_input(int sheet) const {
  const SheetInfo& info = worksheet(sheet);
  detail::ScanInput input;
  input.archive = archive.get();
  input.part = info.part.toStdString();
  input.strings = &strings;
  input.formats = &formats;
  input.date1904 = date1904;
  input.limit = limits.sheet_bytes;
  return input;
}

Workbook::Workbook(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Workbook::Workbook(Workbook&&) noexcept = default;
Workbook& Workbook::operator=(Workbook&&) noexcept = default;
Workbook::~Workbook() = default;

Workbook Workbook::open(const QString& path, const Limits& limits) {
  auto impl = std::make_unique<Impl>();
  impl->limits = limits;
  impl->archive = std::make_unique<Archive>(path);
  const Archive& archive = *impl->archive;

  std::string workbook_part;
  for (const auto& [id, relation] : read_relations(archive, "", limits.part_bytes)) {
    if (relation.type == "officeDocument" && archive.has(relation.target)) workbook_part = relation.target;
  }
  if (workbook_part.empty() && archive.has("xl/workbook.xml")) workbook_part = "xl/workbook.xml";
  if (workbook_part.empty())
    throw Error(QStringLiteral("tệp không phải là sổ làm việc XLSX (không có phần sổ làm việc)"));

  XmlPart xml;
  parse_part(archive, workbook_part, limits.part_bytes, xml);
  const pugi::xml_node root = xml.document.document_element();
  const auto relations = read_relations(archive, workbook_part, limits.part_bytes);

  for_children(child(root, "sheets"), "sheet", [&](const pugi::xml_node& node) {
    SheetInfo info;
    info.name = qs(attr(node, "name").value());
    const auto found = relations.find(attr(node, "id").value());
    if (found != relations.end()) {
      info.part = QString::fromStdString(found->second.target);
      info.is_worksheet = found->second.type == "worksheet";
    } else {
      info.is_worksheet = false;
    }
    impl->sheets.push_back(std::move(info));
  });
  if (impl->sheets.empty()) throw Error(QStringLiteral("sổ làm việc không có trang tính nào"));

  const int active = attr(child(child(root, "bookViews"), "workbookView"), "activeTab").as_int(0);
  impl->active = (active >= 0 && std::size_t(active) < impl->sheets.size()) ? active : 0;
  impl->date1904 = truthy(attr(child(root, "workbookPr"), "date1904"), false);

  std::string styles_part, strings_part;
  for (const auto& [id, relation] : relations) {
    if (relation.type == "styles") styles_part = relation.target;
    if (relation.type == "sharedStrings") strings_part = relation.target;
  }
  impl->read_styles(styles_part);
  impl->read_shared_strings(strings_part);
  return Workbook(std::move(impl));
}

const std::vector<SheetInfo>& Workbook::sheets() const { return impl_->sheets; }
int Workbook::active_sheet() const { return impl_->active; }
bool Workbook::date1904() const { return impl_->date1904; }
const std::vector<CellFormat>& Workbook::formats() const { return impl_->formats; }

std::uint64_t package_fingerprint(const QString& path) { return Archive(path).fingerprint(); }

const CellFormat& format_at(const std::vector<CellFormat>& formats, int style) {
  if (style < 0 || std::size_t(style) >= formats.size()) return formats[0];
  return formats[std::size_t(style)];
}

const CellFormat& Workbook::format(int style) const { return format_at(impl_->formats, style); }

int Workbook::first_worksheet() const {
  for (std::size_t i = 0; i < impl_->sheets.size(); ++i)
    if (impl_->sheets[i].is_worksheet) return int(i);
  throw Error(QStringLiteral("sổ làm việc không có bảng tính nào"));
}

void Workbook::for_each_row(int sheet, const std::function<bool(const Row&)>& on_row) const {
  detail::scan_sheet(impl_->scan_input(sheet), on_row);
}

RegionCells Workbook::read_regions(int sheet, std::span<const Range> regions, const RowFilter& keep_row) const {
  return read(sheet, regions, keep_row, nullptr);
}

RegionCells Workbook::read_regions(int sheet, std::span<const Range> regions, const KeyFilter& key) const {
  return read(sheet, regions, {}, &key);
}

RegionCells Workbook::read(int sheet, std::span<const Range> regions, const RowFilter& keep_row,
                           const KeyFilter* key) const {
  detail::ScanInput input = impl_->scan_input(sheet);
  RegionCells out;
  if (regions.empty()) {
    // Nothing to keep, but the extent and merged ranges are still wanted.
    static const Range nowhere{MAX_ROWS + 1, MAX_COLS + 1, MAX_ROWS + 1, MAX_COLS + 1};
    regions = std::span<const Range>(&nowhere, 1);
  }
  input.regions = regions;
  if (key && key->keep) {
    input.key_col = key->col;
    input.key = key->keep;
  }
  const auto scanned = detail::scan_sheet(input, [&](const Row& row) {
    if (row.cells.empty()) return true;
    if (keep_row && !keep_row(row)) return true;
    out.append_row(row);
    return true;
  });
  out.merged = scanned.merged;
  out.max_row = scanned.max_row;
  out.max_col = scanned.max_col;
  out.finish();
  return out;
}

ScannedRegions Workbook::scan_regions(int sheet, std::span<const Range> regions, int key_col) const {
  detail::ScanInput input = impl_->scan_input(sheet);
  ScannedRegions out;
  if (regions.empty()) {
    static const Range nowhere{MAX_ROWS + 1, MAX_COLS + 1, MAX_ROWS + 1, MAX_COLS + 1};
    regions = std::span<const Range>(&nowhere, 1);
  }
  input.regions = regions;
  // The key decides nothing here: it only records each row's key cell, decoded
  // as a key filter would see it, before the row's cells arrive.
  int pending_key = -1;
  input.key_col = key_col;
  input.key = [&](int, const Cell* key) {
    pending_key = -1;
    if (key) {
      pending_key = int(out.keys_.size());
      out.keys_.push_back(*key);
    }
    return true;
  };
  const auto scanned = detail::scan_sheet(input, [&](const Row& row) {
    if (row.cells.empty()) {
      if (pending_key >= 0 && std::size_t(pending_key) + 1 == out.keys_.size()) out.keys_.pop_back();
      return true;
    }
    out.rows_.push_back({row.row, out.cells_.size(), row.cells.size(), pending_key});
    out.cells_.insert(out.cells_.end(), row.cells.begin(), row.cells.end());
    return true;
  });
  out.merged_ = scanned.merged;
  out.max_row_ = scanned.max_row;
  out.max_col_ = scanned.max_col;
  return out;
}

void RegionCells::append_row(const Row& row) {
  if (!row_numbers_.empty() && row.row <= row_numbers_.back()) ordered_ = false;
  for (std::size_t i = 1; i < row.cells.size(); ++i)
    if (row.cells[i].col <= row.cells[i - 1].col) ordered_ = false;
  row_numbers_.push_back(row.row);
  row_start_.push_back(cells_.size());
  cells_.insert(cells_.end(), row.cells.begin(), row.cells.end());
}

void RegionCells::finish() {
  if (!ordered_) {
    // A file whose rows or cells are out of order, or repeated: the last one written wins.
    std::stable_sort(cells_.begin(), cells_.end(),
                     [](const Cell& a, const Cell& b) { return a.row != b.row ? a.row < b.row : a.col < b.col; });
    std::vector<Cell> unique;
    for (auto& cell : cells_) {
      if (!unique.empty() && unique.back().row == cell.row && unique.back().col == cell.col)
        unique.back() = std::move(cell);
      else
        unique.push_back(std::move(cell));
    }
    cells_ = std::move(unique);
    row_numbers_.clear();
    row_start_.clear();
    for (std::size_t i = 0; i < cells_.size(); ++i) {
      if (row_numbers_.empty() || row_numbers_.back() != cells_[i].row) {
        row_numbers_.push_back(cells_[i].row);
        row_start_.push_back(i);
      }
    }
    ordered_ = true;
  }
  row_start_.push_back(cells_.size());
}

const Cell* ScannedRegions::key_cell(std::size_t index) const {
  const int key = rows_[index].key;
  return key >= 0 ? &keys_[std::size_t(key)] : nullptr;
}

RegionCells ScannedRegions::assemble(std::span<const std::uint32_t> kept, bool all) const {
  RegionCells out;
  const std::size_t count = all ? rows_.size() : kept.size();
  out.row_numbers_.reserve(count);
  out.row_start_.reserve(count + 1);
  for (std::size_t k = 0; k < count; ++k) {
    const StoredRow& row = rows_[all ? k : std::size_t(kept[k])];
    out.append_row(Row{row.row, std::span<const Cell>(cells_.data() + row.first_cell, row.cell_count)});
  }
  out.merged = merged_;
  out.max_row = max_row_;
  out.max_col = max_col_;
  out.finish();
  return out;
}

RegionCells ScannedRegions::select(std::span<const std::uint32_t> kept) const { return assemble(kept, false); }

RegionCells ScannedRegions::select_all() const { return assemble({}, true); }

std::size_t ScannedRegions::memory_bytes() const {
  std::size_t bytes = sizeof(*this) + cells_.capacity() * sizeof(Cell) + keys_.capacity() * sizeof(Cell) +
                      rows_.capacity() * sizeof(StoredRow) + merged_.capacity() * sizeof(Range);
  std::unordered_set<const void*> texts;
  const auto count_text = [&](const Cell& cell) {
    const QString& text = cell.value.text;
    if (!text.isEmpty() && texts.insert(text.constData()).second)
      bytes += sizeof(QArrayData) + std::size_t(text.capacity() + 1) * sizeof(QChar);
  };
  for (const Cell& cell : cells_) count_text(cell);
  for (const Cell& cell : keys_) count_text(cell);
  return bytes + texts.size() * 2 * sizeof(void*);  // the set's own nodes are not kept
}

std::span<const Cell> RegionCells::row_cells(int row) const {
  const auto it = std::lower_bound(row_numbers_.begin(), row_numbers_.end(), row);
  if (it == row_numbers_.end() || *it != row) return {};
  const std::size_t index = std::size_t(it - row_numbers_.begin());
  return std::span<const Cell>(cells_.data() + row_start_[index], row_start_[index + 1] - row_start_[index]);
}

const Cell* RegionCells::find(int row, int col) const {
  const auto cells = row_cells(row);
  const auto it =
      std::lower_bound(cells.begin(), cells.end(), col, [](const Cell& c, int value) { return c.col < value; });
  return it != cells.end() && it->col == col ? &*it : nullptr;
}

}  // namespace xlsx
