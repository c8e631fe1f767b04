#include "table_workbook.h"

#include <QFile>

#include <xlsxwriter.h>

#include <cstdio>

namespace bench_workbook {

void generate(const QString& path, int rows) {
  lxw_workbook* wb = workbook_new(QFile::encodeName(path).constData());
  lxw_worksheet* ws = workbook_add_worksheet(wb, "Doanh so");
  lxw_format* title = workbook_add_format(wb);
  format_set_bold(title);
  format_set_font_size(title, 14);
  format_set_align(title, LXW_ALIGN_CENTER);
  format_set_bg_color(title, 0xD9E1F2);
  lxw_format* head = workbook_add_format(wb);
  format_set_bold(head);
  format_set_align(head, LXW_ALIGN_CENTER);
  format_set_bg_color(head, 0xFFF2CC);
  format_set_font_color(head, 0x1F4E78);
  lxw_format* text_a = workbook_add_format(wb);
  format_set_bg_color(text_a, 0xF2F2F2);
  lxw_format* text_b = workbook_add_format(wb);
  format_set_font_color(text_b, 0x305496);
  format_set_italic(text_b);
  lxw_format* number = workbook_add_format(wb);
  format_set_num_format(number, "#,##0.00");
  format_set_align(number, LXW_ALIGN_RIGHT);
  format_set_font_size(number, 10.5);
  lxw_format* date = workbook_add_format(wb);
  format_set_num_format(date, "dd/mm/yyyy");
  lxw_format* strong = workbook_add_format(wb);
  format_set_bold(strong);
  format_set_font_color(strong, 0xC00000);

  worksheet_merge_range(ws, 0, 0, 0, 11, "Báo cáo doanh số theo khu vực", title);
  const char* titles[12] = {"Khu vực", "Khách hàng",      "Doanh số", "Ngày", "Mặt hàng", "Số lượng",
                            "Đơn giá", "Người phụ trách", "Tỷ lệ",    "Mã",   "Ghi chú",  "Trạng thái"};
  for (int c = 0; c < 12; ++c) worksheet_write_string(ws, 1, lxw_col_t(c), titles[c], head);

  char buffer[64];
  for (int i = 0; i < rows; ++i) {
    const lxw_row_t r = lxw_row_t(2 + i);
    lxw_format* text = i % 2 ? text_a : text_b;
    std::snprintf(buffer, sizeof buffer, "KV%04d", i % 2000);
    worksheet_write_string(ws, r, 0, buffer, text);
    std::snprintf(buffer, sizeof buffer, "Khách hàng %d", i);
    worksheet_write_string(ws, r, 1, buffer, text);
    worksheet_write_number(ws, r, 2, i * 1.25, number);
    lxw_datetime day = {2024, 1 + i % 12, 1 + i % 28, 0, 0, 0};
    worksheet_write_datetime(ws, r, 3, &day, date);
    std::snprintf(buffer, sizeof buffer, "Mặt hàng %d", i % 50);
    worksheet_write_string(ws, r, 4, buffer, text);
    worksheet_write_number(ws, r, 5, i % 7, number);
    worksheet_write_number(ws, r, 6, 1000 + (i % 97) * 2.5, number);
    std::snprintf(buffer, sizeof buffer, "Nhân viên %d", i % 30);
    worksheet_write_string(ws, r, 7, buffer, text);
    worksheet_write_number(ws, r, 8, (i % 100) / 100.0, number);
    std::snprintf(buffer, sizeof buffer, "M-%06d", i);
    worksheet_write_string(ws, r, 9, buffer, i % 10 ? text : strong);
    // 299 merged notes across K:L (with the title: 300 ranges).
    if (i % 66 == 5 && i / 66 < 299) {
      std::snprintf(buffer, sizeof buffer, "Ghi chú gộp %d", i);
      worksheet_merge_range(ws, r, 10, r, 11, buffer, strong);
    } else {
      std::snprintf(buffer, sizeof buffer, "Ghi chú %d", i % 400);
      worksheet_write_string(ws, r, 10, buffer, text);
      worksheet_write_string(ws, r, 11, i % 3 ? "Đã xử lý" : "Chờ", text);
    }
  }
  if (workbook_close(wb) != LXW_NO_ERROR) std::fprintf(stderr, "could not write %s\n", qPrintable(path));
}

}  // namespace bench_workbook
