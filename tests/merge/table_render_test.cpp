#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>

#include <set>

#include "merge/table_cache.h"
#include "merge/table_render.h"
#include "support/test_support.h"
#include "support/xlsx_fixture.h"

namespace {

const QString OPEN = QStringLiteral(
    "<table style='border-collapse: collapse; width: 100%; font-family: Segoe UI, Arial; font-size: 13px;'>");
const QString PLAIN = QStringLiteral("font-size: 12.0px; border: 1px solid #cccccc; padding: 5px 8px;");

QString td(const QString& value, const QString& style = PLAIN, const QString& spans = {}) {
  return QStringLiteral("<td") + spans + QStringLiteral(" style='") + style + QStringLiteral("'>") + value +
         QStringLiteral("</td>");
}
QString th(const QString& value, const QString& style = PLAIN, const QString& spans = {}) {
  return QStringLiteral("<th") + spans + QStringLiteral(" style='") + style + QStringLiteral("'>") + value +
         QStringLiteral("</th>");
}
QString tr(const QString& cells) { return QStringLiteral("<tr>") + cells + QStringLiteral("</tr>"); }
QString table(const QString& head, const QString& body) {
  return OPEN + QStringLiteral("<thead>") + head + QStringLiteral("</thead><tbody>") + body +
         QStringLiteral("</tbody></table>");
}
QString no_data(const QString& head, const QString& filter) {
  return OPEN + QStringLiteral("<thead>") + head +
         QStringLiteral(
             "</thead><tbody><tr><td colspan='10' style='text-align:center; padding:10px; color:gray; border:1px "
             "solid #ddd;'><i>Không có dữ liệu phát sinh cho điều kiện: ") +
         filter + QStringLiteral("</i></td></tr></tbody></table>");
}
QString error_row(const QString& description) {
  return QStringLiteral("<tr><td colspan='10' style='color:red;'>Lỗi dựng hàng ô: ") + description +
         QStringLiteral("</td></tr>");
}

// The header row every data-block case below shares: A1:B1 plain.
QString head_ab() { return tr(th(QStringLiteral("Key")) + th(QStringLiteral("Amount"))); }

class TableRenderTest : public testing::Test {
 protected:
  QString path(const QString& name = QStringLiteral("book.xlsx")) const { return QDir(dir_.path()).filePath(name); }

  table::TableConfig config(const QString& header, const QString& data, int filter_col = 0) const {
    table::TableConfig c;
    c.excel_path = path();
    c.header_range = header;
    c.data_range = data;
    c.filter_col_idx = filter_col;
    c.active = true;
    c.values_as_shown = false;  // the stored values: most cases check the layout, not the texts
    return c;
  }

  // Keys in column A from row 3, amounts in column B, header "Key"/"Amount".
  void write_keyed(const std::function<void(lxw_workbook*, lxw_worksheet*)>& more = {}) {
    xlsx_fixture::write(path(), [&](lxw_workbook* wb) {
      lxw_worksheet* ws = workbook_add_worksheet(wb, nullptr);
      worksheet_write_string(ws, 0, 0, "Key", nullptr);
      worksheet_write_string(ws, 0, 1, "Amount", nullptr);
      worksheet_write_string(ws, 2, 0, "Ha Noi ", nullptr);
      worksheet_write_number(ws, 2, 1, 1, nullptr);
      worksheet_write_number(ws, 3, 0, 123, nullptr);
      worksheet_write_number(ws, 3, 1, 2, nullptr);
      worksheet_write_number(ws, 4, 1, 3, nullptr);  // key left empty
      worksheet_write_string(ws, 5, 0, "ha noi", nullptr);
      worksheet_write_number(ws, 5, 1, 4, nullptr);
      worksheet_write_string(ws, 6, 0, "  ", nullptr);
      worksheet_write_number(ws, 6, 1, 5.25, nullptr);
      if (more) more(wb, ws);
    });
  }

  // The table as the renderer gives it. Each one is also taken through a
  // table cache kept for the whole test, which reads the workbook on its
  // first sight and serves the second call from memory: all three agree.
  QString render(const table::TableConfig& config, const QString& filter) {
    const QString direct = table::render_table_html(config, filter);
    EXPECT_EQ(cache_.render(config, filter), direct) << "first call through the cache";
    EXPECT_EQ(cache_.render(config, filter), direct) << "served by the cache";
    return direct;
  }

