#include "standins/excel/excel_standin.h"

#include <QFileInfo>
#include <QString>

#include <strings.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <memory>
#include <optional>
#include <string>

#include "standins/excel/references.h"
#include "standins/excel/sheet_edit.h"
#include "standins/excel/workbook_edit.h"

namespace excel_standin {

using automation::Error;
using automation::NamedArgument;
using automation::ObjectPtr;
using automation::Value;
using xlsx::Range;

namespace {

constexpr std::int64_t XL_CELL_TYPE_VISIBLE = 12;
constexpr std::int64_t XL_UP = -4162;
constexpr std::int64_t XL_PASTE_ALL = -4104;

bool is(std::string_view name, const char* member) {
  return name.size() == std::strlen(member) && strncasecmp(name.data(), member, name.size()) == 0;
}

[[noreturn]] void no_member(std::string_view object, std::string_view name) {
  throw Error(std::string(object) + " không có thành phần \"" + std::string(name) + "\".");
}

[[noreturn]] void failed(std::string_view what, const std::string& why) {
  throw Error(std::string(what) + " thất bại: " + why);
}

// A failure of the workbook layer keeps its text and becomes the member's failure.
template <typename F>
auto guarded(F&& f) -> decltype(f()) {
  try {
    return f();
  } catch (const Error&) {
    throw;
  } catch (const error::Error& e) {
    throw Error(std::string(e.what()));
  }
}

std::optional<Value> argument(const std::vector<Value>& arguments, const std::vector<NamedArgument>& named,
                              std::size_t position, const char* name) {
  if (position < arguments.size()) return arguments[position];
  for (const auto& a : named)
    if (is(a.name, name)) return a.value;
  return std::nullopt;
}

bool as_flag(const Value& value, std::string_view what) {
  if (const auto* flag = std::get_if<bool>(&value)) return *flag;
  return automation::as_integer(value, what) != 0;
}

// ---- application state ------------------------------------------------------

struct Book;

struct App {
  bool quit = false;
  bool visible = false, display_alerts = true, screen_updating = true;
  std::optional<xlsx::CellBlock> clipboard;
  // Copies of one workbook opened one after another share their inflated sheet.
  std::shared_ptr<xlsx::InflateCache> inflated = std::make_shared<xlsx::InflateCache>();

  void check() const {
    if (quit) throw Error("Ứng dụng bảng tính đã thoát.");
  }
};

struct Book {
  std::shared_ptr<App> app;
  std::unique_ptr<xlsx::WorkbookEdit> edit;

  xlsx::WorkbookEdit& open() const {
    app->check();
    if (!edit) throw Error("Sổ làm việc đã đóng.");
    return *edit;
  }
};

// The sheet of a book by its lasting id.
struct SheetRef {
  std::shared_ptr<Book> book;
  int id = 0;

  int index() const {
    const int i = book->open().index_of(id);
    if (i < 0) throw Error("Trang tính đã bị xoá.");
    return i;
  }
  xlsx::WorkbookEdit& edit() const { return book->open(); }
  xlsx::SheetEdit& cells() const { return edit().worksheet(index()); }
};

ObjectPtr make_sheet(const std::shared_ptr<Book>& book, int index);
ObjectPtr make_book(const std::shared_ptr<Book>& book);

// ---- ranges -------------------------------------------------------------------------

enum class Unit { cells, columns, rows };

Range whole_sheet() { return Range{1, 1, xlsx::MAX_ROWS, xlsx::MAX_COLS}; }

std::string address_of(const Range& r) {
  xlsx::Area a;
  a.kind = r.first_row == r.last_row && r.first_col == r.last_col ? xlsx::AreaKind::cell : xlsx::AreaKind::block;
  a.range = r;
  a.absolute_first_row = a.absolute_first_col = a.absolute_last_row = a.absolute_last_col = true;
  return xlsx::area_text(a);
}

// "A1", "A1:K2", "A:C", "3:10", several areas separated by commas.
std::vector<Range> parse_address(std::string_view text) {
  std::vector<Range> areas;
  std::size_t start = 0;
  for (;;) {
    const std::size_t comma = text.find(',', start);
    const std::string_view piece = text.substr(start, comma == std::string_view::npos ? text.npos : comma - start);
    const auto area = xlsx::parse_area(piece);
    if (!area) failed("Range", "địa chỉ vùng không hợp lệ \"" + std::string(text) + "\"");
    areas.push_back(area->range);
    if (comma == std::string_view::npos) break;
    start = comma + 1;
  }
  return areas;
}

class RangeObject : public automation::Object, public std::enable_shared_from_this<RangeObject> {
 public:
  RangeObject(SheetRef sheet, std::vector<Range> areas, Unit unit = Unit::cells)
      : sheet_(std::move(sheet)), areas_(std::move(areas)), unit_(unit) {}

