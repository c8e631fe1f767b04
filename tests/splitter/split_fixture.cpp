#include "splitter/split_fixture.h"

#include "support/xlsx_fixture.h"
#include "xlsx/workbook.h"

namespace split_fixture {

void write_book(const QString& path) {
  xlsx_fixture::write(path, [](lxw_workbook* wb) {
    lxw_worksheet* data = workbook_add_worksheet(wb, "Data");
    lxw_worksheet* notes = workbook_add_worksheet(wb, "Notes");
    lxw_worksheet* other = workbook_add_worksheet(wb, "Other");
    lxw_format* bold = workbook_add_format(wb);
    format_set_bold(bold);
    lxw_format* head = workbook_add_format(wb);
    format_set_bold(head);
    format_set_bg_color(head, 0xFFF2CC);
    lxw_format* amount = workbook_add_format(wb);
    format_set_num_format(amount, "#,##0");

    worksheet_merge_range(data, 0, 0, 0, 3, "Báo cáo doanh số", bold);
    const char* headers[] = {"STT", "Khu vực", "Doanh số", "Ghi chú"};
    for (int c = 0; c < 4; ++c) worksheet_write_string(data, 1, lxw_col_t(c), headers[c], head);
    const char* regions[] = {"HN", "HCM", "hn", "A~B", "AB", "HN", "HCM"};
    for (int i = 0; i < 7; ++i) {
      const lxw_row_t r = lxw_row_t(2 + i);
      worksheet_write_number(data, r, 0, i + 1, nullptr);
      worksheet_write_string(data, r, 1, regions[i], nullptr);
      worksheet_write_number(data, r, 2, (i + 1) * 1000, amount);
      worksheet_write_string(data, r, 3, ("ghi chú " + std::to_string(i + 1)).c_str(), nullptr);
    }
    worksheet_write_string(data, 0, 5, "ngoài", nullptr);
    worksheet_merge_range(data, 11, 0, 11, 1, "Người lập", bold);
    worksheet_write_string(data, 12, 0, "Ký tên", nullptr);
    worksheet_set_column(data, 1, 1, 25, nullptr);
    worksheet_write_string(notes, 0, 0, "ghi chú", nullptr);
    worksheet_write_string(other, 0, 0, "khác", nullptr);
    worksheet_activate(data);
  });
}

void write_dated_book(const QString& path) {
  xlsx_fixture::write(path, [](lxw_workbook* wb) {
    lxw_worksheet* ws = workbook_add_worksheet(wb, "Thu");
    lxw_format* date = workbook_add_format(wb);
    format_set_num_format(date, "dd/mm/yyyy");
    const char* headers[] = {"Ngày", "Chi nhánh", "Số tiền"};
    for (int c = 0; c < 3; ++c) worksheet_write_string(ws, 0, lxw_col_t(c), headers[c], nullptr);
    const int days[] = {45444, 45444, 45445, 45446, 45445, 45446};  // 1, 1, 2, 3, 2, 3 June 2024
    const char* branches[] = {"Hà Nội", "Huế", "Đà Nẵng", "Cần Thơ", "Vinh", "Hải Phòng"};
    for (int i = 0; i < 6; ++i) {
      worksheet_write_number(ws, lxw_row_t(1 + i), 0, days[i], date);
      worksheet_write_string(ws, lxw_row_t(1 + i), 1, branches[i], nullptr);
      worksheet_write_number(ws, lxw_row_t(1 + i), 2, (i + 1) * 100, nullptr);
    }
    worksheet_write_string(ws, 9, 0, "Người lập", nullptr);
    worksheet_write_string(ws, 10, 0, "Kế toán", nullptr);
  });
}

void write_book_with_huge_strings(const QString& path) {
  xlsx_fixture::write_repeated_zip(path, {
      {"[Content_Types].xml", {"<Types/>"}},
      {"_rels/.rels",
       {"<Relationships><Relationship Id=\"rId1\" Type=\"x/officeDocument\" Target=\"xl/workbook.xml\"/>"
        "</Relationships>"}},
      {"xl/_rels/workbook.xml.rels",
       {"<Relationships><Relationship Id=\"rId1\" Type=\"x/worksheet\" Target=\"worksheets/sheet1.xml\"/>"
        "<Relationship Id=\"rId2\" Type=\"x/styles\" Target=\"styles.xml\"/>"
        "<Relationship Id=\"rId3\" Type=\"x/sharedStrings\" Target=\"sharedStrings.xml\"/></Relationships>"}},
      {"xl/workbook.xml", {"<workbook><sheets><sheet name=\"S\" sheetId=\"1\" r:id=\"rId1\"/></sheets></workbook>"}},
      {"xl/styles.xml", {"<styleSheet/>"}},
      {"xl/worksheets/sheet1.xml",
       {"<worksheet><sheetData><row r=\"3\"><c r=\"B3\" t=\"s\"><v>0</v></c></row><row r=\"4\"><c r=\"B4\" "
        "t=\"s\"><v>0</v></c></row><row r=\"5\"><c r=\"B5\" t=\"s\"><v>0</v></c></row></sheetData></worksheet>"}},
      {"xl/sharedStrings.xml", {"<sst>", "<si><t>x</t></si>", "</sst>", 17'000'000}},
  });
}

Grid read_grid(const QString& path, const QString& sheet) {
  const auto workbook = xlsx::Workbook::open(path);
  Grid grid;
  for (std::size_t i = 0; i < workbook.sheets().size(); ++i) {
    if (workbook.sheets()[i].name != sheet) continue;
    workbook.for_each_row(int(i), [&](const xlsx::Row& row) {
      for (const auto& c : row.cells)
        if (c.value.kind != xlsx::ValueKind::nothing) grid[row.row][c.col] = xlsx::value_text(c.value);
      return true;
    });
  }
  return grid;
}

}  // namespace split_fixture
