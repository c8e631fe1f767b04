/*
 * Opens an XLSX package and turns its worksheets into rows and cells with resolved formats.
 * Opening follows the package relations to the workbook part, reads the sheet list and date
 * system, then the styles and shared strings, and keeps all of it in one Impl. Each later read
 * builds a scan input pointing into that Impl and streams the sheet through scan_sheet. The cells
 * go to a caller's callback, into a RegionCells that can be searched by row and column, or into a
 * ScannedRegions from which several RegionCells can be cut without scanning again. A RegionCells
 * can be searched only after finish() has put its rows in order.
 */
#include "xlsx/workbook.h"

#include <QFileInfo>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <map>
#include <unordered_set>

#include "xlsx/number_format.h"
#include "xlsx/part_names.h"
#include "xlsx/shared_strings.h"
#include "xlsx/sheet_scan.h"
#include "xlsx/xml_scan.h"
#include "xlsx/zip_archive.h"

namespace xlsx {

namespace {

using detail::Archive;

using detail::XmlReader;
using Event = detail::XmlReader::Event;

// Callers store the next entry straight after their check, so this must not return; the bound
// keeps a huge list from growing memory without end.
[[noreturn]] void too_many(const XmlReader& xml, std::string_view element, std::size_t bound) {
  xml.damaged(QStringLiteral("hơn %1 phần tử <%2>")
                  .arg(bound)
                  .arg(QLatin1StringView(element.data(), qsizetype(element.size()))));
}

QString qs(std::string_view text) { return detail::utf8_text(text); }

// A whole number as XML attributes give it: blanks and a sign allowed, digits
// after them up to the first other character; no digits give 0.
long long whole_number(std::optional<std::string_view> text, long long missing) {
  // A missing attribute gives the caller's default, while one that is present but holds no digits
  // gives 0. For example "-7x" gives -7 and "+12" gives 12.
  if (!text) return missing;
  const std::string_view t = detail::trim(*text);
  std::size_t i = 0;
  const bool negative = i < t.size() && t[i] == '-';
  if (i < t.size() && (t[i] == '-' || t[i] == '+')) ++i;
  long long value = 0;
  for (; i < t.size() && t[i] >= '0' && t[i] <= '9'; ++i) {
    value = value * 10 + (t[i] - '0');
    // Tested after each digit, so the value stops growing near 1.1e13 at most and the
    // multiplication cannot overflow a long long.
    if (value > (1LL << 40)) break;  // far past any index
  }
  return negative ? -value : value;
}

// strtod needs a terminated string, which a view does not promise, hence the copy. Text with no
// number gives 0, but "inf" and "nan" are accepted, so callers that need a finite value must
// check.
double decimal_number(std::optional<std::string_view> text) {
  if (!text) return 0;
  const std::string copy(*text);
  return std::strtod(copy.c_str(), nullptr);
}

using detail::rels_of;
using detail::resolve_target;

struct Relation {
  std::string type;    // last path piece of the type, such as "worksheet"
  std::string target;  // resolved part name
};

// Maps relation ids to targets for one part; an empty part name reads the package's own relations.
// A part without a relations file gives an empty map, and when an id repeats the later entry
// replaces the earlier one.
std::map<std::string, Relation> read_relations(const Archive& archive, const std::string& part, const Limits& limits) {
  std::map<std::string, Relation> out;
  const std::string name = rels_of(part);
  if (!archive.has(name)) return out;
  XmlReader xml(archive, name, limits.part_bytes);
  std::size_t count = 0;
  for (Event event; (event = xml.next()) != Event::done;) {
    if (event != Event::start || xml.depth() != 2 || xml.name() != "Relationship") continue;
    // Counts elements rather than map entries, so repeated ids and external targets use up the
    // bound too.
    if (++count > limits.entries) too_many(xml, "Relationship", limits.entries);
    // An external target lies outside the package and cannot name a part, so it must not be
    // resolved as one.
    if (xml.attr_text("TargetMode") == "External") continue;
    std::string type = xml.attr_text("Type").value_or(std::string());
    const auto slash = type.rfind('/');
    if (slash != std::string::npos) type.erase(0, slash + 1);
    out[xml.attr_text("Id").value_or(std::string())] =
        Relation{type, resolve_target(part, xml.attr_text("Target").value_or(std::string()))};
  }
  return out;
}

// Only these four spellings mean false; other text, even empty, counts as true. The default
// matters: a bare <b/> means bold, while a missing date1904 means the 1900 system.
bool truthy(std::optional<std::string_view> value, bool when_missing) {
  if (!value) return when_missing;
  const std::string_view v = *value;
  return !(v == "0" || v == "false" || v == "False" || v == "FALSE");
}

// The colour of the current tag (<color>, <fgColor>).
std::optional<Color> read_color(const XmlReader& xml) {
  // The first attribute present decides the kind, in the order indexed, theme, auto, rgb. A tag
  // with none of them becomes rgb "00000000", and rgb text that is empty, too long or not hex
  // gives no colour at all.
  Color color;
  color.tint = decimal_number(xml.attr("tint"));
  if (const auto indexed = xml.attr("indexed")) {
    color.kind = ColorKind::indexed;
    color.index = int(whole_number(indexed, 0));
  } else if (const auto theme = xml.attr("theme")) {
    color.kind = ColorKind::theme;
    color.index = int(whole_number(theme, 0));
  } else if (xml.attr("auto")) {
    color.kind = ColorKind::automatic;
  } else {
    color.kind = ColorKind::rgb;
    const auto rgb = xml.attr_text("rgb");
    color.rgb = rgb ? qs(*rgb) : QStringLiteral("00000000");
    // Only hex digits go further: the text ends up inside an HTML attribute.
    if (color.rgb.isEmpty() || color.rgb.size() > 8) return std::nullopt;
    // isxdigit looks at a single byte, so the test for codes above 127 is there to keep characters
    // outside ASCII from passing.
    for (const QChar c : color.rgb)
      if (!std::isxdigit(static_cast<unsigned char>(c.toLatin1())) || c.unicode() > 127) return std::nullopt;
  }
  return color;
}

// An alignment is kept only when it equals one of these exactly; otherwise the format's horizontal
// text stays empty.
const char* const HORIZONTAL_VALUES[] = {"general", "left",    "center",           "right",
                                         "fill",    "justify", "centerContinuous", "distributed"};

// Number formats that show a date or time: the built-in ones and any custom
// code whose first section has date or time tokens outside quotes, escapes
// and brackets.
struct DateKind {
  // Set for pure times as well, so time_only narrows this flag and is not an alternative to it.
  bool date = false;
  bool time_only = false;
};

// Sorts built-in ids by range. Id 22 shows both a date and a time, so it counts as a date and not
// as time only.
DateKind builtin_date_kind(int id) {
  if ((id >= 14 && id <= 17) || id == 22 || (id >= 27 && id <= 31) || (id >= 34 && id <= 36) || (id >= 50 && id <= 58))
    return {true, false};
  if ((id >= 18 && id <= 21) || (id >= 32 && id <= 33) || (id >= 45 && id <= 47)) return {true, true};
  return {};
}

// Collects the letters that act as format tokens in `plain`, then judges by which of them occur.
// "[h]:mm;@" leaves "h:mm" and is time only; "mmm" has neither day, year, hour nor second, so its
// m is read as a month and it is a date; "0 \d" drops the escaped d and is neither.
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
      // An unclosed bracket ends the reading, but tokens collected before it still count.
      if (close < 0) break;
      const QString inside = section.mid(i + 1, close - i - 1).toLower();
      // Elapsed time [h], [mm], [ss] counts as time.
      if (!inside.isEmpty() && (inside[0] == u'h' || inside[0] == u'm' || inside[0] == u's') &&
          inside.count(inside[0]) == inside.size())
        plain += inside[0];
      // Moves to the closing bracket so that letters in colours, conditions and currency marks,
      // such as the d of [Red], are not taken for date tokens.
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
  // A date part outweighs a time part: "d/m h:mm" is a date, "h:mm" is time only.
  return {true, !has_date && has_time};
}

}  // namespace

