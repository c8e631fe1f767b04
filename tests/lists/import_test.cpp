#include <gtest/gtest.h>

#include <QTableWidget>
#include <QTemporaryDir>

#include "lists/myimport.h"
#include "support/test_support.h"
#include "support/xlsx_fixture.h"
#include "ui/dialogs.h"
#include "ui/giaodien.h"

namespace {

class Import : public testing::Test {
 protected:
  void SetUp() override { dialogs::scripted::clear(); }
  void TearDown() override { dialogs::scripted::clear(); }

  QString write(const QString& name, const QByteArray& bytes) {
    const QString path = dir.filePath(name);
    test_support::write_file(path, bytes);
    return path;
  }

  void import(const QString& path) {
    dialogs::scripted::answer_path(path);
    myimport::import_danh_sach_email(&app);
  }

  // Every cell of the grid as text, "<none>" for a cell without an item.
  std::vector<QStringList> cells() const {
    std::vector<QStringList> rows;
    for (int r = 0; r < app.tree->rowCount(); ++r) {
      QStringList row;
      for (int c = 0; c < giaodien::STATUS_COLUMN; ++c) {
        const QTableWidgetItem* item = app.tree->item(r, c);
        row << (item ? item->text() : QStringLiteral("<none>"));
      }
      row << giaodien::row_status(app.tree, r);
      rows.push_back(row);
    }
    return rows;
  }

  static QStringList row(QStringList values, int items) {
    while (values.size() < items) values << QString();
    while (values.size() < giaodien::STATUS_COLUMN) values << QStringLiteral("<none>");
    values << QStringLiteral("Chờ gửi");
    return values;
  }

  QTemporaryDir dir;
  CorvanaApp app;
};

TEST_F(Import, FillsItemsUpToTheFileWidthAndAWaitingStatusPerRow) {
  import(write("three.csv", "To,CC,F1\r\na@example.com,,bao cao.pdf\r\nb@example.com\r\n"));

  EXPECT_EQ(cells(),
            (std::vector<QStringList>{row({"a@example.com", "", "bao cao.pdf"}, 3), row({"b@example.com"}, 3)}));
  // An empty field is an empty item, not a missing cell.
  ASSERT_NE(app.tree->item(0, 1), nullptr);

  ASSERT_EQ(dialogs::scripted::shown().size(), 1u);  // the open dialog and no box
  const dialogs::Shown& open = dialogs::scripted::shown().front();
  EXPECT_EQ(open.kind, dialogs::Kind::open_file);
  EXPECT_EQ(open.parent, &app);
  EXPECT_EQ(open.title, "Chọn file");
  EXPECT_EQ(open.filter, "CSV/Excel (*.csv *.xlsx)");
  EXPECT_EQ(open.directory, QDir(QDir::homePath()).filePath("Downloads"));
}

TEST_F(Import, CsvEndingInAnyLetterCaseIsReadAsCsv) {
  for (const char* name : {"upper.CSV", "mixed.Csv"}) {
    import(write(name, "To,CC\na@example.com,b@example.com\n"));
    EXPECT_EQ(cells(), (std::vector<QStringList>{row({"a@example.com", "b@example.com"}, 2)})) << name;
    EXPECT_EQ(dialogs::scripted::shown().back().kind, dialogs::Kind::open_file) << name << ": no box";
  }
}

TEST_F(Import, WorkbookFillsTheGridFromItsFirstSheet) {
  const QString path = dir.filePath("list.xlsx");
  xlsx_fixture::write(path, [](lxw_workbook* book) {
    lxw_worksheet* sheet = workbook_add_worksheet(book, nullptr);
    worksheet_write_string(sheet, 0, 0, "To", nullptr);
    worksheet_write_string(sheet, 0, 1, "CC", nullptr);
    worksheet_write_string(sheet, 0, 6, "Data 1", nullptr);
    worksheet_write_string(sheet, 1, 0, "an@example.com", nullptr);
    worksheet_write_number(sheet, 1, 6, 42, nullptr);
  });
  import(path);
  EXPECT_EQ(cells(), (std::vector<QStringList>{row({"an@example.com", "", "", "", "", "", "42"}, 7)}));
}

TEST_F(Import, SecondImportReplacesRowsAndKeepsColumnVisibility) {
  app.tree->setColumnHidden(1, true);
  app.tree->setColumnHidden(6, false);
  import(write("first.csv", "To\n1@example.com\n2@example.com\n3@example.com\n"));
  giaodien::set_row_status(app.tree, 0, QStringLiteral("Đã gửi"));

  import(write("second.csv", "To,CC\nnew@example.com,cc@example.com\n"));

  EXPECT_EQ(cells(), (std::vector<QStringList>{row({"new@example.com", "cc@example.com"}, 2)}));
  for (int c = 0; c <= giaodien::STATUS_COLUMN; ++c)
    EXPECT_EQ(app.tree->isColumnHidden(c), !(c == 0 || c == 6 || c == giaodien::STATUS_COLUMN)) << c;
}

TEST_F(Import, HeaderOnlyEmptiesTheGrid) {
  import(write("a.csv", "To\nx@example.com\n"));
  import(write("b.csv", "To,CC\r\n"));
  EXPECT_EQ(app.tree->rowCount(), 0);
}

TEST_F(Import, CancelChangesNothing) {
  import(write("a.csv", "To\nx@example.com\n"));
  dialogs::scripted::clear();
  import(QString());
  EXPECT_EQ(cells(), (std::vector<QStringList>{row({"x@example.com"}, 1)}));
  EXPECT_EQ(dialogs::scripted::shown().size(), 1u);
}

struct Failing {
  const char* name;
  const char* file;
  QByteArray bytes;
  const char* says;
};

class ImportFailure : public Import, public testing::WithParamInterface<Failing> {};

TEST_P(ImportFailure, ShowsTheReasonAndLeavesTheGridAsItWas) {
  import(write("good.csv", "To,CC\nkeep@example.com,cc@example.com\n"));
  const auto before = cells();
  dialogs::scripted::clear();

  import(write(GetParam().file, GetParam().bytes));

  EXPECT_EQ(cells(), before);
  ASSERT_EQ(dialogs::scripted::shown().size(), 2u);
  const dialogs::Shown& box = dialogs::scripted::shown().back();
  EXPECT_EQ(box.kind, dialogs::Kind::critical);
  EXPECT_EQ(box.parent, &app);
  EXPECT_EQ(box.title, "Lỗi");
  EXPECT_TRUE(box.text.startsWith("Chi tiết lỗi: ")) << box.text.toStdString();
  EXPECT_TRUE(box.text.contains(QString::fromUtf8(GetParam().says))) << box.text.toStdString();
  EXPECT_GT(box.text.size(), QStringLiteral("Chi tiết lỗi: ").size());  // the reader said why
}

INSTANTIATE_TEST_SUITE_P(Cases, ImportFailure,
                         testing::Values(Failing{"longer_row", "long.csv", "To,CC\na,b\nc,d,e\n", "Dòng 3"},
                                         Failing{"not_utf8", "latin1.csv", "To\nRen\xe9@example.com\n", "CSV UTF-8"},
                                         // A workbook's ending on a text file: read as a workbook.
                                         Failing{"csv_text_as_xlsx", "list.xlsx", "To,CC\na,b\n", ""}),
                         [](const testing::TestParamInfo<Failing>& info) { return std::string(info.param.name); });

}  // namespace
