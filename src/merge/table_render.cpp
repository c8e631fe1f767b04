#include "merge/table_render.h"

#include <QFileInfo>

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <new>
#include <unordered_map>
#include <vector>

#include "merge/column_index.h"
#include "merge/table_render_detail.h"
#include "xlsx/displayed_text.h"

namespace table {

namespace {

using xlsx::Cell;
using xlsx::Range;

const QString MISSING_FILE_TEXT = QStringLiteral("Đường dẫn tệp Excel không tồn tại");
const QString MISSING_FILE =
    QStringLiteral("<p style='color:red;'>[Lỗi: ") + MISSING_FILE_TEXT + QStringLiteral("]</p>");
const QString TABLE_OPEN = QStringLiteral(
    "<table style='border-collapse: collapse; width: 100%; font-family: Segoe UI, Arial; font-size: 13px;'>");

QString workbook_error(const QString& description) {
  return QStringLiteral("<p style='color:red;'>[Lỗi phân tích Excel cấu trúc cao: ") + description +
         QStringLiteral("]</p>");
}

QString block_error(const QString& description) {
  return QStringLiteral("<tr><td colspan='10' style='color:red;'>Lỗi dựng hàng ô: ") + description +
         QStringLiteral("</td></tr>");
}

QString no_data_row(const QString& filter_value) {
  return QStringLiteral(
             "<tbody><tr><td colspan='10' style='text-align:center; padding:10px; color:gray; border:1px solid "
             "#ddd;'><i>Không có dữ liệu phát sinh cho điều kiện: ") +
         filter_value + QStringLiteral("</i></td></tr></tbody>");
}

// A decimal with at least one digit after the point: 12 -> "12.0", 11.5 -> "11.5".
QString decimal_text(double number) {
  char buffer[400];
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, number, std::chars_format::fixed);
  QString text = QString::fromLatin1(buffer, int(result.ptr - buffer));
  if (!text.contains(u'.')) text += QStringLiteral(".0");
  return text;
}

// The block a reference stands for on this sheet: whole rows and columns
// end at the sheet's last stored row and column (nullopt when that leaves
// nothing).
std::optional<Range> resolve(const xlsx::Reference& reference, int max_row, int max_col) {
  Range range = reference.range;
  if (reference.whole_columns || reference.whole_rows) {
    range.last_row = std::min(range.last_row, max_row);
    range.last_col = std::min(range.last_col, max_col);
  }
  if (range.last_row < range.first_row || range.last_col < range.first_col) return std::nullopt;
  return range;
}

// Bytes of the text once written as UTF-8.
qsizetype utf8_size(QStringView text) {
  qsizetype bytes = text.size();
  for (const QChar c : text) {
    const char16_t u = c.unicode();
    if (u >= 0x80) bytes += (u < 0x800 || c.isSurrogate()) ? 1 : 2;  // a surrogate pair: 4 bytes in all
  }
  return bytes;
}

// Where a pass writes: the text itself, or only its size (in UTF-8 bytes,
// and in characters to reserve the text at once).
class Sink {
 public:
  explicit Sink(QString* out) : out_(out) {}
  bool emitting() const { return out_ != nullptr; }
  long long bytes() const { return bytes_; }
  long long characters() const { return characters_; }
  void add(QStringView text) {
    if (out_) {
      out_->append(text);
    } else {
      bytes_ += utf8_size(text);
      characters_ += text.size();
    }
  }
  void add(QLatin1StringView text) {
    if (out_) {
      out_->append(text);
    } else {
      bytes_ += text.size();
      characters_ += text.size();
    }
  }
  void add(QChar c) { add(QStringView(&c, 1)); }
  // `times` copies of `text`, which has `bytes` bytes.
  void repeat(const QString& text, long long bytes, long long times) {
    if (out_) {
      for (long long i = 0; i < times; ++i) out_->append(text);
    } else {
      bytes_ += bytes * times;
      characters_ += text.size() * times;
    }
  }
  struct Mark {
    qsizetype size;
    long long bytes, characters;
  };
  Mark mark() const { return {out_ ? out_->size() : 0, bytes_, characters_}; }
  void undo_to(const Mark& mark) {
    if (out_) out_->truncate(mark.size);
    bytes_ = mark.bytes;
    characters_ = mark.characters;
  }

