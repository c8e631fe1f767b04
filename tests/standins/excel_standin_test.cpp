#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <zip.h>

#include <functional>
#include <map>
#include <string>
#include <tuple>

#include "automation/automation.h"
#include "standins/excel/column_text.h"
#include "standins/excel/excel_standin.h"
#include "standins/excel/workbook_edit.h"
#include "support/xlsx_fixture.h"
#include "xlsx/workbook.h"

namespace {

using automation::ObjectPtr;
using automation::Value;

ObjectPtr obj(const Value& value) { return automation::as_object(value, "test"); }
std::string text(const Value& value) { return automation::as_text(value, "test"); }
std::int64_t number(const Value& value) { return automation::as_integer(value, "test"); }
// Builds a std::string first, so that the Value holds text and not something a bare pointer might
// convert to.
Value s(const char* text) { return std::string(text); }
Value n(std::int64_t value) { return value; }

// The application driven the way the split drives it.
struct Excel {
  // A session lasts as long as this object. Tests declare it before the books and sheets they take
  // from it, so those handles are released first and Quit runs last.
  ObjectPtr app = automation::create_object("Excel.Application");
  // Destructors are noexcept, so a Quit that threw here would end the whole test program. It must
  // also accept a second call: the refusal test quits explicitly and then still runs this
  // destructor.
  ~Excel() { app->call("Quit"); }
  ObjectPtr open(const QString& path) { return obj(obj(app->get("Workbooks"))->call("Open", {path.toStdString()})); }
};

ObjectPtr sheet(const ObjectPtr& book, const char* name) { return obj(book->get("Sheets", {s(name)})); }
ObjectPtr range(const ObjectPtr& ws, const char* address) { return obj(ws->get("Range", {s(address)})); }
// Row and column count from 1 as in the application, while the writer library used for the
// fixtures counts from 0: cell(ws, 3, 1) is what the fixtures write as row 2, column 0.
ObjectPtr cell(const ObjectPtr& ws, std::int64_t row, std::int64_t col) { return obj(ws->get("Cells", {row, col})); }
std::string shown(const ObjectPtr& ws, std::int64_t row, std::int64_t col) {
  return text(cell(ws, row, col)->get("Text"));
}

// Every stored cell of a sheet, read back with the product's own reader: row -> column -> text.
using Grid = std::map<int, std::map<int, QString>>;
// An unknown sheet name gives an empty grid, so a wrong name shows up as an exception from at() in
// the tests that look a cell up, but would satisfy a bare check that something is absent.
Grid read_back(const QString& path, const QString& sheet_name) {
  const auto workbook = xlsx::Workbook::open(path);
  Grid grid;
  for (std::size_t i = 0; i < workbook.sheets().size(); ++i) {
    if (workbook.sheets()[i].name != sheet_name) continue;
    workbook.for_each_row(int(i), [&](const xlsx::Row& row) {
      for (const auto& c : row.cells)
        if (c.value.kind != xlsx::ValueKind::nothing) grid[row.row][c.col] = xlsx::value_text(c.value);
      return true;
    });
  }
  return grid;
}

// The sheet index counts from 0. No regions are requested because the merges come back regardless.
// A range lists first row, first column, last row, last column, so {20, 1, 20, 3} is A20:C20.
std::vector<xlsx::Range> merges_of(const QString& path, int sheet) {
  return xlsx::Workbook::open(path).read_regions(sheet, {}).merged;
}

// The package's members as stored: name -> (compressed size, CRC, method).
std::map<std::string, std::tuple<zip_uint64_t, zip_uint32_t, zip_int32_t>> stored_members(const QString& path) {
  int code = 0;
  zip_t* archive = zip_open(QFile::encodeName(path).constData(), ZIP_RDONLY, &code);
  std::map<std::string, std::tuple<zip_uint64_t, zip_uint32_t, zip_int32_t>> out;
  // A package that cannot be opened yields an empty map instead of a failure, so callers need a
  // check that names expected members.
  if (!archive) return out;
  for (zip_int64_t i = 0; i < zip_get_num_entries(archive, 0); ++i) {
    zip_stat_t st;
    zip_stat_index(archive, zip_uint64_t(i), 0, &st);
    out[st.name] = {st.comp_size, st.crc, st.comp_method};
  }
  // The archive was opened to be read, so it is discarded, which frees it without writing anything
  // back.
  zip_discard(archive);
  return out;
}

// A package written by hand, for what the writer library never produces.
std::map<std::string, std::string> hand_made(const std::vector<std::pair<std::string, std::string>>& sheets,
                                             const std::string& workbook_extra = {}) {
  // Takes pairs of sheet name and the XML that goes inside the worksheet element. Both are
  // inserted as they are, without escaping, so a caller can pass broken markup on purpose but must
  // escape ordinary text itself.
  std::map<std::string, std::string> m;
  std::string types =
      "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>"
      "<Types xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\">"
      "<Default Extension=\"rels\" ContentType=\"application/vnd.openxmlformats-package.relationships+xml\"/>"
      "<Default Extension=\"xml\" ContentType=\"application/xml\"/>"
      "<Override PartName=\"/xl/workbook.xml\" "
      "ContentType=\"application/vnd.openxmlformats-officedocument.spreadsheetml.sheet.main+xml\"/>";
  std::string workbook =
      "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>"
      "<workbook xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\" "
      "xmlns:r=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships\"><sheets>";
  std::string rels =
      "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>"
      "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">";
  for (std::size_t i = 0; i < sheets.size(); ++i) {
    // The same number names the part, the sheet id and the relationship id. All of these must
    // agree, or the workbook would point at a sheet that is not there. Sheet 2 becomes sheet2.xml,
    // sheetId 2 and rId2, so relationships added later need ids outside this series.
    const std::string k = std::to_string(i + 1);
    types += "<Override PartName=\"/xl/worksheets/sheet" + k +
             ".xml\" ContentType=\"application/vnd.openxmlformats-officedocument.spreadsheetml.worksheet+xml\"/>";
    workbook += "<sheet name=\"" + sheets[i].first + "\" sheetId=\"" + k + "\" r:id=\"rId" + k + "\"/>";
    rels += "<Relationship Id=\"rId" + k +
            "\" Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/worksheet\" "
            "Target=\"worksheets/sheet" +
            k + ".xml\"/>";
    m["xl/worksheets/sheet" + k + ".xml"] =
        "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>"
        "<worksheet xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\" "
        "xmlns:r=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships\">" +
        sheets[i].second + "</worksheet>";
  }
  // The closing tags are added once the loop has collected its entries. Tests that need a further
  // part look for these closing tags and insert their own entry in front of them.
  m["[Content_Types].xml"] = types + "</Types>";
  m["xl/workbook.xml"] = workbook + "</sheets>" + workbook_extra + "</workbook>";
  m["xl/_rels/workbook.xml.rels"] = rels + "</Relationships>";
  m["_rels/.rels"] =
      "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>"
      "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
      "<Relationship Id=\"rId1\" "
      "Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/officeDocument\" "
      "Target=\"xl/workbook.xml\"/></Relationships>";
  return m;
}

class ExcelStandIn : public testing::Test {
 protected:
  QString path(const char* name = "book.xlsx") const { return QDir(dir_.path()).filePath(QString::fromUtf8(name)); }
  // The framework builds a new fixture for each test, so files do not carry over between tests.
  // The directory outlives the locals of the test body, so a session has quit before its files are
  // removed.
  QTemporaryDir dir_;
};

TEST_F(ExcelStandIn, TextIsWhatTheCellShows) {
  xlsx_fixture::write(path(), [](lxw_workbook* wb) {
    lxw_worksheet* ws = workbook_add_worksheet(wb, "Data");
    auto format = [&](const char* code) {
      lxw_format* f = workbook_add_format(wb);
      format_set_num_format(f, code);
      return f;
    };
    lxw_format* date = workbook_add_format(wb);
    // The date format is chosen by its built-in number here and by a code for the next cell. The
    // same serial, 45322, must therefore show as 1/31/2024 in one and 31/01/2024 in the other.
    format_set_num_format_index(date, 14);
    worksheet_write_number(ws, 0, 0, 1234.5, nullptr);
    worksheet_write_number(ws, 1, 0, 1234.5, format("#,##0.00"));
    worksheet_write_number(ws, 2, 0, 0.125, format("0.0%"));
    worksheet_write_number(ws, 3, 0, 45322, date);
    worksheet_write_number(ws, 4, 0, 45322, format("dd/mm/yyyy"));
    worksheet_write_string(ws, 5, 0, "  Hà Nội ", nullptr);
    worksheet_write_boolean(ws, 6, 0, 1, nullptr);
    // The result is stored next to the formula. The expected text is this stored 2469, which
    // agrees with 1234.5 * 2.
    worksheet_write_formula_num(ws, 7, 0, "=A1*2", nullptr, 2469);
    worksheet_write_formula_str(ws, 8, 0, "=\"x\"&\"y\"", nullptr, "xy");
    worksheet_write_number(ws, 9, 0, 7, format("000"));
    worksheet_write_number(ws, 10, 0, 0.5, format("# ?/?"));
    worksheet_set_column(ws, 0, 0, 20, nullptr);  // wide enough for every text
  });
  // Row 12 is patched in as an inline string made of two runs plus a phonetic part. The runs must
  // be joined to "Ha Noi", with the space kept by xml:space, and the phonetic "x" must not appear.
  xlsx_fixture::patch_member(
      path(), "xl/worksheets/sheet1.xml", "</sheetData>",
      "<row r=\"12\"><c r=\"A12\" t=\"inlineStr\"><is><r><t>Ha</t></r><r><t xml:space=\"preserve\"> "
      "Noi</t></r><rPh><t>x</t></rPh></is></c></row></sheetData>");
  Excel excel;
  const ObjectPtr ws = sheet(excel.open(path()), "Data");
  // The leading space of " 1/2" belongs to the format "# ?/?": the whole part is zero and prints
  // nothing, yet the blank after it stays. The last entry is a filler, because the loop compares
  // row 12 with its own text.
  const char* expected[] = {"1234.5", "1,234.50", "12.5%", "1/31/2024", "31/01/2024", "  Hà Nội ",
                            "TRUE",   "2469",     "xy",    "007",       " 1/2",       ""};
  for (int row = 1; row <= 12; ++row) EXPECT_EQ(shown(ws, row, 1), row == 12 ? "Ha Noi" : expected[row - 1]) << row;
  // A cell that was never stored reads as empty text and is not an error.
  EXPECT_EQ(shown(ws, 50, 3), "");
}

// A column shows a number only as wide as it is: dates and formatted
// numbers turn into "#" across it, General numbers are rounded to fit, texts
// run on. AutoFit widens (or narrows) the column to its widest text and
// writes that width into the sheet, as the program does.
TEST_F(ExcelStandIn, NumbersWiderThanTheirColumnShowHashesUntilAutoFit) {
  xlsx_fixture::write(path(), [](lxw_workbook* wb) {
    lxw_worksheet* ws = workbook_add_worksheet(wb, "Data");
    lxw_format* date = workbook_add_format(wb);
    format_set_num_format(date, "dd/mm/yyyy");
    lxw_format* amount = workbook_add_format(wb);
    format_set_num_format(amount, "#,##0");
    // Column A keeps the default width (8.43 characters).
    worksheet_write_number(ws, 0, 0, 45322, date);
    worksheet_write_number(ws, 1, 0, 12345678, amount);
    worksheet_write_number(ws, 2, 0, 1234567890123, nullptr);
    worksheet_write_number(ws, 3, 0, 3.14159265, nullptr);
    worksheet_write_number(ws, 4, 0, 12345678, nullptr);
    worksheet_write_string(ws, 5, 0, "một dòng chữ dài", nullptr);
    worksheet_write_number(ws, 6, 0, 1234, amount);
    // Column B 4 wide, column C 12 wide; E to G one span of width 20.
    worksheet_set_column(ws, 1, 1, 4, nullptr);
    worksheet_write_number(ws, 0, 1, 45322, date);
    worksheet_write_number(ws, 1, 1, 123456, nullptr);
    worksheet_set_column(ws, 2, 2, 12, nullptr);
    worksheet_write_number(ws, 0, 2, 45322, date);
    // One call covers columns E to G, so the file starts with a single width entry for all three.
    // Fitting F alone later has to break that entry into three.
    worksheet_set_column(ws, 4, 6, 20, nullptr);
    for (int c = 4; c <= 6; ++c) worksheet_write_number(ws, 0, lxw_col_t(c), 45322, date);
  });
  {
    Excel excel;
    const ObjectPtr book = excel.open(path());
    const ObjectPtr ws = sheet(book, "Data");
    // The default width leaves room for eight characters. The date and 12,345,678 need ten and
    // become eight hashes, 1234567890123 falls back to 1.23E+12, and 3.14159265 is rounded to
    // 3.141593. The text also has more than eight characters, but texts are not cut.
    const char* narrow[] = {"########", "########", "1.23E+12", "3.141593", "12345678", "một dòng chữ dài", "1,234"};
    for (int row = 1; row <= 7; ++row) EXPECT_EQ(shown(ws, row, 1), narrow[row - 1]) << row;
    EXPECT_EQ(shown(ws, 1, 2), "####");
    EXPECT_EQ(shown(ws, 2, 2), "####");
    EXPECT_EQ(shown(ws, 1, 3), "31/01/2024");
    // Widths are counted in digits of 7 pixels: the default column is 64 pixels, less 5 of
    // padding, which makes 59 / 7 or about 8.43. std::get<double> also requires the property to
    // hold a double.
    EXPECT_DOUBLE_EQ(std::get<double>(cell(ws, 1, 1)->get("ColumnWidth")), 59.0 / 7);

    // Goes through EntireColumn, so every row of column A counts, not just the row of the cell it
    // starts from.
    obj(cell(ws, 1, 1)->get("EntireColumn"))->call("AutoFit");
    const char* fitted[] = {"31/01/2024", "12,345,678", "1234567890123", "3.14159265", "12345678", "một dòng chữ dài"};
    for (int row = 1; row <= 6; ++row) EXPECT_EQ(shown(ws, row, 1), fitted[row - 1]) << row;
    // The widest text is "một dòng chữ dài" with 16 characters. It has more bytes than that in
    // UTF-8, so a width taken from bytes would be too large.
    EXPECT_DOUBLE_EQ(std::get<double>(cell(ws, 1, 1)->get("ColumnWidth")), 16);
    // The columns of a range fit to the range's rows; the span around F is split.
    obj(range(ws, "F1:F1")->get("Columns"))->call("AutoFit");
    EXPECT_EQ(shown(ws, 1, 6), "31/01/2024");
    book->call("Save");
  }
  const std::string xml = xlsx_fixture::read_zip(path()).at("xl/worksheets/sheet1.xml");
  const auto cols_at = xml.find("<cols>");
  ASSERT_NE(cols_at, std::string::npos) << xml;
  // The stored width includes the 5 pixels of padding and is cut down to a multiple of 1/256. For
  // 16 characters, (16 * 7 + 5) / 7 is 16.714..., which becomes 4278 / 256 = 16.7109375. F fits
  // the ten characters of its date, and column D keeps the default width and so has no entry.
  EXPECT_EQ(xml.substr(cols_at, xml.find("</cols>") - cols_at),
            "<cols><col min=\"1\" max=\"1\" width=\"16.7109375\" customWidth=\"1\" bestFit=\"1\"/>"
            "<col min=\"2\" max=\"2\" width=\"4.7109375\" customWidth=\"1\"/>"
            "<col min=\"3\" max=\"3\" width=\"12.7109375\" customWidth=\"1\"/>"
            "<col min=\"5\" max=\"5\" width=\"20.7109375\" customWidth=\"1\"/>"
            "<col min=\"6\" max=\"6\" width=\"10.7109375\" customWidth=\"1\" bestFit=\"1\"/>"
            "<col min=\"7\" max=\"7\" width=\"20.7109375\" customWidth=\"1\"/>");

  // Read again, the widths are the ones saved.
  Excel excel;
  const ObjectPtr ws = sheet(excel.open(path()), "Data");
  EXPECT_EQ(shown(ws, 1, 1), "31/01/2024");
  EXPECT_EQ(shown(ws, 1, 2), "####");
  // A plain block of cells cannot be fitted. The range has to come from EntireColumn or Columns,
  // as in the calls above.
  EXPECT_THROW(range(ws, "A1:B2")->call("AutoFit"), automation::Error);
}

TEST(ColumnText, NumbersFitTheirColumnAsTheProgramShowsThem) {
  struct Case {
    std::string text;
    double number;
    bool general;
    double width;
    std::string shown;
  };
  // The whole part of the width is the room available: "1,234" fits in 5.9 but turns into four
  // hashes at 4.99. General numbers lose decimals first, and a minus sign takes a place of its
  // own. 99999.99 in five places would round to the six digits of 100000, so it becomes 1E+05.
  // Hashes appear when even the exponent form is too long, as with 1E-10 in four places. Zero
  // width shows nothing.
  const Case cases[] = {
      {"31/01/2024", 45322, false, 8.43, "########"},
      {"31/01/2024", 45322, false, 10, "31/01/2024"},
      {"1,234", 1234, false, 5.9, "1,234"},
      {"1,234", 1234, false, 4.99, "####"},
      {"12,5 ₫", 12.5, false, 6, "12,5 ₫"},  // characters, not bytes
      {"0.333333333", 1.0 / 3, true, 8.43, "0.333333"},
      {"-0.333333333", -1.0 / 3, true, 8.43, "-0.33333"},
      {"123456789", 123456789, true, 8.43, "1.23E+08"},
      {"12345678", 12345678, true, 8.43, "12345678"},
      {"1E-10", 1e-10, true, 4, "####"},
      {"1.5E-10", 1.5e-10, true, 8.43, "1.5E-10"},
      {"99999.99", 99999.99, true, 5, "1E+05"},
      {"123456", 123456, true, 0, ""},
  };
  for (const Case& c : cases) EXPECT_EQ(column_text::fit(c.text, c.number, c.general, c.width), c.shown) << c.text;
}

// Region names in column B of a five-row list under a header.
void write_regions(const QString& path, const std::vector<const char*>& regions) {
  xlsx_fixture::write(path, [&](lxw_workbook* wb) {
    lxw_worksheet* ws = workbook_add_worksheet(wb, "Data");
    worksheet_write_string(ws, 0, 0, "STT", nullptr);
    worksheet_write_string(ws, 0, 1, "Khu vực", nullptr);
    // Entry i lands on sheet row i + 2, below the header, with its running number in column A.
    // Seven regions therefore fill A2:B8.
    for (std::size_t i = 0; i < regions.size(); ++i) {
      worksheet_write_number(ws, lxw_row_t(i + 1), 0, double(i + 1), nullptr);
      worksheet_write_string(ws, lxw_row_t(i + 1), 1, regions[i], nullptr);
    }
  });
}

TEST_F(ExcelStandIn, FilterShowsTheRowsWhoseTextDiffersWithWildcardsAndEscapes) {
  // These land on rows 2 to 8: HN 2, hn 3, HCM 4, A* 5, AB 6, x?y 7, xzy 8. The expected addresses
  // below are the rows left after hiding the matches.
  write_regions(path(), {"HN", "hn", "HCM", "A*", "AB", "x?y", "xzy"});
  struct Case {
    const char* criterion;
    const char* visible;  // SpecialCells(12) of the list below the header
  };
  // "<>hn" hides rows 2 and 3, since case is ignored. "<>A*" hides 5 and 6, while the escaped
  // "<>A~*" hides just the literal A* in row 5. In the same way "<>x?y" takes rows 7 and 8 and
  // "<>x~?y" row 7 alone. A gap in the middle splits the address into two areas joined by a comma.
  const Case cases[] = {
      {"<>hn", "$A$4:$B$8"},
      {"<>HCM", "$A$2:$B$3,$A$5:$B$8"},
      {"<>A~*", "$A$2:$B$4,$A$6:$B$8"},
      {"<>A*", "$A$2:$B$4,$A$7:$B$8"},
      {"<>x~?y", "$A$2:$B$6,$A$8:$B$8"},
      {"<>x?y", "$A$2:$B$6"},
      {"<>*", ""},  // nothing visible: SpecialCells fails
  };
  for (const Case& c : cases) {
    // Each case opens the file in a new session, and no case saves, so a filter cannot leak into
    // the next one.
    Excel excel;
    const ObjectPtr ws = sheet(excel.open(path()), "Data");
    // The field counts from the left edge of the range, so 2 is column B. Field and criterion are
    // passed by name, with the positional arguments left empty.
    range(ws, "A1:B8")->call("AutoFilter", {}, {{"Field", n(2)}, {"Criteria1", s(c.criterion)}});
    // The filter's first row is its header: never hidden.
    EXPECT_EQ(text(obj(range(ws, "A1:B1")->call("SpecialCells", {n(12)}))->get("Address")), "$A$1:$B$1");
    if (*c.visible) {
      EXPECT_EQ(text(obj(range(ws, "A2:B8")->call("SpecialCells", {n(12)}))->get("Address")), c.visible) << c.criterion;
    } else {
      EXPECT_THROW(range(ws, "A2:B8")->call("SpecialCells", {n(12)}), automation::Error) << c.criterion;
    }
    // Switching the filter off must bring the hidden rows back, also after the criterion that hid
    // the whole list.
    ws->set("AutoFilterMode", false);
    EXPECT_EQ(text(obj(range(ws, "A2:B8")->call("SpecialCells", {n(12)}))->get("Address")), "$A$2:$B$8");
  }
}

TEST_F(ExcelStandIn, EndUpStopsLikeControlUp) {
  xlsx_fixture::write(path(), [](lxw_workbook* wb) {
    lxw_worksheet* ws = workbook_add_worksheet(wb, "Data");
    // The list gives sheet rows counted from 1. It leaves gaps at 4 to 5 and 8 to 9, so there are
    // three blocks to jump between.
    for (const int row : {1, 2, 3, 6, 7, 10}) worksheet_write_number(ws, lxw_row_t(row - 1), 0, row, nullptr);
    lxw_format* styled = workbook_add_format(wb);
    format_set_bold(styled);
    worksheet_write_blank(ws, 14, 0, styled);  // a styled blank is empty
  });
  Excel excel;
  const ObjectPtr ws = sheet(excel.open(path()), "Data");
  const std::int64_t last = number(obj(ws->get("Rows"))->get("Count"));
  EXPECT_EQ(last, 1048576);
  struct Case {
    std::int64_t from, col, stop;
  };
  // From the last row the jump lands on 10, passing the styled blank in row 15. From 10 the cell
  // above is empty, so it goes on to the next filled one, 7. From 7 the cell above is filled, so
  // it stops at the top of that block, 6. An empty start, 5, finds 3. With nothing above, it ends
  // at row 1, as in the empty column 2.
  const Case cases[] = {{last, 1, 10}, {10, 1, 7}, {7, 1, 6}, {5, 1, 3}, {3, 1, 1}, {last, 2, 1}, {1, 1, 1}};
  for (const Case& c : cases)
    EXPECT_EQ(number(obj(cell(ws, c.from, c.col)->get("End", {n(-4162)}))->get("Row")), c.stop) << c.from;
}

// A sheet with everything that carries a range, for the deletions.
void write_ledger(const QString& path) {
  xlsx_fixture::write(path, [](lxw_workbook* wb) {
    lxw_worksheet* data = workbook_add_worksheet(wb, "Data");
    lxw_worksheet* notes = workbook_add_worksheet(wb, "Notes");
    lxw_format* bold = workbook_add_format(wb);
    format_set_bold(bold);
    // Lies above the deleted rows, so this merge must come through unchanged.
    worksheet_merge_range(data, 0, 0, 0, 2, "Sổ cái", bold);
    for (int i = 0; i < 6; ++i) {  // rows 3..8
      const lxw_row_t r = lxw_row_t(2 + i);
      worksheet_write_number(data, r, 0, i + 1, nullptr);
      worksheet_write_number(data, r, 2, (i + 1) * 10, nullptr);
      // The formula refers to its own row: r counts from 0 and the sheet from 1, so r = 2 writes
      // =C3*2.
      const std::string f = "=C" + std::to_string(r + 1) + "*2";
      worksheet_write_formula_num(data, r, 3, f.c_str(), nullptr, (i + 1) * 20);
    }
    worksheet_merge_range(data, 4, 4, 5, 5, "gộp", nullptr);  // E5:F6, row 5 goes
    worksheet_merge_range(data, 7, 4, 7, 5, "sau", nullptr);  // E8:F8
    worksheet_write_formula_num(data, 9, 3, "=SUM(C3:C8)", nullptr, 210);
    worksheet_set_row(data, 6, 30, nullptr);  // row 7 is tall
    worksheet_set_column(data, 0, 0, 25, nullptr);
    worksheet_write_url(data, 6, 6, "https://example.invalid/a", nullptr);  // G7
    lxw_conditional_format cf{};
    cf.type = LXW_CONDITIONAL_TYPE_CELL;
    cf.criteria = LXW_CONDITIONAL_CRITERIA_GREATER_THAN;
    cf.value = 30;
    cf.format = bold;
    worksheet_conditional_format_range(data, 2, 2, 7, 2, &cf);
    worksheet_print_area(data, 0, 0, 9, 3);
    workbook_define_name(wb, "Total", "=Data!$C$3:$C$8");
    // The two references differ in fate when rows 4 and 5 are deleted: C7 moves up to C5, while C4
    // is gone and must become an error reference.
    worksheet_write_formula_num(notes, 0, 0, "=Data!C7", nullptr, 50);
    worksheet_write_formula_num(notes, 1, 0, "=Data!C4", nullptr, 20);
  });
}

TEST_F(ExcelStandIn, DeletedRowsTakeTheirRangesAndFormulasAlong) {
  write_ledger(path());
  {
    Excel excel;
    const ObjectPtr book = excel.open(path());
    // Rows 4 and 5 go. Row 3 stays, 6 to 8 move to 4 to 6, and the sum in row 10 moves to row 8.
    // The assertions below are all derived from this shift.
    obj(range(sheet(book, "Data"), "4:5")->get("EntireRow"))->call("Delete");
    book->call("Save");
    book->call("Close");
  }
  const Grid grid = read_back(path(), QStringLiteral("Data"));
  EXPECT_EQ(grid.at(3).at(1), "1");
  EXPECT_EQ(grid.at(4).at(1), "4");  // old row 6
  EXPECT_EQ(grid.at(6).at(1), "6");
  EXPECT_FALSE(grid.count(7));
  EXPECT_EQ(grid.at(8).at(4), "210");  // the sum, cached value kept

  const auto members = xlsx_fixture::read_zip(path());
  const std::string& xml = members.at("xl/worksheets/sheet1.xml");
  EXPECT_NE(xml.find("<f>C4*2</f>"), std::string::npos);  // old D6 =C6*2, now on row 4
  EXPECT_NE(xml.find("<f>SUM(C3:C6)</f>"), std::string::npos);
  EXPECT_NE(xml.find("<mergeCell ref=\"A1:C1\"/>"), std::string::npos);
  EXPECT_NE(xml.find("<mergeCell ref=\"E4:F4\"/>"), std::string::npos);  // E5:F6 lost a row
  EXPECT_NE(xml.find("<mergeCell ref=\"E6:F6\"/>"), std::string::npos);
  EXPECT_NE(xml.find("<hyperlink ref=\"G5\""), std::string::npos);
  EXPECT_NE(xml.find("sqref=\"C3:C6\""), std::string::npos);
  // Takes a short piece starting at row 5, so the height is found in the attributes of that row
  // and not somewhere else in the sheet.
  const std::string row_5 = xml.substr(xml.find("<row r=\"5\""), 60);
  EXPECT_NE(row_5.find("ht=\"30\""), std::string::npos) << row_5;  // the tall row moved up
  // Row 8 comes from the moved sum and column G from the hyperlink cell, so the stored extent has
  // to shrink from row 10 to row 8.
  EXPECT_NE(xml.find("<dimension ref=\"A1:G8\"/>"), std::string::npos);
  const std::string& notes = members.at("xl/worksheets/sheet2.xml");
  EXPECT_NE(notes.find("<f>Data!C5</f>"), std::string::npos);
  // The sheet prefix is kept and just the cell part turns into the error.
  EXPECT_NE(notes.find("<f>Data!#REF!</f>"), std::string::npos);
  const std::string& workbook = members.at("xl/workbook.xml");
  // Names defined in the workbook part must follow the rows too: Total shrinks from C3:C8 to
  // C3:C6, and the print area from A1:D10 to A1:D8.
  EXPECT_NE(workbook.find(">Data!$C$3:$C$6<"), std::string::npos);
  EXPECT_NE(workbook.find(">Data!$A$1:$D$8<"), std::string::npos);
  EXPECT_NE(workbook.find("fullCalcOnLoad=\"1\""), std::string::npos);
}

// A workbook whose column A holds shared strings 0 .. count-1, one per row.
std::map<std::string, std::string> with_shared_strings(const std::string& sst, int count,
                                                       const std::string& row_attributes = {}) {
  std::string rows = "<sheetData>";
  for (int i = 0; i < count; ++i) {
    const std::string r = std::to_string(i + 1);
    // The cell stores an index into the string table, not the text. The attributes are pasted in
    // after r as given, so a caller supplies the leading space and the quotes itself.
    rows += "<row r=\"" + r + "\"" + row_attributes + "><c r=\"A" + r + "\" t=\"s\"><v>" + std::to_string(i) +
            "</v></c></row>";
  }
  auto members = hand_made({{"Data", rows + "</sheetData>"}});
  std::string& rels = members["xl/_rels/workbook.xml.rels"];
  // The string table is reached through this relationship. Its id stays clear of the rId1, rId2
  // series that hand_made gives to sheets.
  rels.insert(rels.find("</Relationships>"),
              "<Relationship Id=\"rIdS\" "
              "Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/sharedStrings\" "
              "Target=\"sharedStrings.xml\"/>");
  members["xl/sharedStrings.xml"] = sst;
  return members;
}

TEST_F(ExcelStandIn, SharedStringsReadAsTheCellsShowThem) {
  // The entries cover joined runs with a phonetic part to skip, entities, a CDATA section whose
  // &amp; must stay literal, and the _x000D_ escape for a carriage return. The two empty entries
  // still take up a position: were one skipped, row 8 would not show "last".
  const std::string sst =
      "<?xml version=\"1.0\"?><!-- made by hand --><sst xmlns=\"x\">"
      "<si><t>Hà Nội</t></si>"
      "<si><r><rPr><b/></rPr><t>Ha</t></r><r><t xml:space=\"preserve\"> Noi</t></r>"
      "<rPh sb=\"0\" eb=\"1\"><t>x</t></rPh></si>"
      "<si><t>A &amp; B &#x1EA1;</t></si>"
      "<si><t><![CDATA[<b>&amp;]]></t></si>"
      "<si><t>a_x000D_b</t></si>"
      "<si/>"
      "<si><t/></si>"
      "<si><t>last</t></si></sst>";
  xlsx_fixture::write_zip(path(), with_shared_strings(sst, 8));
  Excel excel;
  const ObjectPtr ws = sheet(excel.open(path()), "Data");
  const char* expected[] = {"Hà Nội", "Ha Noi", "A & B ạ", "<b>&amp;", "a\rb", "", "", "last"};
  for (int row = 1; row <= 8; ++row) EXPECT_EQ(shown(ws, row, 1), expected[row - 1]) << row;
}

TEST_F(ExcelStandIn, ADamagedSharedStringsPartFailsEveryReading) {
  // The table is left unclosed, closed twice, or cut off inside a tag.
  for (const char* sst : {"<sst><si><t>a</t></si>", "<sst><si><t>a</t></si></sst></sst>", "<sst><si><t>a</t"}) {
    xlsx_fixture::write_zip(path(), with_shared_strings(sst, 1));
    Excel excel;
    // Opening the book and fetching the sheet still succeed; the damage comes to light when a text
    // is read.
    const ObjectPtr ws = sheet(excel.open(path()), "Data");
    EXPECT_THROW(shown(ws, 1, 1), automation::Error) << sst;
    // The second reading must fail like the first, so a failed attempt may not leave a half-filled
    // table behind that later answers with a wrong or empty text.
    EXPECT_THROW(shown(ws, 1, 1), automation::Error) << sst;
  }
}

// The header row keeps its attributes; a row shown loses its flag, a row hidden gets it in place.
TEST_F(ExcelStandIn, RowAttributesAreWrittenBackAsTheyStandWhenAFilterHidesRows) {
  const std::string sst = "<sst><si><t>HN</t></si><si><t>HCM</t></si><si><t>HN</t></si></sst>";
  // Single and double quotes are mixed on purpose, and hidden="0" is spelled out. Rewriting the
  // attributes from parsed values would lose both details.
  xlsx_fixture::write_zip(path(), with_shared_strings(sst, 3, " spans=\"1:1\" ht='20' hidden=\"0\""));
  {
    Excel excel;
    const ObjectPtr book = excel.open(path());
    range(sheet(book, "Data"), "A1:A3")->call("AutoFilter", {}, {{"Field", n(1)}, {"Criteria1", s("<>HN")}});
    book->call("Save");
  }
  const std::string xml = xlsx_fixture::read_zip(path()).at("xl/worksheets/sheet1.xml");
  // Row 1 is the filter's header and is not touched, so even its hidden="0" remains. HCM in row 2
  // passes the filter and drops the flag. HN in row 3 is excluded and has its flag changed from 0
  // to 1 where it stands.
  EXPECT_NE(xml.find("<row r=\"1\" spans=\"1:1\" ht='20' hidden=\"0\">"), std::string::npos) << xml;
  EXPECT_NE(xml.find("<row r=\"2\" spans=\"1:1\" ht='20'>"), std::string::npos) << xml;
  EXPECT_NE(xml.find("<row r=\"3\" spans=\"1:1\" ht='20' hidden=\"1\">"), std::string::npos) << xml;
}

TEST_F(ExcelStandIn, ASharedFormulaWhoseMasterRowGoesKeepsWorking) {
  // B1 holds the formula text for the group, while B2 and B3 merely refer to group 0. Deleting row
  // 1 takes that text away, so the dependants have to receive formulas of their own.
  const std::string rows =
      "<sheetData>"
      "<row r=\"1\"><c r=\"A1\"><v>1</v></c><c r=\"B1\"><f t=\"shared\" ref=\"B1:B3\" "
      "si=\"0\">A1*2</f><v>2</v></c></row>"
      "<row r=\"2\"><c r=\"A2\"><v>2</v></c><c r=\"B2\"><f t=\"shared\" si=\"0\"/><v>4</v></c></row>"
      "<row r=\"3\"><c r=\"A3\"><v>3</v></c><c r=\"B3\"><f t=\"shared\" si=\"0\"/><v>6</v></c></row>"
      "</sheetData>";
  xlsx_fixture::write_zip(path(), hand_made({{"Data", rows}}));
  {
    Excel excel;
    const ObjectPtr book = excel.open(path());
    obj(range(sheet(book, "Data"), "1:1")->get("EntireRow"))->call("Delete");
    book->call("Save");
  }
  const std::string xml = xlsx_fixture::read_zip(path()).at("xl/worksheets/sheet1.xml");
  // Old B2 stood for A2*2 and moves up one row, so it must now read A1*2. It keeps its stored
  // result 4, and old B3 likewise becomes A2*2 with 6.
  EXPECT_NE(xml.find("<c r=\"B1\"><f>A1*2</f><v>4</v></c>"), std::string::npos) << xml;
  EXPECT_NE(xml.find("<c r=\"B2\"><f>A2*2</f><v>6</v></c>"), std::string::npos) << xml;
  // No trace of the group may remain, since a cell that still referred to it would have no formula
  // text.
  EXPECT_EQ(xml.find("shared"), std::string::npos);
}

TEST_F(ExcelStandIn, DeletedColumnsTrimWidthsAndMerges) {
  xlsx_fixture::write(path(), [](lxw_workbook* wb) {
    lxw_worksheet* ws = workbook_add_worksheet(wb, "Data");
    worksheet_set_column(ws, 0, 5, 12, nullptr);
    worksheet_merge_range(ws, 0, 0, 0, 3, "tiêu đề", nullptr);
    for (int c = 0; c < 6; ++c) worksheet_write_number(ws, 1, lxw_col_t(c), c + 1, nullptr);
  });
  {
    Excel excel;
    const ObjectPtr book = excel.open(path());
    const ObjectPtr ws = sheet(book, "Data");
    const std::int64_t count = number(obj(ws->get("Columns"))->get("Count"));
    EXPECT_EQ(count, 16384);
    // Builds the range from two column objects, column 3 and the last one, so everything right of
    // column B is deleted.
    const ObjectPtr block = obj(ws->get("Range", {ws->get("Columns", {n(3)}), ws->get("Columns", {count})}));
    obj(block->get("EntireColumn"))->call("Delete");
    book->call("Save");
  }
  const Grid grid = read_back(path(), QStringLiteral("Data"));
  EXPECT_EQ(grid.at(2), (std::map<int, QString>{{1, "1"}, {2, "2"}}));
  // The heading spanned A1:D1 and loses C and D, leaving A1:B1. The width entry for columns 1 to 6
  // must be cut back to 1 to 2 in the same way.
  EXPECT_EQ(merges_of(path(), 0), (std::vector<xlsx::Range>{{1, 1, 1, 2}}));
  const std::string xml = xlsx_fixture::read_zip(path()).at("xl/worksheets/sheet1.xml");
  EXPECT_NE(xml.find("<col min=\"1\" max=\"2\" width=\"12.7109375\""), std::string::npos) << xml;
}

TEST_F(ExcelStandIn, ADeletedSheetLeavesNoTrace) {
  xlsx_fixture::write(path(), [](lxw_workbook* wb) {
    lxw_worksheet* data = workbook_add_worksheet(wb, "Data");
    lxw_worksheet* other = workbook_add_worksheet(wb, "Other");
    lxw_worksheet* notes = workbook_add_worksheet(wb, "Notes");
    worksheet_write_string(data, 0, 0, "d", nullptr);
    worksheet_write_string(other, 0, 0, "o", nullptr);
    // The link gives this sheet a relationships part of its own, which has to disappear together
    // with the sheet.
    worksheet_write_url(other, 1, 0, "https://example.invalid/", nullptr);
    worksheet_write_formula_num(notes, 0, 0, "=Other!A1&Data!A1", nullptr, 0);
    // One name belongs to the sheet that goes, the other to a sheet behind it. The first must
    // vanish, and the second must have its sheet index adjusted.
    workbook_define_name(wb, "Other!Here", "=Other!$A$1");
    workbook_define_name(wb, "Notes!There", "=Notes!$A$1");
    worksheet_activate(notes);
  });
  {
    Excel excel;
    const ObjectPtr book = excel.open(path());
    const ObjectPtr sheets = obj(book->get("Sheets"));
    EXPECT_EQ(number(sheets->get("Count")), 3);
    obj(sheets->get("Item", {n(2)}))->call("Delete");
    EXPECT_EQ(number(sheets->get("Count")), 2);
    EXPECT_EQ(text(obj(book->get("ActiveSheet"))->get("Name")), "Notes");
    // Saving comes before the further deletions. Those stay in memory, which is why the file
    // examined below still has two sheets.
    book->call("Save");
    // The last visible sheet cannot go.
    obj(sheets->get("Item", {n(1)}))->call("Delete");
    EXPECT_THROW(obj(sheets->get("Item", {n(1)}))->call("Delete"), automation::Error);
  }
  const auto members = xlsx_fixture::read_zip(path());
  EXPECT_FALSE(members.count("xl/worksheets/sheet2.xml"));
  EXPECT_FALSE(members.count("xl/worksheets/_rels/sheet2.xml.rels"));
  const std::string& workbook = members.at("xl/workbook.xml");
  EXPECT_EQ(workbook.find("Other"), std::string::npos) << workbook;
  // Sheet positions in the workbook part count from 0, so Notes as the second remaining sheet is
  // 1, both for its local name and for the active tab.
  EXPECT_NE(workbook.find("localSheetId=\"1\""), std::string::npos);  // Notes moved from 2 to 1
  EXPECT_NE(workbook.find("activeTab=\"1\""), std::string::npos);
  EXPECT_EQ(members.at("xl/_rels/workbook.xml.rels").find("sheet2.xml"), std::string::npos);
  EXPECT_EQ(members.at("[Content_Types].xml").find("sheet2.xml"), std::string::npos);
  // The remaining sheet keeps its part name, sheet3.xml. In its formula the reference to the
  // deleted sheet becomes #REF!, while the one to Data stays as it was.
  EXPECT_NE(members.at("xl/worksheets/sheet3.xml").find("<f>#REF!A1&amp;Data!A1</f>"), std::string::npos);
  const auto workbook_read = xlsx::Workbook::open(path());
  ASSERT_EQ(workbook_read.sheets().size(), 2u);
  EXPECT_EQ(workbook_read.active_sheet(), 1);
}

TEST_F(ExcelStandIn, CopyClearAndPasteCarryValuesFormatsMergesAndFormulas) {
  xlsx_fixture::write(path(), [](lxw_workbook* wb) {
    lxw_worksheet* ws = workbook_add_worksheet(wb, "Data");
    lxw_format* bold = workbook_add_format(wb);
    format_set_bold(bold);
    format_set_bg_color(bold, 0xFFF2CC);
    worksheet_write_number(ws, 0, 2, 5, nullptr);
    worksheet_merge_range(ws, 11, 0, 11, 2, "Người lập", bold);
    worksheet_write_formula_num(ws, 12, 2, "=C1*2", nullptr, 10);
  });
  {
    Excel excel;
    const ObjectPtr book = excel.open(path());
    const ObjectPtr ws = sheet(book, "Data");
    range(ws, "A12:C13")->call("Copy");
    // The source is cleared between copying and pasting, so the paste works only if Copy took the
    // contents at that moment and did not just remember the address.
    range(ws, "A12:C13")->call("Clear");
    EXPECT_EQ(shown(ws, 12, 1), "");
    cell(ws, 20, 1)->call("PasteSpecial", {}, {{"Paste", n(-4104)}});
    book->call("Save");
  }
  const Grid grid = read_back(path(), QStringLiteral("Data"));
  // The merged heading was styled as well as filled. After Clear, no value is left in row 12, and
  // the merge list below no longer contains A12:C12.
  EXPECT_FALSE(grid.count(12));
  EXPECT_EQ(grid.at(20).at(1), "Người lập");
  EXPECT_EQ(grid.at(21).at(3), "10");
  EXPECT_EQ(merges_of(path(), 0), (std::vector<xlsx::Range>{{20, 1, 20, 3}}));
  const auto workbook = xlsx::Workbook::open(path());
  const auto cells = workbook.read_regions(0, std::vector<xlsx::Range>{{20, 1, 20, 1}});
  ASSERT_NE(cells.find(20, 1), nullptr);
  EXPECT_TRUE(workbook.format(cells.find(20, 1)->style).bold);
  // The block moves down eight rows, from 12 to 20, so the relative reference C1 becomes C9. The
  // result 10 travels along as stored.
  EXPECT_NE(xlsx_fixture::read_zip(path()).at("xl/worksheets/sheet1.xml").find("<f>C9*2</f>"), std::string::npos);
}

TEST_F(ExcelStandIn, SavingCopiesEveryUntouchedMemberAsStored) {
  write_ledger(path());
  // A part kept as a tree must keep its lone space.
  xlsx_fixture::patch_member(path(), "xl/worksheets/sheet1.xml", "</worksheet>",
                             "<headerFooter><oddHeader> </oddHeader></headerFooter></worksheet>");
  // Taken after the patch, because patching rewrites the package itself and would otherwise show
  // up as a change made by saving.
  const auto before = stored_members(path());
  const auto before_bytes = xlsx_fixture::read_zip(path());
  {
    Excel excel;
    const ObjectPtr book = excel.open(path());
    cell(sheet(book, "Data"), 3, 1)->set("Value", n(99));
    book->call("Save");
  }
  const auto after = stored_members(path());
  const auto after_bytes = xlsx_fixture::read_zip(path());
  for (const auto& [name, stat] : before) {
    ASSERT_TRUE(after.count(name)) << name;
    // The edited sheet and the workbook part may be written anew, so they are left out of the
    // comparison. The other members must match in compressed form and in content.
    if (name == "xl/worksheets/sheet1.xml" || name == "xl/workbook.xml") continue;
    EXPECT_EQ(after.at(name), stat) << name;
    EXPECT_EQ(after_bytes.at(name), before_bytes.at(name)) << name;
  }
  // Together with the loop above this shows that saving neither lost nor added a member.
  EXPECT_EQ(after.size(), before.size());
  EXPECT_NE(after_bytes.at("xl/worksheets/sheet1.xml").find("<oddHeader> </oddHeader>"), std::string::npos);
  EXPECT_EQ(read_back(path(), QStringLiteral("Data")).at(3).at(1), "99");
}

TEST_F(ExcelStandIn, AStaleCalculationChainIsDropped) {
  auto members = hand_made({{"Data", "<sheetData><row r=\"1\"><c r=\"A1\"><f>1+1</f><v>2</v></c></row></sheetData>"}});
  // The chain names A1 as a cell with a formula. Once row 1 is deleted that entry points at
  // nothing, so the part has to go, along with its relationship and its content type.
  members["xl/calcChain.xml"] =
      "<calcChain xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\"><c r=\"A1\" "
      "i=\"1\"/></calcChain>";
  members["xl/_rels/workbook.xml.rels"].insert(
      members["xl/_rels/workbook.xml.rels"].find("</Relationships>"),
      "<Relationship Id=\"rId9\" "
      "Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/calcChain\" "
      "Target=\"calcChain.xml\"/>");
  members["[Content_Types].xml"].insert(members["[Content_Types].xml"].find("</Types>"),
                                        "<Override PartName=\"/xl/calcChain.xml\" ContentType=\"application/"
                                        "vnd.openxmlformats-officedocument.spreadsheetml.calcChain+xml\"/>");
  xlsx_fixture::write_zip(path(), members);
  {
    Excel excel;
    const ObjectPtr book = excel.open(path());
    obj(range(sheet(book, "Data"), "1:1")->get("EntireRow"))->call("Delete");
    book->call("Save");
  }
  const auto after = xlsx_fixture::read_zip(path());
  EXPECT_FALSE(after.count("xl/calcChain.xml"));
  EXPECT_EQ(after.at("xl/_rels/workbook.xml.rels").find("calcChain"), std::string::npos);
  EXPECT_EQ(after.at("[Content_Types].xml").find("calcChain"), std::string::npos);
}

TEST_F(ExcelStandIn, LargeSheetsOfDifferentWorkbooksStayApartInOneSession) {
  // Sheets beyond a megabyte are kept inflated between workbooks of a session.
  auto large = [](const char* first) {
    std::string rows =
        "<sheetData><row r=\"1\"><c r=\"A1\" t=\"inlineStr\"><is><t>" + std::string(first) + "</t></is></c></row>";
    // A row takes about 50 bytes, so 25,000 of them come to some 1.2 million, enough to pass the
    // size at which sheets are kept.
    for (int r = 2; r <= 25000; ++r)
      rows += "<row r=\"" + std::to_string(r) + "\"><c r=\"A" + std::to_string(r) + "\"><v>" + std::to_string(r) +
              "</v></c></row>";
    return hand_made({{"Data", rows + "</sheetData>"}});
  };
  xlsx_fixture::write_zip(path("a.xlsx"), large("first"));
  xlsx_fixture::write_zip(path("b.xlsx"), large("second"));
  QFile::copy(path("a.xlsx"), path("copy of a.xlsx"));
  Excel excel;
  // The part has the same name in all the files, and the contents differ in one text. If kept data
  // were looked up by part name alone, b.xlsx would show "first". Opening b.xlsx again after the
  // copy of a.xlsx checks that it still gets its own data.
  for (const auto& [name, shown_text] : {std::pair{"a.xlsx", "first"}, std::pair{"b.xlsx", "second"},
                                         std::pair{"copy of a.xlsx", "first"}, std::pair{"b.xlsx", "second"}}) {
    const ObjectPtr book = excel.open(path(name));
    EXPECT_EQ(shown(sheet(book, "Data"), 1, 1), shown_text) << name;
    EXPECT_EQ(shown(sheet(book, "Data"), 25000, 1), "25000") << name;
    book->call("Close", {false});
  }
}

TEST_F(ExcelStandIn, CopiesOfOneLargeSheetAreEditedApart) {
  // Parsed once in a session, each copy then edits rows of its own.
  std::string rows = "<sheetData>";
  for (int r = 1; r <= 25000; ++r)
    rows += "<row r=\"" + std::to_string(r) + "\"><c r=\"A" + std::to_string(r) + "\"><v>" + std::to_string(r) +
            "</v></c></row>";
  xlsx_fixture::write_zip(path("a.xlsx"), hand_made({{"Data", rows + "</sheetData>"}}));
  for (const char* copy : {"b.xlsx", "c.xlsx"}) QFile::copy(path("a.xlsx"), path(copy));
  Excel excel;
  // The two copies lose different rows: 2 to 10 in the first, 1 to 24990 in the second. If they
  // shared their edits, the counts and first values below could not both hold.
  for (const auto& [name, from, to] : {std::tuple{"a.xlsx", 2, 10}, std::tuple{"b.xlsx", 1, 24990}}) {
    const ObjectPtr book = excel.open(path(name));
    const ObjectPtr data = sheet(book, "Data");
    obj(range(data, ("A" + std::to_string(from) + ":A" + std::to_string(to)).c_str())->get("EntireRow"))
        ->call("Delete");
    book->call("Save");
    book->call("Close");
  }
  // Opened in the same session after both edits, the third copy must still show the original rows.
  const ObjectPtr untouched = excel.open(path("c.xlsx"));
  EXPECT_EQ(shown(sheet(untouched, "Data"), 2, 1), "2");
  EXPECT_EQ(shown(sheet(untouched, "Data"), 25000, 1), "25000");
  untouched->call("Close", {false});
  // Nine rows are gone from a.xlsx, so row 2 now holds 11. In b.xlsx ten rows remain, beginning
  // with 24991.
  EXPECT_EQ(read_back(path("a.xlsx"), "Data").at(2).at(1), "11");
  EXPECT_EQ(read_back(path("a.xlsx"), "Data").size(), 25000u - 9);
  const Grid b = read_back(path("b.xlsx"), "Data");
  EXPECT_EQ(b.size(), 10u);
  EXPECT_EQ(b.at(1).at(1), "24991");
}

TEST_F(ExcelStandIn, EveryKindOfEditOfACopyLeavesTheSessionsOtherCopiesAsTheyWere) {
  // Copies of one large sheet share its parsed cells until one changes them:
  // a number, a shared formula over it with its last result, an inline text.
  std::string rows = "<sheetData>";
  for (int r = 1; r <= 25000; ++r) {
    const std::string k = std::to_string(r);
    // Row 1 carries the formula for all 25,000 rows and the others point to it by index. Deleting
    // rows or a column therefore forces changes far beyond the cells that were removed.
    const std::string formula = r == 1 ? "<f t=\"shared\" ref=\"B1:B25000\" si=\"0\">A1*2</f>" : "<f t=\"shared\" si=\"0\"/>";
    rows += "<row r=\"" + k + "\"><c r=\"A" + k + "\"><v>" + k + "</v></c><c r=\"B" + k + "\">" + formula + "<v>" +
            std::to_string(2 * r) + "</v></c><c r=\"C" + k + "\" t=\"inlineStr\"><is><t>Dòng " + k +
            "</t></is></c></row>";
  }
  xlsx_fixture::write_zip(path("a.xlsx"), hand_made({{"Data", rows + "</sheetData>"}}));
  // Another copy, opened after the edit of one in the same session and saved
  // with a cell of its own, is saved as it would be in a session of its own.
  auto save_witness = [&](Excel& excel, const QString& witness) {
    EXPECT_TRUE(QFile::copy(path("a.xlsx"), witness));
    const ObjectPtr book = excel.open(witness);
    // Row 25001 lies below the data. Without a change of its own, the sheet would be copied as
    // stored on saving, and damage to the shared cells would not reach the file.
    cell(sheet(book, "Data"), 25001, 1)->set("Value", n(1));
    book->call("Save");
    book->call("Close");
    return xlsx_fixture::read_zip(witness).at("xl/worksheets/sheet1.xml");
  };
  // The reference is made in a session that has seen no other copy and has ended before the shared
  // one begins, so earlier edits cannot influence it.
  const std::string alone = [&] {
    Excel own;
    return save_witness(own, path("alone.xlsx"));
  }();
  // Checks the reference itself, since comparing with a faulty one would prove nothing.
  EXPECT_EQ(read_back(path("alone.xlsx"), QStringLiteral("Data")).at(25000).at(3), "Dòng 25000");

  struct Edit {
    const char* name;
    std::function<void(const ObjectPtr& data)> apply;
    std::function<void(const Grid& edited)> check;
  };
  // Each entry pairs an edit with a check that it took effect, so a pass cannot come from an edit
  // that did nothing. With rows 2 and 3 deleted, row 2 holds 4; with column A deleted, the texts
  // move from column 3 to 2.
  const Edit edits[] = {
      {"a value", [](const ObjectPtr& data) { cell(data, 5, 1)->set("Value", n(99)); },
       [](const Grid& g) { EXPECT_EQ(g.at(5).at(1), "99"); }},
      {"a block cleared", [](const ObjectPtr& data) { range(data, "A6:C6")->call("Clear"); },
       [](const Grid& g) { EXPECT_FALSE(g.count(6)); }},
      {"a block pasted",
       [](const ObjectPtr& data) {
         range(data, "A7:C7")->call("Copy");
         cell(data, 9, 1)->call("PasteSpecial", {}, {{"Paste", n(-4104)}});
       },
       [](const Grid& g) { EXPECT_EQ(g.at(9).at(3), "Dòng 7"); }},
      {"rows deleted", [](const ObjectPtr& data) { obj(range(data, "A2:A3")->get("EntireRow"))->call("Delete"); },
       [](const Grid& g) { EXPECT_EQ(g.at(2).at(1), "4"); }},
      {"a column deleted", [](const ObjectPtr& data) { obj(range(data, "A1")->get("EntireColumn"))->call("Delete"); },
       [](const Grid& g) { EXPECT_EQ(g.at(1).at(2), "Dòng 1"); }},
  };
  Excel excel;
  int copies = 0;
  for (const Edit& edit : edits) {
    SCOPED_TRACE(edit.name);
    // The counter goes up here and is reused for the witness, so each round gets a fresh pair of
    // files. QFile::copy does not overwrite an existing one.
    const QString edited = path(("edited " + std::to_string(++copies) + ".xlsx").c_str());
    const QString witness = path(("witness " + std::to_string(copies) + ".xlsx").c_str());
    ASSERT_TRUE(QFile::copy(path("a.xlsx"), edited));
    {
      const ObjectPtr book = excel.open(edited);
      edit.apply(sheet(book, "Data"));
      book->call("Save");
      // The edited copy is closed before the witness opens, so this covers what stays behind in
      // the session after a book is gone.
      book->call("Close");
    }
    edit.check(read_back(edited, QStringLiteral("Data")));
    // Compared inside EXPECT_TRUE because EXPECT_EQ would print both texts, each over a megabyte,
    // on a mismatch.
    EXPECT_TRUE(save_witness(excel, witness) == alone);
  }
}

TEST_F(ExcelStandIn, CloseWithoutSavingLeavesTheFileAlone) {
  write_regions(path(), {"HN"});
  // The file is read in a lambda, so it is closed again before the session opens it.
  const QByteArray before = [&] {
    QFile f(path());
    f.open(QIODevice::ReadOnly);
    return f.readAll();
  }();
  Excel excel;
  const ObjectPtr book = excel.open(path());
  cell(sheet(book, "Data"), 2, 1)->set("Value", n(5));
  book->call("Close", {false});
  QFile f(path());
  f.open(QIODevice::ReadOnly);
  EXPECT_EQ(f.readAll(), before);
  // A closed book's handle still exists but must answer with an error.
  EXPECT_THROW(book->get("Sheets"), automation::Error);
}

TEST_F(ExcelStandIn, RefusesWhatItCannotDoWithAClearText) {
  write_regions(path(), {"HN"});
  Excel excel;
  const ObjectPtr book = excel.open(path());
  const ObjectPtr ws = sheet(book, "Data");
  struct Case {
    std::function<void()> call;
    const char* words;
  };
  // Among the cases, pasting fails because nothing has been copied yet, deleting A1:B2 because the
  // block is not made of whole rows, and the filter because field 3 lies outside two columns. The
  // words are pieces of the message, compared byte for byte in UTF-8.
  const Case cases[] = {
      {[&] { sheet(book, "Nowhere"); }, "Nowhere"},
      {[&] { range(ws, "A3:K"); }, "A3:K"},
      {[&] { range(ws, ""); }, "Range"},
      {[&] { excel.open(path() + ".missing"); }, "Không mở được"},
      {[&] { cell(ws, 2, 1)->call("PasteSpecial", {n(-4104)}); }, "dán"},
      {[&] { range(ws, "A1:B2")->call("Delete"); }, "cả hàng"},
      {[&] {
         range(ws, "A1:B2")->call("AutoFilter", {n(3), s("<>x")});
       },
       "Field"},
  };
  for (const Case& c : cases) {
    try {
      c.call();
      // Reached when the call goes through without throwing. Without this line such a case would
      // pass unnoticed.
      ADD_FAILURE() << c.words << ": no failure";
    } catch (const automation::Error& e) {
      EXPECT_NE(std::string(e.what()).find(c.words), std::string::npos) << e.what();
    }
  }
  // Quitting the application must also invalidate a book that was not closed.
  excel.app->call("Quit");
  EXPECT_THROW(book->get("Sheets"), automation::Error);
}

TEST_F(ExcelStandIn, HostileWorkbooksAreRefusedWithinBounds) {
  struct Case {
    std::string rows;
    const char* words;
  };
  std::string repeated = "<sheetData><row r=\"1\">";
  for (int i = 1; i <= 40; ++i) repeated += "<c r=\"A1\"/>";  // repeated cells count too
  // The first entry leaves row and sheetData open. Row 2000000 is beyond the last row, 1048576,
  // and XFE is column 16385, one past the last. The spaces make 3 MiB against a limit of 1 MiB,
  // and the 40 cells exceed the limit of 32 although they share one address.
  const Case cases[] = {
      {"<sheetData><row r=\"1\"><c r=\"A1\"><v>1</v></c>", "phần xl/worksheets/sheet1.xml bị hỏng"},
      {"<sheetData><row r=\"2000000\"/></sheetData>", "số hàng"},
      {"<sheetData><row r=\"1\"><c r=\"XFE1\"/></row></sheetData>", "tham chiếu ô"},
      {"<sheetData>" + std::string(3 << 20, ' ') + "</sheetData>", "vượt quá"},
      {repeated + "</row></sheetData>", "quá nhiều ô"},
  };
  xlsx::EditLimits limits;
  limits.sheet_bytes = 1 << 20;
  limits.cells = 32;
  for (const Case& c : cases) {
    xlsx_fixture::write_zip(path(), hand_made({{"Data", c.rows}}));
    // Built outside the try block: opening the package has to work, and the refusal comes when the
    // worksheet is loaded. The limits are lowered so that small inputs reach them.
    xlsx::WorkbookEdit edit(path(), limits);
    try {
      edit.worksheet(0);
      ADD_FAILURE() << c.words;
    } catch (const xlsx::Error& e) {
      EXPECT_NE(std::string(e.what()).find(c.words), std::string::npos) << e.what();
    }
  }
  auto members = hand_made({{"Data", "<sheetData/>"}});
  // With the five members hand_made creates for one sheet, this makes 45 against a limit of 32.
  // Here the constructor itself refuses, before a sheet is asked for.
  for (int i = 0; i < 40; ++i) members["x/" + std::to_string(i)] = "";
  xlsx_fixture::write_zip(path(), members);
  limits.members = 32;
  EXPECT_THROW(xlsx::WorkbookEdit(path(), limits), xlsx::Error);
}

TEST(ExcelPattern, WildcardsAndEscapes) {
  struct Case {
    const char* pattern;
    const char* text;
    bool match;
  };
  // Case is ignored for accented letters too. A tilde makes the next character literal, so "A~*"
  // matches "a*" but not "AB", and "~~" means one tilde. A star may stand for nothing, while a
  // question mark needs one character. The whole text has to match: "a*b*c" rejects "aXbY" because
  // the final c is missing.
  const Case cases[] = {
      {"hn", "HN", true},  {"hà nội", "HÀ NỘI", true}, {"A*", "AB", true},       {"A~*", "AB", false},
      {"A~*", "a*", true}, {"x?y", "xzy", true},       {"x~?y", "xzy", false},   {"*", "", true},
      {"~~", "~", true},   {"a*b*c", "aXbYc", true},   {"a*b*c", "aXbY", false}, {"", "", true},
      {"?", "", false},    {"Hà*", "hà nội", true},
  };
  for (const Case& c : cases)
    EXPECT_EQ(excel_standin::matches_pattern(c.pattern, c.text), c.match) << c.pattern << " / " << c.text;
}

}  // namespace