  QTemporaryDir dir_;
  table::TableCache cache_;
};

TEST_F(TableRenderTest, WorkedExample) {
  xlsx_fixture::write(path(), [](lxw_workbook* wb) {
    lxw_worksheet* ws = workbook_add_worksheet(wb, nullptr);
    lxw_format* head = workbook_add_format(wb);
    format_set_bold(head);
    format_set_align(head, LXW_ALIGN_CENTER);
    format_set_bg_color(head, 0xD9E1F2);
    worksheet_merge_range(ws, 0, 0, 0, 2, "Total", head);
    lxw_format* red = workbook_add_format(wb);
    format_set_font_size(red, 10.5);
    format_set_font_color(red, 0xFF0000);
    worksheet_write_number(ws, 2, 0, 812.5, red);
  });
  EXPECT_EQ(render(config(QStringLiteral("A1:C1"), QStringLiteral("A3")), QStringLiteral("812.5")),
            table(tr(QStringLiteral("<th colspan='3' style='background-color: #D9E1F2; font-weight: bold; font-size: "
                                    "12.0px; text-align: center; border: 1px solid #cccccc; padding: 5px "
                                    "8px;'>Total</th>")),
                  tr(QStringLiteral("<td style='color: #FF0000; font-size: 11.5px; border: 1px solid #cccccc; "
                                    "padding: 5px 8px;'>812.5</td>"))));
}

TEST_F(TableRenderTest, FilterComparesTrimmedTextExactly) {
  write_keyed();
  struct Case {
    const char* filter;
    std::vector<std::pair<const char*, const char*>> rows;  // kept rows: key, amount
  };
  const Case cases[] = {
      {"Ha Noi", {{"Ha Noi ", "1"}}},    {"  Ha Noi ", {{"Ha Noi ", "1"}}},
      {"ha noi", {{"ha noi", "4"}}},     {"HA NOI", {}},
      {"123", {{"123", "2"}}},           {"123.0", {}},
      {"", {{"", "3"}, {"  ", "5.25"}}}, {"5.25", {}},  // the filter reads column A only
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.filter);
    const QString filter = QString::fromUtf8(c.filter);
    QString body;
    for (const auto& [key, amount] : c.rows) body += tr(td(QString::fromUtf8(key)) + td(QString::fromUtf8(amount)));
    const QString expected = c.rows.empty() ? no_data(head_ab(), filter) : table(head_ab(), body);
    EXPECT_EQ(render(config(QStringLiteral("A1:B1"), QStringLiteral("A3:B7")), filter), expected);
  }
  // Filtering on the second column; a reference written backwards and in lower case.
  EXPECT_EQ(render(config(QStringLiteral("b1:a1"), QStringLiteral("B7:A3"), 1), QStringLiteral("2")),
            table(head_ab(), tr(td(QStringLiteral("123")) + td(QStringLiteral("2")))));
}

TEST_F(TableRenderTest, EmptyCellsOfTheBlockComeWithTheDefaultFormat) {
  write_keyed();
  // Rows 8 and 9 and column C hold nothing: with an empty filter their rows pass.
  const QString empty = td(QString());
  EXPECT_EQ(render(config(QStringLiteral("A1:B1"), QStringLiteral("A5:C9")), QString()),
            table(head_ab(), tr(empty + td(QStringLiteral("3")) + empty) +
                                 tr(td(QStringLiteral("  ")) + td(QStringLiteral("5.25")) + empty) +
                                 tr(empty + empty + empty) + tr(empty + empty + empty)));
}