// Everything open() reads, held on the heap so that the pointers scan_input() hands out stay valid
// when the Workbook is moved.
struct Workbook::Impl {
  std::unique_ptr<Archive> archive;
  Limits limits;
  std::vector<SheetInfo> sheets;
  int active = 0;
  bool date1904 = false;
  // Indexed by a cell's style number. read_styles() leaves at least one entry here, which
  // format_at() needs for its fallback.
  std::vector<CellFormat> formats;
  detail::SharedStrings strings;

  void read_styles(const std::string& part);
  void read_shared_strings(const std::string& part);
  const SheetInfo& worksheet(int index) const;
  detail::ScanInput scan_input(int sheet) const;
};

// Works in two passes: the stream fills plain lists of codes, fonts, fills and xfs, then each xf
// is resolved against them. Resolving at the end means the order of the lists in the part does not
// matter. date1904 must already be set, because it is copied into each format.
void Workbook::Impl::read_styles(const std::string& part) {
  // Without a style part every cell has the standard 11-point font.
  CellFormat plain;
  plain.font_size = 11;
  if (part.empty() || !archive->has(part)) {
    formats.push_back(plain);
    return;
  }
  struct Font {
    std::optional<Color> color;
    bool bold = false, italic = false;
    double size = 0;
  };
  struct Xf {
    // Left unset when the attribute is absent, which is not the same as 0: an absent id falls back
    // to the first font or fill if there is one, while an explicit 0 with an empty list is an
    // error.
    std::optional<long long> font, fill;
    int number_format = 0;
    QString horizontal;
  };
  std::map<int, std::string> custom;  // format codes by id
  std::vector<Font> fonts;
  std::vector<std::optional<Color>> fills;
  std::vector<Xf> xfs;

  // Only the first list of each kind counts, and in an entry the first
  // child of each kind, as a document reader taking the first match would.
  enum class List { none, num_fmts, fonts, fills, cell_xfs };
  List list = List::none;
  bool seen[5] = {};
  // Assigned only from string literals, so the view stays valid while the reader moves on.
  std::string_view entry;   // the open entry's kind ("font", "fill", "xf")
  // Slot 0 serves both b and alignment; they cannot clash because an entry is of one kind and the
  // flags are cleared at the start of each entry.
  bool entry_seen[6] = {};  // b, i, sz, color / patternFill, fgColor / alignment
  bool in_pattern = false;  // inside the entry's first patternFill
  XmlReader xml(*archive, part, limits.part_bytes);
  for (Event event; (event = xml.next()) != Event::done;) {
    const std::string_view name = xml.name();
    const int depth = xml.depth();
    if (event == Event::end) {
      // Depths count from the root at 1: lists are at 2, entries at 3 and their children at 4.
      // Leaving a level clears its state, so a repeated list, which never sets `list` again, has
      // its entries ignored.
      if (depth == 2) list = List::none;
      if (depth == 3) entry = {};
      if (depth == 4) in_pattern = false;
      continue;
    }
    if (depth == 2) {
      const List kinds[] = {List::none, List::num_fmts, List::fonts, List::fills, List::cell_xfs};
      const std::string_view names[] = {"", "numFmts", "fonts", "fills", "cellXfs"};
      for (int k = 1; k < 5; ++k)
        if (name == names[k] && !seen[k]) {
          seen[k] = true;
          list = kinds[k];
        }
      continue;
    }
    if (depth == 3) {
      std::fill(std::begin(entry_seen), std::end(entry_seen), false);
      if (list == List::num_fmts && name == "numFmt") {
        if (custom.size() >= limits.entries) too_many(xml, name, limits.entries);
        custom[int(whole_number(xml.attr("numFmtId"), 0))] = xml.attr_text("formatCode").value_or(std::string());
      } else if (list == List::fonts && name == "font") {
        if (fonts.size() >= limits.entries) too_many(xml, name, limits.entries);
        // Stored before its children are read, and kept even if it has none, because xfs refer to
        // fonts and fills by position.
        fonts.emplace_back();
        entry = "font";
      } else if (list == List::fills && name == "fill") {
        if (fills.size() >= limits.entries) too_many(xml, name, limits.entries);
        fills.emplace_back();  // gradients: none
        entry = "fill";
      } else if (list == List::cell_xfs && name == "xf") {
        if (xfs.size() >= limits.entries) too_many(xml, name, limits.entries);
        Xf xf;
        if (const auto id = xml.attr("fontId")) xf.font = whole_number(id, 0);
        if (const auto id = xml.attr("fillId")) xf.fill = whole_number(id, 0);
        xf.number_format = int(whole_number(xml.attr("numFmtId"), 0));
        xfs.push_back(std::move(xf));
        entry = "xf";
      }
      continue;
    }
    if (entry == "font" && depth == 4) {
      Font& font = fonts.back();
      const std::string_view kinds[] = {"b", "i", "sz", "color"};
      for (int k = 0; k < 4; ++k) {
        if (name != kinds[k] || entry_seen[k]) continue;
        entry_seen[k] = true;
        if (k == 0) font.bold = truthy(xml.attr("val"), true);
        if (k == 1) font.italic = truthy(xml.attr("val"), true);
        if (k == 2) {
          font.size = decimal_number(xml.attr("val"));
          // Keeps infinite, NaN and negative sizes out of the formats; 0 is also what a font
          // without a size has.
          if (!std::isfinite(font.size) || font.size < 0) font.size = 0;
        }
        if (k == 3) font.color = read_color(xml);
      }
    } else if (entry == "fill" && depth == 4 && name == "patternFill" && !entry_seen[4]) {
      entry_seen[4] = in_pattern = true;
    } else if (entry == "fill" && depth == 5 && name == "fgColor" && in_pattern && !entry_seen[5]) {
      entry_seen[5] = true;
      // Runs for the first fgColor inside the first patternFill only. An unusable colour leaves
      // the fill empty, but the entry keeps its position.
      fills.back() = read_color(xml);
    } else if (entry == "xf" && depth == 4 && name == "alignment" && !entry_seen[0]) {
      entry_seen[0] = true;
      const auto horizontal = xml.attr("horizontal");
      for (const char* allowed : HORIZONTAL_VALUES)
        if (horizontal == std::string_view(allowed)) xfs.back().horizontal = QString::fromLatin1(allowed);
    }
  }

  // Each number format used is read once, whatever number of styles share it.
  struct UsedFormat {
    DateKind kind;
    // Null when the id has no code or its code is General.
    std::shared_ptr<const NumberFormat> format;
  };
  std::map<int, UsedFormat> used;
  // The reference returned stays valid across later calls, since adding to a std::map does not
  // move its existing nodes.
  const auto number_format = [&](int id) -> const UsedFormat& {
    const auto known = used.find(id);
    if (known != used.end()) return known->second;
    UsedFormat entry;
    const auto found = custom.find(id);
    // A custom code takes precedence over a built-in one with the same id, for the text and for
    // the date kind alike: a file that defines id 14 as "0.00" gets a number, not a date.
    const std::string_view code = found != custom.end() ? std::string_view(found->second) : builtin_number_format(id);
    entry.kind = found != custom.end() ? custom_date_kind(qs(code)) : builtin_date_kind(id);
    if (!code.empty()) {
      auto format = std::make_shared<const NumberFormat>(code);
      if (!format->is_general()) entry.format = std::move(format);
    }
    return used.emplace(id, std::move(entry)).first->second;
  };

  const QString where = QString::fromStdString(part);
  // Room for at least one, for the plain format added below when there are no xfs.
  formats.reserve(std::max<std::size_t>(xfs.size(), 1));
  for (const Xf& xf : xfs) {
    CellFormat format;
    if (xf.font && (*xf.font < 0 || std::size_t(*xf.font) >= fonts.size()))
      throw Error(QStringLiteral("phần %1 bị hỏng: chỉ mục phông chữ %2 nằm ngoài phạm vi").arg(where).arg(*xf.font));
    // An xf without a fontId takes the first font; if the part has no fonts either, the format
    // keeps its own defaults.
    if (const Font* font = xf.font ? &fonts[std::size_t(*xf.font)] : (fonts.empty() ? nullptr : &fonts[0])) {
      format.font_color = font->color;
      format.bold = font->bold;
      format.italic = font->italic;
      format.font_size = font->size;
    }
    if (xf.fill) {
      if (*xf.fill < 0 || std::size_t(*xf.fill) >= fills.size())
        throw Error(QStringLiteral("phần %1 bị hỏng: chỉ mục tô nền %2 nằm ngoài phạm vi").arg(where).arg(*xf.fill));
      format.fill_color = fills[std::size_t(*xf.fill)];
    } else if (!fills.empty()) {
      format.fill_color = fills[0];
    }
    const UsedFormat& number = number_format(xf.number_format);
    format.is_date = number.kind.date;
    format.is_time_only = number.kind.time_only;
    format.number_format = number.format;
    format.date1904 = date1904;
    format.horizontal = xf.horizontal;
    formats.push_back(std::move(format));
  }
  // A style part without any xf would leave the list empty and format_at() with nothing to fall
  // back on.
  if (formats.empty()) formats.push_back(plain);
}