  const SheetRef& sheet() const { return sheet_; }
  const Range& first() const { return areas_.front(); }

  Value get(std::string_view name, const std::vector<Value>& arguments) override {
    return guarded([&] { return invoke(name, arguments, {}); });
  }
  Value call(std::string_view name, const std::vector<Value>& arguments,
             const std::vector<NamedArgument>& named) override {
    return guarded([&] { return invoke(name, arguments, named); });
  }
  void set(std::string_view name, const Value& value) override {
    guarded([&] {
      sheet_.index();
      if (is(name, "Value") || is(name, "Value2")) return set_value(value);
      no_member("Range", name);
    });
  }

 private:
  ObjectPtr with(std::vector<Range> areas, Unit unit = Unit::cells) const {
    return std::make_shared<RangeObject>(sheet_, std::move(areas), unit);
  }

  Value invoke(std::string_view name, const std::vector<Value>& arguments, const std::vector<NamedArgument>& named) {
    sheet_.index();
    const Range& r = first();
    if (is(name, "Row")) return std::int64_t(r.first_row);
    if (is(name, "Column")) return std::int64_t(r.first_col);
    if (is(name, "Count")) {
      if (unit_ == Unit::columns) return std::int64_t(r.last_col - r.first_col + 1);
      if (unit_ == Unit::rows) return std::int64_t(r.last_row - r.first_row + 1);
      std::int64_t total = 0;
      for (const Range& a : areas_) total += a.cell_count();
      return total;
    }
    if (is(name, "Columns") || is(name, "Rows")) {
      const bool columns = is(name, "Columns");
      if (arguments.empty()) return ObjectPtr(with(areas_, columns ? Unit::columns : Unit::rows));
      const auto n = automation::as_integer(arguments[0], name);
      const int size = columns ? r.last_col - r.first_col + 1 : r.last_row - r.first_row + 1;
      if (n < 1 || n > size) failed(name, "số thứ tự nằm ngoài vùng");
      if (columns)
        return ObjectPtr(with({Range{r.first_row, r.first_col + int(n) - 1, r.last_row, r.first_col + int(n) - 1}}));
      return ObjectPtr(with({Range{r.first_row + int(n) - 1, r.first_col, r.first_row + int(n) - 1, r.last_col}}));
    }
    if (is(name, "EntireRow") || is(name, "EntireColumn")) {
      std::vector<Range> whole;
      for (const Range& a : areas_)
        whole.push_back(is(name, "EntireRow") ? Range{a.first_row, 1, a.last_row, xlsx::MAX_COLS}
                                              : Range{1, a.first_col, xlsx::MAX_ROWS, a.last_col});
      return ObjectPtr(with(std::move(whole)));
    }
    if (is(name, "Cells")) {
      if (arguments.size() < 2) return ObjectPtr(with(areas_));
      const auto row = automation::as_integer(arguments[0], "Cells"),
                 col = automation::as_integer(arguments[1], "Cells");
      const long long at_row = r.first_row + row - 1, at_col = r.first_col + col - 1;
      if (row < 1 || col < 1 || at_row > xlsx::MAX_ROWS || at_col > xlsx::MAX_COLS)
        failed("Cells", "ô nằm ngoài trang tính");
      return ObjectPtr(with({Range{int(at_row), int(at_col), int(at_row), int(at_col)}}));
    }
    if (is(name, "Text")) return sheet_.edit().shown_text(sheet_.index(), r.first_row, r.first_col);
    if (is(name, "ColumnWidth")) return sheet_.cells().column_width(r.first_col);
    if (is(name, "AutoFit")) return autofit();
    if (is(name, "Value") || is(name, "Value2")) return value();
    if (is(name, "Address")) {
      std::string out;
      for (const Range& a : areas_) out += (out.empty() ? "" : ",") + address_of(a);
      return out;
    }
    if (is(name, "Delete")) return remove();
    if (is(name, "Clear")) {
      for (const Range& a : areas_) sheet_.cells().clear(a);
      sheet_.edit().cells_changed();
      return {};
    }
    if (is(name, "Copy")) {
      if (areas_.size() != 1) failed("Copy", "không chép được một vùng gồm nhiều khối");
      xlsx::CellBlock block = sheet_.cells().copy(r);
      block.owner = sheet_.book.get();
      sheet_.book->app->clipboard = std::move(block);
      return {};
    }
    if (is(name, "PasteSpecial")) return paste(arguments, named);
    if (is(name, "AutoFilter")) return filter(arguments, named);
    if (is(name, "SpecialCells")) return special_cells(arguments, named);
    if (is(name, "End")) {
      const auto direction = argument(arguments, named, 0, "Direction");
      if (!direction || automation::as_integer(*direction, "End") != XL_UP)
        failed("End", "chỉ hỗ trợ hướng lên (-4162)");
      const int row = sheet_.cells().end_up(r.first_row, r.first_col);
      return ObjectPtr(with({Range{row, r.first_col, row, r.first_col}}));
    }
    no_member("Range", name);
  }

