#include <gtest/gtest.h>

#include <QDir>
#include <QProcess>
#include <QTemporaryDir>

#include "merge/table_render.h"
#include "support/test_support.h"
#include "support/xlsx_fixture.h"

// brevantis-dev merge, as a script or a developer runs it.
namespace {

struct Outcome {
  int exit_code = -1;
  QByteArray out;
  QString err;
};

class MergeCommand : public testing::Test {
 protected:
  void SetUp() override {
    test_support::write_file(path("template.html"), "<p>Chào [DATA1]</p><div>[TABLE]</div>");
    test_support::write_file(path("list.csv"),
                             "To,CC,F1,F2,F3,F4,Data 1,Data 2\r\n"
                             "an@example.com,,,,,,Anh, KV1 \r\n"
                             "binh@example.com,,,,,,Bình,KV2\r\n"
                             "chi@example.com,,,,,,Chi,KV9\r\n");
    xlsx_fixture::write(path("book.xlsx"), [](lxw_workbook* wb) {
      lxw_worksheet* ws = workbook_add_worksheet(wb, nullptr);
      const char* cells[][2] = {{"Mã", "Số"}, {"KV1", "10"}, {"KV2", "20"}, {"KV1", "30"}};
      for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 2; ++c) worksheet_write_string(ws, lxw_row_t(r), lxw_col_t(c), cells[r][c], nullptr);
    });
  }

  QString path(const char* name) const { return dir.filePath(QString::fromUtf8(name)); }

  table::TableConfig config() const {
    table::TableConfig config;
    config.excel_path = path("book.xlsx");
    config.header_range = QStringLiteral("A1:B1");
    config.data_range = QStringLiteral("A2:B4");
    config.active = true;
    return config;
  }

  QStringList table_arguments() const {
    return {QStringLiteral("--table"), path("book.xlsx"),   QStringLiteral("A1:B1"),
            QStringLiteral("A2:B4"),   QStringLiteral("0"), QStringLiteral("2")};
  }

  Outcome run(const QStringList& arguments, const QString& command = QStringLiteral("merge")) {
    QProcess process;
    process.setWorkingDirectory(dir.path());
    process.start(test_support::bin_dir() + QStringLiteral("/tools/brevantis-dev/brevantis-dev"),
                  QStringList{command} + arguments);
    EXPECT_TRUE(process.waitForFinished(60000));
    return {process.exitCode(), process.readAllStandardOutput(), QString::fromUtf8(process.readAllStandardError())};
  }

  QTemporaryDir dir;
};

QByteArray message(const char* name, const QString& table) {
  return QByteArray("<p>Chào ") + name + "</p><div>" + table.toUtf8() + "</div>";
}

TEST_F(MergeCommand, PrintsOneRowBareAndARangeNulTerminated) {
  const QStringList files{path("template.html"), path("list.csv")};

  Outcome outcome = run(files + QStringList{QStringLiteral("0")} + table_arguments());
  EXPECT_EQ(outcome.exit_code, 0) << outcome.err.toStdString();
  EXPECT_EQ(outcome.out, message("Anh", table::render_table_html(config(), QStringLiteral("KV1"))));
  EXPECT_TRUE(outcome.out.contains(">30</td>"));
  EXPECT_FALSE(outcome.err.contains(QStringLiteral("Lỗi")));

  outcome = run(files + QStringList{QStringLiteral("0-2")} + table_arguments());
  EXPECT_EQ(outcome.exit_code, 0) << outcome.err.toStdString();
  EXPECT_EQ(outcome.out, message("Anh", table::render_table_html(config(), QStringLiteral("KV1"))) + '\0' +
                             message("Bình", table::render_table_html(config(), QStringLiteral("KV2"))) + '\0' +
                             message("Chi", table::render_table_html(config(), QStringLiteral("KV9"))) + '\0');

  outcome = run(files + QStringList{QStringLiteral("1-1")});
  EXPECT_EQ(outcome.exit_code, 0);
  EXPECT_EQ(outcome.out, message("Bình", QString()) + '\0');
}

