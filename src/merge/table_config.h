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

  bool operator==(const TableConfig&) const = default;
};

}  // namespace table