TEST_F(TableRenderTest, MergedRangesGiveSpansAndCoverCells) {
  xlsx_fixture::write(path(), [](lxw_workbook* wb) {
    lxw_worksheet* ws = workbook_add_worksheet(wb, nullptr);
    worksheet_merge_range(ws, 0, 0, 1, 1, "Group", nullptr);  // A1:B2, top-left in the header block
    worksheet_write_string(ws, 0, 2, "C1", nullptr);
    worksheet_write_string(ws, 1, 2, "C2", nullptr);
    worksheet_merge_range(ws, 2, 0, 2, 3, "Wide", nullptr);     // A3:D3 reaches beyond a block of A..C
    worksheet_merge_range(ws, 3, 3, 4, 4, "Outside", nullptr);  // D4:E5
    worksheet_write_string(ws, 3, 0, "k", nullptr);
    worksheet_write_string(ws, 3, 1, "x", nullptr);
    worksheet_merge_range(ws, 4, 0, 5, 0, "", nullptr);  // A5:A6: filter cell of row 6 is hidden
    worksheet_write_string(ws, 4, 0, "skip", nullptr);
    worksheet_merge_range(ws, 4, 1, 5, 2, "", nullptr);  // B5:C6, top-left in a row the filter skips
    worksheet_write_string(ws, 4, 1, "gone", nullptr);
    worksheet_write_string(ws, 6, 0, "k", nullptr);
    worksheet_write_string(ws, 6, 1, "seven", nullptr);
  });
  // Header A1:C2: row 2 is covered except C2. Row with all cells covered vanishes when C is left out.
  EXPECT_EQ(render(config(QStringLiteral("A1:C2"), QStringLiteral("A7:B7")), QStringLiteral("k")),
            table(tr(th(QStringLiteral("Group"), PLAIN, QStringLiteral(" rowspan='2' colspan='2'")) +
                     th(QStringLiteral("C1"))) +
                      tr(th(QStringLiteral("C2"))),
                  tr(td(QStringLiteral("k")) + td(QStringLiteral("seven")))));
  EXPECT_EQ(render(config(QStringLiteral("A1:B2"), QStringLiteral("A7:B7")), QStringLiteral("k")),
            table(tr(th(QStringLiteral("Group"), PLAIN, QStringLiteral(" rowspan='2' colspan='2'"))),
                  tr(td(QStringLiteral("k")) + td(QStringLiteral("seven")))));
  // A block starting inside A1:B2 (not at its top-left) skips those cells.
  EXPECT_EQ(render(config(QStringLiteral("B2:C2"), QStringLiteral("A7:B7")), QStringLiteral("k")),
            table(tr(th(QStringLiteral("C2"))), tr(td(QStringLiteral("k")) + td(QStringLiteral("seven")))));

  // Data A3:C7. Row 3's key is the top-left of A3:D3, which keeps its full
  // span; row 5's key "skip" fails, so B5:C6 is never drawn; row 6's key is
  // hidden by A5:A6 and reads empty, but every cell of row 6 lies in a range
  // off its top-left: the row leaves no trace.
  const QString head_c1 = tr(th(QStringLiteral("C1")));
  EXPECT_EQ(render(config(QStringLiteral("C1"), QStringLiteral("A3:C7")), QStringLiteral("Wide")),
            table(head_c1, tr(td(QStringLiteral("Wide"), PLAIN, QStringLiteral(" colspan='4'")))));
  EXPECT_EQ(render(config(QStringLiteral("C1"), QStringLiteral("A3:C7")), QString()), no_data(head_c1, QString()));
  EXPECT_EQ(render(config(QStringLiteral("C1"), QStringLiteral("A3:C7")), QStringLiteral("k")),
            table(head_c1, tr(td(QStringLiteral("k")) + td(QStringLiteral("x")) + td(QString())) +
                               tr(td(QStringLiteral("k")) + td(QStringLiteral("seven")) + td(QString()))));
  // D4:E5 at the top-left of data block D4:E6: its spans, and row 5 filtered out by its hidden key.
  EXPECT_EQ(render(config(QStringLiteral("C1"), QStringLiteral("D4:E6")), QStringLiteral("Outside")),
            table(head_c1, tr(td(QStringLiteral("Outside"), PLAIN, QStringLiteral(" rowspan='2' colspan='2'")))));
}

TEST_F(TableRenderTest, ColoursFontsAndAlignment) {
  xlsx_fixture::write(path(), [](lxw_workbook* wb) {
    lxw_worksheet* ws = workbook_add_worksheet(wb, nullptr);
    auto add = [wb](const std::function<void(lxw_format*)>& set) {
      lxw_format* f = workbook_add_format(wb);
      set(f);
      return f;
    };
    worksheet_write_string(ws, 0, 0, "h", nullptr);
    worksheet_write_string(ws, 2, 0, "k", add([](lxw_format* f) { format_set_bg_color(f, LXW_COLOR_BLACK); }));
    worksheet_write_string(ws, 2, 1, "theme", add([](lxw_format* f) { format_set_bg_color(f, 0x123456); }));
    worksheet_write_string(ws, 2, 2, "bold", add([](lxw_format* f) {
                             format_set_bold(f);
                             format_set_italic(f);
                             format_set_font_size(f, 8);
                             format_set_align(f, LXW_ALIGN_RIGHT);
                             format_set_font_color(f, 0x00B050);
                           }));
    worksheet_write_string(ws, 2, 3, "<b>a & b</b>",
                           add([](lxw_format* f) { format_set_align(f, LXW_ALIGN_CENTER_ACROSS); }));
  });
  // libxlsxwriter writes only RGB colours: make the second fill a theme colour.
  xlsx_fixture::patch_member(path(), "xl/styles.xml", "<fgColor rgb=\"FF123456\"/>",
                             "<fgColor theme=\"4\" tint=\"0.5\"/>");
  EXPECT_EQ(render(config(QStringLiteral("A1"), QStringLiteral("A3:D3")), QStringLiteral("k")),
            table(tr(th(QStringLiteral("h"))),
                  tr(td(QStringLiteral("k")) + td(QStringLiteral("theme")) +
                     th(QStringLiteral("bold"), QStringLiteral("color: #00B050; font-weight: bold; font-style: italic; "
                                                               "font-size: 9.0px; text-align: right; border: 1px solid "
                                                               "#cccccc; padding: 5px 8px;")) +
                     td(QStringLiteral("<b>a & b</b>"),
                        QStringLiteral("font-size: 12.0px; text-align: centerContinuous; border: 1px solid #cccccc; "
                                       "padding: 5px 8px;")))));

  EXPECT_EQ(table::get_hex_color(xlsx::Color{xlsx::ColorKind::rgb, QStringLiteral("FFd9e1f2")}),
            QStringLiteral("#d9e1f2"));
  EXPECT_EQ(table::get_hex_color(xlsx::Color{xlsx::ColorKind::rgb, QStringLiteral("D9E1F2")}),
            QStringLiteral("#D9E1F2"));
  EXPECT_EQ(table::get_hex_color(xlsx::Color{xlsx::ColorKind::indexed, {}, 10, 0}), std::nullopt);
  EXPECT_EQ(table::get_hex_color(xlsx::Color{xlsx::ColorKind::automatic, {}, 0, 0}), std::nullopt);
  EXPECT_EQ(table::get_hex_color(std::nullopt), std::nullopt);
}

