#include "merge/table_render.h"

#include <QFileInfo>

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <new>
#include <vector>

namespace table {

namespace {

using xlsx::Cell;
using xlsx::Range;

const QString MISSING_FILE = QStringLiteral("<p style='color:red;'>[Lỗi: Đường dẫn tệp Excel không tồn tại]</p>");
const QString TABLE_OPEN = QStringLiteral(
    "<table style='border-collapse: collapse; width: 100%; font-family: Segoe UI, Arial; font-size: 13px;'>");

// Bounds the work on hostile sheets (many merged ranges laid over a huge
// block): steps of the row walk, each a merged range or a piece of a row.
constexpr long long MAX_WORK = 50'000'000;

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

// The block a reference stands for on this sheet; whole rows and columns
// are bounded by the sheet's stored extent (nullopt when that is empty).
std::optional<Range> resolve(const xlsx::Reference& reference, int max_row, int max_col) {
  Range range = reference.range;
  if (reference.whole_columns) range.last_row = std::min(range.last_row, max_row);
  if (reference.whole_rows) range.last_col = std::min(range.last_col, max_col);
  if (range.last_row < range.first_row || range.last_col < range.first_col) return std::nullopt;
  return range;
}

class BlockRenderer {
 public:
  BlockRenderer(const xlsx::Workbook& workbook, const xlsx::RegionCells& cells, const Range& block, bool is_data,
                const std::optional<QString>& filter_value, std::optional<int> filter_col_idx)
      : workbook_(workbook), cells_(cells), block_(block), is_data_(is_data) {
    width_ = block.last_col - block.first_col + 1;
    filtering_ = is_data && filter_value && filter_col_idx;
    if (filtering_) {
      filter_text_ = filter_value->trimmed();
      if (*filter_col_idx < 0 || *filter_col_idx >= width_)
        throw xlsx::Error(QStringLiteral("cột lọc thứ %1 nằm ngoài vùng dữ liệu %2 chỉ có %3 cột")
                              .arg(*filter_col_idx + 1)
                              .arg(xlsx::coordinate(block.first_row, block.first_col) + u':' +
                                   xlsx::coordinate(block.last_row, block.last_col))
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
    std::stable_sort(by_start_.begin(), by_start_.end(),
                     [this](int a, int b) { return merged_[a].first_row < merged_[b].first_row; });
    styles_.resize(workbook.formats().size());
  }

  QString render() {
    const long long cells = pass<false>(nullptr);
    if (cells > MAX_RENDERED_CELLS) too_large();
    QString out;
    pass<true>(&out);
    return out;
  }

 private:
  [[noreturn]] void too_complex() const {
    throw xlsx::Error(QStringLiteral("vùng %1 có quá nhiều vùng gộp ô chồng lên nhau để dựng")
                          .arg(xlsx::coordinate(block_.first_row, block_.first_col) + u':' +
                               xlsx::coordinate(block_.last_row, block_.last_col)));
  }
  [[noreturn]] void too_large() const {
    throw xlsx::Error(QStringLiteral("vùng %1 quá lớn: sẽ dựng hơn %2 ô")
                          .arg(xlsx::coordinate(block_.first_row, block_.first_col) + u':' +
                               xlsx::coordinate(block_.last_row, block_.last_col))
                          .arg(MAX_RENDERED_CELLS));
  }

  // Counts (EMIT false) or writes (EMIT true) the block's rendered cells.
  template <bool EMIT>
  long long pass(QString* out);
  template <bool EMIT>
  void render_row(int row, QString* out);

  struct Style {
    bool ready = false;
    QString attribute;  // " style='...'"
    bool bold = false;
  };
  const Style& style(int index);
  void append_cell(QString* out, int style_index, const QString& value, int row_span, int col_span);

  const xlsx::Workbook& workbook_;
  const xlsx::RegionCells& cells_;
  Range block_;
  bool is_data_;
  int width_ = 0;
  bool filtering_ = false;
  QString filter_text_;
  int filter_col_ = 0;

  std::vector<Range> merged_;   // ranges meeting the block, file order
  std::vector<int> by_start_;   // their indexes by first row
  std::vector<char> rendered_;  // top-left cell rendered: the range covers its cells
  std::vector<int> active_;     // ranges meeting the current row
  std::vector<int> breaks_;     // scratch
  std::vector<Style> styles_;
  long long count_ = 0;
  long long work_ = 0;
};

const BlockRenderer::Style& BlockRenderer::style(int index) {
  Style& style = styles_[std::size_t(index)];
  if (style.ready) return style;
  const xlsx::CellFormat& format = workbook_.format(index);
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

void BlockRenderer::append_cell(QString* out, int style_index, const QString& value, int row_span, int col_span) {
  const Style& s = style(style_index);
  const QLatin1String tag = (!is_data_ || s.bold) ? QLatin1String("th") : QLatin1String("td");
  *out += u'<';
  *out += tag;
  if (row_span > 1) *out += QStringLiteral(" rowspan='") + QString::number(row_span) + u'\'';
  if (col_span > 1) *out += QStringLiteral(" colspan='") + QString::number(col_span) + u'\'';
  *out += s.attribute;
  *out += u'>';
  *out += value;
  *out += QLatin1String("</");
  *out += tag;
  *out += u'>';
}

template <bool EMIT>
long long BlockRenderer::pass(QString* out) {
  rendered_.assign(merged_.size(), 0);
  active_.clear();
  count_ = 0;
  work_ = 0;
  const std::vector<int>& rows = cells_.rows();
  auto next_stored = std::lower_bound(rows.begin(), rows.end(), block_.first_row);
  std::size_t next_start = 0;
  const bool empty_rows_pass = !filtering_ || filter_text_.isEmpty();
  QString empty_row;  // a row of the block with nothing stored and nothing merged

  int row = block_.first_row;
  while (row <= block_.last_row) {
    std::erase_if(active_, [&](int i) { return merged_[std::size_t(i)].last_row < row; });
    while (next_start < by_start_.size() && merged_[std::size_t(by_start_[next_start])].first_row <= row) {
      if (merged_[std::size_t(by_start_[next_start])].last_row >= row) active_.push_back(by_start_[next_start]);
      ++next_start;
    }
    while (next_stored != rows.end() && *next_stored < row) ++next_stored;
    const bool stored = next_stored != rows.end() && *next_stored == row;
    if (active_.empty() && !stored) {
      // Rows up to the next stored row or merged range are all alike.
      int next = block_.last_row + 1;
      if (next_stored != rows.end()) next = std::min(next, *next_stored);
      if (next_start < by_start_.size()) next = std::min(next, merged_[std::size_t(by_start_[next_start])].first_row);
      const long long run = next - row;
      if (empty_rows_pass) {
        count_ += run * width_;
        if (!EMIT && count_ > MAX_RENDERED_CELLS) too_large();
        if (EMIT) {
          if (empty_row.isEmpty()) {
            empty_row = QStringLiteral("<tr>");
            for (int i = 0; i < width_; ++i) append_cell(&empty_row, 0, QString(), 1, 1);
            empty_row += QStringLiteral("</tr>");
          }
          for (long long i = 0; i < run; ++i) *out += empty_row;
        }
      }
      row = next;
      continue;
    }
    work_ += std::int64_t(active_.size()) + 1;
    if (work_ > MAX_WORK) too_complex();
    render_row<EMIT>(row, out);
    if (!EMIT && count_ > MAX_RENDERED_CELLS) too_large();
    ++row;
  }
  return count_;
}

template <bool EMIT>
void BlockRenderer::render_row(int row, QString* out) {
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

  if (filtering_) {
    // A cell inside a merged range other than its top-left one holds nothing.
    bool hidden = false;
    for (const int i : active_) {
      const Range& range = merged_[std::size_t(i)];
      if (range.contains(row, filter_col_) && !(range.first_row == row && range.first_col == filter_col_))
        hidden = true;
    }
    QString text;
    if (!hidden)
      if (const Cell* cell = stored_at(filter_col_)) text = xlsx::value_text(cell->value).trimmed();
    if (text != filter_text_) return;
  }

  // Column breaks: within two breaks every cell has the same merged ranges
  // and, unless it is a stored cell's own one-column piece, nothing stored.
  breaks_.clear();
  breaks_.push_back(block_.first_col);
  breaks_.push_back(block_.last_col + 1);
  for (const int i : active_) {
    const Range& range = merged_[std::size_t(i)];
    breaks_.push_back(std::max(range.first_col, block_.first_col));
    if (range.last_col < block_.last_col) breaks_.push_back(range.last_col + 1);
  }
  for (const Cell& cell : stored) {
    breaks_.push_back(cell.col);
    breaks_.push_back(cell.col + 1);
  }
  std::sort(breaks_.begin(), breaks_.end());
  breaks_.erase(std::unique(breaks_.begin(), breaks_.end()), breaks_.end());

  const qsizetype row_start = EMIT ? out->size() : 0;
  if (EMIT) *out += QStringLiteral("<tr>");
  bool any = false;
  for (std::size_t b = 0; b + 1 < breaks_.size(); ++b) {
    const int col = breaks_[b];
    const int end = breaks_[b + 1];
    if (col < block_.first_col || col > block_.last_col) continue;
    if (++work_ > MAX_WORK) too_complex();
    bool covered = false;
    int owner = -1;
    for (const int i : active_) {
      if (!merged_[std::size_t(i)].contains(row, col)) continue;
      if (rendered_[std::size_t(i)]) covered = true;
      if (owner < 0 || i < owner) owner = i;
    }
    if (covered) continue;
    if (owner >= 0) {
      const Range& range = merged_[std::size_t(owner)];
      if (range.first_row == row && range.first_col == col) {
        rendered_[std::size_t(owner)] = 1;
        ++count_;
        any = true;
        if (EMIT) {
          const Cell* cell = stored_at(col);
          append_cell(out, cell ? cell->style : 0, cell ? xlsx::value_text(cell->value) : QString(),
                      range.last_row - range.first_row + 1, range.last_col - range.first_col + 1);
        }
      }
      continue;  // the rest of the piece lies in the same range, off its top-left cell
    }
    count_ += end - col;
    any = true;
    if (EMIT) {
      const Cell* cell = end - col == 1 ? stored_at(col) : nullptr;
      if (cell) {
        append_cell(out, cell->style, xlsx::value_text(cell->value), 1, 1);
      } else {
        for (int c = col; c < end; ++c) append_cell(out, 0, QString(), 1, 1);
      }
    }
  }
  if (EMIT) {
    if (any)
      *out += QStringLiteral("</tr>");
    else
      out->truncate(row_start);
  }
}

QString render_block(const xlsx::Workbook& workbook, const xlsx::RegionCells& cells,
                     const std::optional<xlsx::Reference>& reference, const QString& reference_error,
                     const std::optional<QString>& filter_value, std::optional<int> filter_col_idx, bool is_data) {
  try {
    if (!reference) throw xlsx::Error(reference_error);
    const auto block = resolve(*reference, cells.max_row, cells.max_col);
    if (!block) return {};
    BlockRenderer renderer(workbook, cells, *block, is_data, filter_value, filter_col_idx);
    return renderer.render();
  } catch (const xlsx::Error& error) {
    return block_error(error.description());
  } catch (const std::bad_alloc&) {
    return block_error(QStringLiteral("không đủ bộ nhớ để dựng vùng ô"));
  } catch (const std::exception& error) {
    return block_error(QString::fromUtf8(error.what()));
  }
}

struct ParsedReference {
  std::optional<xlsx::Reference> reference;
  QString error;
};

ParsedReference parse(const QString& text) {
  ParsedReference parsed;
  try {
    parsed.reference = xlsx::parse_reference(text);
  } catch (const xlsx::Error& error) {
    parsed.error = error.description();
  }
  return parsed;
}

}  // namespace

std::optional<QString> get_hex_color(const std::optional<xlsx::Color>& color) {
  if (!color || color->kind != xlsx::ColorKind::Rgb) return std::nullopt;
  if (color->rgb.size() == 8) return u'#' + color->rgb.right(6);
  return u'#' + color->rgb;
}

QString render_cells_to_html(const xlsx::Workbook& workbook, int sheet, const QString& range_str,
                             const std::optional<QString>& target_filter_val, std::optional<int> filter_col_idx,
                             bool is_data_vung) {
  const ParsedReference parsed = parse(range_str);
  try {
    std::vector<Range> regions;
    if (parsed.reference) regions.push_back(parsed.reference->range);
    const xlsx::RegionCells cells = workbook.read_regions(sheet, regions);
    return render_block(workbook, cells, parsed.reference, parsed.error, target_filter_val, filter_col_idx,
                        is_data_vung);
  } catch (const xlsx::Error& error) {
    return block_error(error.description());
  } catch (const std::exception& error) {
    return block_error(QString::fromUtf8(error.what()));
  }
}

QString render_table_html(const TableConfig& config, const QString& gia_tri_filter) {
  if (!config.active || config.excel_path.isEmpty() || config.header_range.isEmpty() || config.data_range.isEmpty())
    return {};
  if (!QFileInfo::exists(config.excel_path)) return MISSING_FILE;
  try {
    const xlsx::Workbook workbook = xlsx::Workbook::open(config.excel_path);
    const int sheet = workbook.active_sheet();
    const ParsedReference header = parse(config.header_range);
    const ParsedReference data = parse(config.data_range);
    std::vector<Range> regions;
    if (header.reference) regions.push_back(header.reference->range);
    if (data.reference) regions.push_back(data.reference->range);

    // Data rows whose filter cell reads otherwise are never kept: with a
    // filter value the cell must hold exactly it. (With an empty value a
    // merged cell may still pass, so everything is kept then.)
    const QString filter_text = gia_tri_filter.trimmed();
    const int filter_col = data.reference ? data.reference->range.first_col + config.filter_col_idx : 0;
    xlsx::KeyFilter key;
    key.col = filter_col;
    if (!filter_text.isEmpty() && data.reference) {
      key.keep = [&](int row, const Cell* cell) {
        if (header.reference && row >= header.reference->range.first_row && row <= header.reference->range.last_row)
          return true;
        return cell && xlsx::value_text(cell->value).trimmed() == filter_text;
      };
    }
    const xlsx::RegionCells cells = workbook.read_regions(sheet, regions, key);

    QString out = TABLE_OPEN;
    out += QStringLiteral("<thead>");
    out += render_block(workbook, cells, header.reference, header.error, std::nullopt, std::nullopt, false);
    out += QStringLiteral("</thead>");
    const QString body =
        render_block(workbook, cells, data.reference, data.error, gia_tri_filter, config.filter_col_idx, true);
    if (body.trimmed().isEmpty())
      out += no_data_row(gia_tri_filter);
    else
      out += QStringLiteral("<tbody>") + body + QStringLiteral("</tbody>");
    out += QStringLiteral("</table>");
    return out;
  } catch (const xlsx::Error& error) {
    return workbook_error(error.description());
  } catch (const std::bad_alloc&) {
    return workbook_error(QStringLiteral("không đủ bộ nhớ để đọc sổ làm việc"));
  } catch (const std::exception& error) {
    return workbook_error(QString::fromUtf8(error.what()));
  }
}

}  // namespace table