void Workbook::Impl::read_shared_strings(const std::string& part) {
  // A workbook without shared strings is valid; `strings` then simply stays empty.
  if (part.empty() || !archive->has(part)) return;
  strings = detail::SharedStrings::read(*archive, part, limits.shared_strings_bytes);
}

// The check each scan passes first: it turns down an index outside the list and a sheet that has
// no cells. The message counts sheets from 1, while the index counts from 0.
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
  // The input borrows the archive, strings and formats, so it must not outlive this Impl.
  input.archive = archive.get();
  input.part = info.part.toStdString();
  input.strings = &strings;
  input.formats = &formats;
  input.date1904 = date1904;
  input.limit = limits.sheet_bytes;
  input.merged_limit = limits.merged_ranges;
  return input;
}

Workbook::Workbook(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Workbook::Workbook(Workbook&&) noexcept = default;
Workbook& Workbook::operator=(Workbook&&) noexcept = default;
// Defaulted here, below the definition of Impl, because a unique_ptr can only destroy a complete
// type.
Workbook::~Workbook() = default;

Workbook Workbook::open(const QString& path, const Limits& limits) {
  auto impl = std::make_unique<Impl>();
  impl->limits = limits;
  impl->archive = std::make_unique<Archive>(path);
  const Archive& archive = *impl->archive;

  std::string workbook_part;
  for (const auto& [id, relation] : read_relations(archive, "", limits)) {
    // Relations come in order of id and the last one that names an existing part wins; the
    // conventional name is tried only when none does.
    if (relation.type == "officeDocument" && archive.has(relation.target)) workbook_part = relation.target;
  }
  if (workbook_part.empty() && archive.has("xl/workbook.xml")) workbook_part = "xl/workbook.xml";
  if (workbook_part.empty())
    throw Error(QStringLiteral("file không phải là sổ làm việc XLSX (không có phần sổ làm việc)"));

  const auto relations = read_relations(archive, workbook_part, limits);
  // The first <sheets>, <bookViews> (its first view) and <workbookPr> count.
  bool in_sheets = false, sheets_seen = false, in_views = false, views_seen = false, view_seen = false;
  bool properties_seen = false;
  int active = 0;
  XmlReader xml(archive, workbook_part, limits.part_bytes);
  for (Event event; (event = xml.next()) != Event::done;) {
    const std::string_view name = xml.name();
    if (event == Event::end) {
      if (xml.depth() == 2) in_sheets = in_views = false;
      continue;
    }
    if (xml.depth() == 2) {
      if (name == "sheets" && !sheets_seen) in_sheets = sheets_seen = true;
      if (name == "bookViews" && !views_seen) in_views = views_seen = true;
      if (name == "workbookPr" && !properties_seen) {
        properties_seen = true;
        impl->date1904 = truthy(xml.attr("date1904"), false);
      }
    } else if (xml.depth() == 3 && in_sheets && name == "sheet") {
      // The position in this list is the sheet index used by all the reading methods. A sheet
      // whose relation is not found is still added, marked as no worksheet, so that the sheets
      // after it and activeTab keep their numbers.
      if (impl->sheets.size() >= limits.entries) too_many(xml, name, limits.entries);
      SheetInfo info;
      info.name = qs(xml.attr_text("name").value_or(std::string()));
      const auto found = relations.find(xml.attr_text("id").value_or(std::string()));
      if (found != relations.end()) {
        info.part = QString::fromStdString(found->second.target);
        info.is_worksheet = found->second.type == "worksheet";
      } else {
        info.is_worksheet = false;
      }
      impl->sheets.push_back(std::move(info));
    } else if (xml.depth() == 3 && in_views && name == "workbookView" && !view_seen) {
      view_seen = true;
      // Clamped before the cast because whole_number() can return more than an int holds; -1
      // stands for a negative value.
      active = int(std::clamp<long long>(whole_number(xml.attr("activeTab"), 0), -1, 1LL << 30));
    }
  }
  if (impl->sheets.empty()) throw Error(QStringLiteral("sổ làm việc không có trang tính nào"));
  // An index outside the list falls back to the first sheet: activeTab 7 in a workbook of three
  // sheets gives 0.
  impl->active = (active >= 0 && std::size_t(active) < impl->sheets.size()) ? active : 0;

  std::string styles_part, strings_part;
  for (const auto& [id, relation] : relations) {
    if (relation.type == "styles") styles_part = relation.target;
    if (relation.type == "sharedStrings") strings_part = relation.target;
  }
  // Must follow the workbook part, which supplies date1904.
  impl->read_styles(styles_part);
  impl->read_shared_strings(strings_part);
  return Workbook(std::move(impl));
}

const std::vector<SheetInfo>& Workbook::sheets() const { return impl_->sheets; }
int Workbook::active_sheet() const { return impl_->active; }
bool Workbook::date1904() const { return impl_->date1904; }
const std::vector<CellFormat>& Workbook::formats() const { return impl_->formats; }

std::uint64_t package_fingerprint(const QString& path) { return Archive(path).fingerprint(); }

std::optional<PackageState> package_state(const QString& path) {
#ifndef _WIN32
  if (const auto state = detail::package_state_at_once(path)) return state;
#endif
  // Reached when the quick way gave no answer, and on Windows in every case.
  const QFileInfo info(path);
  if (!info.isFile()) return std::nullopt;
  try {
    return PackageState{info.size(), info.lastModified().toMSecsSinceEpoch(), package_fingerprint(path)};
  } catch (...) {
    // A file that cannot be opened or read as an archive gives no state instead of an exception.
    return std::nullopt;
  }
}

// A negative or unknown style falls back to the first format, so `formats` must not be empty. The
// result refers into `formats` and lives only as long as that list.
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
  detail::ScanInput input = impl_->scan_input(sheet);
  // The callback has no use for merged ranges, and as no regions are set it receives every cell of
  // each row.
  input.want_merged = false;
  detail::scan_sheet(input, on_row);
}

