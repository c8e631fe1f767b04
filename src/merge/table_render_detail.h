#pragma once

// The renderer's steps that a caller holding the workbook's cells in memory
// (the table cache) takes too, so both give the same table.

#include <QString>

#include <optional>
#include <vector>

#include "core/table_config.h"
#include "xlsx/number_format.h"
#include "xlsx/workbook.h"

namespace table::detail {

struct ParsedReference {
  std::optional<xlsx::Reference> reference;
  QString error;  // why the text is no reference
};
ParsedReference parse(const QString& text);

const QString& missing_file_paragraph();
const QString& missing_file_description();  // what that paragraph says

// The configuration's two blocks and what reading the workbook for them needs.
struct TableBlocks {
  ParsedReference header;
  ParsedReference data;
  std::vector<xlsx::Range> regions;  // the blocks that parsed
  int filter_col = 0;                // the filter cell's column on the sheet

  bool in_header(int row) const;
  // Whether only header rows and rows whose filter cell reads `filter_text`
  // (trimmed) need to be read.
  bool filters_rows(const QString& filter_text) const;
};
TableBlocks parse_blocks(const TableConfig& config);

// A filter cell's texts as the filter compares them, trimmed: the text the
// workbook shows and the stored value's own text (the same for most cells).
// A row matches when the filter value equals either: lists carry the shown
// text ("00456"), older lists and typed values the plain one ("456").
struct KeyTexts {
  QString shown;
  QString stored;
  bool matches(const QString& filter_text) const { return filter_text == shown || filter_text == stored; }
};
KeyTexts key_texts(const xlsx::Cell& key, const std::vector<xlsx::CellFormat>& formats,
                   const xlsx::NumberSymbols& symbols);

// The table from cells read for `blocks`: every row of the regions, or when
// blocks.filters_rows(), the header rows and the rows whose key matches.
QString assemble_table(const std::vector<xlsx::CellFormat>& formats, const xlsx::RegionCells& cells,
                       const TableBlocks& blocks, const TableConfig& config, const QString& gia_tri_filter);

// What assemble_table would give, told without building the HTML: the
// description of a block's error row, or whether the body has any row (else
// it would be the no-data row).
struct TableShape {
  std::optional<QString> failure;
  bool has_body_rows = false;
};
TableShape measure_table(const std::vector<xlsx::CellFormat>& formats, const xlsx::RegionCells& cells,
                         const TableBlocks& blocks, const TableConfig& config, const QString& gia_tri_filter);

// The parse-error paragraph for the exception being handled, and the
// description it holds.
QString workbook_failure();
QString workbook_failure_description();

}  // namespace table::detail