  // Whole columns fit to every cell they hold; the columns of a range
  // (Range.Columns) to the range's rows.
  Value autofit() {
    const bool whole = std::all_of(areas_.begin(), areas_.end(),
                                   [](const Range& a) { return a.first_row == 1 && a.last_row == xlsx::MAX_ROWS; });
    if (!whole && unit_ != Unit::columns) failed("AutoFit", "chỉ tự giãn được cả cột hoặc các cột của một vùng");
    for (const Range& a : areas_) sheet_.edit().autofit_columns(sheet_.index(), a);
    return {};
  }

  Value value() {
    const auto* cell = sheet_.cells().find(first().first_row, first().first_col);
    if (!cell || !xlsx::SheetEdit::has_content(*cell)) return {};
    const std::string text = sheet_.edit().cell_text(sheet_.index(), first().first_row, first().first_col);
    if (cell->type().empty() || cell->type() == "n") {
      const auto raw = xlsx::SheetEdit::stored_value(*cell);
      double number = 0;
      if (raw && std::from_chars(raw->data(), raw->data() + raw->size(), number).ec == std::errc()) return number;
    }
    if (cell->type() == "b") return text == "TRUE";
    if (cell->type() == "s" || cell->type() == "inlineStr" || cell->type() == "str") {
      if (cell->type() == "inlineStr") return xlsx::SheetEdit::inline_text(*cell);
      return text;
    }
    return xlsx::SheetEdit::stored_value(*cell).value_or("");
  }

  void set_value(const Value& value) {
    if (areas_.size() != 1 || first().cell_count() != 1) failed("Value", "chỉ ghi được vào một ô");
    std::int64_t number = 0;
    if (const auto* whole = std::get_if<std::int64_t>(&value))
      number = *whole;
    else if (const auto* real = std::get_if<double>(&value);
             real && std::isfinite(*real) && *real == std::floor(*real) && std::fabs(*real) < 1e15)
      number = std::int64_t(*real);
    else
      failed("Value", "chỉ hỗ trợ ghi số nguyên");
    sheet_.cells().set_number(first().first_row, first().first_col, number);
    sheet_.edit().cells_changed();
  }

  Value remove() {
    auto full = [&](bool rows) {
      return std::all_of(areas_.begin(), areas_.end(), [&](const Range& a) {
        return rows ? a.first_col == 1 && a.last_col == xlsx::MAX_COLS
                    : a.first_row == 1 && a.last_row == xlsx::MAX_ROWS;
      });
    };
    std::vector<std::pair<int, int>> spans;
    xlsx::Axis axis;
    if (full(true)) {
      axis = xlsx::Axis::rows;
      for (const Range& a : areas_) spans.emplace_back(a.first_row, a.last_row);
    } else if (full(false)) {
      axis = xlsx::Axis::columns;
      for (const Range& a : areas_) spans.emplace_back(a.first_col, a.last_col);
    } else {
      failed("Delete", "chỉ xoá được cả hàng hoặc cả cột");
    }
    sheet_.edit().delete_lines(sheet_.index(), axis, xlsx::Deletion(std::move(spans)));
    return {};
  }