TEST_F(MergeCommand, RefusesABadListRowOrOption) {
  const QString tmpl = path("template.html");
  const QString list = path("list.csv");
  test_support::write_file(path("bad.csv"), "To,CC\r\na,b,c,d\r\n");
  const struct {
    QStringList arguments;
    const char* says;
  } cases[] = {
      {{tmpl, list, QStringLiteral("3")}, "row 3 is not in the list"},
      {{tmpl, list, QStringLiteral("1-3")}, "row 3 is not in the list"},
      {{tmpl, list, QStringLiteral("2-1")}, "ends before it starts"},
      {{tmpl, list, QStringLiteral("-1")}, "not '-1'"},
      {{tmpl, list, QStringLiteral("one")}, "not 'one'"},
      {{tmpl, path("missing.csv"), QStringLiteral("0")}, "missing.csv"},
      {{tmpl, path("bad.csv"), QStringLiteral("0")}, "Chi tiết lỗi: "},
      {{path("missing.html"), list, QStringLiteral("0")}, "cannot read"},
      {{tmpl, list}, "usage:"},
      {{tmpl, list, QStringLiteral("0"), QStringLiteral("--table"), path("book.xlsx")}, "needs 5 values"},
      {QStringList{tmpl, list, QStringLiteral("0")} + QStringList{QStringLiteral("--table"), path("book.xlsx"),
                                                                  QStringLiteral("A1"), QStringLiteral("A2"),
                                                                  QStringLiteral("0"), QStringLiteral("11")},
       "DATA_VAR_IDX 1 to 10"},
      {{tmpl, list, QStringLiteral("0"), QStringLiteral("--html")}, "unknown option --html"},
      {{tmpl, list, QStringLiteral("0"), QStringLiteral("--as-shown")}, "--as-shown needs --table"},
      {{tmpl, list, QStringLiteral("0"), QStringLiteral("--raw-values")}, "--raw-values needs --table"},
  };
  for (const auto& c : cases) {
    const Outcome outcome = run(c.arguments);
    EXPECT_EQ(outcome.exit_code, 1) << c.says;
    EXPECT_TRUE(outcome.err.contains(QString::fromUtf8(c.says))) << c.says << ": " << outcome.err.toStdString();
    EXPECT_TRUE(outcome.out.isEmpty()) << c.says;
  }
}

// A debt notice: the list and the table's workbook both keep IDs under
// "00000", dates, amounts, rates and account numbers under their formats.
TEST_F(MergeCommand, TheTableShowsTheWorkbooksOwnTextUnlessRawValuesAreAsked) {
  const auto write_book = [](const QString& file, bool as_list) {
    xlsx_fixture::write(file, [as_list](lxw_workbook* wb) {
      lxw_worksheet* ws = workbook_add_worksheet(wb, nullptr);
      auto format = [&](const char* code) {
        lxw_format* f = workbook_add_format(wb);
        format_set_num_format(f, code);
        return f;
      };
      lxw_format* id = format("00000");
      if (as_list) {
        const char* titles[] = {"To", "CC", "F1", "F2", "F3", "F4", "Data 1", "Data 2"};
        for (int c = 0; c < 8; ++c) worksheet_write_string(ws, 0, lxw_col_t(c), titles[c], nullptr);
        worksheet_write_string(ws, 1, 0, "an@example.com", nullptr);
        worksheet_write_string(ws, 1, 6, "Anh", nullptr);
        worksheet_write_number(ws, 1, 7, 456, id);
        return;
      }
      const char* titles[] = {"Mã", "Ngày", "Số tiền", "Tỷ lệ", "Tài khoản"};
      for (int c = 0; c < 5; ++c) worksheet_write_string(ws, 0, lxw_col_t(c), titles[c], nullptr);
      lxw_datetime day = {2024, 6, 1, 0, 0, 0};
      for (const lxw_row_t row : {1, 2}) {
        worksheet_write_number(ws, row, 0, row == 1 ? 456 : 457, id);
        worksheet_write_datetime(ws, row, 1, &day, format("dd/mm/yyyy"));
        worksheet_write_number(ws, row, 2, 12500000, format("#,##0 \"₫\""));
        worksheet_write_number(ws, row, 3, 0.125, format("0.0 %"));
        worksheet_write_number(ws, row, 4, 1234567890123.0, nullptr);
      }
    });
  };
  write_book(path("list.xlsx"), true);
  write_book(path("book.xlsx"), false);
  const QStringList arguments = {path("template.html"),     path("list.xlsx"),   QStringLiteral("0"),
                                 QStringLiteral("--table"), path("book.xlsx"),   QStringLiteral("A1:E1"),
                                 QStringLiteral("A2:E3"),   QStringLiteral("0"), QStringLiteral("2")};
  const auto row_holds = [](const QByteArray& out, const QStringList& texts) {
    for (const QString& text : texts)
      if (!out.contains(">" + text.toUtf8() + "</td>")) return false;
    return true;
  };
  const QStringList shown_row = {"00456", "01/06/2024", "12,500,000 ₫", "12.5 %", "1234567890123"};
  for (const QString& option : {QString(), QStringLiteral("--as-shown")}) {
    const Outcome outcome = run(option.isEmpty() ? arguments : arguments + QStringList{option});
    EXPECT_EQ(outcome.exit_code, 0) << outcome.err.toStdString();
    // The list's "00456" finds the row holding 456, and only that one.
    EXPECT_TRUE(row_holds(outcome.out, shown_row)) << option.toStdString() << outcome.out.toStdString();
    EXPECT_FALSE(outcome.out.contains("00457"));
  }
  // The check finds the same row for "00456".
  const Outcome checked =
      run(QStringList{path("list.xlsx"), path("template.html"), QStringLiteral("--subject"), QStringLiteral("S")} +
              arguments.mid(3),
          QStringLiteral("check"));
  EXPECT_EQ(checked.exit_code, 0) << checked.out.toStdString() << checked.err.toStdString();
  EXPECT_FALSE(checked.out.contains("Bảng không có dòng nào")) << checked.out.toStdString();
  const Outcome raw = run(arguments + QStringList{QStringLiteral("--raw-values")});
  EXPECT_EQ(raw.exit_code, 0) << raw.err.toStdString();
  EXPECT_TRUE(row_holds(raw.out, {"456", "2024-06-01 00:00:00", "12500000", "0.125"})) << raw.out.toStdString();
}

