#pragma once

// The embedded Excel table: two blocks of a workbook's active sheet (header
// and data, the data filtered by one column) rendered as one HTML table with
// the cells' colours, fonts, alignment and merged ranges carried over.
// The workbook is read anew on every call; nothing is kept between calls
// (merge/table_cache keeps one workbook in memory across a campaign).

#include <QString>

#include <optional>

#include "core/table_config.h"
#include "xlsx/workbook.h"

namespace table {

// A block that would render more cells than this fails with the error row.
inline constexpr long long MAX_RENDERED_CELLS = 5'000'000;
// So does a block that would make the table's HTML larger than this (in UTF-8).
inline constexpr long long MAX_TABLE_HTML_BYTES = 64LL << 20;

// The whole table for one filter value: empty text when the configuration is
// not active or lacks the path or a block, else the table or a red error
// paragraph. Never throws.
QString render_table_html(const TableConfig& config, const QString& gia_tri_filter);

// One block of the workbook's sheet `sheet` as table rows (or the single red
// error row). Data rows are kept only when the cell at `filter_col_idx`
// (counted from the block's first column) reads `target_filter_val`, both
// trimmed; the filter applies to the data block only and only when both are
// given. Never throws.
QString render_cells_to_html(const xlsx::Workbook& workbook, int sheet, const QString& range_str,
                             const std::optional<QString>& target_filter_val = std::nullopt,
                             std::optional<int> filter_col_idx = std::nullopt, bool is_data_vung = false);

// "#" and the colour's hex digits (the alpha pair of eight digits dropped) for
// explicit RGB colours; nothing for theme, indexed and automatic colours.
std::optional<QString> get_hex_color(const std::optional<xlsx::Color>& color);

}  // namespace table