 private:
  QString* out_;
  long long bytes_ = 0;
  long long characters_ = 0;
};

// How a value cell's text is made: the stored value in its plain form, or
// (with the separators to use) the text the workbook shows.
using ShownSymbols = std::optional<xlsx::NumberSymbols>;

class BlockRenderer {
 public:
  BlockRenderer(const std::vector<xlsx::CellFormat>& formats, const xlsx::RegionCells& cells, const Range& block,
                bool is_data, const std::optional<QString>& filter_value, std::optional<int> filter_col_idx,
                long long byte_budget, const ShownSymbols& shown)
      : formats_(formats), cells_(cells), block_(block), is_data_(is_data), byte_budget_(byte_budget), shown_(shown) {
    width_ = block.last_col - block.first_col + 1;
    filtering_ = is_data && filter_value && filter_col_idx;
    if (filtering_) {
      filter_text_ = filter_value->trimmed();
      if (*filter_col_idx < 0 || *filter_col_idx >= width_)
        throw xlsx::Error(QStringLiteral("cột lọc thứ %1 nằm ngoài vùng dữ liệu %2 chỉ có %3 cột")
                              .arg(*filter_col_idx + 1)
                              .arg(block_name())
                              .arg(width_));
      filter_col_ = block.first_col + *filter_col_idx;
    }
    for (const Range& range : cells.merged) {
      if (range.last_row < block.first_row || range.first_row > block.last_row || range.last_col < block.first_col ||
          range.first_col > block.last_col)
        continue;
      merged_.push_back(range);
    }
    by_start_.resize(merged_.size());
    for (std::size_t i = 0; i < merged_.size(); ++i) by_start_[i] = int(i);
    // By first row, then first column: a row's own ranges come left to right.
    std::stable_sort(by_start_.begin(), by_start_.end(), [this](int a, int b) {
      const Range& x = merged_[std::size_t(a)];
      const Range& y = merged_[std::size_t(b)];
      return x.first_row != y.first_row ? x.first_row < y.first_row : x.first_col < y.first_col;
    });
    by_end_ = by_start_;
    std::stable_sort(by_end_.begin(), by_end_.end(), [this](int a, int b) {
      return merged_[std::size_t(a)].last_row < merged_[std::size_t(b)].last_row;
    });
  }

  // The block's size in UTF-8 bytes, nothing built; throws as render() does.
  long long measure() {
    Sink counter(nullptr);
    pass(counter);
    return counter.bytes();
  }

  QString render() {
    // First only the size, so a block too large fails before it is built.
    Sink counter(nullptr);
    pass(counter);
    QString out;
    out.reserve(qsizetype(counter.characters()));
    Sink writer(&out);
    pass(writer);
    return out;
  }

 private:
  QString block_name() const {
    return xlsx::coordinate(block_.first_row, block_.first_col) + u':' +
           xlsx::coordinate(block_.last_row, block_.last_col);
  }
  [[noreturn]] void too_many_cells() const {
    throw xlsx::Error(QStringLiteral("vùng %1 quá lớn: sẽ dựng hơn %2 ô").arg(block_name()).arg(MAX_RENDERED_CELLS));
  }
  [[noreturn]] void too_much_html() const {
    throw xlsx::Error(QStringLiteral("vùng %1 quá lớn: bảng HTML sẽ vượt quá %2 MB")
                          .arg(block_name())
                          .arg(MAX_TABLE_HTML_BYTES >> 20));
  }
  void check(const Sink& sink) const {
    if (sink.emitting()) return;
    if (count_ > MAX_RENDERED_CELLS) too_many_cells();
    if (sink.bytes() > byte_budget_) too_much_html();
  }

