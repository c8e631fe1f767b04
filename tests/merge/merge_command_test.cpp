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

  Outcome run(const QStringList& arguments) {
    QProcess process;
    process.setWorkingDirectory(dir.path());
    process.start(test_support::bin_dir() + QStringLiteral("/tools/brevantis-dev/brevantis-dev"),
                  QStringList{QStringLiteral("merge")} + arguments);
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
  };
  for (const auto& c : cases) {
    const Outcome outcome = run(c.arguments);
    EXPECT_EQ(outcome.exit_code, 1) << c.says;
    EXPECT_TRUE(outcome.err.contains(QString::fromUtf8(c.says))) << c.says << ": " << outcome.err.toStdString();
    EXPECT_TRUE(outcome.out.isEmpty()) << c.says;
  }
}

TEST_F(MergeCommand, AsShownPutsTheWorkbooksOwnTextInTheTable) {
  xlsx_fixture::write(path("book.xlsx"), [](lxw_workbook* wb) {
    lxw_worksheet* ws = workbook_add_worksheet(wb, nullptr);
    lxw_format* amount = workbook_add_format(wb);
    format_set_num_format(amount, "#,##0.00");
    worksheet_write_string(ws, 0, 0, "Mã", nullptr);
    worksheet_write_string(ws, 0, 1, "Số", nullptr);
    worksheet_write_string(ws, 1, 0, "KV1", nullptr);
    worksheet_write_number(ws, 1, 1, 1234.5, amount);
  });
  const QStringList arguments = QStringList{path("template.html"), path("list.csv"), QStringLiteral("0")} +
                                table_arguments();
  Outcome outcome = run(arguments);
  EXPECT_EQ(outcome.exit_code, 0) << outcome.err.toStdString();
  EXPECT_TRUE(outcome.out.contains(">1234.5</td>"));
  outcome = run(arguments + QStringList{QStringLiteral("--as-shown")});
  EXPECT_EQ(outcome.exit_code, 0) << outcome.err.toStdString();
  table::TableConfig shown = config();
  shown.values_as_shown = true;
  EXPECT_EQ(outcome.out, message("Anh", table::render_table_html(shown, QStringLiteral("KV1"))));
  EXPECT_TRUE(outcome.out.contains(">1,234.50</td>"));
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
  QByteArray csv = "To,CC,F1,F2,F3,F4,Data 1,Data 2,Data 3,Data 4,Data 5,Data 6,Data 7,Data 8\r\n"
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