TEST_F(TableRenderTest, DatesAndTheActiveSheet) {
  xlsx_fixture::write(path(), [](lxw_workbook* wb) {
    lxw_worksheet* first = workbook_add_worksheet(wb, "Meant");
    worksheet_write_string(first, 0, 0, "wrong sheet", nullptr);
    lxw_worksheet* shown = workbook_add_worksheet(wb, "Shown");
    lxw_format* date = workbook_add_format(wb);
    format_set_num_format(date, "dd/mm/yyyy");
    worksheet_write_string(shown, 0, 0, "Ngày", nullptr);
    lxw_datetime day = {2024, 1, 31, 0, 0, 0};
    worksheet_write_datetime(shown, 2, 0, &day, date);
    worksheet_activate(shown);
  });
  EXPECT_EQ(render(config(QStringLiteral("A1"), QStringLiteral("A3")), QStringLiteral("2024-01-31 00:00:00")),
            table(tr(th(QStringLiteral("Ngày"))), tr(td(QStringLiteral("2024-01-31 00:00:00")))));
}

// Invoices whose dates, amounts and rates carry number formats: the
// workbook's own text with the option ticked, plain values without. The
// filter reads the key column's value either way.
TEST_F(TableRenderTest, ValuesAsTheWorkbookShowsThemWhenTicked) {
  xlsx_fixture::write(path(), [](lxw_workbook* wb) {
    lxw_worksheet* ws = workbook_add_worksheet(wb, nullptr);
    auto format = [&](const char* code) {
      lxw_format* f = workbook_add_format(wb);
      format_set_num_format(f, code);
      return f;
    };
    lxw_format* month = format("mmm-yy");
    const char* titles[] = {"Mã", "Ngày", "Số tiền", "Tỷ lệ", "Ghi chú", "Số"};
    for (int c = 0; c < 6; ++c) worksheet_write_string(ws, 0, lxw_col_t(c), titles[c], nullptr);
    lxw_datetime january = {2025, 1, 1, 0, 0, 0};
    worksheet_write_datetime(ws, 1, 2, &january, month);  // a date heading the amounts
    lxw_datetime day = {2025, 1, 4, 0, 0, 0};
    worksheet_write_string(ws, 2, 0, "KH01", nullptr);
    worksheet_write_datetime(ws, 2, 1, &day, format("dd/mm/yyyy"));
    worksheet_write_number(ws, 2, 2, 732000, format("#,##0"));
    worksheet_write_number(ws, 2, 3, 0.125, format("0.0%"));
    worksheet_write_string(ws, 2, 4, "A1", format("\"Mã \"@"));
    worksheet_write_number(ws, 2, 5, 1.0 / 3, nullptr);
    worksheet_write_string(ws, 3, 0, "KH02", nullptr);
    worksheet_write_number(ws, 3, 2, -1500.5, format("#,##0.00;(#,##0.00)"));
    worksheet_write_boolean(ws, 3, 5, 1, nullptr);
  });
  table::TableConfig plain = config(QStringLiteral("A1:F2"), QStringLiteral("A3:F4"));
  table::TableConfig shown = plain;
  shown.values_as_shown = true;
  const QString titles = th(QStringLiteral("Mã")) + th(QStringLiteral("Ngày")) + th(QStringLiteral("Số tiền")) +
                         th(QStringLiteral("Tỷ lệ")) + th(QStringLiteral("Ghi chú")) + th(QStringLiteral("Số"));
  const QString blank = th(QString());
  EXPECT_EQ(
      render(plain, QStringLiteral("KH01")),
      table(tr(titles) + tr(blank + blank + th(QStringLiteral("2025-01-01 00:00:00")) + blank + blank + blank),
            tr(td(QStringLiteral("KH01")) + td(QStringLiteral("2025-01-04 00:00:00")) + td(QStringLiteral("732000")) +
               td(QStringLiteral("0.125")) + td(QStringLiteral("A1")) + td(QStringLiteral("0.3333333333333333")))));
  EXPECT_EQ(render(shown, QStringLiteral("KH01")),
            table(tr(titles) + tr(blank + blank + th(QStringLiteral("Jan-25")) + blank + blank + blank),
                  tr(td(QStringLiteral("KH01")) + td(QStringLiteral("04/01/2025")) + td(QStringLiteral("732,000")) +
                     td(QStringLiteral("12.5%")) + td(QStringLiteral("Mã A1")) + td(QStringLiteral("0.333333333")))));
  EXPECT_EQ(render(shown, QStringLiteral("KH02")),
            table(tr(titles) + tr(blank + blank + th(QStringLiteral("Jan-25")) + blank + blank + blank),
                  tr(td(QStringLiteral("KH02")) + td(QString()) + td(QStringLiteral("(1,500.50)")) + td(QString()) +
                     td(QString()) + td(QStringLiteral("TRUE")))));
}