  Value paste(const std::vector<Value>& arguments, const std::vector<NamedArgument>& named) {
    const auto kind = argument(arguments, named, 0, "Paste");
    if (kind && automation::as_integer(*kind, "Paste") != XL_PASTE_ALL)
      failed("PasteSpecial", "chỉ hỗ trợ dán tất cả (-4104)");
    const auto& clipboard = sheet_.book->app->clipboard;
    if (!clipboard) failed("PasteSpecial", "không có gì để dán");
    if (clipboard->owner != sheet_.book.get()) failed("PasteSpecial", "chỉ dán được vào sổ làm việc đã chép");
    sheet_.cells().paste(*clipboard, first().first_row, first().first_col);
    sheet_.edit().cells_changed();
    return {};
  }

  Value filter(const std::vector<Value>& arguments, const std::vector<NamedArgument>& named) {
    if (areas_.size() != 1) failed("AutoFilter", "vùng lọc phải là một khối");
    const auto field_value = argument(arguments, named, 0, "Field");
    const auto criterion_value = argument(arguments, named, 1, "Criteria1");
    if (!field_value || !criterion_value) failed("AutoFilter", "thiếu Field hoặc Criteria1");
    const Range r = first();
    const auto field = automation::as_integer(*field_value, "Field");
    if (field < 1 || field > r.last_col - r.first_col + 1) failed("AutoFilter", "Field nằm ngoài vùng lọc");
    const std::string criterion = automation::as_text(*criterion_value, "Criteria1");
    bool negate = false;
    std::string_view pattern = criterion;
    if (pattern.starts_with("<>")) {
      negate = true;
      pattern.remove_prefix(2);
    } else if (pattern.starts_with("=")) {
      pattern.remove_prefix(1);
    }
    const int index = sheet_.index();
    const int column = r.first_col + int(field) - 1;
    auto& edit = sheet_.edit();
    const FilterPattern wanted(pattern);
    sheet_.cells().apply_filter(r, int(field), criterion,
                                [&](int row) { return wanted.matches(edit.cell_text(index, row, column)) != negate; });
    return {};
  }

  Value special_cells(const std::vector<Value>& arguments, const std::vector<NamedArgument>& named) {
    const auto type = argument(arguments, named, 0, "Type");
    if (!type || automation::as_integer(*type, "SpecialCells") != XL_CELL_TYPE_VISIBLE)
      failed("SpecialCells", "chỉ hỗ trợ các ô đang hiện (12)");
    xlsx::SheetEdit& cells = sheet_.cells();
    const Range used = cells.used_range();
    std::vector<Range> visible;
    for (const Range& a : areas_) {
      const Range part{std::max(a.first_row, used.first_row), std::max(a.first_col, used.first_col),
                       std::min(a.last_row, used.last_row), std::min(a.last_col, used.last_col)};
      if (part.first_row > part.last_row || part.first_col > part.last_col) continue;
      // Visible columns of the part, in runs.
      std::vector<std::pair<int, int>> columns;
      for (int c = part.first_col; c <= part.last_col; ++c) {
        if (cells.column_hidden(c)) continue;
        if (!columns.empty() && columns.back().second == c - 1)
          columns.back().second = c;
        else
          columns.emplace_back(c, c);
      }
      if (columns.empty()) continue;
      int run_start = 0;
      for (int row = part.first_row; row <= part.last_row + 1; ++row) {
        const xlsx::StoredRow* stored = row <= part.last_row ? cells.find_row(row) : nullptr;
        const bool shown = row <= part.last_row && !(stored && stored->hidden());
        if (shown && !run_start) run_start = row;
        if (!shown && run_start) {
          for (const auto& [first_col, last_col] : columns)
            visible.push_back(Range{run_start, first_col, row - 1, last_col});
          run_start = 0;
        }
      }
    }
    if (visible.empty()) failed("SpecialCells", "không tìm thấy ô nào");
    return ObjectPtr(with(std::move(visible)));
  }

  SheetRef sheet_;
  std::vector<Range> areas_;
  Unit unit_;
};

// ---- sheets, books, the application ----------------------------------------------------------

class WorksheetObject : public automation::Object {
 public:
  explicit WorksheetObject(SheetRef sheet) : sheet_(std::move(sheet)) {}

  Value get(std::string_view name, const std::vector<Value>& arguments) override {
    return guarded([&] { return invoke(name, arguments); });
  }
  Value call(std::string_view name, const std::vector<Value>& arguments, const std::vector<NamedArgument>&) override {
    return guarded([&] { return invoke(name, arguments); });
  }
  void set(std::string_view name, const Value& value) override {
    guarded([&] {
      const int index = sheet_.index();
      if (!is(name, "AutoFilterMode")) no_member("Worksheet", name);
      if (as_flag(value, name)) failed("AutoFilterMode", "chỉ tắt được bộ lọc");
      sheet_.edit().worksheet(index).remove_filter();
    });
  }

