/*
 * Checks how the window-level table functions turn the window's current state into HTML. Each test
 * writes a one-column workbook to a temporary directory, puts a TableConfig pointing at it in the
 * window's table_config, and compares the returned text. The record is changed between calls on
 * the same window, so a result kept from an earlier call would fail.
 */
#include <gtest/gtest.h>

#include <QDir>
#include <QTableWidget>
#include <QTemporaryDir>

#include "merge/table.h"
#include "merge/table_render.h"
#include "support/xlsx_fixture.h"
#include "ui/giaodien.h"

namespace {

// The main window's entry only reads the window's record and renders it.
TEST(LayHtmlBangDaLoc, ReadsTheMainWindowsRecord) {
  QTemporaryDir dir;
  const QString path = QDir(dir.path()).filePath(QStringLiteral("book.xlsx"));
  xlsx_fixture::write(path, [](lxw_workbook* wb) {
    lxw_worksheet* ws = workbook_add_worksheet(wb, nullptr);
    worksheet_write_string(ws, 0, 0, "Key", nullptr);
    worksheet_write_string(ws, 1, 0, "a", nullptr);
  });
  CorvanaApp window;
  window.table_config.reset();
  EXPECT_EQ(table::lay_html_bang_da_loc(&window, QStringLiteral("a")), QString());

  table::TableConfig config;
  config.excel_path = path;
  // Ranges use spreadsheet notation while the fixture counts from zero: A1 is cell (0, 0), "Key",
  // and A2 is cell (1, 0), "a".
  config.header_range = QStringLiteral("A1");
  config.data_range = QStringLiteral("A2");
  config.active = true;
  window.table_config = config;
  const QString html = table::lay_html_bang_da_loc(&window, QStringLiteral("a"));
  // Without this check, the equality below would also hold if both calls returned the same empty
  // text.
  EXPECT_TRUE(html.contains(QStringLiteral(">a</td>"))) << html.toStdString();
  EXPECT_EQ(html, table::render_table_html(config, QStringLiteral("a")));

  // Path and ranges stay valid, so the empty result can come only from the flag.
  window.table_config->active = false;
  EXPECT_EQ(table::lay_html_bang_da_loc(&window, QStringLiteral("a")), QString());
}

// The row's own cells fill the placeholders as they stand; the table is
// filtered by the chosen "Data n" cell, trimmed.
TEST(TronDuLieuDong, ReadsTheRowAndTheChosenFilterCell) {
  QTemporaryDir dir;
  const QString path = QDir(dir.path()).filePath(QStringLiteral("book.xlsx"));
  xlsx_fixture::write(path, [](lxw_workbook* wb) {
    lxw_worksheet* ws = workbook_add_worksheet(wb, nullptr);
    worksheet_write_string(ws, 0, 0, "Key", nullptr);
    // This key matches no filter used below, so each rendered table ends in the no-rows message,
    // which quotes the filter and so reveals which cell was read.
    worksheet_write_string(ws, 1, 0, "nobody", nullptr);
  });
  CorvanaApp window;
  window.tree->setRowCount(2);
  for (int column = 0; column < 16; ++column) {
    window.tree->setItem(0, column, new QTableWidgetItem(QStringLiteral("other")));
    // Data n sits in column n + 5, so column 7 is Data 2; it gets no item, and the missing cell
    // must read as empty text.
    if (column != 7) window.tree->setItem(1, column, new QTableWidgetItem(QStringLiteral(" v%1 ").arg(column)));
  }
  const QString tmpl = QStringLiteral("<p>[DATA1]|[DATA2]|&lt;DATA3&gt;|<DATA10></p>[TABLE]");

  window.table_config.reset();
  table::MergedText merged = table::tron_du_lieu_dong(&window, tmpl, 1);
  // With no record, [TABLE] vanishes; the blanks around v6, v8 and v15 show that placeholder
  // values aren't trimmed.
  EXPECT_EQ(merged.text, QStringLiteral("<p> v6 || v8 | v15 </p>"));
  EXPECT_FALSE(merged.table_error);

  table::TableConfig config;
  config.excel_path = path;
  config.header_range = QStringLiteral("A1");
  config.data_range = QStringLiteral("A2");
  config.active = true;
  const struct {
    int data_var_idx;
    const char* filter;
  } cases[] = {{1, "v6"},
               {3, "v8"},
               {10, "v15"},
               {2, ""},
               // Out of 1 to 10 (a record from elsewhere): Data 1, as the check reads it.
               {0, "v6"},
               {11, "v6"}};
  for (const auto& c : cases) {
    config.data_var_idx = c.data_var_idx;
    window.table_config = config;
    merged = table::tron_du_lieu_dong(&window, tmpl, 1);
    const QString no_rows = QStringLiteral("điều kiện: ") + QString::fromUtf8(c.filter) + QStringLiteral("</i>");
    EXPECT_TRUE(merged.text.endsWith(no_rows + QStringLiteral("</td></tr></tbody></table>")))
        << c.data_var_idx << ": " << merged.text.toStdString();
    EXPECT_TRUE(merged.text.startsWith(QStringLiteral("<p> v6 || v8 | v15 </p><table")));
  }
}

}  // namespace
