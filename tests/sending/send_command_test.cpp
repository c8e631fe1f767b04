#include <gtest/gtest.h>

#include <QDir>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <set>
#include <QTemporaryDir>

#include "merge/table_render.h"
#include "support/mail_files.h"
#include "support/test_support.h"
#include "support/xlsx_fixture.h"

// brevantis-dev send, as a script or a developer runs it.
namespace {

struct Outcome {
  int exit_code = -1;
  QString out;
  QString err;
};

class SendCommand : public testing::Test {
 protected:
  void SetUp() override {
    test_support::write_file(dir.filePath(QStringLiteral("template.html")), "<p>Chào [DATA1]</p><div>[TABLE]</div>");
    QDir(dir.path()).mkdir(QStringLiteral("files"));
    test_support::write_file(dir.filePath(QStringLiteral("files/an.pdf")), "an");
    test_support::write_file(dir.filePath(QStringLiteral("common.txt")), "common");
  }

  QString list(const QByteArray& rows) {
    const QString path = dir.filePath(QStringLiteral("list.csv"));
    test_support::write_file(path, "To,CC,F1,F2,F3,F4,Data 1,Data 2\r\n" + rows);
    return path;
  }

  Outcome run(const QStringList& arguments) {
    QProcess process;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("APPDATA"), dir.filePath(QStringLiteral("appdata")));
    process.setProcessEnvironment(environment);
    process.setWorkingDirectory(dir.path());
    process.start(test_support::bin_dir() + QStringLiteral("/tools/brevantis-dev/brevantis-dev"),
                  QStringList{QStringLiteral("send")} + arguments);
    EXPECT_TRUE(process.waitForFinished(60000));
    return {process.exitCode(), QString::fromUtf8(process.readAllStandardOutput()),
            QString::fromUtf8(process.readAllStandardError())};
  }

  QStringList outbox() const {
    return test_support::message_files(dir.filePath(QStringLiteral("appdata/Brevantis/Outbox")));
  }

  QTemporaryDir dir;
};

TEST_F(SendCommand, PrintsTheRunThenEachRowThenTheFinalBox) {
  const Outcome outcome = run({list("an@example.com,,an.pdf,,,,Anh,1\r\n"
                                    ",,,,,,Nobody,2\r\n"
                                    "binh@example.com,c@example.com,,,,,Bình,3\r\n"),
                               QStringLiteral("template.html"), QStringLiteral("--subject"), QStringLiteral(" Thư "),
                               QStringLiteral("--attach"), QStringLiteral("common.txt"), QStringLiteral("--folder"),
                               QStringLiteral("files"), QStringLiteral("--delay"), QStringLiteral("0"),
                               QStringLiteral("--pause-ms"), QStringLiteral("0")});

  EXPECT_EQ(outcome.exit_code, 0) << outcome.err.toStdString();
  const std::string refused =
      "Không gửi được: thư chưa có người nhận (To và CC trống hoặc không có địa chỉ nào).";
  EXPECT_EQ(outcome.out.toStdString(),
            "Đang gửi 1 / 3: an@example.com\nThành công: 0 · Lỗi: 0\n"
            "Đang gửi 2 / 3: \nThành công: 1 · Lỗi: 0\n"
            "Lỗi dòng 1: " + refused + "\n"
            "Đang gửi 3 / 3: binh@example.com\nThành công: 1 · Lỗi: 1\n"
            "Đang gửi 3 / 3: binh@example.com\nThành công: 2 · Lỗi: 1\n"  // the final counts
            "row 0: Đã gửi\n"
            "row 1: Lỗi\n"
            "row 2: Đã gửi\n"
            "Đã xử lý xong 2 email.\n"
            "Dòng 2: " + refused + "\n");  // the box's details
  const auto sent = test_support::read_messages(outbox());
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0]["subject"], "Thư");  // a message header keeps no blanks at its ends
  EXPECT_NE(sent[0]["html"].get<std::string>().find("Chào Anh"), std::string::npos);
  EXPECT_EQ(sent[0]["html"].get<std::string>().find("[TABLE]"), std::string::npos);  // no table: marker gone
  EXPECT_EQ(sent[0]["attachments"].size(), 2u);
  EXPECT_EQ(sent[1]["attachments"].size(), 1u);
  EXPECT_EQ(sent[1]["deferred"], nullptr);
}

TEST_F(SendCommand, TableAndDeferredDelivery) {
  const QString workbook = dir.filePath(QStringLiteral("book.xlsx"));
  xlsx_fixture::write(workbook, [](lxw_workbook* book) {
    lxw_worksheet* sheet = workbook_add_worksheet(book, nullptr);
    worksheet_write_string(sheet, 0, 0, "Mã", nullptr);
    worksheet_write_string(sheet, 0, 1, "Số lượng", nullptr);
    worksheet_write_string(sheet, 1, 0, "K1", nullptr);
    worksheet_write_string(sheet, 1, 1, "7", nullptr);
    worksheet_write_string(sheet, 2, 0, "K2", nullptr);
    worksheet_write_string(sheet, 2, 1, "9", nullptr);
  });
  const Outcome outcome =
      run({list("an@example.com,,,,,,Anh,K2\r\n"), QStringLiteral("template.html"), QStringLiteral("--subject"),
           QStringLiteral("S"), QStringLiteral("--table"), workbook, QStringLiteral("A1:B1"), QStringLiteral("A2:B3"),
           QStringLiteral("0"), QStringLiteral("2"), QStringLiteral("--pause-ms"), QStringLiteral("0")});

  EXPECT_EQ(outcome.exit_code, 0) << outcome.err.toStdString();
  EXPECT_EQ(outcome.out.toStdString(),
            "Đang gửi 1 / 1: an@example.com\nThành công: 0 · Lỗi: 0\n"
            "Đang gửi 1 / 1: an@example.com\nThành công: 1 · Lỗi: 0\n"
            "row 0: Đã vào Outbox\nĐã xử lý xong 1 email.\n");  // the window's delay: 5
  const auto sent = test_support::read_messages(outbox());
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_NE(sent[0]["deferred"], nullptr);
  // The row's Data 2 picks the table's rows.
  const table::TableConfig config{workbook, QStringLiteral("A1:B1"), QStringLiteral("A2:B3"), 0, 2, true};
  const std::string table = table::render_table_html(config, QStringLiteral("K2")).toStdString();
  const std::string html = sent[0]["html"];
  EXPECT_NE(table.find("K2"), std::string::npos);
  EXPECT_EQ(table.find("K1"), std::string::npos);
  EXPECT_NE(html.find(table), std::string::npos) << html;
}

