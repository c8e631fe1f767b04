#pragma once

// Streaming scan of a worksheet part: rows and cells are decoded as the
// inflated bytes go by, so memory stays flat whatever the sheet's size.

#include <QString>

#include <functional>
#include <span>
#include <string>
#include <vector>

#include "xlsx/shared_strings.h"
#include "xlsx/workbook.h"
#include "xlsx/zip_archive.h"

namespace xlsx::detail {

struct ScanInput {
  const Archive* archive = nullptr;
  std::string part;
  const SharedStrings* strings = nullptr;
  const std::vector<CellFormat>* formats = nullptr;
  bool date1904 = false;
  std::size_t limit = 0;                 // inflated bytes of the part
  std::size_t merged_limit = 1'000'000;  // merged ranges
  bool want_merged = true;               // collect the merged ranges
  // Cells outside these regions are counted for the extent but not decoded;
  // empty means every cell is decoded.
  std::span<const Range> regions;
  // When set, a row's cell in column key_col (or nullptr) is decoded first
  // and the row is dropped undecoded when key returns false.
  int key_col = 0;
  std::function<bool(int row, const Cell* key)> key;
};

struct ScanOutput {
  std::vector<Range> merged;
  int max_row = 0;
  int max_col = 0;
};

// Calls on_row once per stored row with its decoded cells; returning false
// stops the scan (merged ranges are then incomplete). Throws Error.
ScanOutput scan_sheet(const ScanInput& input, const std::function<bool(const Row&)>& on_row);

// Text with the _xHHHH_ escapes of the format undone.
QString unescape_ooxml(const QString& text);

}  // namespace xlsx::detail