TEST_F(TableRenderTest, NotConfiguredGivesNothing) {
  write_keyed();
  auto inactive = config(QStringLiteral("A1:B1"), QStringLiteral("A3:B7"));
  inactive.active = false;
  auto no_header = config(QString(), QStringLiteral("A3:B7"));
  auto no_data_block = config(QStringLiteral("A1:B1"), QString());
  auto no_path = config(QStringLiteral("A1:B1"), QStringLiteral("A3:B7"));
  no_path.excel_path.clear();
  for (const auto& c : {inactive, no_header, no_data_block, no_path})
    EXPECT_EQ(render(c, QStringLiteral("x")), QString());
}

TEST_F(TableRenderTest, FailuresBecomeTheErrorParagraphOrRow) {
  write_keyed();
  const QString paragraph = QStringLiteral("<p style='color:red;'>[Lỗi phân tích Excel cấu trúc cao: ");
  auto missing = config(QStringLiteral("A1:B1"), QStringLiteral("A3:B7"));
  missing.excel_path = path(QStringLiteral("nowhere.xlsx"));
  EXPECT_EQ(render(missing, QStringLiteral("x")),
            QStringLiteral("<p style='color:red;'>[Lỗi: Đường dẫn tệp Excel không tồn tại]</p>"));

  auto folder = missing;
  folder.excel_path = dir_.path();
  EXPECT_EQ(render(folder, QStringLiteral("x")),
            paragraph + QStringLiteral("đường dẫn là một thư mục, không phải file Excel]</p>"));

  test_support::write_file(path(QStringLiteral("list.csv")), "To,CC\na@b.c,\n");
  auto not_workbook = missing;
  not_workbook.excel_path = path(QStringLiteral("list.csv"));
  EXPECT_EQ(render(not_workbook, QStringLiteral("x")),
            paragraph + QStringLiteral("file không phải là sổ làm việc XLSX hợp lệ (không đọc được cấu trúc ZIP)]</p>"));

  // A bad reference fails its own block only.
  EXPECT_EQ(render(config(QStringLiteral("A1:"), QStringLiteral("A3:B7")), QStringLiteral("123")),
            table(error_row(QStringLiteral("tham chiếu ô không hợp lệ: 'A1:'")),
                  tr(td(QStringLiteral("123")) + td(QStringLiteral("2")))));
  EXPECT_EQ(render(config(QStringLiteral("A1:B1"), QStringLiteral("Sheet1!A3")), QStringLiteral("123")),
            table(head_ab(), error_row(QStringLiteral("tham chiếu ô không hợp lệ: 'Sheet1!A3'"))));
  // Filter position 4 on a block two columns wide: the body is the error row.
  EXPECT_EQ(render(config(QStringLiteral("A1:B1"), QStringLiteral("A3:B7"), 3), QStringLiteral("123")),
            table(head_ab(), error_row(QStringLiteral("cột lọc thứ 4 nằm ngoài vùng dữ liệu A3:B7 chỉ có 2 cột"))));
}