  void pass(Sink& sink);
  void render_row(int row, Sink& sink);
  void activate(int id);
  void deactivate(int id);
  // Column positions within the block, from 0.
  int pos(int col) const { return col - block_.first_col; }

  struct Style {
    bool ready = false;
    QString attribute;  // " style='...'"
    bool bold = false;
  };
  const Style& style(int index);
  void append_cell(Sink& sink, int style_index, const QString& value, int row_span, int col_span);
  QString cell_text(const Cell& cell) const {
    if (!shown_) return xlsx::value_text(cell.value);
    return xlsx::displayed_text(cell.value, xlsx::format_at(formats_, cell.style), *shown_);
  }

  const std::vector<xlsx::CellFormat>& formats_;
  const xlsx::RegionCells& cells_;
  Range block_;
  bool is_data_;
  long long byte_budget_;
  const ShownSymbols& shown_;
  int width_ = 0;
  bool filtering_ = false;
  QString filter_text_;
  int filter_col_ = 0;
  xlsx::NumberSymbols key_symbols_ = xlsx::system_number_symbols();

  std::vector<Range> merged_;  // ranges meeting the block, file order (the first one found wins)
  std::vector<int> by_start_;  // their indexes by top-left cell
  std::vector<int> by_end_;    // ... and by last row
  std::vector<char> rendered_;
  std::optional<detail::CoverCounts> covering_;  // live ranges over each column
  std::optional<detail::CoverCounts> hiding_;    // rendered live ranges over each column
  std::optional<detail::LowestOwner> owner_;
  std::size_t next_start_ = 0;
  std::size_t next_end_ = 0;
  int live_ = 0;
  std::unordered_map<int, Style> styles_;
  long long count_ = 0;
};

const BlockRenderer::Style& BlockRenderer::style(int index) {
  Style& style = styles_[index];
  if (style.ready) return style;
  const xlsx::CellFormat& format = xlsx::format_at(formats_, index);
  QStringList pieces;
  const auto background = get_hex_color(format.fill_color);
  if (background && *background != QLatin1String("#000000"))
    pieces << QStringLiteral("background-color: ") + *background + u';';
  if (const auto color = get_hex_color(format.font_color)) pieces << QStringLiteral("color: ") + *color + u';';
  if (format.bold) pieces << QStringLiteral("font-weight: bold;");
  if (format.italic) pieces << QStringLiteral("font-style: italic;");
  if (format.font_size != 0)
    pieces << QStringLiteral("font-size: ") + decimal_text(format.font_size + 1) + QStringLiteral("px;");
  if (!format.horizontal.isEmpty()) pieces << QStringLiteral("text-align: ") + format.horizontal + u';';
  pieces << QStringLiteral("border: 1px solid #cccccc;") << QStringLiteral("padding: 5px 8px;");
  style.attribute = QStringLiteral(" style='") + pieces.join(u' ') + u'\'';
  style.bold = format.bold;
  style.ready = true;
  return style;
}

void BlockRenderer::append_cell(Sink& sink, int style_index, const QString& value, int row_span, int col_span) {
  const Style& s = style(style_index);
  const QLatin1StringView tag = (!is_data_ || s.bold) ? QLatin1StringView("th") : QLatin1StringView("td");
  sink.add(u'<');
  sink.add(tag);
  if (row_span > 1) sink.add(QStringLiteral(" rowspan='") + QString::number(row_span) + u'\'');
  if (col_span > 1) sink.add(QStringLiteral(" colspan='") + QString::number(col_span) + u'\'');
  sink.add(s.attribute);
  sink.add(u'>');
  sink.add(value);
  sink.add(QLatin1StringView("</"));
  sink.add(tag);
  sink.add(u'>');
}

void BlockRenderer::activate(int id) {
  const Range& range = merged_[std::size_t(id)];
  covering_->add(pos(range.first_col), pos(range.last_col), 1);
  owner_->insert(id, pos(range.first_col), pos(range.last_col));
  ++live_;
}

void BlockRenderer::deactivate(int id) {
  const Range& range = merged_[std::size_t(id)];
  covering_->add(pos(range.first_col), pos(range.last_col), -1);
  if (rendered_[std::size_t(id)]) hiding_->add(pos(range.first_col), pos(range.last_col), -1);
  owner_->remove(id);
  --live_;
}

void BlockRenderer::pass(Sink& sink) {
  rendered_.assign(merged_.size(), 0);
  covering_.emplace(width_);
  hiding_.emplace(width_);
  owner_.emplace(width_, merged_.size());
  next_start_ = next_end_ = 0;
  live_ = 0;
  count_ = 0;
  const std::vector<int>& rows = cells_.rows();
  auto next_stored = std::lower_bound(rows.begin(), rows.end(), block_.first_row);
  const bool empty_rows_pass = !filtering_ || filter_text_.isEmpty();
  QString empty_row;  // a row of the block with nothing stored and nothing merged
  long long empty_row_bytes = 0;

  int row = block_.first_row;
  while (row <= block_.last_row) {
    while (next_end_ < by_end_.size() && merged_[std::size_t(by_end_[next_end_])].last_row < row) {
      // Every range was made live at its first row in the block, which the
      // walk never skips.
      deactivate(by_end_[next_end_++]);
    }
    while (next_start_ < by_start_.size() && merged_[std::size_t(by_start_[next_start_])].first_row <= row) {
      const int id = by_start_[next_start_++];
      if (merged_[std::size_t(id)].last_row >= row) activate(id);
    }
    while (next_stored != rows.end() && *next_stored < row) ++next_stored;
    const bool stored = next_stored != rows.end() && *next_stored == row;
    if (!stored && (live_ == 0 || !empty_rows_pass)) {
      // Rows up to the next stored row or merged range are all alike: empty,
      // or (with a filter value to match) all left out.
      int next = block_.last_row + 1;
      if (next_stored != rows.end()) next = std::min(next, *next_stored);
      if (next_start_ < by_start_.size()) next = std::min(next, merged_[std::size_t(by_start_[next_start_])].first_row);
      const long long run = next - row;
      if (empty_rows_pass) {
        if (empty_row.isEmpty()) {
          Sink one(&empty_row);
          one.add(QLatin1StringView("<tr>"));
          for (int i = 0; i < width_; ++i) append_cell(one, 0, QString(), 1, 1);
          one.add(QLatin1StringView("</tr>"));
          empty_row_bytes = utf8_size(empty_row);
        }
        count_ += run * width_;
        sink.repeat(empty_row, empty_row_bytes, run);
        check(sink);
      }
      row = next;
      continue;
    }
    render_row(row, sink);
    check(sink);
    ++row;
  }
}

void BlockRenderer::render_row(int row, Sink& sink) {
  // Stored cells of this row inside the block's columns.
  auto stored = cells_.row_cells(row);
  {
    const auto first = std::lower_bound(stored.begin(), stored.end(), block_.first_col,
                                        [](const Cell& c, int col) { return c.col < col; });
    const auto last =
        std::upper_bound(first, stored.end(), block_.last_col, [](int col, const Cell& c) { return col < c.col; });
    stored = stored.subspan(std::size_t(first - stored.begin()), std::size_t(last - first));
  }
  auto stored_at = [&](int col) -> const Cell* {
    const auto it = std::lower_bound(stored.begin(), stored.end(), col, [](const Cell& c, int v) { return c.col < v; });
    return it != stored.end() && it->col == col ? &*it : nullptr;
  };

  // The ranges whose top-left cell is in this row, left to right.
  std::size_t starts_end = next_start_;
  std::size_t starts_begin = starts_end;
  while (starts_begin > 0 && merged_[std::size_t(by_start_[starts_begin - 1])].first_row == row) --starts_begin;

  if (filtering_) {
    // A cell inside a merged range other than its top-left one holds nothing.
    int own = 0;
    for (std::size_t k = starts_begin; k < starts_end; ++k)
      if (merged_[std::size_t(by_start_[k])].first_col == filter_col_) ++own;
    const bool hidden = covering_->at(pos(filter_col_)) > own;
    const Cell* cell = hidden ? nullptr : stored_at(filter_col_);
    const bool matches =
        cell ? detail::key_texts(*cell, formats_, key_symbols_).matches(filter_text_) : filter_text_.isEmpty();
    if (!matches) return;
  }

  const Sink::Mark row_mark = sink.mark();
  sink.add(QLatin1StringView("<tr>"));
  bool any = false;
  std::size_t start = starts_begin;
  int col = block_.first_col;
  while (col <= block_.last_col) {
    // Covered columns up to the next free one: only a range's own top-left cell shows there.
    const int free = block_.first_col + covering_->next_zero(pos(col));
    for (; start < starts_end && merged_[std::size_t(by_start_[start])].first_col < free; ++start) {
      const int id = by_start_[start];
      const Range& range = merged_[std::size_t(id)];
      if (range.first_col < col) continue;  // left of the block
      const int at = pos(range.first_col);
      if (hiding_->at(at) > 0 || owner_->at(at) != id) continue;
      rendered_[std::size_t(id)] = 1;
      hiding_->add(at, pos(range.last_col), 1);
      ++count_;
      any = true;
      const Cell* cell = stored_at(range.first_col);
      append_cell(sink, cell ? cell->style : 0, cell ? cell_text(*cell) : QString(),
                  range.last_row - range.first_row + 1, range.last_col - range.first_col + 1);
    }
    if (free > block_.last_col) break;
    // Free columns: plain cells, stored or empty.
    const int end = std::min(block_.last_col + 1, block_.first_col + covering_->next_covered(pos(free)));
    count_ += end - free;
    any = true;
    auto it = std::lower_bound(stored.begin(), stored.end(), free, [](const Cell& c, int v) { return c.col < v; });
    for (int c = free; c < end; ++c) {
      if (it != stored.end() && it->col == c) {
        append_cell(sink, it->style, cell_text(*it), 1, 1);
        ++it;
      } else {
        append_cell(sink, 0, QString(), 1, 1);
      }
    }
    check(sink);
    col = end;
  }
  if (any)
    sink.add(QLatin1StringView("</tr>"));
  else
    sink.undo_to(row_mark);
}

// Runs `use` with the block's renderer (not at all for an empty block); a
// failure on the way gives its description, which the block shows as its
// error row.
template <typename Use>
std::optional<QString> with_renderer(const std::vector<xlsx::CellFormat>& formats, const xlsx::RegionCells& cells,
                                     const std::optional<xlsx::Reference>& reference, const QString& reference_error,
                                     const std::optional<QString>& filter_value, std::optional<int> filter_col_idx,
                                     bool is_data, long long byte_budget, const ShownSymbols& shown, Use&& use) {
  try {
    if (!reference) throw xlsx::Error(reference_error);
    const auto block = resolve(*reference, cells.max_row, cells.max_col);
    if (!block) return std::nullopt;
    BlockRenderer renderer(formats, cells, *block, is_data, filter_value, filter_col_idx, byte_budget, shown);
    use(renderer);
    return std::nullopt;
  } catch (const xlsx::Error& error) {
    return error.description();
  } catch (const std::bad_alloc&) {
    return QStringLiteral("không đủ bộ nhớ để dựng vùng ô");
  } catch (const std::exception& error) {
    return QString::fromUtf8(error.what());
  }
}

QString render_block(const std::vector<xlsx::CellFormat>& formats, const xlsx::RegionCells& cells,
                     const std::optional<xlsx::Reference>& reference, const QString& reference_error,
                     const std::optional<QString>& filter_value, std::optional<int> filter_col_idx, bool is_data,
                     const ShownSymbols& shown, long long byte_budget = MAX_TABLE_HTML_BYTES) {
  QString html;
  const auto failure = with_renderer(formats, cells, reference, reference_error, filter_value, filter_col_idx, is_data,
                                     byte_budget, shown, [&](BlockRenderer& renderer) { html = renderer.render(); });
  return failure ? block_error(*failure) : html;
}

// What render_block would give, told without building it: the failure that
// becomes its error row, or its size in UTF-8 bytes.
struct BlockSize {
  std::optional<QString> failure;
  long long bytes = 0;
};

ShownSymbols shown_symbols(const TableConfig& config) {
  if (!config.values_as_shown) return std::nullopt;
  return xlsx::system_number_symbols();
}

BlockSize measure_block(const std::vector<xlsx::CellFormat>& formats, const xlsx::RegionCells& cells,
                        const std::optional<xlsx::Reference>& reference, const QString& reference_error,
                        const std::optional<QString>& filter_value, std::optional<int> filter_col_idx, bool is_data,
                        const ShownSymbols& shown, long long byte_budget = MAX_TABLE_HTML_BYTES) {
  BlockSize size;
  size.failure = with_renderer(formats, cells, reference, reference_error, filter_value, filter_col_idx, is_data,
                               byte_budget, shown, [&](BlockRenderer& renderer) { size.bytes = renderer.measure(); });
  if (size.failure) size.bytes = 0;
  return size;
}

}  // namespace

