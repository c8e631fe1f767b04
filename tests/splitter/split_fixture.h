#pragma once

#include <QString>

#include <map>

// The splitter's test workbook, written by libxlsxwriter:
//   Data (active): A1:D1 merged bold title, row 2 headers, rows 3 to 9 the
//     list (STT, Khu vực, Doanh số as #,##0, Ghi chú), F1 a cell right of the
//     list, A12:B12 merged bold "Người lập", A13 "Ký tên"; column B 25 wide.
//     Regions by row: 3 HN, 4 HCM, 5 hn, 6 A~B, 7 AB, 8 HN, 9 HCM.
//   Notes: A1 "ghi chú".   Other: A1 "khác".
namespace split_fixture {

void write_book(const QString& path);

// A list by date, the date column at the default width (its dates show as
// "########" there), and rows below a short data range:
//   Thu (active): row 1 headers (Ngày, Chi nhánh, Số tiền); rows 2 to 7 dates
//     under dd/mm/yyyy in column A: 01/06/2024, 01/06/2024, 02/06/2024,
//     03/06/2024, 02/06/2024, 03/06/2024, branches in B, amounts in C;
//     A10 "Người lập", A11 "Kế toán" (the signature, in the date column).
void write_dated_book(const QString& path);

// One sheet "S" with the shared string 0 in B3 to B5, and a shared-strings
// part of about 270 MiB once inflated (a few hundred KiB stored): over what
// any reader of ours holds.
void write_book_with_huge_strings(const QString& path);

// Every stored cell of a sheet with a value, read back with the product's
// reader: row -> column -> text.
using Grid = std::map<int, std::map<int, QString>>;
Grid read_grid(const QString& path, const QString& sheet);

}  // namespace split_fixture