 private:
  ObjectPtr range(std::vector<Range> areas, Unit unit = Unit::cells) const {
    return std::make_shared<RangeObject>(sheet_, std::move(areas), unit);
  }

  // A range argument: an address or a range of this sheet.
  Range corner(const Value& value) const {
    if (const auto* text = std::get_if<std::string>(&value)) return parse_address(*text).front();
    const auto object = automation::as_object(value, "Range");
    const auto* other = dynamic_cast<const RangeObject*>(object.get());
    if (!other || other->sheet().book != sheet_.book || other->sheet().id != sheet_.id)
      failed("Range", "vùng không thuộc trang tính này");
    return other->first();
  }

  Value invoke(std::string_view name, const std::vector<Value>& arguments) {
    const int index = sheet_.index();
    xlsx::WorkbookEdit& edit = sheet_.edit();
    if (is(name, "Name")) return edit.sheets()[std::size_t(index)].name;
    if (is(name, "Index")) return std::int64_t(index + 1);
    if (is(name, "Activate")) {
      edit.activate(index);
      return {};
    }
    if (is(name, "Delete")) {
      edit.delete_sheet(index);
      return {};
    }
    if (is(name, "AutoFilterMode")) return edit.worksheet(index).has_filter();
    edit.worksheet(index);  // everything below needs cells
    if (is(name, "Range")) {
      if (arguments.empty()) failed("Range", "thiếu địa chỉ");
      if (arguments.size() == 1) {
        if (const auto* text = std::get_if<std::string>(&arguments[0])) return range(parse_address(*text));
        return range({corner(arguments[0])});
      }
      const Range a = corner(arguments[0]), b = corner(arguments[1]);
      return range({Range{std::min(a.first_row, b.first_row), std::min(a.first_col, b.first_col),
                          std::max(a.last_row, b.last_row), std::max(a.last_col, b.last_col)}});
    }
    if (is(name, "Cells")) {
      if (arguments.size() < 2) return range({whole_sheet()});
      const auto row = automation::as_integer(arguments[0], "Cells"),
                 col = automation::as_integer(arguments[1], "Cells");
      if (row < 1 || col < 1 || row > xlsx::MAX_ROWS || col > xlsx::MAX_COLS) failed("Cells", "ô nằm ngoài trang tính");
      return range({Range{int(row), int(col), int(row), int(col)}});
    }
    if (is(name, "Columns")) {
      if (arguments.empty()) return range({whole_sheet()}, Unit::columns);
      int col = 0;
      if (const auto* text = std::get_if<std::string>(&arguments[0])) {
        const auto area = xlsx::parse_area(*text + ":" + *text);
        col = area ? area->range.first_col : 0;
      } else {
        const auto n = automation::as_integer(arguments[0], "Columns");
        col = n >= 1 && n <= xlsx::MAX_COLS ? int(n) : 0;
      }
      if (!col) failed("Columns", "cột nằm ngoài trang tính");
      return range({Range{1, col, xlsx::MAX_ROWS, col}});
    }
    if (is(name, "Rows")) {
      if (arguments.empty()) return range({whole_sheet()}, Unit::rows);
      const auto n = automation::as_integer(arguments[0], "Rows");
      if (n < 1 || n > xlsx::MAX_ROWS) failed("Rows", "hàng nằm ngoài trang tính");
      return range({Range{int(n), 1, int(n), xlsx::MAX_COLS}});
    }
    if (is(name, "UsedRange")) return range({edit.worksheet(index).used_range()});
    no_member("Worksheet", name);
  }