namespace detail {

ParsedReference parse(const QString& text) {
  ParsedReference parsed;
  try {
    parsed.reference = xlsx::parse_reference(text);
  } catch (const xlsx::Error& error) {
    parsed.error = error.description();
  }
  return parsed;
}

const QString& missing_file_paragraph() { return MISSING_FILE; }
const QString& missing_file_description() { return MISSING_FILE_TEXT; }

TableBlocks parse_blocks(const TableConfig& config) {
  TableBlocks blocks;
  blocks.header = parse(config.header_range);
  blocks.data = parse(config.data_range);
  if (blocks.header.reference) blocks.regions.push_back(blocks.header.reference->range);
  if (blocks.data.reference) blocks.regions.push_back(blocks.data.reference->range);
  blocks.filter_col = blocks.data.reference ? blocks.data.reference->range.first_col + config.filter_col_idx : 0;
  return blocks;
}

bool TableBlocks::in_header(int row) const {
  return header.reference && row >= header.reference->range.first_row && row <= header.reference->range.last_row;
}

bool TableBlocks::filters_rows(const QString& filter_text) const {
  // With an empty value a merged cell may still pass, so everything is read then.
  return !filter_text.isEmpty() && data.reference.has_value();
}

KeyTexts key_texts(const xlsx::Cell& key, const std::vector<xlsx::CellFormat>& formats,
                   const xlsx::NumberSymbols& symbols) {
  return {xlsx::displayed_text(key.value, xlsx::format_at(formats, key.style), symbols).trimmed(),
          xlsx::value_text(key.value).trimmed()};
}

QString assemble_table(const std::vector<xlsx::CellFormat>& formats, const xlsx::RegionCells& cells,
                       const TableBlocks& blocks, const TableConfig& config, const QString& gia_tri_filter) {
  const ShownSymbols shown = shown_symbols(config);
  const QString head = render_block(formats, cells, blocks.header.reference, blocks.header.error, std::nullopt,
                                    std::nullopt, false, shown);
  // Both blocks share one bound on the table's size.
  const QString body = render_block(formats, cells, blocks.data.reference, blocks.data.error, gia_tri_filter,
                                    config.filter_col_idx, true, shown, MAX_TABLE_HTML_BYTES - utf8_size(head));
  const QString tail = body.trimmed().isEmpty() ? no_data_row(gia_tri_filter) : QString();
  QString out;
  out.reserve(TABLE_OPEN.size() + head.size() + body.size() + tail.size() + 40);
  out += TABLE_OPEN;
  out += QStringLiteral("<thead>");
  out += head;
  out += QStringLiteral("</thead>");
  if (tail.isEmpty()) {
    out += QStringLiteral("<tbody>");
    out += body;
    out += QStringLiteral("</tbody>");
  } else {
    out += tail;
  }
  out += QStringLiteral("</table>");
  return out;
}

TableShape measure_table(const std::vector<xlsx::CellFormat>& formats, const xlsx::RegionCells& cells,
                         const TableBlocks& blocks, const TableConfig& config, const QString& gia_tri_filter) {
  const ShownSymbols shown = shown_symbols(config);
  const BlockSize head = measure_block(formats, cells, blocks.header.reference, blocks.header.error, std::nullopt,
                                       std::nullopt, false, shown);
  if (head.failure) return {head.failure, false};
  const BlockSize body = measure_block(formats, cells, blocks.data.reference, blocks.data.error, gia_tri_filter,
                                       config.filter_col_idx, true, shown, MAX_TABLE_HTML_BYTES - head.bytes);
  if (body.failure) return {body.failure, false};
  // Rows are never blank text: any byte is a row.
  return {std::nullopt, body.bytes > 0};
}

QString workbook_failure_description() {
  try {
    throw;
  } catch (const xlsx::Error& error) {
    return error.description();
  } catch (const std::bad_alloc&) {
    return QStringLiteral("không đủ bộ nhớ để đọc sổ làm việc");
  } catch (const std::exception& error) {
    return QString::fromUtf8(error.what());
  }
}

QString workbook_failure() { return workbook_error(workbook_failure_description()); }

}  // namespace detail