// The filter sees a row after its cells in the regions are decoded; the KeyFilter form instead
// lets the scanner drop a row once its key cell is known, before decoding the rest.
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
    // The scanner takes an empty span to mean every cell, so asking for nothing needs a range
    // beyond the last row and column. It is static because the span only points to it.
    regions = std::span<const Range>(&nowhere, 1);
  }
  input.regions = regions;
  if (key && key->keep) {
    input.key_col = key->col;
    input.key = key->keep;
  }
  const auto scanned = detail::scan_sheet(input, [&](const Row& row) {
    // Rows with nothing inside the regions are left out before the filter sees them. All paths
    // return true, as stopping early would cut short the extent and the merged ranges.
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

// Keeps every row that has cells in the regions, with its key cell, so that different choices of
// rows can later be made from one scan.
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
    // Reset for each row, or a row without a key cell would inherit the key of the row before it.
    pending_key = -1;
    if (key) {
      pending_key = int(out.keys_.size());
      out.keys_.push_back(*key);
    }
    return true;
  };
  const auto scanned = detail::scan_sheet(input, [&](const Row& row) {
    if (row.cells.empty()) {
      // The row is not stored, so its key cell is taken back; the test makes sure that the last
      // key really belongs to this row.
      if (pending_key >= 0 && std::size_t(pending_key) + 1 == out.keys_.size()) out.keys_.pop_back();
      return true;
    }
    // Stores an offset and a count rather than a pointer, because cells_ may move in memory as it
    // grows.
    out.rows_.push_back({row.row, out.cells_.size(), row.cells.size(), pending_key});
    out.cells_.insert(out.cells_.end(), row.cells.begin(), row.cells.end());
    return true;
  });
  out.merged_ = scanned.merged;
  out.max_row_ = scanned.max_row;
  out.max_col_ = scanned.max_col;
  return out;
}