TEST_F(TableRenderTest, HugeBlocksAreBoundedNotMaterialised) {
  write_keyed();
  const QString all = QStringLiteral("A1:XFD1048576");
  // With a filter value only the stored rows can match: quick and small.
  EXPECT_EQ(render(config(QStringLiteral("A1:B1"), all), QStringLiteral("123")),
            table(head_ab(),
                  tr(td(QStringLiteral("123")) + td(QStringLiteral("2")) + QString(td(QString())).repeated(16382))));
  // With an empty filter every empty row would be rendered: refused.
  const QString too_large = error_row(QStringLiteral("vùng A1:XFD1048576 quá lớn: sẽ dựng hơn 5000000 ô"));
  EXPECT_EQ(render(config(QStringLiteral("A1:B1"), all), QString()), table(head_ab(), too_large));
  EXPECT_EQ(render(config(all, QStringLiteral("A3:B3")), QStringLiteral("Ha Noi")),
            OPEN + QStringLiteral("<thead>") + too_large + QStringLiteral("</thead><tbody>") +
                tr(td(QStringLiteral("Ha Noi ")) + td(QStringLiteral("1"))) + QStringLiteral("</tbody></table>"));
  // Whole rows and whole columns end at the sheet's last stored row and column.
  EXPECT_EQ(render(config(QStringLiteral("1:1"), QStringLiteral("A:B")), QStringLiteral("123")),
            table(head_ab(), tr(td(QStringLiteral("123")) + td(QStringLiteral("2")))));
  const QString stored_rows =
      head_ab() + tr(th(QString()) + th(QString())) + tr(th(QStringLiteral("Ha Noi ")) + th(QStringLiteral("1"))) +
      tr(th(QStringLiteral("123")) + th(QStringLiteral("2"))) + tr(th(QString()) + th(QStringLiteral("3"))) +
      tr(th(QStringLiteral("ha noi")) + th(QStringLiteral("4"))) +
      tr(th(QStringLiteral("  ")) + th(QStringLiteral("5.25")));
  EXPECT_EQ(render(config(QStringLiteral("1:1048576"), QStringLiteral("A:XFD")), QStringLiteral("123")),
            table(stored_rows, tr(td(QStringLiteral("123")) + td(QStringLiteral("2")))));
}

// Merged ranges added to the first sheet's XML directly (libxlsxwriter refuses overlaps).
void add_merges(const QString& path, const std::vector<std::string>& refs) {
  std::string merges = "<mergeCells>";
  for (const std::string& ref : refs) merges += "<mergeCell ref=\"" + ref + "\"/>";
  merges += "</mergeCells>";
  xlsx_fixture::patch_member(path, "xl/worksheets/sheet1.xml", "<pageMargins", merges + "<pageMargins");
}

TEST_F(TableRenderTest, ManyOverlappingMergedRangesRenderWithoutScanningThemAll) {
  // 100,000 ranges over rows 1 to 1000 with their left and right edges spread
  // over every column from B on; their top-left cells lie above the block, so
  // every cell they cover is skipped and only column A shows.
  xlsx_fixture::write(path(), [](lxw_workbook* wb) {
    lxw_worksheet* ws = workbook_add_worksheet(wb, nullptr);
    worksheet_write_string(ws, 0, 0, "Key", nullptr);
  });
  std::vector<std::string> refs;
  for (int i = 0; i < 100'000; ++i) {
    const int first = 2 + int((i * 7919LL) % (xlsx::MAX_COLS - 1));
    const int last = std::min(xlsx::MAX_COLS, first + i % 97);
    refs.push_back((xlsx::coordinate(1, first) + u':' + xlsx::coordinate(1000, last)).toStdString());
  }
  add_merges(path(), refs);
  const auto workbook = xlsx::Workbook::open(path());
  EXPECT_EQ(table::render_cells_to_html(workbook, 0, QStringLiteral("A2:XFD1000"), QString(), 0, true),
            tr(td(QString())).repeated(999));

  // 3,000 copies of one range down a whole column, its top-left in the block.
  write_keyed();
  add_merges(path(), std::vector<std::string>(3000, "C1:C1048576"));
  EXPECT_EQ(render(config(QStringLiteral("A1:C1"), QStringLiteral("A1:C1048576")), QStringLiteral("123")),
            table(tr(th(QStringLiteral("Key")) + th(QStringLiteral("Amount")) +
                     th(QString(), PLAIN, QStringLiteral(" rowspan='1048576'"))),
                  tr(td(QStringLiteral("123")) + td(QStringLiteral("2")))));
  // Without a filter value every empty row would be drawn: far past the size bound.
  EXPECT_EQ(render(config(QStringLiteral("A1:B1"), QStringLiteral("A1:C1048576")), QString()),
            table(head_ab(), error_row(QStringLiteral("vùng A1:C1048576 quá lớn: bảng HTML sẽ vượt quá 64 MB"))));
}

