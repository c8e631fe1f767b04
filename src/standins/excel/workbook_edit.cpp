/*
 * Opens an XLSX package, holds its sheets and small XML parts for editing, and writes the changed
 * ones back on save. The constructor follows the package's relations to the workbook, its sheets
 * and its styles; sheets are parsed later, when load first needs them. Edits change either a
 * SheetEdit in loaded_ or a tree in xml_, and a tree is written back only if its dirty flag is
 * set. Work that touches many parts is postponed through selection_changed_ and cells_changed_,
 * which save acts on before writing. Save then compares the parts still reachable with those
 * reachable at opening and removes the ones that dropped out.
 */
#include "standins/excel/workbook_edit.h"

#include <pugixml.hpp>

#include <strings.h>
#include <algorithm>
#include <charconv>
#include <cstring>
#include <deque>

#include "standins/excel/cell_markup.h"
#include "standins/excel/column_text.h"
#include "standins/excel/package.h"
#include "xlsx/number_format.h"
#include "xlsx/part_names.h"
#include "xlsx/xml_scan.h"

namespace xlsx {

namespace {

using detail::rels_of;
using detail::resolve_target;
using std::string_view;

// Beyond the defaults, these keep what would otherwise be lost when a tree is written back: the
// declaration, comments, processing instructions, and an element's text when it is nothing but
// white space.
constexpr unsigned TREE_FLAGS = pugi::parse_default | pugi::parse_ws_pcdata_single | pugi::parse_declaration |
                                pugi::parse_comments | pugi::parse_pi;
const char* const CONTENT_TYPES = "[Content_Types].xml";

// The workbook's children in the order the format requires.
const char* const WORKBOOK_ORDER[] = {"fileVersion",    "fileSharing",
                                      "workbookPr",     "workbookProtection",
                                      "bookViews",      "sheets",
                                      "functionGroups", "externalReferences",
                                      "definedNames",   "calcPr",
                                      "oleSize",        "customWorkbookViews",
                                      "pivotCaches",    "smartTagPr",
                                      "smartTagTypes",  "webPublishing",
                                      "fileRecoveryPr", "webPublishObjects",
                                      "extLst"};

// The name without its namespace prefix, so "x:sheet" and "sheet" compare equal. The result is a
// view into the argument and lives no longer than it does.
string_view local(string_view name) {
  const auto colon = name.find(':');
  return colon == string_view::npos ? name : name.substr(colon + 1);
}

bool named(const pugi::xml_node& node, string_view name) {
  return node.type() == pugi::node_element && local(node.name()) == name;
}

// Gives a null node when nothing matches. pugixml accepts calls on null nodes, so lookups can be
// nested, as in child(child(root, "bookViews"), "workbookView"), and tested once at the end.
pugi::xml_node child(const pugi::xml_node& node, string_view name) {
  for (pugi::xml_node c = node.first_child(); c; c = c.next_sibling())
    if (named(c, name)) return c;
  return {};
}

// The matches are collected before the caller sees the first one. Callers rely on this to remove
// nodes while looping, which would break a walk along next_sibling.
std::vector<pugi::xml_node> children(const pugi::xml_node& node, string_view name) {
  std::vector<pugi::xml_node> out;
  for (pugi::xml_node c = node.first_child(); c; c = c.next_sibling())
    if (named(c, name)) out.push_back(c);
  return out;
}

// Matching by local name is what lets "id" find a sheet's r:id; its sheetId attribute has a
// different local name and is passed over.
pugi::xml_attribute attribute(const pugi::xml_node& node, string_view name) {
  for (pugi::xml_attribute a = node.first_attribute(); a; a = a.next_attribute())
    if (local(a.name()) == name) return a;
  return {};
}

// The last piece of a relation's type ("worksheet", "styles", ...).
std::string relation_kind(const pugi::xml_node& relation) {
  std::string type = attribute(relation, "Type").value();
  const auto slash = type.rfind('/');
  return slash == std::string::npos ? type : type.substr(slash + 1);
}

// An external relation's target lies outside the package, so callers must skip it before resolving
// the target to a part.
bool external(const pugi::xml_node& relation) {
  return string_view(attribute(relation, "TargetMode").value()) == "External";
}

// Inserts a child in the place the format's order gives it.
pugi::xml_node ensure_ordered_child(pugi::xml_node parent, string_view name, const char* const* order,
                                    std::size_t order_size) {
  // An existing child is returned wherever it stands. Otherwise the new one goes before the first
  // element that ranks later: calcPr has position 9, so it is put after definedNames (8) and
  // before extLst (18). Elements not in the list rank -1 and never stop the search.
  if (pugi::xml_node found = child(parent, name)) return found;
  auto position = [&](string_view n) {
    for (std::size_t i = 0; i < order_size; ++i)
      if (n == order[i]) return int(i);
    return -1;
  };
  const int wanted = position(name);
  // The new element takes the parent's prefix, since without it the element would fall outside the
  // parent's namespace: under x:workbook, calcPr is created as x:calcPr.
  std::string qname(name);
  const string_view root_name = parent.name();
  if (const auto colon = root_name.find(':'); colon != string_view::npos)
    qname = std::string(root_name.substr(0, colon + 1)) + qname;
  for (pugi::xml_node c = parent.first_child(); c; c = c.next_sibling())
    if (c.type() == pugi::node_element && position(local(c.name())) > wanted)
      return parent.insert_child_before(qname.c_str(), c);
  return parent.append_child(qname.c_str());
}

// pugixml hands over its output in pieces, so each write appends to what came before.
struct StringWriter : pugi::xml_writer {
  std::string out;
  void write(const void* data, size_t size) override { out.append(static_cast<const char*>(data), size); }
};

bool contains_formula(string_view xml) {
  return xml.find("<f>") != string_view::npos || xml.find("<f ") != string_view::npos ||
         xml.find(":f>") != string_view::npos || xml.find(":f ") != string_view::npos;
}

bool names_tab_selected(string_view xml) {
  return xml.find("tabSelected=\"1\"") != string_view::npos || xml.find("tabSelected=\"true\"") != string_view::npos;
}

}  // namespace

// A parsed part and whether it differs from the package. Whoever changes doc must set dirty, or
// save leaves the change out.
struct WorkbookEdit::Xml {
  pugi::xml_document doc;
  bool dirty = false;
};

// Parses a part on first use and returns the same tree from then on, so callers see one another's
// unsaved edits. The key is the canonical name; two spellings of one part would otherwise get two
// trees, each missing the other's changes. The tree sits behind a pointer, so the reference holds
// while other parts are added and ends when its entry is erased.
WorkbookEdit::Xml& WorkbookEdit::xml_part(const std::string& part) {
  const std::string key = package_->canonical(part);
  auto found = xml_.find(key);
  if (found != xml_.end()) return *found->second;
  auto xml = std::make_unique<Xml>();
  const std::string bytes = package_->read(key, limits_.part_bytes);
  // load_buffer works on its own copy, so the tree does not depend on bytes after this function
  // returns. A part that fails to parse throws before it is stored.
  const auto result = xml->doc.load_buffer(bytes.data(), bytes.size(), TREE_FLAGS, pugi::encoding_utf8);
  if (!result)
    throw Error(QStringLiteral("XML của phần %1 bị hỏng: %2")
                    .arg(QString::fromStdString(key), QString::fromUtf8(result.description())));
  return *xml_.emplace(key, std::move(xml)).first->second;
}

WorkbookEdit::WorkbookEdit(const QString& path, const EditLimits& limits, std::shared_ptr<InflateCache> cache)
    : path_(path), limits_(limits), package_(std::make_unique<Package>(path, limits.members, std::move(cache))) {
  // The empty name stands for the package itself, whose relations lead to the workbook. With
  // several matching relations the last one present in the package wins; with none, the usual path
  // below is tried.
  if (package_->has(rels_of(""))) {
    for (const auto& relation : children(xml_part(rels_of("")).doc.document_element(), "Relationship")) {
      if (relation_kind(relation) != "officeDocument" || external(relation)) continue;
      const std::string target = resolve_target("", attribute(relation, "Target").value());
      if (package_->has(target)) workbook_part_ = package_->canonical(target);
    }
  }
  if (workbook_part_.empty() && package_->has("xl/workbook.xml"))
    workbook_part_ = package_->canonical("xl/workbook.xml");
  if (workbook_part_.empty())
    throw Error(QStringLiteral("file không phải là sổ làm việc XLSX (không có phần sổ làm việc)"));

  const pugi::xml_node workbook = xml_part(workbook_part_).doc.document_element();
  // Sheets name their parts by relation id, so the relations are gathered first and looked up for
  // each sheet node afterwards.
  std::map<std::string, std::pair<std::string, std::string>> relations;  // id -> kind, part
  std::string styles_part;
  if (package_->has(rels_of(workbook_part_))) {
    for (const auto& relation : children(xml_part(rels_of(workbook_part_)).doc.document_element(), "Relationship")) {
      if (external(relation)) continue;
      const std::string part =
          package_->canonical(resolve_target(workbook_part_, attribute(relation, "Target").value()));
      relations[attribute(relation, "Id").value()] = {relation_kind(relation), part};
      if (relation_kind(relation) == "styles") styles_part = part;
    }
  }
  for (const auto& node : children(child(workbook, "sheets"), "sheet")) {
    Sheet sheet;
    // An index shifts when an earlier sheet is deleted, but the id stays with its sheet. That is
    // why loaded_ and relation_of_ are keyed by id.
    sheet.id = next_id_++;
    sheet.name = attribute(node, "name").value();
    const std::string state = attribute(node, "state").value();
    sheet.hidden = state == "hidden" || state == "veryHidden";
    const std::string relation = attribute(node, "id").value();
    relation_of_[sheet.id] = relation;
    // A sheet whose part can't be found is still listed, with an empty part. Dropping it would put
    // sheets_ out of step with the sheet nodes, which delete_sheet matches by position.
    if (const auto found = relations.find(relation); found != relations.end() && package_->has(found->second.second)) {
      sheet.part = found->second.second;
      sheet.worksheet = found->second.first == "worksheet";
    }
    sheets_.push_back(std::move(sheet));
  }
  if (sheets_.empty()) throw Error(QStringLiteral("sổ làm việc không có trang tính nào"));
  const int active = attribute(child(child(workbook, "bookViews"), "workbookView"), "activeTab").as_int(0);
  // An activeTab outside the list falls back to the first sheet: 5 in a workbook of three sheets
  // gives 0.
  active_ = active >= 0 && std::size_t(active) < sheets_.size() ? active : 0;
  date1904_ = attribute(child(workbook, "workbookPr"), "date1904").as_bool();

  if (!styles_part.empty()) {
    const pugi::xml_node styles = xml_part(styles_part).doc.document_element();
    for (const auto& format : children(child(styles, "numFmts"), "numFmt"))
      custom_formats_[attribute(format, "numFmtId").as_int()] = attribute(format, "formatCode").value();
    // The order matters here: a cell's style number is an index into this list, so every xf adds
    // an entry, and one without numFmtId adds 0.
    for (const auto& xf : children(child(styles, "cellXfs"), "xf"))
      xf_formats_.push_back(attribute(xf, "numFmtId").as_int(0));
    // The formats have been copied out, so the tree can be freed. The styles node above points
    // into it and must not be used after this line.
    xml_.erase(package_->canonical(styles_part));  // read only
  }
  // The baseline for save, which removes only parts that were reachable here and no longer are. A
  // part that nothing referred to at opening is therefore left in place.
  reachable_at_open_ = reachable_parts();
}

// Defined here because Xml is a complete type only in this file, and destroying the trees held in
// xml_ needs the complete type.
WorkbookEdit::~WorkbookEdit() = default;

int WorkbookEdit::index_of(int id) const {
  for (std::size_t i = 0; i < sheets_.size(); ++i)
    if (sheets_[i].id == id) return int(i);
  return -1;
}

int WorkbookEdit::find(string_view name) const {
  for (std::size_t i = 0; i < sheets_.size(); ++i)
    if (same_sheet_name(sheets_[i].name, name)) return int(i);
  return -1;
}

// Records the new tab in the workbook's tree at once but leaves the sheets' own selection marks to
// save, because updating them may mean reading every sheet. Choosing the tab already active
// changes nothing.
void WorkbookEdit::activate(int index) {
  if (index < 0 || std::size_t(index) >= sheets_.size()) throw Error(QStringLiteral("không có trang tính này"));
  if (sheets_[std::size_t(index)].hidden)
    throw Error(QStringLiteral("không kích hoạt được trang tính đang ẩn '%1'")
                    .arg(QString::fromStdString(sheets_[std::size_t(index)].name)));
  if (index == active_) return;
  active_ = index;
  Xml& workbook = xml_part(workbook_part_);
  pugi::xml_node views =
      ensure_ordered_child(workbook.doc.document_element(), "bookViews", WORKBOOK_ORDER, std::size(WORKBOOK_ORDER));
  pugi::xml_node view = child(views, "workbookView");
  if (!view) {
    // The new workbookView copies the prefix of bookViews, for the same reason
    // ensure_ordered_child copies its parent's.
    const string_view views_name = views.name();
    const auto colon = views_name.find(':');
    const std::string prefix(colon == string_view::npos ? string_view() : views_name.substr(0, colon + 1));
    view = views.append_child((prefix + "workbookView").c_str());
  }
  if (!view.attribute("activeTab")) view.append_attribute("activeTab");
  view.attribute("activeTab").set_value(index);
  workbook.dirty = true;
  selection_changed_ = true;
}

// Removes the sheet from the workbook's tree, its relations, its names and the lists here, then
// rewrites the formulas that mention it. Its part stays in the package until save finds it
// unreachable. Both refusals come before the first change.
void WorkbookEdit::delete_sheet(int index) {
  if (index < 0 || std::size_t(index) >= sheets_.size()) throw Error(QStringLiteral("không có trang tính này"));
  // A copy, not a reference: the id and name are still needed after the entry has been erased from
  // sheets_.
  const Sheet sheet = sheets_[std::size_t(index)];
  const auto visible = std::count_if(sheets_.begin(), sheets_.end(), [](const Sheet& s) { return !s.hidden; });
  if (!sheet.hidden && visible <= 1)
    throw Error(QStringLiteral("sổ làm việc phải còn ít nhất một trang tính hiển thị"));

  Xml& workbook = xml_part(workbook_part_);
  pugi::xml_node root = workbook.doc.document_element();
  // The n-th sheet node belongs to the n-th entry of sheets_. Both are removed in this call, which
  // keeps that pairing true for the next deletion.
  const auto nodes = children(child(root, "sheets"), "sheet");
  if (std::size_t(index) < nodes.size()) child(root, "sheets").remove_child(nodes[std::size_t(index)]);
  if (package_->has(rels_of(workbook_part_))) {
    Xml& rels = xml_part(rels_of(workbook_part_));
    // Taking out the relation is what cuts the sheet's part off from the workbook. The lookup
    // needs relation_of_, so that entry is erased only further down.
    for (const auto& relation : children(rels.doc.document_element(), "Relationship"))
      if (attribute(relation, "Id").value() == relation_of_[sheet.id])
        rels.doc.document_element().remove_child(relation);
    rels.dirty = true;
  }
  // Names local to the sheet go; those of later sheets move down one place.
  if (pugi::xml_node names = child(root, "definedNames")) {
    for (auto name : children(names, "definedName")) {
      // localSheetId is a position among the sheets. Deleting sheet 1 removes names with id 1,
      // turns id 2 into 1 and leaves id 0 alone; a name without the attribute belongs to the whole
      // workbook and stays.
      pugi::xml_attribute local_id = attribute(name, "localSheetId");
      if (!local_id) continue;
      if (local_id.as_int() == index)
        names.remove_child(name);
      else if (local_id.as_int() > index)
        local_id.set_value(local_id.as_int() - 1);
    }
    if (!child(names, "definedName")) root.remove_child(names);
  }
  sheets_.erase(sheets_.begin() + index);
  loaded_.erase(sheet.id);
  relation_of_.erase(sheet.id);

  // The active tab stays on the sheet it showed, or moves to the next visible one.
  int active = active_;
  // The active sheet stood after the deleted one, so only its number changes. Its selection mark
  // is still right, and selection_changed_ is left as it was.
  if (active_ > index) {
    active = active_ - 1;
  } else if (active_ == index) {
    // The sheet that moved into the gap is tried first, then those to its right, then those to the
    // left. Deleting the active last of three tabs gives min(2, 1) = 1; if that tab is hidden, the
    // search ends at tab 0.
    active = std::min<int>(index, int(sheets_.size()) - 1);
    int k = active;
    while (k < int(sheets_.size()) && sheets_[std::size_t(k)].hidden) ++k;
    if (k == int(sheets_.size())) {
      k = active;
      while (k > 0 && sheets_[std::size_t(k)].hidden) --k;
    }
    active = k;
    selection_changed_ = true;
  }
  active_ = active;
  if (pugi::xml_node view = child(child(root, "bookViews"), "workbookView")) {
    if (pugi::xml_attribute tab = view.attribute("activeTab")) tab.set_value(active_);
    // firstSheet is also a position. A 2 becomes 1 when sheet 0 goes, and the clamp keeps it
    // inside the shortened list when the last sheet was the one deleted.
    if (pugi::xml_attribute first = view.attribute("firstSheet"))
      first.set_value(
          std::clamp(first.as_int() > index ? first.as_int() - 1 : first.as_int(), 0, int(sheets_.size()) - 1));
  }
  workbook.dirty = true;

  const std::string gone = sheet.name;
  // This has to follow the erase from sheets_, so the deleted sheet's own formulas are not
  // visited. The -1 excludes no remaining sheet, and an empty result leaves a formula as it is.
  rewrite_references_to(gone, -1, [&](string_view formula) -> std::optional<std::string> {
    bool changed = false;
    std::string out = formula_without_sheet(formula, gone, &changed);
    if (!changed) return std::nullopt;
    return out;
  });
  // Makes save drop the calculation chain and ask for a full recalculation.
  cells_changed_ = true;
}

// Returns the sheet's single editable copy, made on first use; later calls ignore raw. A caller
// that has already read the part's text passes it as raw, which skips the cache and a second read.
// The index is not checked here, so callers must pass a valid one.
SheetEdit& WorkbookEdit::load(int index, const std::string* raw) {
  const Sheet& sheet = sheets_[std::size_t(index)];
  if (const auto found = loaded_.find(sheet.id); found != loaded_.end()) return *found->second;
  if (sheet.part.empty())
    throw Error(QStringLiteral("trang tính '%1' không có phần dữ liệu").arg(QString::fromStdString(sheet.name)));
  std::unique_ptr<SheetEdit> edit;
  // Copies of one workbook in a session parse a large sheet once and copy it after.
  if (!raw)
    package_->with_cached(sheet.part, limits_.sheet_bytes, [&](InflateCache::Entry& entry) {
      if (!entry.parsed) {
        entry.parsed = std::make_shared<const SheetEdit>(entry.inflated, sheet.part, limits_.cells);
        // The rows are held once; the text is made again from them if ever read.
        std::string().swap(entry.inflated);
      }
      // The cached parse is shared and const, so this workbook edits a copy. Cells are shared
      // until one side changes them, which keeps the copy cheap and the cached sheet unchanged.
      edit = std::make_unique<SheetEdit>(*entry.parsed);
    });
  // Reached with raw given, or when the cache step produced no copy; the sheet is then parsed for
  // this workbook alone.
  if (!edit) {
    std::string bytes = raw ? *raw : package_->read(sheet.part, limits_.sheet_bytes);
    edit = std::make_unique<SheetEdit>(bytes, sheet.part, limits_.cells);
  }
  return *loaded_.emplace(sheet.id, std::move(edit)).first->second;
}

// The checked way to a sheet's cells. The relation's kind is tested before loading, so a chart
// sheet is refused without being parsed; the second test catches a part that has no cell data of
// its own.
SheetEdit& WorkbookEdit::worksheet(int index) {
  if (index < 0 || std::size_t(index) >= sheets_.size()) throw Error(QStringLiteral("không có trang tính này"));
  const Sheet& sheet = sheets_[std::size_t(index)];
  if (!sheet.worksheet)
    throw Error(
        QStringLiteral("trang tính '%1' không phải là bảng tính có ô dữ liệu").arg(QString::fromStdString(sheet.name)));
  SheetEdit& edit = load(index);
  if (!edit.is_worksheet())
    throw Error(QStringLiteral("trang tính '%1' không có vùng dữ liệu").arg(QString::fromStdString(sheet.name)));
  return edit;
}

// Applies rewrite to the formulas of the sheets other than except_index and to all defined names,
// whichever sheet is excepted.
void WorkbookEdit::rewrite_references_to(string_view sheet_name, int except_index,
                                         const std::function<std::optional<std::string>(string_view)>& rewrite) {
  const std::string escaped = xml_escape(sheet_name);
  for (std::size_t i = 0; i < sheets_.size(); ++i) {
    if (int(i) == except_index || !sheets_[i].worksheet) continue;
    // A loaded sheet may hold edits the package has not seen, so it is rewritten in memory.
    // Reading its part again would miss them.
    if (loaded_.count(sheets_[i].id)) {
      loaded_[sheets_[i].id]->rewrite_formulas(rewrite);
      continue;
    }
    // Sheets not yet loaded are first searched as plain text, which costs far less than parsing.
    // The name is searched for in escaped form because this text is still XML.
    const std::string raw = package_->read(sheets_[i].part, limits_.sheet_bytes);
    if (!contains_formula(raw) || raw.find(escaped) == std::string::npos) continue;
    load(int(i), &raw).rewrite_formulas(rewrite);
  }
  Xml& workbook = xml_part(workbook_part_);
  for (auto name : children(child(workbook.doc.document_element(), "definedNames"), "definedName")) {
    // The workbook becomes dirty only when a name really changed, so a rewrite that finds nothing
    // does not cause the part to be written.
    if (const auto replaced = rewrite(name.text().get())) {
      name.text().set(replaced->c_str());
      workbook.dirty = true;
    }
  }
}

// Brings the sheet's table parts in line with a deletion already made in its cells. Tables live in
// parts of their own, so SheetEdit does not reach them.
void WorkbookEdit::update_tables(int index, Axis axis, const Deletion& deletion) {
  const Sheet& sheet = sheets_[std::size_t(index)];
  if (!package_->has(rels_of(sheet.part))) return;
  for (const auto& relation : children(xml_part(rels_of(sheet.part)).doc.document_element(), "Relationship")) {
    if (relation_kind(relation) != "table" || external(relation)) continue;
    const std::string part = resolve_target(sheet.part, attribute(relation, "Target").value());
    if (!package_->has(part)) continue;
    Xml& table = xml_part(part);
    pugi::xml_node root = table.doc.document_element();
    const auto area = parse_area(root.attribute("ref").value());
    if (!area) continue;
    const auto after = area_after_deletion(*area, axis, deletion);
    if (!after) continue;  // a table whose every line went keeps its record; its sheet shows nothing of it
    if (axis == Axis::columns) {
      // The columns of the table that went lose their records.
      pugi::xml_node columns = child(root, "tableColumns");
      const auto records = children(columns, "tableColumn");
      // Record k describes column first_col + k as numbered before the deletion, so area, not
      // after, is the one to map from. For a table over B:E that loses column C, record 1 goes and
      // count drops from 4 to 3.
      for (std::size_t k = 0; k < records.size(); ++k)
        if (!deletion.map(area->range.first_col + int(k))) columns.remove_child(records[k]);
      if (pugi::xml_attribute count = columns.attribute("count"))
        count.set_value(int(children(columns, "tableColumn").size()));
    }
    root.attribute("ref").set_value(area_text(*after).c_str());
    // The table's filter keeps its own range and is moved separately. If that range does not parse
    // or nothing of it remains, its ref is left as it was.
    if (pugi::xml_node filter = child(root, "autoFilter")) {
      if (const auto filter_area = parse_area(filter.attribute("ref").value()))
        if (const auto moved = area_after_deletion(*filter_area, axis, deletion))
          filter.attribute("ref").set_value(area_text(*moved).c_str());
    }
    table.dirty = true;
  }
}

void WorkbookEdit::delete_lines(int index, Axis axis, const Deletion& deletion) {
  if (deletion.empty()) return;
  // Throws for a sheet without cells before anything has been changed.
  SheetEdit& edit = worksheet(index);
  const std::string name = sheets_[std::size_t(index)].name;
  edit.delete_lines(axis, deletion, name);
  // The sheet itself is excepted because edit.delete_lines has already adjusted its formulas; a
  // second pass would shift them twice.
  rewrite_references_to(name, index, [&](string_view formula) -> std::optional<std::string> {
    bool changed = false;
    std::string out = formula_after_deletion(formula, name, false, axis, deletion, &changed);
    if (!changed) return std::nullopt;
    return out;
  });
  update_tables(index, axis, deletion);
  cells_changed_ = true;
}

// Goes from a cell's style to its xf, then to a format id, then to the code. Style 2 with id 164
// in its xf gives custom_formats_[164]. A cell without a style (-1) uses xf 0, a style past the
// list uses id 0, and the file's own formats come before the built-in ones.
std::string WorkbookEdit::number_format(int style) const {
  const std::size_t xf = style < 0 ? 0 : std::size_t(style);
  const int id = xf < xf_formats_.size() ? xf_formats_[xf] : 0;
  if (const auto found = custom_formats_.find(id); found != custom_formats_.end()) return found->second;
  const string_view builtin = builtin_number_format(id);
  return builtin.empty() ? "General" : std::string(builtin);
}

namespace {

// The texts of a shared-strings part, read tag by tag: a tree of a large
// part would cost several times its bytes.
TextTable parse_shared_strings(string_view bytes, const std::string& part) {
  // Does not return: the checks below go on to use the pointer they have just tested and count on
  // the throw.
  const auto damaged = [&](const char* what) {
    throw Error(
        QStringLiteral("XML của phần %1 bị hỏng: %2").arg(QString::fromStdString(part), QString::fromUtf8(what)));
  };
  TextTable strings;
  std::string text;
  const char* p = bytes.data();
  const char* const e = bytes.data() + bytes.size();
  // The number of elements now open, which also tells where the reader is: sst is at depth 1, si
  // at 2, a plain t or an r at 3, and a run's t at 4.
  int open = 0;
  bool root_seen = false, in_item = false, in_run = false;
  while (const char* lt = static_cast<const char*>(std::memchr(p, '<', std::size_t(e - p)))) {
    if (lt + 1 < e && (lt[1] == '!' || lt[1] == '?')) {
      p = detail::skip_special(lt, e);
      if (!p) damaged("dữ liệu bị cắt cụt");
      continue;
    }
    const char* gt = detail::tag_end(lt, e);
    if (!gt) damaged("dữ liệu bị cắt cụt");
    p = gt + 1;
    const detail::Tag tag = detail::parse_tag(lt, gt);
    if (tag.closing) {
      if (open == 0) damaged("thẻ đóng thừa");
      // The depth of the element being closed. End tags are matched by depth alone; their names
      // are not compared.
      const int depth = open--;
      if (in_run && depth == 3) {
        in_run = false;
      } else if (in_item && depth == 2) {
        // An item is added once, at its end, so the texts of its runs form one string. The clear
        // is needed because a moved-from string has no guaranteed content.
        strings.add(undo_ooxml_escapes(std::move(text)));
        text.clear();
        in_item = false;
      }
      continue;
    }
    if (open == 0 && root_seen) damaged("nội dung sau phần tử gốc");
    root_seen = true;
    const int depth = ++open;
    // <si> holds a <t>, or runs <r> each with a <t>; phonetic runs are left out.
    if (depth == 2 && tag.name == "si") {
      // An empty item still takes a place in the table. Cells refer to strings by position, so
      // skipping one would shift every later string.
      in_item = !tag.self_closing;
      if (tag.self_closing) strings.add({});
    } else if (in_item && depth == 3 && tag.name == "r") {
      // A t at depth 4 counts only inside a run. The t of a phonetic run is at that depth too, but
      // in_run is false there, so its text is skipped.
      in_run = !tag.self_closing;
    } else if (in_item && tag.name == "t" && !tag.self_closing && (depth == 3 || (depth == 4 && in_run))) {
      p = detail::read_text(p, e, text);
      continue;  // its end tag comes next
    }
    // A self-closing tag has no end tag to lower the count later.
    if (tag.self_closing) --open;
  }
  // Elements still open mean the part was cut short; no root at all means it held no element, as
  // with empty input.
  if (open > 0 || !root_seen) damaged("dữ liệu bị cắt cụt");
  strings.shrink_to_fit();
  return strings;
}

}  // namespace

// Finds the table through the workbook's relations and keeps it for later calls. A workbook
// without such a part gets an empty table, in which no index is valid.
const TextTable& WorkbookEdit::shared_strings() {
  if (shared_strings_) return *shared_strings_;
  // Kept only once read whole: a part that fails (over its bound, damaged)
  // fails every reading, never reads as no strings.
  const auto none = [this]() -> const TextTable& {
    shared_strings_ = std::make_shared<const TextTable>();
    return *shared_strings_;
  };
  if (!package_->has(rels_of(workbook_part_))) return none();
  std::string part;
  for (const auto& relation : children(xml_part(rels_of(workbook_part_)).doc.document_element(), "Relationship"))
    if (relation_kind(relation) == "sharedStrings" && !external(relation))
      part = resolve_target(workbook_part_, attribute(relation, "Target").value());
  if (part.empty() || !package_->has(part)) return none();
  // Copies of one workbook in a session read a large part once and share its texts.
  std::shared_ptr<const TextTable> strings;
  package_->with_cached(part, limits_.shared_strings_bytes, [&](InflateCache::Entry& entry) {
    if (!entry.strings) {
      // Text spent by a failed parse is read again below, for its own error.
      if (entry.inflated.empty()) return;
      try {
        entry.strings = std::make_shared<const TextTable>(parse_shared_strings(entry.inflated, part));
      } catch (...) {
        // Frees the text and also marks the failure: an entry with neither text nor strings is
        // what the early return above looks for on the next call.
        std::string().swap(entry.inflated);
        throw;
      }
      std::string().swap(entry.inflated);
    }
    strings = entry.strings;
  });
  // Taken when the cache gave no table, whether an earlier parse had failed or the step above did
  // not run. A damaged part then throws its own error from here.
  if (!strings) {
    std::string bytes = package_->read(part, limits_.shared_strings_bytes);
    strings = std::make_shared<const TextTable>(parse_shared_strings(bytes, part));
  }
  shared_strings_ = std::move(strings);
  return *shared_strings_;
}

// The cell's full text under its number format, whatever the column's width. A missing cell, or a
// string index that does not parse or lies outside the table, gives an empty text.
std::string WorkbookEdit::cell_text(int index, int row, int col) {
  SheetEdit& edit = worksheet(index);
  const StoredCell* cell = edit.find(row, col);
  if (!cell) return {};
  const std::string_view type = cell->type();
  const auto value = SheetEdit::stored_value(*cell);
  if (type == "s") {
    if (!value) return {};
    long long n = -1;
    const auto result = std::from_chars(value->data(), value->data() + value->size(), n);
    const auto& strings = shared_strings();
    if (result.ec != std::errc() || n < 0 || std::size_t(n) >= strings.size()) return {};
    return text_under_format(strings[std::size_t(n)], number_format(cell->style));
  }
  if (type == "inlineStr" || type == "str") return text_under_format(value.value_or(""), number_format(cell->style));
  // A boolean cell without a value is shown empty, not as FALSE.
  if (type == "b") return value && (*value == "1" || *value == "true") ? "TRUE" : value ? "FALSE" : "";
  if (type == "e" || type == "d") return value.value_or("");
  if (!value) return {};
  const auto number = number_of(*cell);
  // A value that does not read as a number is returned as stored, so the content stays visible.
  if (!number) return *value;
  return number_text(*number, number_format(cell->style), date1904_);
}

// Gives a number only for cells typed as numbers, by "n" or by no type at all; digits stored as
// text do not count.
std::optional<double> WorkbookEdit::number_of(const StoredCell& cell) {
  if (!cell.type().empty() && cell.type() != "n") return std::nullopt;
  const auto value = SheetEdit::stored_value(cell);
  if (!value) return std::nullopt;
  // from_chars accepts neither leading blanks nor a plus sign, so both are trimmed first: "+1.5 "
  // reads as 1.5.
  std::string_view v = *value;
  while (!v.empty() && (v.front() == ' ' || v.front() == '+')) v.remove_prefix(1);
  while (!v.empty() && v.back() == ' ') v.remove_suffix(1);
  double number = 0;
  const auto result = std::from_chars(v.data(), v.data() + v.size(), number);
  // The whole text must be used up. "12x" stops at the x and is refused instead of passing as 12.
  if (result.ec != std::errc() || result.ptr != v.data() + v.size()) return std::nullopt;
  return number;
}

// Like cell_text, but a number is also fitted to its column's width. A number exists only if the
// cell does, so cell can be used without a check after the early return.
std::string WorkbookEdit::shown_text(int index, int row, int col) {
  std::string text = cell_text(index, row, col);
  SheetEdit& edit = worksheet(index);
  const StoredCell* cell = edit.find(row, col);
  const auto number = cell ? number_of(*cell) : std::nullopt;
  // Texts run on into the next cells; a hidden column shows nothing to measure.
  if (!number || edit.column_hidden(col)) return text;
  const std::string format = number_format(cell->style);
  const bool general = format.empty() || strcasecmp(format.c_str(), "General") == 0;
  return column_text::fit(text, *number, general, edit.column_width(col));
}

// Measures the filled cells of the range column by column and sets the widths at the end. The
// range must have its columns in order, since the size of widest comes from their difference.
void WorkbookEdit::autofit_columns(int index, const Range& range) {
  SheetEdit& edit = worksheet(index);
  // Merged cells take no part in a best fit.
  std::vector<Range> merged;
  for (const Range& m : edit.merges())
    if (m.cell_count() > 1 && m.last_col >= range.first_col && m.first_col <= range.last_col) merged.push_back(m);
  std::vector<std::size_t> widest(std::size_t(range.last_col - range.first_col + 1), 0);
  for (const StoredRow& row : edit.rows()) {
    if (row.row < range.first_row || row.row > range.last_row) continue;
    for (const StoredCell& cell : row.cells) {
      if (cell.col < range.first_col || cell.col > range.last_col || !SheetEdit::has_content(cell)) continue;
      if (std::any_of(merged.begin(), merged.end(), [&](const Range& m) { return m.contains(row.row, cell.col); }))
        continue;
      std::size_t& width = widest[std::size_t(cell.col - range.first_col)];
      // Measured on cell_text, not shown_text: the latter is already fitted to the present width,
      // so a narrow column could not grow to what its numbers need.
      width = std::max(width, column_text::characters(cell_text(index, row.row, cell.col)));
    }
  }
  // A column with nothing to fit keeps its width.
  for (std::size_t i = 0; i < widest.size(); ++i)
    if (widest[i] > 0) edit.set_column_width(range.first_col + int(i), double(widest[i]));
}

// Walks the relations breadth first from the package root and returns the parts found, without the
// root or the relation parts themselves. It reads the trees in xml_, so a relation removed but not
// yet saved no longer counts.
std::set<std::string> WorkbookEdit::reachable_parts() {
  std::set<std::string> seen;
  std::deque<std::string> queue{""};
  while (!queue.empty()) {
    const std::string part = queue.front();
    queue.pop_front();
    const std::string rels = rels_of(part);
    if (!package_->has(rels)) continue;
    for (const auto& relation : children(xml_part(rels).doc.document_element(), "Relationship")) {
      if (external(relation)) continue;
      const std::string target = package_->canonical(resolve_target(part, attribute(relation, "Target").value()));
      // A part is queued only the first time it is met. Relations can form circles, and without
      // this test the walk would not end.
      if (!package_->has(target) || !seen.insert(target).second) continue;
      queue.push_back(target);
    }
  }
  return seen;
}

// The order matters: pending work changes trees and sheets first, these are written to the
// package, parts that dropped out are removed, and the file is saved last.
void WorkbookEdit::save() {
  if (selection_changed_) {
    for (std::size_t i = 0; i < sheets_.size(); ++i) {
      if (sheets_[i].part.empty()) continue;
      const bool wanted = int(i) == active_;
      if (loaded_.count(sheets_[i].id)) {
        loaded_[sheets_[i].id]->set_tab_selected(wanted);
        continue;
      }
      const std::string raw = package_->read(sheets_[i].part, limits_.sheet_bytes);
      // A sheet is parsed only when its text disagrees with the wanted state. After a switch
      // between two tabs, that usually spares all the others.
      if (names_tab_selected(raw) != wanted) load(int(i), &raw).set_tab_selected(wanted);
    }
  }
  if (cells_changed_) {
    // A stale calculation chain would mislead the program; it rebuilds one.
    if (package_->has(rels_of(workbook_part_))) {
      Xml& rels = xml_part(rels_of(workbook_part_));
      for (const auto& relation : children(rels.doc.document_element(), "Relationship")) {
        if (relation_kind(relation) != "calcChain") continue;
        // Only the relation is removed here. The chain's part becomes unreachable by that and is
        // removed below along with any others.
        rels.doc.document_element().remove_child(relation);
        rels.dirty = true;
      }
    }
    Xml& workbook = xml_part(workbook_part_);
    pugi::xml_node calc =
        ensure_ordered_child(workbook.doc.document_element(), "calcPr", WORKBOOK_ORDER, std::size(WORKBOOK_ORDER));
    // Stored formula results may no longer match the changed cells, so the program is told to
    // recalculate everything when it opens the file.
    if (!calc.attribute("fullCalcOnLoad")) calc.append_attribute("fullCalcOnLoad");
    calc.attribute("fullCalcOnLoad").set_value("1");
    workbook.dirty = true;
  }
  for (auto& [id, edit] : loaded_)
    if (edit->modified()) package_->write(edit->part(), edit->xml());
  auto write_trees = [&] {
    for (auto& [part, xml] : xml_) {
      if (!xml->dirty) continue;
      StringWriter writer;
      // Raw output adds no indentation, which could otherwise turn up as text. The flag for no
      // declaration suppresses only pugixml's default one; a declaration read with the part is a
      // node of the tree and is written.
      xml->doc.save(writer, "", pugi::format_raw | pugi::format_no_declaration, pugi::encoding_utf8);
      package_->write(part, std::move(writer.out));
      // Cleared so that the second call below writes only what has changed since, namely the
      // content types.
      xml->dirty = false;
    }
  };
  write_trees();

  // Parts nothing refers to any more (a deleted sheet's, the calculation chain) go.
  const std::set<std::string> reachable = reachable_parts();
  std::vector<std::string> gone;
  for (const auto& part : reachable_at_open_)
    if (!reachable.count(part)) gone.push_back(part);
  if (!gone.empty()) {
    Xml& types = xml_part(CONTENT_TYPES);
    for (const auto& part : gone) {
      package_->remove(part);
      // A part's relations go with it, because reachable_parts does not list relation parts and
      // they would otherwise stay behind.
      if (package_->has(rels_of(part))) package_->remove(rels_of(part));
      // The cached trees go too, so that neither a later lookup nor a later write can bring back a
      // removed part.
      xml_.erase(rels_of(part));
      xml_.erase(part);
      // Content types name parts from the root with a leading slash: "xl/calcChain.xml" is listed
      // as "/xl/calcChain.xml". Part names ignore ASCII case, hence the comparison below.
      const std::string name = "/" + part;
      for (const auto& entry : children(types.doc.document_element(), "Override")) {
        const std::string entry_name = attribute(entry, "PartName").value();
        if (entry_name.size() == name.size() && strncasecmp(entry_name.c_str(), name.c_str(), name.size()) == 0)
          types.doc.document_element().remove_child(entry);
      }
    }
    types.dirty = true;
    write_trees();
    // The new baseline, so that another save does not try to remove the same parts again.
    reachable_at_open_ = reachable;
  }
  package_->save(path_);
}

}  // namespace xlsx