// Copies the row's cells and notes whether rows and columns still strictly ascend. An equal number
// counts as out of order too, so that finish() also removes repeats.
void RegionCells::append_row(const Row& row) {
  if (!row_numbers_.empty() && row.row <= row_numbers_.back()) ordered_ = false;
  for (std::size_t i = 1; i < row.cells.size(); ++i)
    if (row.cells[i].col <= row.cells[i - 1].col) ordered_ = false;
  row_numbers_.push_back(row.row);
  row_start_.push_back(cells_.size());
  cells_.insert(cells_.end(), row.cells.begin(), row.cells.end());
}

// Call once, after the last append_row(): it sorts if needed and closes the row index that
// row_cells() reads.
void RegionCells::finish() {
  if (!ordered_) {
    // A file whose rows or cells are out of order, or repeated: the last one written wins.
    std::stable_sort(cells_.begin(), cells_.end(),
                     [](const Cell& a, const Cell& b) { return a.row != b.row ? a.row < b.row : a.col < b.col; });
    std::vector<Cell> unique;
    // The stable sort keeps cells of the same position in file order, so overwriting the previous
    // one leaves the last. B2=1, A1=3, B2=7 becomes A1=3, B2=7.
    for (auto& cell : cells_) {
      if (!unique.empty() && unique.back().row == cell.row && unique.back().col == cell.col)
        unique.back() = std::move(cell);
      else
        unique.push_back(std::move(cell));
    }
    cells_ = std::move(unique);
    row_numbers_.clear();
    row_start_.clear();
    // Row starts are rebuilt because sorting moved the cells; a row that was stored in two pieces
    // becomes one.
    for (std::size_t i = 0; i < cells_.size(); ++i) {
      if (row_numbers_.empty() || row_numbers_.back() != cells_[i].row) {
        row_numbers_.push_back(cells_[i].row);
        row_start_.push_back(i);
      }
    }
    ordered_ = true;
  }
  // A closing entry, so that each row ends where the next begins. Rows of 3 and 1 cells give 0, 3,
  // 4.
  row_start_.push_back(cells_.size());
}

