#include <gtest/gtest.h>

#include <QDir>
#include <QTemporaryDir>

#include <cmath>
#include <limits>

#include "support/test_support.h"
#include "support/xlsx_fixture.h"
#include "xlsx/workbook.h"

namespace {

using xlsx::ValueKind;

class WorkbookTest : public testing::Test {
 protected:
  QString path(const QString& name = QStringLiteral("book.xlsx")) const { return QDir(dir_.path()).filePath(name); }

  // Every stored row of the sheet as {row, [cell texts by column]}.
  static std::map<int, std::map<int, QString>> dump(const xlsx::Workbook& workbook, int sheet) {
    std::map<int, std::map<int, QString>> rows;
    workbook.for_each_row(sheet, [&](const xlsx::Row& row) {
      auto& cells = rows[row.row];
      for (const auto& cell : row.cells) cells[cell.col] = xlsx::value_text(cell.value);
      return true;
    });
    return rows;
  }

  QTemporaryDir dir_;
};

xlsx::Value number(double n) { return xlsx::Value{ValueKind::number, n, {}, false}; }

TEST(ValueText, FormsOfEachKind) {
  struct Case {
    xlsx::Value value;
    const char* text;
  };
  const Case cases[] = {
      {number(123), "123"},
      {number(-4), "-4"},
      {number(812.5), "812.5"},
      {number(0.15), "0.15"},
      {number(0.1 + 0.2), "0.30000000000000004"},
      {number(1e20), "100000000000000000000"},
      {number(1.5e-7), "0.00000015"},
      {number(-0.0), "0"},
      {xlsx::Value{ValueKind::text, 0, QStringLiteral(" a<b&c "), false}, " a<b&c "},
      {xlsx::Value{ValueKind::date_time, 45322, {}, false}, "2024-01-31 00:00:00"},
      {xlsx::Value{ValueKind::date_time, 45322.5 + 1.0 / 86400 * 1.4, {}, false}, "2024-01-31 12:00:01"},
      {xlsx::Value{ValueKind::date_time, 45322.9999999, {}, false}, "2024-02-01 00:00:00"},
      {xlsx::Value{ValueKind::date_time, 1.75, {}, true}, "18:00:00"},
      {xlsx::Value{ValueKind::boolean, 1, {}, false}, "TRUE"},
      {xlsx::Value{ValueKind::boolean, 0, {}, false}, "FALSE"},
      {xlsx::Value{ValueKind::error, 0, QStringLiteral("#DIV/0!"), false}, "#DIV/0!"},
      {xlsx::Value{}, ""},
  };
  for (const auto& c : cases) EXPECT_EQ(xlsx::value_text(c.value), QString::fromUtf8(c.text)) << c.text;
}

TEST(References, ParsedAndNormalised) {
  struct Case {
    const char* text;
    xlsx::Range range;
    bool whole_columns, whole_rows;
  };
  const Case cases[] = {
      {"B3", {3, 2, 3, 2}, false, false},
      {"A1:K2", {1, 1, 2, 11}, false, false},
      {"K2:A1", {1, 1, 2, 11}, false, false},
      {"A2:B1", {1, 1, 2, 2}, false, false},
      {"$a$3:$l$20002", {3, 1, 20002, 12}, false, false},
      {" A1:XFD1048576 ", {1, 1, 1048576, 16384}, false, false},
      {"A:K", {1, 1, 1048576, 11}, true, false},
      {"3:10", {3, 1, 10, 16384}, false, true},
  };
  for (const auto& c : cases) {
    const auto reference = xlsx::parse_reference(QString::fromLatin1(c.text));
    EXPECT_EQ(reference.range, c.range) << c.text;
    EXPECT_EQ(reference.whole_columns, c.whole_columns) << c.text;
    EXPECT_EQ(reference.whole_rows, c.whole_rows) << c.text;
  }
  for (const char* bad :
       {"", "A", "3", "A0", "XFE1", "A1048577", "A1:", ":B2", "A1:B2:C3", "1A", "A1-B2", "Ä1", "A:3", "B$"}) {
    EXPECT_THROW(xlsx::parse_reference(QString::fromUtf8(bad)), xlsx::Error) << bad;
  }
  EXPECT_EQ(xlsx::coordinate(3, 2), QStringLiteral("B3"));
  EXPECT_EQ(xlsx::column_letters(16384), QStringLiteral("XFD"));
  EXPECT_EQ(xlsx::column_letters(27), QStringLiteral("AA"));
}

TEST_F(WorkbookTest, ValuesOfEveryKind) {
  xlsx_fixture::write(path(), [](lxw_workbook* wb) {
    lxw_worksheet* ws = workbook_add_worksheet(wb, "Data");
    lxw_format* date = workbook_add_format(wb);
    format_set_num_format(date, "dd/mm/yyyy");
    lxw_format* date_time = workbook_add_format(wb);
    format_set_num_format(date_time, "yyyy-mm-dd hh:mm");
    lxw_format* time = workbook_add_format(wb);
    format_set_num_format(time, "h:mm AM/PM");
    lxw_format* percent = workbook_add_format(wb);
    format_set_num_format_index(percent, 9);
    lxw_format* money = workbook_add_format(wb);
    format_set_num_format(money, "#,##0.00 \"đ\"");
    lxw_format* builtin_date = workbook_add_format(wb);
    format_set_num_format_index(builtin_date, 14);

    worksheet_write_string(ws, 0, 0, "Hà Nội ", nullptr);
    worksheet_write_number(ws, 0, 1, 123, nullptr);
    worksheet_write_number(ws, 0, 2, 812.5, money);
    worksheet_write_number(ws, 0, 3, 0.15, percent);
    lxw_datetime day = {2024, 1, 31, 0, 0, 0};
    worksheet_write_datetime(ws, 0, 4, &day, date);
    lxw_datetime moment = {2024, 1, 31, 13, 45, 30};
    worksheet_write_datetime(ws, 0, 5, &moment, date_time);
    lxw_datetime clock = {0, 0, 0, 18, 0, 0};
    worksheet_write_datetime(ws, 0, 6, &clock, time);
    worksheet_write_boolean(ws, 0, 7, 1, nullptr);
    worksheet_write_formula_num(ws, 0, 8, "=B1*2", nullptr, 246);
    worksheet_write_formula_str(ws, 0, 9, "=A1&\"x\"", nullptr, "Hà Nội x");
    worksheet_write_number(ws, 0, 10, 45322, builtin_date);
    lxw_format* bold = workbook_add_format(wb);
    format_set_bold(bold);
    char ab[] = "ab", cd[] = "cd";
    lxw_rich_string_tuple run1 = {nullptr, ab};
    lxw_rich_string_tuple run2 = {bold, cd};
    lxw_rich_string_tuple* runs[] = {&run1, &run2, nullptr};
    worksheet_write_rich_string(ws, 0, 11, runs, nullptr);
    worksheet_write_string(ws, 0, 12, "<b>&amp;</b>", nullptr);
    worksheet_write_blank(ws, 0, 13, bold);
    worksheet_write_string(ws, 4, 2, "later", nullptr);
  });
  const auto workbook = xlsx::Workbook::open(path());
  const auto rows = dump(workbook, 0);
  ASSERT_EQ(rows.size(), 2u);
  const std::map<int, QString> expected = {
      {1, QStringLiteral("Hà Nội ")},
      {2, QStringLiteral("123")},
      {3, QStringLiteral("812.5")},
      {4, QStringLiteral("0.15")},
      {5, QStringLiteral("2024-01-31 00:00:00")},
      {6, QStringLiteral("2024-01-31 13:45:30")},
      {7, QStringLiteral("18:00:00")},
      {8, QStringLiteral("TRUE")},
      {9, QStringLiteral("246")},
      {10, QStringLiteral("Hà Nội x")},
      {11, QStringLiteral("2024-01-31 00:00:00")},
      {12, QStringLiteral("abcd")},
      {13, QStringLiteral("<b>&amp;</b>")},
      {14, QString()},
  };
  EXPECT_EQ(rows.at(1), expected);
  EXPECT_EQ(rows.at(5), (std::map<int, QString>{{3, QStringLiteral("later")}}));
}

TEST_F(WorkbookTest, FormulaResultsErrorsAndInlineStrings) {
  // Cached error results, formulas saved without a result, and inline strings
  // (written by libxlsxwriter's constant-memory mode).
  lxw_workbook_options options = {1, nullptr, 0};
  lxw_workbook* wb = workbook_new_opt(QFile::encodeName(path()).constData(), &options);
  lxw_worksheet* ws = workbook_add_worksheet(wb, nullptr);
  worksheet_write_string(ws, 0, 0, "inline  text", nullptr);
  worksheet_write_formula_num(ws, 0, 1, "=1/0", nullptr, 0);
  worksheet_write_formula_num(ws, 0, 2, "=1+1", nullptr, 0);
  worksheet_write_string(ws, 1, 0, "second row", nullptr);
  ASSERT_EQ(workbook_close(wb), LXW_NO_ERROR);
  xlsx_fixture::patch_member(path(), "xl/worksheets/sheet1.xml", "<c r=\"B1\"><f>1/0</f><v>0</v></c>",
                             "<c r=\"B1\" t=\"e\"><f>1/0</f><v>#DIV/0!</v></c>");
  xlsx_fixture::patch_member(path(), "xl/worksheets/sheet1.xml", "<f>1+1</f><v>0</v>", "<f>1+1</f>");

  const auto workbook = xlsx::Workbook::open(path());
  std::vector<xlsx::Cell> cells;
  workbook.for_each_row(0, [&](const xlsx::Row& row) {
    cells.insert(cells.end(), row.cells.begin(), row.cells.end());
    return true;
  });
  ASSERT_EQ(cells.size(), 4u);
  EXPECT_EQ(cells[0].value.kind, ValueKind::text);
  EXPECT_EQ(cells[0].value.text, QStringLiteral("inline  text"));
  EXPECT_EQ(cells[1].value.kind, ValueKind::error);
  EXPECT_EQ(cells[1].value.text, QStringLiteral("#DIV/0!"));
  EXPECT_EQ(cells[2].value.kind, ValueKind::nothing);  // no stored result
  EXPECT_EQ(cells[3].row, 2);
  EXPECT_EQ(cells[3].value.text, QStringLiteral("second row"));
}

TEST_F(WorkbookTest, SheetsActiveSheetAndDateSystem) {
  xlsx_fixture::write(path(), [](lxw_workbook* wb) {
    lxw_format* date = workbook_add_format(wb);
    format_set_num_format(date, "yyyy-mm-dd");
    lxw_worksheet* first = workbook_add_worksheet(wb, "Đầu");
    worksheet_write_number(first, 0, 0, 0, date);
    lxw_worksheet* second = workbook_add_worksheet(wb, "Second");
    worksheet_write_string(second, 0, 0, "two", nullptr);
    workbook_add_worksheet(wb, "Third");
    worksheet_activate(second);
  });
  {
    const auto workbook = xlsx::Workbook::open(path());
    ASSERT_EQ(workbook.sheets().size(), 3u);
    EXPECT_EQ(workbook.sheets()[0].name, QStringLiteral("Đầu"));
    EXPECT_EQ(workbook.sheets()[2].name, QStringLiteral("Third"));
    EXPECT_EQ(workbook.active_sheet(), 1);
    EXPECT_EQ(workbook.first_worksheet(), 0);
    EXPECT_FALSE(workbook.date1904());
    EXPECT_EQ(dump(workbook, 1).at(1).at(1), QStringLiteral("two"));
  }
  xlsx_fixture::patch_member(path(), "xl/workbook.xml", "<workbookPr ", "<workbookPr date1904=\"1\" ");
  const auto workbook = xlsx::Workbook::open(path());
  EXPECT_TRUE(workbook.date1904());
  EXPECT_EQ(dump(workbook, 0).at(1).at(1), QStringLiteral("1904-01-01 00:00:00"));
}

TEST_F(WorkbookTest, FormatsMergedRangesAndRegions) {
  xlsx_fixture::write(path(), [](lxw_workbook* wb) {
    lxw_worksheet* ws = workbook_add_worksheet(wb, nullptr);
    lxw_format* head = workbook_add_format(wb);
    format_set_bold(head);
    format_set_italic(head);
    format_set_font_size(head, 10.5);
    format_set_align(head, LXW_ALIGN_CENTER);
    format_set_bg_color(head, 0xD9E1F2);
    format_set_font_color(head, 0xFF0000);
    worksheet_merge_range(ws, 0, 0, 0, 2, "Total", head);
    worksheet_write_number(ws, 1, 1, 5, nullptr);
    worksheet_write_number(ws, 9, 7, 6, nullptr);
  });
  const auto workbook = xlsx::Workbook::open(path());
  const xlsx::Range region{1, 1, 2, 2};
  const auto cells = workbook.read_regions(0, std::span(&region, 1));
  EXPECT_EQ(cells.merged, (std::vector<xlsx::Range>{{1, 1, 1, 3}}));
  EXPECT_EQ(cells.max_row, 10);
  EXPECT_EQ(cells.max_col, 8);
  EXPECT_EQ(cells.rows(), (std::vector<int>{1, 2}));
  EXPECT_EQ(cells.find(10, 8), nullptr);  // outside the region: not kept
  ASSERT_NE(cells.find(2, 2), nullptr);
  EXPECT_EQ(xlsx::value_text(cells.find(2, 2)->value), QStringLiteral("5"));

  const xlsx::Cell* total = cells.find(1, 1);
  ASSERT_NE(total, nullptr);
  const auto& format = workbook.format(total->style);
  EXPECT_TRUE(format.bold);
  EXPECT_TRUE(format.italic);
  EXPECT_DOUBLE_EQ(format.font_size, 10.5);
  EXPECT_EQ(format.horizontal, QStringLiteral("center"));
  ASSERT_TRUE(format.fill_color && format.font_color);
  EXPECT_EQ(format.fill_color->kind, xlsx::ColorKind::rgb);
  EXPECT_EQ(format.fill_color->rgb, QStringLiteral("FFD9E1F2"));
  EXPECT_EQ(format.font_color->rgb, QStringLiteral("FFFF0000"));

  const auto& plain = workbook.format(0);
  EXPECT_FALSE(plain.bold);
  EXPECT_DOUBLE_EQ(plain.font_size, 11);
  ASSERT_TRUE(plain.font_color);
  EXPECT_EQ(plain.font_color->kind, xlsx::ColorKind::theme);
  EXPECT_TRUE(plain.horizontal.isEmpty());
}

TEST_F(WorkbookTest, ForEachRowStopsWhenAsked) {
  xlsx_fixture::write(path(), [](lxw_workbook* wb) {
    lxw_worksheet* ws = workbook_add_worksheet(wb, nullptr);
    for (int r = 0; r < 50; ++r) worksheet_write_number(ws, lxw_row_t(r), 0, r, nullptr);
  });
  const auto workbook = xlsx::Workbook::open(path());
  int seen = 0;
  workbook.for_each_row(0, [&](const xlsx::Row&) { return ++seen < 3; });
  EXPECT_EQ(seen, 3);
}

// Everything a RegionCells holds, as text, for comparing two of them.
std::string describe(const xlsx::RegionCells& cells) {
  std::string out;
  for (const int row : cells.rows()) {
    out += "row " + std::to_string(row) + ":";
    for (const auto& cell : cells.row_cells(row))
      out += " " + std::to_string(cell.col) + "/" + std::to_string(cell.style) + "=" +
             xlsx::value_text(cell.value).toStdString();
    out += "\n";
  }
  for (const auto& range : cells.merged)
    out += "merged " + std::to_string(range.first_row) + "," + std::to_string(range.first_col) + "-" +
           std::to_string(range.last_row) + "," + std::to_string(range.last_col) + "\n";
  return out + "extent " + std::to_string(cells.max_row) + "x" + std::to_string(cells.max_col);
}

// A sheet read once gives, for any key value, exactly what a key-filtered
// read of the file gives, also for rows and cells stored out of order or twice.
TEST_F(WorkbookTest, ScannedRegionsSelectWhatAKeyFilteredReadGives) {
  xlsx_fixture::write(path(), [](lxw_workbook* wb) {
    lxw_worksheet* ws = workbook_add_worksheet(wb, nullptr);
    worksheet_write_string(ws, 0, 0, "placeholder", nullptr);
    worksheet_merge_range(ws, 5, 1, 6, 2, "", nullptr);
  });
  const auto inline_text = [](const char* ref, const char* text) {
    return std::string("<c r=\"") + ref + "\" t=\"inlineStr\"><is><t xml:space=\"preserve\">" + text + "</t></is></c>";
  };
  const auto number = [](const char* ref, const char* value) {
    return std::string("<c r=\"") + ref + "\"><v>" + value + "</v></c>";
  };
  auto members = xlsx_fixture::read_zip(path());
  std::string& sheet = members["xl/worksheets/sheet1.xml"];
  const auto begin = sheet.find("<sheetData>");
  const auto end = sheet.find("</sheetData>");
  ASSERT_NE(begin, std::string::npos);
  ASSERT_NE(end, std::string::npos);
  sheet.replace(begin, end - begin,
                "<sheetData>"
                "<row r=\"1\">" +
                    inline_text("A1", "Key") + inline_text("B1", "Value") +
                    "</row>"
                    "<row r=\"2\">" +
                    inline_text("A2", "k1") + number("B2", "1") + inline_text("D2", "k2") +
                    "</row>"
                    "<row r=\"3\">" +
                    number("B3", "3") + inline_text("A3", " k2 ") +
                    "</row>"
                    "<row r=\"5\">" +
                    inline_text("A5", "k1") + number("B5", "5") + inline_text("D5", "k1") +
                    "</row>"
                    "<row r=\"4\">" +
                    inline_text("A4", "k1") + number("B4", "4") +
                    "</row>"
                    "<row r=\"2\">" +
                    inline_text("A2", "k2") + number("C2", "22") +
                    "</row>"
                    "<row r=\"6\">" +
                    inline_text("D6", "k1") +
                    "</row>"
                    "<row r=\"7\">" +
                    number("B7", "7") + inline_text("D7", "k2") + "</row>");
  xlsx_fixture::write_zip(path(), members);

  const auto workbook = xlsx::Workbook::open(path());
  const std::vector<xlsx::Range> regions{{1, 1, 1, 2}, {2, 1, 7, 3}};
  for (const int key_col : {1, 4}) {
    const xlsx::ScannedRegions scanned = workbook.scan_regions(0, regions, key_col);
    EXPECT_EQ(describe(scanned.select_all()), describe(workbook.read_regions(0, regions)));
    for (const QString& value : {QStringLiteral("k1"), QStringLiteral("k2"), QStringLiteral("none")}) {
      const auto keeps = [&](int row, const xlsx::Cell* key) {
        return row == 1 || (key && xlsx::value_text(key->value).trimmed() == value);
      };
      std::vector<std::uint32_t> kept;
      for (std::size_t i = 0; i < scanned.row_count(); ++i)
        if (keeps(scanned.row_number(i), scanned.key_cell(i))) kept.push_back(std::uint32_t(i));
      xlsx::KeyFilter key;
      key.col = key_col;
      key.keep = keeps;
      EXPECT_EQ(describe(scanned.select(kept)), describe(workbook.read_regions(0, regions, key)))
          << "key column " << key_col << ", value " << value.toStdString();
    }
  }
}

// A minimal workbook whose members are given as they are stored (deflated:
// long runs of the same element make a small file).
class HostileWorkbookTest : public WorkbookTest {
 protected:
  std::map<std::string, std::string> members(const std::string& sheet_data, const std::string& strings = "<sst/>",
                                             const std::string& styles = "<styleSheet/>",
                                             const std::string& sheets = "<sheet name=\"S\" r:id=\"rId1\"/>",
                                             const std::string& sheet_tail = "") const {
    return {{"[Content_Types].xml", "<Types/>"},
            {"_rels/.rels",
             "<Relationships><Relationship Id=\"rId1\" Type=\"x/officeDocument\" "
             "Target=\"xl/workbook.xml\"/></Relationships>"},
            {"xl/_rels/workbook.xml.rels",
             "<Relationships><Relationship Id=\"rId1\" Type=\"x/worksheet\" Target=\"worksheets/sheet1.xml\"/>"
             "<Relationship Id=\"rId2\" Type=\"x/styles\" Target=\"styles.xml\"/>"
             "<Relationship Id=\"rId3\" Type=\"x/sharedStrings\" Target=\"sharedStrings.xml\"/></Relationships>"},
            {"xl/workbook.xml", "<workbook><sheets>" + sheets + "</sheets></workbook>"},
            {"xl/styles.xml", styles},
            {"xl/sharedStrings.xml", strings},
            {"xl/worksheets/sheet1.xml",
             "<worksheet><sheetData>" + sheet_data + "</sheetData>" + sheet_tail + "</worksheet>"}};
  }
  QString write(const std::map<std::string, std::string>& parts) const {
    xlsx_fixture::write_zip(path(), parts);
    return path();
  }
  static std::string repeat(const std::string& text, std::size_t times) {
    std::string out;
    out.reserve(text.size() * times);
    for (std::size_t i = 0; i < times; ++i) out += text;
    return out;
  }
  static std::string shared(const char* ref, int index) {
    return std::string("<c r=\"") + ref + "\" t=\"s\"><v>" + std::to_string(index) + "</v></c>";
  }
  // The description of the failure to open and read the workbook, or "".
  QString failure(const QString& file, const xlsx::Limits& limits = {}) const {
    try {
      const auto workbook = xlsx::Workbook::open(file, limits);
      dump(workbook, 0);
      const xlsx::Range everything{1, 1, 10, 10};
      workbook.read_regions(0, std::span(&everything, 1));
      return {};
    } catch (const xlsx::Error& error) {
      return error.description();
    }
  }
};

TEST_F(HostileWorkbookTest, MillionsOfEmptySharedStringsStayCheap) {
  // 5 million <si/> (25 MB once inflated, 25 KB stored): a few bytes each.
  const int count = 5'000'000;
  const auto workbook = xlsx::Workbook::open(
      write(members("<row r=\"1\">" + shared("A1", count - 1) + "</row><row r=\"2\">" + shared("A2", count) + "</row>",
                    "<sst>" + repeat("<si/>", count) + "</sst>")));
  try {
    dump(workbook, 0);
    FAIL() << "no failure";
  } catch (const xlsx::Error& error) {
    EXPECT_EQ(error.description(),
              QStringLiteral("chỉ mục chuỗi dùng chung 5000000 của ô A2 nằm ngoài bảng chuỗi (5000000 chuỗi)"));
  }
  const xlsx::Range first_row{1, 1, 1, 1};
  const auto cells = workbook.read_regions(0, std::span(&first_row, 1));
  ASSERT_NE(cells.find(1, 1), nullptr);
  EXPECT_EQ(cells.find(1, 1)->value.kind, ValueKind::text);
  EXPECT_EQ(cells.find(1, 1)->value.text, QString());
}

TEST_F(HostileWorkbookTest, ShortSharedStringsFillSeveralMegabytes) {
  // 1,500 texts of 1 to 4 KB (3 MB): the reader's store grows from a few KB
  // and texts run over from one of its 1 MB blocks into the next.
  const int count = 1500;
  const auto text = [](int i) {
    return std::string(std::size_t(1000 + (i * 37) % 3000), char('a' + i % 26)) + "&amp;";
  };
  std::string rows, strings = "<sst>";
  for (int i = 0; i < count; ++i) {
    rows += "<row r=\"" + std::to_string(i + 1) + "\">" + shared(("A" + std::to_string(i + 1)).c_str(), i) + "</row>";
    strings += "<si><t>" + text(i) + "</t></si>";
  }
  const auto dumped = dump(xlsx::Workbook::open(write(members(rows, strings + "</sst>"))), 0);
  ASSERT_EQ(dumped.size(), std::size_t(count));
  for (int i = 0; i < count; ++i) {
    const std::string expected = text(i);
    ASSERT_EQ(dumped.at(i + 1).at(1), QString::fromStdString(expected.substr(0, expected.size() - 5) + "&")) << i;
  }
}

TEST_F(HostileWorkbookTest, SharedStringsReadAsAStream) {
  // Entities and multi-byte characters cut where the reader's pieces end, runs,
  // phonetic runs left out, CDATA, a leading U+FEFF kept, a long text.
  const std::string piece = "&amp;&lt;&#x1F600;é&quot;";
  const QString piece_text = QStringLiteral("&<\U0001F600é\"");
  const std::string long_text = repeat(piece, 20000);  // 500 KB stored
  const std::string strings = "<sst><si><t>" + long_text + "</t></si>" +
                              "<si><r><t>run </t></r><rPh><t>phonetic</t></rPh><r><rPr/><t xml:space=\"preserve\"> "
                              "two</t></r></si>"
                              "<si><t><![CDATA[<b>&amp;</b>]]></t></si>"
                              "<si><t>\xEF\xBB\xBF"
                              "bom</t></si>"
                              "<si><t>_x0041_</t></si></sst>";
  const auto workbook = xlsx::Workbook::open(write(members(
      "<row r=\"1\">" + shared("A1", 0) + shared("B1", 1) + shared("C1", 2) + shared("D1", 3) + shared("E1", 4) +
          shared("F1", 0) + "<c r=\"G1\" t=\"inlineStr\"><is><t>\xEF\xBB\xBFinline</t></is></c></row>",
      strings)));
  const auto rows = dump(workbook, 0);
  ASSERT_EQ(rows.size(), 1u);
  const auto& cells = rows.at(1);
  EXPECT_EQ(cells.at(1), piece_text.repeated(20000));
  EXPECT_EQ(cells.at(2), QStringLiteral("run  two"));
  EXPECT_EQ(cells.at(3), QStringLiteral("<b>&amp;</b>"));
  EXPECT_EQ(cells.at(4), QStringLiteral("\uFEFFbom"));
  EXPECT_EQ(cells.at(5), QStringLiteral("A"));
  EXPECT_EQ(cells.at(6), cells.at(1));
  EXPECT_EQ(cells.at(7), QStringLiteral("\uFEFFinline"));
}

TEST_F(HostileWorkbookTest, ListsLongerThanAnyWorkbookNeedsAreRefused) {
  // 64,000 entries are read; one more is refused before it costs memory.
  struct Case {
    const char* element;
    std::function<std::map<std::string, std::string>(std::size_t)> make;
  };
  const std::string row = "<row r=\"1\"><c r=\"A1\"><v>1</v></c></row>";
  const Case cases[] = {
      {"xf",
       [&](std::size_t n) {
         return members(row, "<sst/>", "<styleSheet><cellXfs>" + repeat("<xf/>", n) + "</cellXfs></styleSheet>");
       }},
      {"font",
       [&](std::size_t n) {
         return members(row, "<sst/>", "<styleSheet><fonts>" + repeat("<font/>", n) + "</fonts></styleSheet>");
       }},
      {"fill",
       [&](std::size_t n) {
         return members(row, "<sst/>", "<styleSheet><fills>" + repeat("<fill/>", n) + "</fills></styleSheet>");
       }},
      {"numFmt",
       [&](std::size_t n) {
         std::string formats;
         for (std::size_t i = 0; i < n; ++i) formats += "<numFmt numFmtId=\"" + std::to_string(i) + "\"/>";
         return members(row, "<sst/>", "<styleSheet><numFmts>" + formats + "</numFmts></styleSheet>");
       }},
      {"sheet",
       [&](std::size_t n) {
         return members(row, "<sst/>", "<styleSheet/>", repeat("<sheet name=\"S\" r:id=\"rId1\"/>", n));
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.element);
    EXPECT_EQ(failure(write(c.make(64'000))), QString());
    const QString part =
        std::string_view(c.element) == "sheet" ? QStringLiteral("xl/workbook.xml") : QStringLiteral("xl/styles.xml");
    EXPECT_EQ(failure(write(c.make(64'001))),
              QStringLiteral("XML của phần %1 bị hỏng: hơn 64000 phần tử <%2>").arg(part, QLatin1String(c.element)));
    // The bound is the caller's to set.
    xlsx::Limits small;
    small.entries = 5;
    EXPECT_EQ(failure(write(c.make(5)), small), QString());
    EXPECT_EQ(failure(write(c.make(6)), small),
              QStringLiteral("XML của phần %1 bị hỏng: hơn 5 phần tử <%2>").arg(part, QLatin1String(c.element)));
  }
}

TEST_F(HostileWorkbookTest, RepeatedRowsAndCellsKeepTheFirstOne) {
  // Row 2 stored 100,000 times over (13 MB inflated): read once, as first
  // written. Rows that go backwards without repeating are kept; so are cells.
  const std::string rows =
      "<row r=\"1\"><c r=\"A1\" t=\"inlineStr\"><is><t>head</t></is></c></row>"
      "<row r=\"2\"><c r=\"A2\"><v>1</v></c><c r=\"B2\"><v>2</v></c><c r=\"A2\"><v>9</v></c></row>" +
      repeat("<row r=\"2\"><c r=\"A2\"><v>7</v></c><c r=\"C2\"><v>7</v></c></row>", 100'000) +
      "<row r=\"5\"><c r=\"B5\"><v>5</v></c><c r=\"A5\"><v>4</v></c></row>"
      "<row r=\"3\"><c r=\"A3\"><v>3</v></c></row>"
      "<row r=\"5\"><c r=\"A5\"><v>8</v></c></row>";
  const auto workbook = xlsx::Workbook::open(write(members(rows)));
  std::vector<int> order;
  workbook.for_each_row(0, [&](const xlsx::Row& row) {
    order.push_back(row.row);
    return true;
  });
  EXPECT_EQ(order, (std::vector<int>{1, 2, 5, 3}));
  using Cells = std::map<int, QString>;
  EXPECT_EQ(dump(workbook, 0), (std::map<int, Cells>{{1, {{1, QStringLiteral("head")}}},
                                                     {2, {{1, QStringLiteral("1")}, {2, QStringLiteral("2")}}},
                                                     {3, {{1, QStringLiteral("3")}}},
                                                     {5, {{1, QStringLiteral("4")}, {2, QStringLiteral("5")}}}}));
  const xlsx::Range block{1, 1, 5, 3};
  const auto cells = workbook.read_regions(0, std::span(&block, 1));
  EXPECT_EQ(cells.rows(), (std::vector<int>{1, 2, 3, 5}));
  ASSERT_NE(cells.find(2, 1), nullptr);
  EXPECT_EQ(xlsx::value_text(cells.find(2, 1)->value), QStringLiteral("1"));
  EXPECT_EQ(cells.find(2, 3), nullptr);
  EXPECT_EQ(cells.max_col, 2);  // C2 came only in the repeats
  EXPECT_EQ(cells.max_row, 5);
}

TEST_F(HostileWorkbookTest, MergedRangesAreBounded) {
  const std::string one = "<mergeCell ref=\"A1:B2\"/>";
  const std::string row = "<row r=\"1\"><c r=\"A1\"><v>1</v></c></row>";
  const xlsx::Range block{1, 1, 2, 2};
  const auto merged = [&](std::size_t n) {
    return members(row, "<sst/>", "<styleSheet/>", "<sheet name=\"S\" r:id=\"rId1\"/>",
                   "<mergeCells>" + repeat(one, n) + "</mergeCells>");
  };
  EXPECT_EQ(xlsx::Workbook::open(write(merged(1'000'000))).read_regions(0, std::span(&block, 1)).merged.size(),
            1'000'000u);
  const auto workbook = xlsx::Workbook::open(write(merged(1'000'001)));
  try {
    workbook.read_regions(0, std::span(&block, 1));
    ADD_FAILURE() << "no failure";
  } catch (const xlsx::Error& error) {
    EXPECT_EQ(error.description(), QStringLiteral("phần xl/worksheets/sheet1.xml bị hỏng: hơn 1000000 vùng gộp ô"));
  }
  // Reading the rows alone does not need them.
  EXPECT_EQ(dump(workbook, 0).size(), 1u);
  // The bound is the caller's to set.
  xlsx::Limits small;
  small.merged_ranges = 2;
  EXPECT_EQ(failure(write(merged(2)), small), QString());
  EXPECT_EQ(failure(write(merged(3)), small),
            QStringLiteral("phần xl/worksheets/sheet1.xml bị hỏng: hơn 2 vùng gộp ô"));
}

// Damaged and hostile files: each fails with its own clear description.
TEST_F(WorkbookTest, BadFilesFailWithADescription) {
  xlsx_fixture::write(path(QStringLiteral("good.xlsx")), [](lxw_workbook* wb) {
    lxw_worksheet* ws = workbook_add_worksheet(wb, nullptr);
    worksheet_write_string(ws, 0, 0, "a", nullptr);
    worksheet_write_string(ws, 0, 1, "b", nullptr);
  });
  const auto good = xlsx_fixture::read_zip(path(QStringLiteral("good.xlsx")));

  struct Case {
    const char* name;
    std::function<void(const QString&)> make;
    const char* description;  // a piece of the expected description
  };
  auto with = [&good](std::function<void(std::map<std::string, std::string>&)> edit) {
    return [&good, edit](const QString& file) {
      auto members = good;
      edit(members);
      xlsx_fixture::write_zip(file, members);
    };
  };
  const Case cases[] = {
      {"old binary format",
       [](const QString& f) { test_support::write_file(f, QByteArray("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8)); },
       "không đọc được cấu trúc ZIP"},
      {"empty file", [](const QString& f) { test_support::write_file(f, {}); }, "không đọc được cấu trúc ZIP"},
      {"truncated archive",
       [&](const QString& f) {
         test_support::write_file(f, test_support::read_file(path(QStringLiteral("good.xlsx"))).left(300));
       },
       "không đọc được cấu trúc ZIP"},
      {"zip without workbook", with([](auto& m) {
         m = {{"hello.txt", "hi"}};
       }),
       "không có phần sổ làm việc"},
      {"sheet part missing", with([](auto& m) { m.erase("xl/worksheets/sheet1.xml"); }),
       "thiếu phần xl/worksheets/sheet1.xml"},
      {"truncated sheet XML", with([](auto& m) {
         auto& s = m["xl/worksheets/sheet1.xml"];
         s.resize(s.find("</sheetData>"));
       }),
       "bị cắt cụt"},
      {"truncated row", with([](auto& m) {
         auto& s = m["xl/worksheets/sheet1.xml"];
         s.resize(s.find("<c r=\"B1\"") + 4);
       }),
       "bị cắt cụt"},
      {"broken workbook XML", with([](auto& m) { m["xl/workbook.xml"].resize(120); }),
       "XML của phần xl/workbook.xml bị hỏng"},
      {"shared string index out of range", with([](auto& m) {
         auto& s = m["xl/worksheets/sheet1.xml"];
         s.replace(s.find("<v>1</v>"), 8, "<v>99</v>");
       }),
       "chỉ mục chuỗi dùng chung 99 của ô B1"},
      {"style index out of range", with([](auto& m) {
         auto& s = m["xl/worksheets/sheet1.xml"];
         s.replace(s.find("<c r=\"B1\""), 9, "<c r=\"B1\" s=\"40\"");
       }),
       "chỉ mục định dạng 40 của ô B1"},
      {"font index out of range", with([](auto& m) {
         auto& s = m["xl/styles.xml"];
         const auto xfs = s.find("<cellXfs");
         s.replace(s.find("fontId=\"0\"", xfs), 10, "fontId=\"7\"");
       }),
       "chỉ mục phông chữ 7"},
      {"bad cell reference", with([](auto& m) {
         auto& s = m["xl/worksheets/sheet1.xml"];
         s.replace(s.find("r=\"B1\""), 6, "r=\"1B\"");
       }),
       "tọa độ ô không hợp lệ '1B'"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const QString file = path(QString::fromLatin1(c.name).replace(u' ', u'_') + QStringLiteral(".xlsx"));
    c.make(file);
    try {
      const auto workbook = xlsx::Workbook::open(file);
      dump(workbook, workbook.first_worksheet());
      ADD_FAILURE() << "no failure";
    } catch (const xlsx::Error& error) {
      EXPECT_TRUE(error.description().contains(QString::fromUtf8(c.description))) << error.what();
    }
  }
  try {
    xlsx::Workbook::open(dir_.path());
    ADD_FAILURE() << "a folder opened";
  } catch (const xlsx::Error& error) {
    EXPECT_TRUE(error.description().contains(QStringLiteral("thư mục"))) << error.what();
  }
}

// Parts that inflate beyond their bound (ZIP bombs) are refused; the sheet
// while it is streamed, so it is never held.
TEST_F(WorkbookTest, PartsBeyondTheirBoundAreRefused) {
  xlsx_fixture::write(path(QStringLiteral("good.xlsx")), [](lxw_workbook* wb) {
    worksheet_write_string(workbook_add_worksheet(wb, nullptr), 0, 0, "a", nullptr);
  });
  auto members = xlsx_fixture::read_zip(path(QStringLiteral("good.xlsx")));
  const std::string padding(std::size_t(8) << 20, ' ');
  auto sheet_bomb = members;
  sheet_bomb["xl/worksheets/sheet1.xml"] = "<worksheet><sheetData>" + padding + "</sheetData></worksheet>";
  xlsx_fixture::write_zip(path(QStringLiteral("sheet.xlsx")), sheet_bomb);
  auto strings_bomb = members;
  strings_bomb["xl/sharedStrings.xml"] = "<sst><si><t>a" + padding + "</t></si></sst>";
  xlsx_fixture::write_zip(path(QStringLiteral("strings.xlsx")), strings_bomb);
  auto styles_bomb = members;
  styles_bomb["xl/styles.xml"] = "<styleSheet>" + padding + "</styleSheet>";
  xlsx_fixture::write_zip(path(QStringLiteral("styles.xlsx")), styles_bomb);

  xlsx::Limits limits;
  limits.sheet_bytes = limits.shared_strings_bytes = limits.part_bytes = std::size_t(2) << 20;
  for (const char* name : {"sheet.xlsx", "strings.xlsx", "styles.xlsx"}) {
    SCOPED_TRACE(name);
    try {
      const auto workbook = xlsx::Workbook::open(path(QString::fromLatin1(name)), limits);
      dump(workbook, 0);
      ADD_FAILURE() << "no failure";
    } catch (const xlsx::Error& error) {
      EXPECT_TRUE(error.description().contains(QStringLiteral("vượt quá 2 MB khi giải nén"))) << error.what();
    }
  }
  // Within the default bounds the same sheet reads as an empty one.
  EXPECT_TRUE(dump(xlsx::Workbook::open(path(QStringLiteral("sheet.xlsx"))), 0).empty());
}

}  // namespace