TEST_F(TableRenderTest, TableHtmlIsBoundedInSize) {
  // One shared string of 3 MB (a small file once deflated) shown in 30 cells:
  // 90 MB of HTML, refused with the block's error row before it is built.
  xlsx_fixture::write(path(), [](lxw_workbook* wb) {
    lxw_worksheet* ws = workbook_add_worksheet(wb, nullptr);
    worksheet_write_string(ws, 0, 0, "Key", nullptr);
    for (int r = 1; r <= 30; ++r) {
      worksheet_write_string(ws, lxw_row_t(r), 0, "k", nullptr);
      worksheet_write_string(ws, lxw_row_t(r), 1, "big", nullptr);
    }
  });
  xlsx_fixture::patch_member(path(), "xl/sharedStrings.xml", "<t>big</t>", "<t>" + std::string(3 << 20, 'x') + "</t>");
  const QString head = tr(th(QStringLiteral("Key")));
  EXPECT_EQ(render(config(QStringLiteral("A1"), QStringLiteral("A2:B31")), QStringLiteral("k")),
            table(head, error_row(QStringLiteral("vùng A2:B31 quá lớn: bảng HTML sẽ vượt quá 64 MB"))));
  // Twenty of them fit: the bound counts what is really written.
  const QString twenty = render(config(QStringLiteral("A1"), QStringLiteral("A2:B21")), QStringLiteral("k"));
  EXPECT_EQ(twenty.size(), table(head, tr(td(QStringLiteral("k")) + td(QString(3 << 20, u'x'))).repeated(20)).size());
  // The header's share counts against the data block's.
  const QString shared = render(config(QStringLiteral("B2:B12"), QStringLiteral("A2:B21")), QStringLiteral("k"));
  const QString data_error = error_row(QStringLiteral("vùng A2:B21 quá lớn: bảng HTML sẽ vượt quá 64 MB"));
  EXPECT_TRUE(shared.endsWith(QStringLiteral("</thead><tbody>") + data_error + QStringLiteral("</tbody></table>")));
  EXPECT_EQ(shared.size(), table(tr(th(QString())).repeated(11), data_error).size() + 11 * (3 << 20));
}

TEST_F(TableRenderTest, WorkbookIsReadAnewOnEveryCall) {
  write_keyed();
  const auto c = config(QStringLiteral("A1:B1"), QStringLiteral("A3:B7"));
  EXPECT_EQ(render(c, QStringLiteral("123")),
            table(head_ab(), tr(td(QStringLiteral("123")) + td(QStringLiteral("2")))));
  write_keyed([](lxw_workbook*, lxw_worksheet* ws) { worksheet_write_number(ws, 3, 1, 99, nullptr); });
  EXPECT_EQ(render(c, QStringLiteral("123")),
            table(head_ab(), tr(td(QStringLiteral("123")) + td(QStringLiteral("99")))));
}

TEST_F(TableRenderTest, HeadlessCommandPrintsTheSameText) {
  write_keyed();
  const QString program = QDir(test_support::bin_dir()).filePath(QStringLiteral("tools/brevantis-dev/brevantis-dev"));
  ASSERT_TRUE(QFile::exists(program)) << program.toStdString();
  // No option, --as-shown and --raw-values.
  for (const auto& [option, as_shown] : {std::pair{QString(), true}, std::pair{QStringLiteral("--as-shown"), true},
                                         std::pair{QStringLiteral("--raw-values"), false}}) {
    for (const QString& filter : {QStringLiteral("Ha Noi"), QStringLiteral("none"), QString()}) {
      QStringList arguments = {QStringLiteral("render-table"),
                               path(),
                               QStringLiteral("A1:B1"),
                               QStringLiteral("A3:B7"),
                               QStringLiteral("0"),
                               filter};
      if (!option.isEmpty()) arguments << option;
      QProcess process;
      process.start(program, arguments);
      ASSERT_TRUE(process.waitForFinished(30000));
      EXPECT_EQ(process.exitCode(), 0);
      table::TableConfig expected = config(QStringLiteral("A1:B1"), QStringLiteral("A3:B7"));
      expected.values_as_shown = as_shown;
      EXPECT_EQ(QString::fromUtf8(process.readAllStandardOutput()), table::render_table_html(expected, filter))
          << option.toStdString();
    }
  }
}

