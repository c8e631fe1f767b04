#include <gtest/gtest.h>

#include <QTemporaryDir>
#include <functional>
#include <optional>
#include <vector>

#include "lists/csv.h"
#include "lists/list_reader.h"
#include "support/test_support.h"
#include "support/xlsx_fixture.h"

namespace {

// What the grid would get from a list: its width within the grid and, per data
// row, the texts of the cells that get an item.
struct GridView {
  int width = 0;
  std::vector<QStringList> rows;
};

GridView grid_view(const list_reader::Table& table) {
  GridView view;
  view.width = std::min(table.column_count, list_reader::GRID_DATA_COLUMNS);
  for (std::size_t r = 0; r < table.rows.size(); ++r) {
    const list_reader::GridCells cells = list_reader::grid_cells(table, r);
    QStringList texts;
    for (int c = 0; c < list_reader::GRID_DATA_COLUMNS; ++c) {
      // Cells beyond the width must have no item, the others must have one.
      EXPECT_EQ(cells[c].has_value(), c < view.width) << "row " << r << " column " << c;
      if (cells[c]) texts << *cells[c];
    }
    view.rows.push_back(texts);
  }
  return view;
}

struct CsvCase {
  const char* name;
  QByteArray bytes;
  int width;
  std::vector<QStringList> rows;
};

class CsvRead : public testing::TestWithParam<CsvCase> {};

TEST_P(CsvRead, GivesTheGridTheFieldsByPosition) {
  const CsvCase& c = GetParam();
  QTemporaryDir dir;
  const QString path = dir.filePath(QStringLiteral("list.csv"));
  test_support::write_file(path, c.bytes);

  const GridView view = grid_view(list_reader::read_list(path));
  EXPECT_EQ(view.width, c.width);
  ASSERT_EQ(view.rows.size(), c.rows.size());
  for (std::size_t r = 0; r < c.rows.size(); ++r) EXPECT_EQ(view.rows[r], c.rows[r]) << "row " << r;
}

QStringList numbered(const char* prefix, int from, int to) {
  QStringList fields;
  for (int i = from; i <= to; ++i) fields << QStringLiteral("%1%2").arg(QLatin1String(prefix)).arg(i);
  return fields;
}

QByteArray twenty_columns() {
  return numbered("h", 1, 20).join(u',').toUtf8() + "\n" + numbered("v", 1, 20).join(u',').toUtf8() + "\n";
}

INSTANTIATE_TEST_SUITE_P(
    Cases, CsvRead,
    testing::Values(
        CsvCase{"bom_and_crlf",
                "\xEF\xBB\xBFTo,CC\r\na@example.com,b@example.com\r\nc@example.com,\r\n",
                2,
                {{"a@example.com", "b@example.com"}, {"c@example.com", ""}}},
        CsvCase{"lf_without_final_line_break",
                "To,CC\nx@example.com,y@example.com",
                2,
                {{"x@example.com", "y@example.com"}}},
        CsvCase{"quoted_fields", "To,Note,Extra\n\"a,b\",\"say \"\"hi\"\"\",\"\"\n", 3, {{"a,b", "say \"hi\"", ""}}},
        CsvCase{"line_breaks_inside_quotes",
                "To,Note\r\nx,\"one\r\ntwo\nthree\"\r\ny,z\r\n",
                2,
                {{"x", "one\r\ntwo\nthree"}, {"y", "z"}}},
        CsvCase{"short_rows_padded_with_empty_cells", "a,b,c,d\nx,y\n\n", 4, {{"x", "y", "", ""}}},
        CsvCase{"only_empty_fields_are_missing",
                "To,Phone,Code,Note,Blank\n ,0912345678,NA,null,\n",
                5,
                {{" ", "0912345678", "NA", "null", ""}}},
        CsvCase{"vietnamese_text_unchanged",
                "To,Data\nchi@example.com,Chị Trần Thị Bình\n",
                2,
                {{"chi@example.com", "Chị Trần Thị Bình"}}},
        CsvCase{"columns_after_the_sixteenth_dropped", twenty_columns(), 16, {numbered("v", 1, 16)}},
        CsvCase{"header_only", "\xEF\xBB\xBFTo,CC,F1\r\n", 3, {}},
        CsvCase{"blank_lines_skipped_empty_records_kept", "To,CC\n\nx,y\n\r\n,\n", 2, {{"x", "y"}, {"", ""}}},
        CsvCase{"trailing_separator_adds_a_column", "To,CC,\nx,y,z\n", 3, {{"x", "y", "z"}}},
        CsvCase{"text_after_closing_quote_kept", "To\n\"ab\"c\nx\"y\n", 1, {{"abc"}, {"x\"y"}}},
        CsvCase{"lone_cr_records", "To,CC\rx,y\r", 2, {{"x", "y"}}},
        // Only the file's first bytes may be a byte-order mark; in a field, U+FEFF is text.
        CsvCase{"byte_order_mark_in_fields_kept",
                "\xEF\xBB\xBFh1,h2\n\xEF\xBB\xBF"
                "abc,\"\xEF\xBB\xBFq\"\n",
                2,
                {{QChar(0xFEFF) + QStringLiteral("abc"), QChar(0xFEFF) + QStringLiteral("q")}}}),
    [](const testing::TestParamInfo<CsvCase>& info) { return std::string(info.param.name); });

struct BadCase {
  const char* name;
  QByteArray bytes;
  QStringList must_say;
};

class CsvFailure : public testing::TestWithParam<BadCase> {};

TEST_P(CsvFailure, DescribesWhereAndWhy) {
  const BadCase& c = GetParam();
  QTemporaryDir dir;
  const QString path = dir.filePath(QStringLiteral("list.csv"));
  test_support::write_file(path, c.bytes);
  try {
    list_reader::read_list(path);
    FAIL() << "read without failure";
  } catch (const std::exception& e) {
    const QString description = QString::fromUtf8(e.what());
    for (const QString& part : c.must_say) EXPECT_TRUE(description.contains(part)) << description.toStdString();
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, CsvFailure,
    testing::Values(
        BadCase{"longer_row", "a,b\nx,y\nx,y,z\n", {"Dòng 3", "3 trường", "2 cột"}},
        BadCase{
            "longer_row_after_multiline_field", "a,b\r\n\"x\r\ny\",2\r\n1,2,3,4\r\n", {"Dòng 4", "4 trường", "2 cột"}},
        BadCase{"latin1_bytes", "To,Ten\nx@example.com,An\ny@example.com,Ren\xe9\n", {"Dòng 3", "CSV UTF-8"}},
        BadCase{"utf16_file",
                QByteArray("\xFF\xFE"
                           "T\0o\0",
                           6),
                {"Dòng 1", "CSV UTF-8"}},
        BadCase{"quote_left_open", "a,b\nx,\"never closed\ny,z\n", {"dòng 2", "ngoặc kép"}},
        // Line feeds say nothing of the number of records: nothing is sized by them.
        BadCase{"quote_left_open_over_millions_of_line_feeds",
                "a,b\nx,\"" + QByteArray(5'000'000, '\n'),
                {"dòng 2", "ngoặc kép"}},
        BadCase{"empty_file", "", {"tiêu đề"}}, BadCase{"bom_only", "\xEF\xBB\xBF", {"tiêu đề"}}),
    [](const testing::TestParamInfo<BadCase>& info) { return std::string(info.param.name); });

TEST(CsvReadFailure, MissingFileNamesThePath) {
  QTemporaryDir dir;
  const QString path = dir.filePath(QStringLiteral("gone.csv"));
  try {
    list_reader::read_list(path);
    FAIL() << "read without failure";
  } catch (const std::exception& e) {
    EXPECT_TRUE(QString::fromUtf8(e.what()).contains(path)) << e.what();
  }
}

TEST(CsvRead, RowListGrowsWithTheRowsRead) {
  // Two records, one of them holding a million line feeds in a quoted field.
  QTemporaryDir dir;
  const QString path = dir.filePath(QStringLiteral("list.csv"));
  test_support::write_file(path, "To,Note\nx,\"" + QByteArray(1'000'000, '\n') + "\"\ny,z\n");
  const list_reader::Table table = list_reader::read_list(path);
  ASSERT_EQ(table.rows.size(), 2u);
  EXPECT_LT(table.rows.capacity(), 100u);
}

TEST(CsvWrite, QuotesOnlyWhereNeededAndReadsBack) {
  const QStringList fields{"plain", "a,b", "say \"hi\"", "one\r\ntwo", "x\ny", "", "Chị"};
  const QByteArray bytes = csv::format_record(fields);
  EXPECT_EQ(bytes, QByteArray("plain,\"a,b\",\"say \"\"hi\"\"\",\"one\r\ntwo\",\"x\ny\",,Chị\r\n"));

  const std::vector<csv::Record> records = csv::parse(bytes + bytes);
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(QStringList(records[0].fields.begin(), records[0].fields.end()), fields);
  EXPECT_EQ(QStringList(records[1].fields.begin(), records[1].fields.end()), fields);
  EXPECT_EQ(records[1].line, 4);  // the first record spans lines 1 to 3
}

TEST(ListReader, ReaderChosenByCsvEndingInAnyLetterCase) {
  EXPECT_TRUE(list_reader::is_csv_path(QStringLiteral("/tmp/a.b/list.csv")));
  EXPECT_TRUE(list_reader::is_csv_path(QStringLiteral("/tmp/list.CSV")));
  EXPECT_TRUE(list_reader::is_csv_path(QStringLiteral("/tmp/list.Csv")));
  EXPECT_FALSE(list_reader::is_csv_path(QStringLiteral("/tmp/list.xlsx")));
  EXPECT_FALSE(list_reader::is_csv_path(QStringLiteral("/tmp/list.csv.txt")));
}

// Workbooks: the first worksheet, values in their text form, cells by column.
class XlsxRead : public testing::Test {
 protected:
  GridView read(const std::function<void(lxw_workbook*)>& build) {
    const QString path = dir.filePath(QStringLiteral("list.xlsx"));
    xlsx_fixture::write(path, build);
    return grid_view(list_reader::read_list(path));
  }
  QTemporaryDir dir;
};

TEST_F(XlsxRead, TakesTheFirstWorksheetNotTheActiveOne) {
  const GridView view = read([](lxw_workbook* book) {
    lxw_worksheet* first = workbook_add_worksheet(book, "Danh sach");
    lxw_worksheet* second = workbook_add_worksheet(book, "Khac");
    worksheet_write_string(first, 0, 0, "To", nullptr);
    worksheet_write_string(first, 1, 0, "first@example.com", nullptr);
    worksheet_write_string(second, 0, 0, "To", nullptr);
    worksheet_write_string(second, 1, 0, "second@example.com", nullptr);
    worksheet_activate(second);
  });
  EXPECT_EQ(view.width, 1);
  EXPECT_EQ(view.rows, (std::vector<QStringList>{{"first@example.com"}}));
}

TEST_F(XlsxRead, ValuesAsTheWorkbookShowsThemAndEmptyCellsAsEmptyText) {
  const GridView view = read([](lxw_workbook* book) {
    lxw_worksheet* sheet = workbook_add_worksheet(book, nullptr);
    lxw_format* date = workbook_add_format(book);
    format_set_num_format(date, "dd/mm/yyyy");
    const char* titles[] = {"To", "CC", "Phone", "Whole", "Decimal", "Date", "Flag", "Empty", "Last"};
    for (int c = 0; c < 9; ++c) worksheet_write_string(sheet, 0, c, titles[c], nullptr);
    worksheet_write_string(sheet, 1, 0, "an@example.com", nullptr);
    worksheet_write_string(sheet, 1, 2, "0912345678", nullptr);
    worksheet_write_number(sheet, 1, 3, 123, nullptr);
    worksheet_write_number(sheet, 1, 4, 1.5, nullptr);
    lxw_datetime when = {2024, 1, 31, 0, 0, 0};
    worksheet_write_datetime(sheet, 1, 5, &when, date);
    worksheet_write_boolean(sheet, 1, 6, 1, nullptr);
    worksheet_write_string(sheet, 1, 8, "NA", nullptr);
    // A shorter row and a row of nothing but blanks, which is no recipient.
    worksheet_write_string(sheet, 2, 0, "binh@example.com", nullptr);
    worksheet_write_boolean(sheet, 2, 6, 0, nullptr);
    worksheet_write_blank(sheet, 3, 0, date);
    worksheet_write_string(sheet, 4, 1, "cc@example.com", nullptr);
  });
  EXPECT_EQ(view.width, 9);
  EXPECT_EQ(view.rows, (std::vector<QStringList>{
                           {"an@example.com", "", "0912345678", "123", "1.5", "31/01/2024", "TRUE", "", "NA"},
                           {"binh@example.com", "", "", "", "", "", "FALSE", "", ""},
                           {"", "cc@example.com", "", "", "", "", "", "", ""}}));
}

// An invoice list as a person keeps it: each Data column under its own format.
TEST_F(XlsxRead, FormattedCellsGiveTheirDisplayedText) {
  const GridView view = read([](lxw_workbook* book) {
    lxw_worksheet* sheet = workbook_add_worksheet(book, nullptr);
    auto format = [&](const char* code) {
      lxw_format* f = workbook_add_format(book);
      format_set_num_format(f, code);
      return f;
    };
    const char* titles[] = {"To", "Ngày", "Số tiền", "Tỷ lệ", "Mã", "Giờ", "Thời lượng", "Số lớn", "Tháng"};
    for (int c = 0; c < 9; ++c) worksheet_write_string(sheet, 0, lxw_col_t(c), titles[c], nullptr);
    worksheet_write_string(sheet, 1, 0, "an@example.com", nullptr);
    lxw_datetime day = {2025, 1, 31, 0, 0, 0};
    worksheet_write_datetime(sheet, 1, 1, &day, format("dd/mm/yyyy"));
    worksheet_write_number(sheet, 1, 2, 3340000, format("#,##0 \"đ\""));
    worksheet_write_number(sheet, 1, 3, 0.0825, format("0.00%"));
    worksheet_write_number(sheet, 1, 4, 42, format("\"KH\"0000"));
    lxw_datetime time = {0, 0, 0, 14, 30, 0};
    worksheet_write_datetime(sheet, 1, 5, &time, format("h:mm AM/PM"));
    worksheet_write_number(sheet, 1, 6, 1.25, format("[h]:mm"));
    worksheet_write_number(sheet, 1, 7, 1234567890123.0, nullptr);
    lxw_datetime month = {2025, 1, 1, 0, 0, 0};
    worksheet_write_datetime(sheet, 1, 8, &month, format("mmmm yyyy"));
  });
  EXPECT_EQ(view.rows, (std::vector<QStringList>{{"an@example.com", "31/01/2025", "3,340,000 đ", "8.25%", "KH0042",
                                                  "2:30 PM", "30:00", "1234567890123", "January 2025"}}));
}

// A workbook saved with the 1904 date system counts its serials from 1904.
TEST_F(XlsxRead, DatesOfTheNineteenOFourSystem) {
  const QString path = dir.filePath(QStringLiteral("list.xlsx"));
  xlsx_fixture::write(path, [](lxw_workbook* book) {
    lxw_worksheet* sheet = workbook_add_worksheet(book, nullptr);
    lxw_format* date = workbook_add_format(book);
    format_set_num_format(date, "yyyy-mm-dd");
    worksheet_write_string(sheet, 0, 0, "Ngày", nullptr);
    worksheet_write_number(sheet, 1, 0, 0, date);
    worksheet_write_number(sheet, 2, 0, 45322, date);
  });
  xlsx_fixture::patch_member(path, "xl/workbook.xml", "<workbookPr", "<workbookPr date1904=\"1\"");
  EXPECT_EQ(grid_view(list_reader::read_list(path)).rows, (std::vector<QStringList>{{"1904-01-01"}, {"2028-02-01"}}));
}

TEST_F(XlsxRead, ColumnsAfterTheSixteenthDropped) {
  const GridView view = read([](lxw_workbook* book) {
    lxw_worksheet* sheet = workbook_add_worksheet(book, nullptr);
    for (int c = 0; c < 20; ++c) {
      worksheet_write_string(sheet, 0, c, QStringLiteral("h%1").arg(c + 1).toUtf8().constData(), nullptr);
      worksheet_write_number(sheet, 1, c, c + 1, nullptr);
    }
  });
  EXPECT_EQ(view.width, 16);
  EXPECT_EQ(view.rows, (std::vector<QStringList>{numbered("", 1, 16)}));
}

TEST_F(XlsxRead, RepeatedRowIsOneRecipient) {
  // A damaged sheet storing row 2 another 100,000 times (13 MB inflated): the
  // first one is the recipient.
  const QString path = dir.filePath(QStringLiteral("list.xlsx"));
  xlsx_fixture::write(path, [](lxw_workbook* book) {
    lxw_worksheet* sheet = workbook_add_worksheet(book, nullptr);
    worksheet_write_string(sheet, 0, 0, "To", nullptr);
    worksheet_write_string(sheet, 1, 0, "first@example.com", nullptr);
  });
  std::string repeats;
  for (int i = 0; i < 100'000; ++i)
    repeats += "<row r=\"2\"><c r=\"A2\" t=\"inlineStr\"><is><t>again@example.com</t></is></c></row>";
  xlsx_fixture::patch_member(path, "xl/worksheets/sheet1.xml", "</sheetData>", repeats + "</sheetData>");
  const GridView view = grid_view(list_reader::read_list(path));
  EXPECT_EQ(view.rows, (std::vector<QStringList>{{"first@example.com"}}));
}

TEST_F(XlsxRead, EmptyFirstSheetIsAnError) {
  EXPECT_THROW(read([](lxw_workbook* book) {
                 workbook_add_worksheet(book, nullptr);
                 worksheet_write_string(workbook_add_worksheet(book, nullptr), 0, 0, "To", nullptr);
               }),
               std::exception);
}

}  // namespace
