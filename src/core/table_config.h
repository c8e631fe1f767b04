#pragma once

#include <QString>

namespace table {

// Where the embedded table comes from: a workbook, its header and data blocks,
// which column of the data block is filtered and by which data value.
struct TableConfig {
  QString excel_path;
  QString header_range;    // such as A1:K2, trimmed
  QString data_range;      // such as A3:K10, trimmed
  int filter_col_idx = 0;  // 0..29, counted from the data block's first column
  int data_var_idx = 1;    // 1..10: the row's "Data n" value is the filter value
  bool active = false;     // a workbook is chosen and the data block is set
  // Value cells show their text as the workbook shows it (number format
  // applied) instead of plain decimals and 2024-01-31 00:00:00: what the
  // customer expects, and what the list's values beside the table show.
  bool values_as_shown = true;

  bool operator==(const TableConfig&) const = default;
};

// Whether a table is rendered at all: active, with a workbook and both blocks.
// The run, the preview and the check all ask here, so they agree.
inline bool is_configured(const TableConfig& config) {
  return config.active && !config.excel_path.isEmpty() && !config.header_range.isEmpty() &&
         !config.data_range.isEmpty();
}

// Which "Data n" value filters the table: data_var_idx, or 1 when it is out of
// 1 to 10 (a record from elsewhere), as the run and the check both read it.
inline int data_var_index(const TableConfig& config) {
  return config.data_var_idx >= 1 && config.data_var_idx <= 10 ? config.data_var_idx : 1;
}

}  // namespace table