  SheetRef sheet_;
};

// A sheet object; chart sheets have a name and can be deleted, nothing more.
ObjectPtr make_sheet(const std::shared_ptr<Book>& book, int index) {
  return std::make_shared<WorksheetObject>(SheetRef{book, book->open().sheets()[std::size_t(index)].id});
}

// Sheets(name) or Sheets(position from 1).
ObjectPtr sheet_by(const std::shared_ptr<Book>& book, const Value& which) {
  xlsx::WorkbookEdit& edit = book->open();
  int index = -1;
  if (const auto* name = std::get_if<std::string>(&which)) {
    index = edit.find(*name);
    if (index < 0) throw Error("Không tìm thấy trang tính \"" + *name + "\".");
  } else {
    const auto n = automation::as_integer(which, "Sheets");
    if (n < 1 || n > std::int64_t(edit.sheets().size()))
      throw Error("Không có trang tính số " + std::to_string(n) + ".");
    index = int(n - 1);
  }
  return make_sheet(book, index);
}

class SheetsObject : public automation::Object {
 public:
  explicit SheetsObject(std::shared_ptr<Book> book) : book_(std::move(book)) {}
  Value get(std::string_view name, const std::vector<Value>& arguments) override {
    return guarded([&] { return invoke(name, arguments); });
  }
  Value call(std::string_view name, const std::vector<Value>& arguments, const std::vector<NamedArgument>&) override {
    return guarded([&] { return invoke(name, arguments); });
  }
  void set(std::string_view name, const Value&) override { no_member("Sheets", name); }

 private:
  Value invoke(std::string_view name, const std::vector<Value>& arguments) {
    if (is(name, "Count")) return std::int64_t(book_->open().sheets().size());
    if (is(name, "Item")) {
      if (arguments.empty()) throw Error("Sheets.Item: thiếu đối số.");
      return sheet_by(book_, arguments[0]);
    }
    no_member("Sheets", name);
  }
  std::shared_ptr<Book> book_;
};

class WorkbookObject : public automation::Object {
 public:
  explicit WorkbookObject(std::shared_ptr<Book> book) : book_(std::move(book)) {}
  Value get(std::string_view name, const std::vector<Value>& arguments) override {
    return guarded([&] { return invoke(name, arguments, {}); });
  }
  Value call(std::string_view name, const std::vector<Value>& arguments,
             const std::vector<NamedArgument>& named) override {
    return guarded([&] { return invoke(name, arguments, named); });
  }
  void set(std::string_view name, const Value&) override { no_member("Workbook", name); }

 private:
  Value invoke(std::string_view name, const std::vector<Value>& arguments, const std::vector<NamedArgument>& named) {
    xlsx::WorkbookEdit& edit = book_->open();
    if (is(name, "Sheets") || is(name, "Worksheets")) {
      if (arguments.empty()) return ObjectPtr(std::make_shared<SheetsObject>(book_));
      return sheet_by(book_, arguments[0]);
    }
    if (is(name, "ActiveSheet")) return make_sheet(book_, edit.active_sheet());
    if (is(name, "Name")) return QFileInfo(edit.path()).fileName().toStdString();
    if (is(name, "FullName")) return edit.path().toStdString();
    if (is(name, "Save")) {
      edit.save();
      return {};
    }
    if (is(name, "Close")) {
      const auto save = argument(arguments, named, 0, "SaveChanges");
      if (save && as_flag(*save, "SaveChanges")) edit.save();
      book_->edit.reset();
      return {};
    }
    no_member("Workbook", name);
  }
  std::shared_ptr<Book> book_;
};

class WorkbooksObject : public automation::Object {
 public:
  explicit WorkbooksObject(std::shared_ptr<App> app) : app_(std::move(app)) {}
  Value get(std::string_view name, const std::vector<Value>& arguments) override { return call(name, arguments, {}); }
  Value call(std::string_view name, const std::vector<Value>& arguments,
             const std::vector<NamedArgument>& named) override {
    return guarded([&]() -> Value {
      app_->check();
      if (is(name, "Count")) {
        std::erase_if(books_, [](const std::weak_ptr<Book>& b) {
          const auto book = b.lock();
          return !book || !book->edit;
        });
        return std::int64_t(books_.size());
      }
      if (!is(name, "Open")) no_member("Workbooks", name);
      const auto path = argument(arguments, named, 0, "Filename");
      if (!path) throw Error("Workbooks.Open: thiếu đường dẫn.");
      const std::string file = automation::as_text(*path, "Filename");
      auto book = std::make_shared<Book>();
      book->app = app_;
      try {
        book->edit =
            std::make_unique<xlsx::WorkbookEdit>(QString::fromStdString(file), xlsx::EditLimits{}, app_->inflated);
      } catch (const error::Error& e) {
        throw Error("Không mở được sổ làm việc \"" + file + "\": " + e.what());
      }
      books_.push_back(book);
      return make_book(book);
    });
  }
  void set(std::string_view name, const Value&) override { no_member("Workbooks", name); }

