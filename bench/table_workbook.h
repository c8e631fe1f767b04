#pragma once

// The large styled workbook the table benchmarks read: DATA_ROWS data rows x
// 12 columns (A3:L...) under a two-row header, shared strings, a style on
// every cell, 300 merged ranges. Column A holds KV0000 to KV1999 in turn, so
// each of those values matches DATA_ROWS / 2000 rows.

#include <QString>

namespace bench_workbook {

inline constexpr int DATA_ROWS = 20000;
inline constexpr int KEYS = 2000;
inline constexpr const char* HEADER_RANGE = "A1:L2";
inline constexpr const char* DATA_RANGE = "A3:L20002";

// Writes the workbook with `rows` data rows.
void generate(const QString& path, int rows);

}  // namespace bench_workbook