// Null when the row has no cell in the key column. `index` counts stored rows, not sheet rows, and
// must be in range.
const Cell* ScannedRegions::key_cell(std::size_t index) const {
  const int key = rows_[index].key;
  return key >= 0 ? &keys_[std::size_t(key)] : nullptr;
}

// Copies the chosen rows and leaves this object unchanged, so it can be called again. With `all`
// set, `kept` is ignored; otherwise its values are positions in rows_ and must be in range.
// Positions that are out of order or repeated are put right by finish().
RegionCells ScannedRegions::assemble(std::span<const std::uint32_t> kept, bool all) const {
  RegionCells out;
  const std::size_t count = all ? rows_.size() : kept.size();
  out.row_numbers_.reserve(count);
  // One more than the rows, for the closing entry finish() adds.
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

// An estimate from capacities, not sizes. Cells that share one QString buffer have the same data
// pointer, so the set counts each text once however many cells show it.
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

// Needs finish() to have run: the binary search relies on ascending rows, and the last row's end
// is the closing entry. A row that is not stored gives an empty span.
std::span<const Cell> RegionCells::row_cells(int row) const {
  const auto it = std::lower_bound(row_numbers_.begin(), row_numbers_.end(), row);
  if (it == row_numbers_.end() || *it != row) return {};
  const std::size_t index = std::size_t(it - row_numbers_.begin());
  return std::span<const Cell>(cells_.data() + row_start_[index], row_start_[index + 1] - row_start_[index]);
}

// A second binary search, by column, within the row. Gives null when the cell is not stored;
// otherwise the pointer refers into cells_ and is valid only while this object is unchanged.
const Cell* RegionCells::find(int row, int col) const {
  const auto cells = row_cells(row);
  const auto it =
      std::lower_bound(cells.begin(), cells.end(), col, [](const Cell& c, int value) { return c.col < value; });
  return it != cells.end() && it->col == col ? &*it : nullptr;
}

}  // namespace xlsx