std::optional<QString> get_hex_color(const std::optional<xlsx::Color>& color) {
  if (!color || color->kind != xlsx::ColorKind::rgb) return std::nullopt;
  if (color->rgb.size() == 8) return u'#' + color->rgb.right(6);
  return u'#' + color->rgb;
}

QString render_cells_to_html(const xlsx::Workbook& workbook, int sheet, const QString& range_str,
                             const std::optional<QString>& target_filter_val, std::optional<int> filter_col_idx,
                             bool is_data_vung) {
  const detail::ParsedReference parsed = detail::parse(range_str);
  try {
    std::vector<Range> regions;
    if (parsed.reference) regions.push_back(parsed.reference->range);
    const xlsx::RegionCells cells = workbook.read_regions(sheet, regions);
    return render_block(workbook.formats(), cells, parsed.reference, parsed.error, target_filter_val, filter_col_idx,
                        is_data_vung, std::nullopt);
  } catch (const xlsx::Error& error) {
    return block_error(error.description());
  } catch (const std::exception& error) {
    return block_error(QString::fromUtf8(error.what()));
  }
}

QString render_table_html(const TableConfig& config, const QString& gia_tri_filter) {
  if (!is_configured(config)) return {};
  if (!QFileInfo::exists(config.excel_path)) return MISSING_FILE;
  try {
    const xlsx::Workbook workbook = xlsx::Workbook::open(config.excel_path);
    const detail::TableBlocks blocks = detail::parse_blocks(config);
    // Data rows whose filter cell reads otherwise are never kept: with a
    // filter value the cell must hold exactly it.
    const QString filter_text = gia_tri_filter.trimmed();
    xlsx::KeyFilter key;
    key.col = blocks.filter_col;
    const xlsx::NumberSymbols symbols = xlsx::system_number_symbols();
    if (blocks.filters_rows(filter_text)) {
      key.keep = [&](int row, const Cell* cell) {
        return blocks.in_header(row) ||
               (cell && detail::key_texts(*cell, workbook.formats(), symbols).matches(filter_text));
      };
    }
    const xlsx::RegionCells cells = workbook.read_regions(workbook.active_sheet(), blocks.regions, key);
    return detail::assemble_table(workbook.formats(), cells, blocks, config, gia_tri_filter);
  } catch (...) {
    return detail::workbook_failure();
  }
}

}  // namespace table