TEST_F(SendCommand, StoppedThenResumedWithoutASecondCopy) {
  const QString rows = list("an@example.com,,,,,,Anh,1\r\nbinh@example.com,,,,,,Bình,2\r\nchi@example.com,,,,,,Chi,3\r\n");
  const QStringList common{rows, QStringLiteral("template.html"), QStringLiteral("--subject"), QStringLiteral("S"),
                           QStringLiteral("--delay"), QStringLiteral("0"), QStringLiteral("--pause-ms"),
                           QStringLiteral("0"), QStringLiteral("--rate"), QStringLiteral("6000")};

  Outcome outcome = run(common + QStringList{QStringLiteral("--stop-after"), QStringLiteral("1")});
  EXPECT_EQ(outcome.exit_code, 0) << outcome.err.toStdString();
  EXPECT_EQ(outcome.out.toStdString(),
            "Đang gửi 1 / 3: an@example.com\nThành công: 0 · Lỗi: 0\n"
            "Đang gửi 1 / 3: an@example.com\nThành công: 1 · Lỗi: 0\n"
            "row 0: Đã gửi\nrow 1: Chờ gửi\nrow 2: Chờ gửi\n"
            "Đã dừng theo yêu cầu sau 1 / 3 dòng. Đã xử lý xong 1 email.\n");
  EXPECT_EQ(outbox().size(), 1);

  // The same list again: without an answer the question fails the command.
  const QString question = QStringLiteral("Lần gửi lúc %1 đã gửi 1 dòng của danh sách này.\n"
                                          "Bỏ qua các dòng đó và chỉ gửi các dòng còn lại?");
  outcome = run(common);
  EXPECT_EQ(outcome.exit_code, 1);
  // The time of the earlier run, whatever it was.
  const auto timeless = [](QString text) {
    return text.replace(QRegularExpression(QStringLiteral("\\d\\d/\\d\\d/\\d{4} \\d\\d:\\d\\d")),
                        QStringLiteral("{time}"));
  };
  EXPECT_TRUE(timeless(outcome.err).endsWith(question.arg(QStringLiteral("{time}")) + u'\n')) << outcome.err.toStdString();
  EXPECT_EQ(outbox().size(), 1);

  outcome = run(common + QStringList{QStringLiteral("--resume"), QStringLiteral("yes")});
  EXPECT_EQ(outcome.exit_code, 0) << outcome.err.toStdString();
  const QStringList lines = outcome.out.split(u'\n');
  ASSERT_GE(lines.size(), 3);
  EXPECT_EQ(timeless(lines[0] + u'\n' + lines[1]), question.arg(QStringLiteral("{time}")));
  EXPECT_EQ(lines.mid(2).join(u'\n').toStdString(),
            "Đang gửi 1 / 2: binh@example.com\nThành công: 0 · Lỗi: 0\n"
            "Đang gửi 2 / 2: chi@example.com\nThành công: 1 · Lỗi: 0\n"
            "Đang gửi 2 / 2: chi@example.com\nThành công: 2 · Lỗi: 0\n"
            "row 0: Đã gửi\nrow 1: Đã gửi\nrow 2: Đã gửi\n"
            "Đã xử lý xong 2 email.\n");
  const auto sent = test_support::read_messages(outbox());
  ASSERT_EQ(sent.size(), 3u);
  std::set<std::string> to;
  for (const auto& message : sent) to.insert(message["to"][0][1].get<std::string>());
  EXPECT_EQ(to, (std::set<std::string>{"an@example.com", "binh@example.com", "chi@example.com"}));
}

TEST_F(SendCommand, AWarningOrCriticalBoxGoesToStderrWithExitOne) {
  struct Case {
    QStringList arguments;
    const char* error;
  };
  const Case cases[] = {
      {{list(""), QStringLiteral("template.html"), QStringLiteral("--subject"), QStringLiteral("S")},
       "Danh sách đang trống!\n"},
      {{dir.filePath(QStringLiteral("missing.csv")), QStringLiteral("template.html"), QStringLiteral("--subject"),
        QStringLiteral("S")},
       nullptr},  // the import's own failure box
  };
  for (const Case& c : cases) {
    const Outcome outcome = run(c.arguments);
    EXPECT_EQ(outcome.exit_code, 1);
    EXPECT_EQ(outcome.out, QString());
    if (c.error) {
      EXPECT_TRUE(outcome.err.endsWith(QString::fromUtf8(c.error))) << outcome.err.toStdString();
    }
    EXPECT_FALSE(outcome.err.isEmpty());
  }
  EXPECT_EQ(outbox(), QStringList());
  EXPECT_EQ(run({QStringLiteral("only-one-argument")}).exit_code, 2);
}

}  // namespace