 private:
  std::shared_ptr<App> app_;
  std::vector<std::weak_ptr<Book>> books_;
};

ObjectPtr make_book(const std::shared_ptr<Book>& book) { return std::make_shared<WorkbookObject>(book); }

class Application : public automation::Object {
 public:
  Application() : app_(std::make_shared<App>()), workbooks_(std::make_shared<WorkbooksObject>(app_)) {}

  Value get(std::string_view name, const std::vector<Value>& arguments) override { return call(name, arguments, {}); }
  Value call(std::string_view name, const std::vector<Value>& arguments,
             const std::vector<NamedArgument>& named) override {
    return guarded([&]() -> Value {
      if (is(name, "Quit")) {
        app_->quit = true;
        app_->clipboard.reset();
        return {};
      }
      app_->check();
      if (is(name, "Visible")) return app_->visible;
      if (is(name, "DisplayAlerts")) return app_->display_alerts;
      if (is(name, "ScreenUpdating")) return app_->screen_updating;
      if (is(name, "Workbooks")) return ObjectPtr(workbooks_);
      if (is(name, "Goto")) {
        const auto reference = argument(arguments, named, 0, "Reference");
        if (!reference) throw Error("Goto: thiếu ô cần đến.");
        const auto object = automation::as_object(*reference, "Reference");
        const auto* range = dynamic_cast<const RangeObject*>(object.get());
        if (!range) throw Error("Goto: đối số không phải là một vùng ô.");
        range->sheet().index();  // the sheet must still be there; nothing is shown
        return {};
      }
      no_member("Application", name);
    });
  }
  void set(std::string_view name, const Value& value) override {
    guarded([&] {
      app_->check();
      if (is(name, "Visible"))
        app_->visible = as_flag(value, name);
      else if (is(name, "DisplayAlerts"))
        app_->display_alerts = as_flag(value, name);
      else if (is(name, "ScreenUpdating"))
        app_->screen_updating = as_flag(value, name);
      else
        no_member("Application", name);
    });
  }

 private:
  std::shared_ptr<App> app_;
  std::shared_ptr<WorkbooksObject> workbooks_;
};

// Code points of UTF-8 text, folded for comparison without letter case.
void fold(std::string_view text, std::vector<char32_t>& out) {
  out.clear();
  if (std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; })) {
    // Plain ASCII, the usual key: folding is lower case.
    for (const char c : text) out.push_back(char32_t(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c));
    return;
  }
  const QList<uint> points = QString::fromUtf8(text.data(), qsizetype(text.size())).toUcs4();
  out.reserve(std::size_t(points.size()));
  for (const uint p : points) out.push_back(char32_t(QChar::toCaseFolded(p)));
}

}  // namespace

FilterPattern::FilterPattern(std::string_view pattern) {
  std::vector<char32_t> p;
  fold(pattern, p);
  for (std::size_t i = 0; i < p.size(); ++i) {
    if (p[i] == U'~' && i + 1 < p.size())
      tokens_.emplace_back(literal, p[++i]);
    else if (p[i] == U'*')
      tokens_.emplace_back(run, 0);
    else if (p[i] == U'?')
      tokens_.emplace_back(one, 0);
    else
      tokens_.emplace_back(literal, p[i]);
  }
}

bool FilterPattern::matches(std::string_view text) const {
  fold(text, text_);
  const auto& t = text_;
  // Greedy matching with one backtrack point per star: linear in practice.
  std::size_t ti = 0, pi = 0, star = std::string::npos, mark = 0;
  while (ti < t.size()) {
    if (pi < tokens_.size() &&
        (tokens_[pi].first == one || (tokens_[pi].first == literal && tokens_[pi].second == t[ti]))) {
      ++ti;
      ++pi;
    } else if (pi < tokens_.size() && tokens_[pi].first == run) {
      star = pi++;
      mark = ti;
    } else if (star != std::string::npos) {
      pi = star + 1;
      ti = ++mark;
    } else {
      return false;
    }
  }
  while (pi < tokens_.size() && tokens_[pi].first == run) ++pi;
  return pi == tokens_.size();
}

bool matches_pattern(std::string_view pattern, std::string_view text) { return FilterPattern(pattern).matches(text); }

automation::ObjectPtr create_application() { return std::make_shared<Application>(); }

}  // namespace excel_standin
