#include <gtest/gtest.h>

#include <QDir>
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
  config.header_range = QStringLiteral("A1");
  config.data_range = QStringLiteral("A2");
  config.active = true;
  window.table_config = config;
  const QString html = table::lay_html_bang_da_loc(&window, QStringLiteral("a"));
  EXPECT_TRUE(html.contains(QStringLiteral(">a</td>"))) << html.toStdString();
  EXPECT_EQ(html, table::render_table_html(config, QStringLiteral("a")));

  window.table_config->active = false;
  EXPECT_EQ(table::lay_html_bang_da_loc(&window, QStringLiteral("a")), QString());
}

}  // namespace