// The renderer looks merged ranges up by row; this oracle walks every range
// for every cell with a set of covered coordinates, the plain way. Both must
// agree on random sheets, overlapping ranges and filters included.
QString plain_render(const xlsx::Workbook& workbook, const xlsx::RegionCells& cells, const xlsx::Range& block,
                     const std::optional<QString>& filter, int filter_idx, bool is_data) {
  std::set<std::pair<int, int>> covered;
  QString out;
  for (int r = block.first_row; r <= block.last_row; ++r) {
    if (is_data && filter) {
      const int c = block.first_col + filter_idx;
      QString text;
      bool hidden = false;
      for (const auto& m : cells.merged)
        if (m.contains(r, c) && !(m.first_row == r && m.first_col == c)) hidden = true;
      if (!hidden)
        if (const auto* cell = cells.find(r, c)) text = xlsx::value_text(cell->value).trimmed();
      if (text != filter->trimmed()) continue;
    }
    QString row;
    for (int c = block.first_col; c <= block.last_col; ++c) {
      if (covered.count({r, c})) continue;
      int rs = 1, cs = 1;
      bool skip = false;
      for (const auto& m : cells.merged) {
        if (!m.contains(r, c)) continue;
        if (m.first_row == r && m.first_col == c) {
          rs = m.last_row - m.first_row + 1;
          cs = m.last_col - m.first_col + 1;
          for (int rr = m.first_row; rr <= m.last_row; ++rr)
            for (int cc = m.first_col; cc <= m.last_col; ++cc) covered.insert({rr, cc});
        } else {
          skip = true;
        }
        break;
      }
      if (skip) continue;
      const auto* cell = cells.find(r, c);
      const auto& f = workbook.format(cell ? cell->style : 0);
      QStringList style;
      const auto bg = table::get_hex_color(f.fill_color);
      if (bg && *bg != QStringLiteral("#000000")) style << QStringLiteral("background-color: ") + *bg + u';';
      if (const auto fg = table::get_hex_color(f.font_color)) style << QStringLiteral("color: ") + *fg + u';';
      if (f.bold) style << QStringLiteral("font-weight: bold;");
      if (f.font_size != 0) style << QStringLiteral("font-size: %1px;").arg(QString::number(f.font_size + 1, 'f', 1));
      style << QStringLiteral("border: 1px solid #cccccc;") << QStringLiteral("padding: 5px 8px;");
      QString spans;
      if (rs > 1) spans += QStringLiteral(" rowspan='%1'").arg(rs);
      if (cs > 1) spans += QStringLiteral(" colspan='%1'").arg(cs);
      const QString tag = (!is_data || f.bold) ? QStringLiteral("th") : QStringLiteral("td");
      row += u'<' + tag + spans + QStringLiteral(" style='") + style.join(u' ') + QStringLiteral("'>") +
             (cell ? xlsx::value_text(cell->value) : QString()) + QStringLiteral("</") + tag + u'>';
    }
    if (!row.isEmpty()) out += tr(row);
  }
  return out;
}

TEST_F(TableRenderTest, IndexedLookupAgreesWithThePlainWalk) {
  QRandomGenerator random(20240131);
  for (int round = 0; round < 40; ++round) {
    SCOPED_TRACE(round);
    std::vector<xlsx::Range> merges;
    xlsx_fixture::write(path(), [&](lxw_workbook* wb) {
      lxw_worksheet* ws = workbook_add_worksheet(wb, nullptr);
      lxw_format* bold = workbook_add_format(wb);
      format_set_bold(bold);
      for (int r = 0; r < 12; ++r)
        for (int c = 0; c < 8; ++c) {
          const int pick = random.bounded(6);
          if (pick == 0) continue;
          if (pick == 1)
            worksheet_write_string(ws, lxw_row_t(r), lxw_col_t(c), "x", bold);
          else
            worksheet_write_number(ws, lxw_row_t(r), lxw_col_t(c), random.bounded(3), nullptr);
        }
    });
    // Ranges are added to the file directly, so some of them overlap.
    std::string merge_xml = "<mergeCells>";
    const int count = random.bounded(1, 7);
    for (int i = 0; i < count; ++i) {
      xlsx::Range m;
      m.first_row = random.bounded(1, 13);
      m.first_col = random.bounded(1, 9);
      m.last_row = m.first_row + random.bounded(4);
      m.last_col = m.first_col + random.bounded(4);
      merges.push_back(m);
      merge_xml +=
          "<mergeCell ref=\"" +
          (xlsx::coordinate(m.first_row, m.first_col) + u':' + xlsx::coordinate(m.last_row, m.last_col)).toStdString() +
          "\"/>";
    }
    merge_xml += "</mergeCells>";
    xlsx_fixture::patch_member(path(), "xl/worksheets/sheet1.xml", "<pageMargins", merge_xml + "<pageMargins");

    const auto workbook = xlsx::Workbook::open(path());
    const xlsx::Range block{random.bounded(1, 5), random.bounded(1, 4), random.bounded(5, 15), random.bounded(4, 10)};
    const xlsx::Range everything{1, 1, 20, 20};
    const auto cells = workbook.read_regions(0, std::span(&everything, 1));
    ASSERT_EQ(cells.merged, merges);
    const QString ref =
        xlsx::coordinate(block.first_row, block.first_col) + u':' + xlsx::coordinate(block.last_row, block.last_col);
    const int filter_idx = random.bounded(block.last_col - block.first_col + 1);
    for (const QString& filter : {QString(), QStringLiteral("1"), QStringLiteral("x")}) {
      EXPECT_EQ(table::render_cells_to_html(workbook, 0, ref, filter, filter_idx, true),
                plain_render(workbook, cells, block, filter, filter_idx, true))
          << ref.toStdString() << " filter '" << filter.toStdString() << "' at " << filter_idx;
    }
    EXPECT_EQ(table::render_cells_to_html(workbook, 0, ref),
              plain_render(workbook, cells, block, std::nullopt, 0, false))
        << ref.toStdString();
  }
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