TEST_F(MergeCommand, SubjectComesFirstWhenAsked) {
  const QStringList files{path("template.html"), path("list.csv")};
  const QStringList subject{QStringLiteral("--subject"), QStringLiteral("[TABLE]Hóa đơn – [DATA1] ([DATA2])")};
  Outcome outcome = run(files + QStringList{QStringLiteral("0")} + subject);
  EXPECT_EQ(outcome.exit_code, 0) << outcome.err.toStdString();
  EXPECT_EQ(outcome.out, "subject: Hóa đơn – Anh ( KV1 )\n" + message("Anh", QString()));

  outcome = run(files + QStringList{QStringLiteral("1-2")} + subject + table_arguments());
  EXPECT_EQ(outcome.exit_code, 0) << outcome.err.toStdString();
  EXPECT_EQ(outcome.out, "subject: Hóa đơn – Bình (KV2)\n" +
                             message("Bình", table::render_table_html(config(), QStringLiteral("KV2"))) + '\0' +
                             "subject: Hóa đơn – Chi (KV9)\n" +
                             message("Chi", table::render_table_html(config(), QStringLiteral("KV9"))) + '\0');

  outcome = run(files + QStringList{QStringLiteral("0"), QStringLiteral("--subject")});
  EXPECT_EQ(outcome.exit_code, 1);
  EXPECT_TRUE(outcome.err.contains(QStringLiteral("--subject needs a value"))) << outcome.err.toStdString();
}

TEST_F(MergeCommand, ARowTooLargeToMergeEndsTheRunWithItsDescription) {
  // Row 1: each Data n holds ten copies of [DATA n+1], eight levels deep.
  QByteArray csv =
      "To,CC,F1,F2,F3,F4,Data 1,Data 2,Data 3,Data 4,Data 5,Data 6,Data 7,Data 8\r\n"
      "an@example.com,,,,,,Anh,,,,,,,\r\nbig@example.com,,,,,";
  for (int n = 1; n <= 8; ++n) csv += "," + QStringLiteral("[DATA%1]").arg(n + 1).repeated(10).toUtf8();
  test_support::write_file(path("chain.csv"), csv + "\r\n");
  const Outcome outcome = run({path("template.html"), path("chain.csv"), QStringLiteral("0-1")});
  EXPECT_EQ(outcome.exit_code, 1);
  // (after whatever Qt says about the environment)
  EXPECT_TRUE(outcome.err.endsWith(
      QString::fromUtf8("Nội dung thư sẽ vượt quá 128 MB khi thay [DATA7]; dòng này không được trộn.\n")))
      << outcome.err.toStdString();
  EXPECT_EQ(outcome.out, QByteArray("<p>Chào Anh</p><div></div>") + '\0');
}

}  // namespace
