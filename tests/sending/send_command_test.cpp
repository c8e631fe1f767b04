#include <gtest/gtest.h>

#include <QDir>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <set>
#include <QTemporaryDir>

#include "merge/table_render.h"
#include "support/mail_files.h"
#include "support/pipe_trap.h"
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

  Outcome run(const QStringList& arguments, const QString& command = QStringLiteral("send")) {
    QProcess process;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("APPDATA"), dir.filePath(QStringLiteral("appdata")));
    environment.insert(QStringLiteral("XDG_CONFIG_HOME"), dir.filePath(QStringLiteral("config")));
    process.setProcessEnvironment(environment);
    process.setWorkingDirectory(dir.path());
    process.start(test_support::bin_dir() + QStringLiteral("/tools/brevantis-dev/brevantis-dev"),
                  QStringList{command} + arguments);
    EXPECT_TRUE(process.waitForFinished(60000));
    return {process.exitCode(), QString::fromUtf8(process.readAllStandardOutput()),
            QString::fromUtf8(process.readAllStandardError())};
  }

  // One waiting row, the template and the subject "S", then `more`.
  QStringList one_row(const QStringList& more) {
    return QStringList{list("an@example.com,,,,,,Anh,1\r\n"), QStringLiteral("template.html"),
                       QStringLiteral("--subject"), QStringLiteral("S")} +
           more;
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
            "confirm: Sẽ gửi 3 email. Kiểm tra thấy 2 vấn đề ở 1 dòng. 1 dòng sẽ bị lỗi, không gửi được.\n"  // no To; the table not configured
            "Đang gửi 1 / 3: an@example.com\nThành công: 0 · Lỗi: 0\n"
            "Đang gửi 2 / 3: \nThành công: 1 · Lỗi: 0\n"
            "Lỗi dòng 1: " + refused + "\n"
            "Đang gửi 3 / 3: binh@example.com\nThành công: 1 · Lỗi: 1\n"
            "Đang gửi 3 / 3: binh@example.com\nThành công: 2 · Lỗi: 1\n"  // the final counts
            "row 0: Đã gửi\n"
            "row 1: Lỗi\n"
            "row 2: Đã gửi\n"
            "Đã xử lý xong 2 email.\n"
            "1 dòng bị lỗi, chưa gửi.\n"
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

// Images the template or a list value names are never opened, and the mail
// names them as written.
TEST_F(SendCommand, TheMailCarriesImageNamesItNeverOpened) {
  test_support::PipeTrap in_template(dir.filePath(QStringLiteral("mau.png")));
  test_support::PipeTrap in_value(dir.filePath(QStringLiteral("gia-tri.png")));
  test_support::write_file(
      dir.filePath(QStringLiteral("template.html")),
      QStringLiteral("<p>Chào [DATA1]<img src=\"file://%1\"></p>").arg(in_template.path()).toUtf8());
  const Outcome outcome =
      run(QStringList{list(QStringLiteral("an@example.com,,,,,,<img src=\"%1\">,1\r\n").arg(in_value.path()).toUtf8()),
                      QStringLiteral("template.html"), QStringLiteral("--subject"), QStringLiteral("S"),
                      QStringLiteral("--pause-ms"), QStringLiteral("0")});
  EXPECT_EQ(outcome.exit_code, 0) << outcome.err.toStdString();
  EXPECT_FALSE(in_template.opened());
  EXPECT_FALSE(in_value.opened());
  const auto sent = test_support::read_messages(outbox());
  ASSERT_EQ(sent.size(), 1u);
  const std::string html = sent[0]["html"].get<std::string>();
  EXPECT_NE(html.find("src=\"file://" + in_template.path().toStdString() + "\""), std::string::npos) << html;
  EXPECT_NE(html.find("src=\"" + in_value.path().toStdString() + "\""), std::string::npos) << html;
}

// A pipe in the send lock's place is named, never opened, and nothing is sent.
TEST_F(SendCommand, APipeInTheSendLocksPlaceIsNamedAndNothingGoes) {
  ASSERT_TRUE(QDir().mkpath(dir.filePath(QStringLiteral("appdata/Brevantis/logs"))));
  test_support::PipeTrap lock(dir.filePath(QStringLiteral("appdata/Brevantis/logs/send.lock")));
  const Outcome outcome = run(one_row({QStringLiteral("--pause-ms"), QStringLiteral("0")}));
  EXPECT_EQ(outcome.exit_code, 1);
  EXPECT_TRUE(outcome.err.contains(QStringLiteral("send.lock\": đó là một named pipe (FIFO), không phải file")))
      << outcome.err.toStdString();
  EXPECT_FALSE(lock.opened());
  EXPECT_TRUE(outbox().isEmpty());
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
            "confirm: Sẽ gửi 1 email. Thư sẽ nằm trong Outbox và được gửi sau 5 phút.\n"  // the window's delay
            "Đang gửi 1 / 1: an@example.com\nThành công: 0 · Lỗi: 0\n"
            "Đang gửi 1 / 1: an@example.com\nThành công: 1 · Lỗi: 0\n"
            "row 0: Đã vào Outbox\nĐã xử lý xong 1 email.\n");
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
            "confirm: Sẽ gửi 3 email. Kiểm tra thấy 1 vấn đề ở 0 dòng.\n"  // the table not configured
            "Đang gửi 1 / 3: an@example.com\nThành công: 0 · Lỗi: 0\n"
            "Đang gửi 1 / 3: an@example.com\nThành công: 1 · Lỗi: 0\n"
            "row 0: Đã gửi\nrow 1: Chờ gửi\nrow 2: Chờ gửi\n"
            "Đã dừng theo yêu cầu sau 1 / 3 dòng. Đã xử lý xong 1 email.\n");
  EXPECT_EQ(outbox().size(), 1);

  // The same list again: without an answer the question fails the command.
  const QString question = QStringLiteral("Lần gửi lúc %1 đã gửi 1 dòng của danh sách này.\n"
                                          "Bỏ qua các dòng đó và chỉ gửi các dòng còn lại?\n\n"
                                          "Có: chỉ gửi các dòng còn lại.\nKhông: gửi lại cả các dòng đó.\n"
                                          "Hủy: không gửi gì, giữ nguyên trạng thái.");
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
  ASSERT_GE(lines.size(), 7);
  EXPECT_EQ(timeless(lines.mid(0, 6).join(u'\n')), question.arg(QStringLiteral("{time}")));
  EXPECT_EQ(lines.mid(6).join(u'\n').toStdString(),
            "confirm: Sẽ gửi 2 email. Kiểm tra thấy 1 vấn đề ở 0 dòng.\n"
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

// Answered No, the confirmation ends the command with nothing sent; so does
// Cancel on the question about rows sent before, which then also keeps
// every status.
TEST_F(SendCommand, ConfirmNoAndResumeCancelSendNothing) {
  const QString rows = list("an@example.com,,,,,,Anh,1\r\nbinh@example.com,,,,,,Bình,2\r\n");
  const QStringList common{rows, QStringLiteral("--subject"), QStringLiteral("S"), QStringLiteral("--delay"),
                           QStringLiteral("0"), QStringLiteral("--pause-ms"), QStringLiteral("0")};
  test_support::write_file(dir.filePath(QStringLiteral("plain.html")), "<p>Chào [DATA1]</p>");
  const auto with = [&](const QStringList& more) {
    return QStringList{common[0], QStringLiteral("plain.html")} + common.mid(1) + more;
  };

  Outcome outcome = run(with({QStringLiteral("--confirm"), QStringLiteral("no")}));
  EXPECT_EQ(outcome.exit_code, 0) << outcome.err.toStdString();
  EXPECT_EQ(outcome.out.toStdString(), "confirm: Sẽ gửi 2 email.\nrow 0: Chờ gửi\nrow 1: Chờ gửi\n");
  EXPECT_EQ(outbox().size(), 0);

  outcome = run(with({QStringLiteral("--stop-after"), QStringLiteral("1")}));
  EXPECT_EQ(outbox().size(), 1);
  outcome = run(with({QStringLiteral("--resume"), QStringLiteral("cancel")}));
  EXPECT_EQ(outcome.exit_code, 0) << outcome.err.toStdString();
  EXPECT_TRUE(outcome.out.endsWith(QStringLiteral("Hủy: không gửi gì, giữ nguyên trạng thái.\n"
                                                  "row 0: Chờ gửi\nrow 1: Chờ gửi\n")))
      << outcome.out.toStdString();
  EXPECT_FALSE(outcome.out.contains(QStringLiteral("confirm:")));
  EXPECT_EQ(outbox().size(), 1);

  for (const QStringList& wrong : {QStringList{QStringLiteral("--confirm"), QStringLiteral("maybe")},
                                   QStringList{QStringLiteral("--resume"), QStringLiteral("later")}})
    EXPECT_EQ(run(with(wrong)).exit_code, 2);
  EXPECT_EQ(outbox().size(), 1);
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

TEST_F(SendCommand, TheTestMailOfOneRowAndItsBox) {
  const QString rows = list(
      "an@example.com,c@example.com,an.pdf,,,,Anh,1\r\n"
      "binh@example.com,,,,,,Bình,2\r\n");
  const QStringList common{rows,
                           QStringLiteral("template.html"),
                           QStringLiteral("--subject"),
                           QStringLiteral("Thư"),
                           QStringLiteral("--folder"),
                           QStringLiteral("files")};

  Outcome outcome = run(common + QStringList{QStringLiteral("--test-to"), QStringLiteral("thu@example.com"),
                                             QStringLiteral("--row"), QStringLiteral("1")});
  EXPECT_EQ(outcome.exit_code, 0) << outcome.err.toStdString();
  EXPECT_EQ(outcome.out.toStdString(), "Đã gửi thư thử tới thu@example.com.\n");
  const auto sent = test_support::read_messages(outbox());
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0]["to"], nlohmann::json::parse(R"([["", "thu@example.com"]])"));
  EXPECT_EQ(sent[0]["cc"], nlohmann::json::array());
  EXPECT_EQ(sent[0]["subject"], "[THỬ] Thư");
  EXPECT_EQ(sent[0]["deferred"], nullptr);
  EXPECT_EQ(sent[0]["attachments"].size(), 1u);

  struct Case {
    QStringList arguments;
    const char* error;
  };
  const Case cases[] = {
      {{QStringLiteral("--test-to"), QStringLiteral("thu"), QStringLiteral("--row"), QStringLiteral("2")},
       "Chi tiết lỗi: Địa chỉ không hợp lệ: thu\n"},
      {{QStringLiteral("--test-to"), QStringLiteral("thu@example.com"), QStringLiteral("--row"), QStringLiteral("3")},
       "brevantis-dev send: row 3 is not in the list: it has 2 rows, counted from 1\n"},
  };
  for (const Case& c : cases) {
    outcome = run(common + c.arguments);
    EXPECT_EQ(outcome.exit_code, 1);
    EXPECT_EQ(outcome.out, QString());
    EXPECT_TRUE(outcome.err.endsWith(QString::fromUtf8(c.error))) << outcome.err.toStdString();
  }
  EXPECT_EQ(run(common + QStringList{QStringLiteral("--row"), QStringLiteral("1")}).exit_code, 2);
  EXPECT_EQ(outbox().size(), 1);
}

// A delay or rate the sender cannot read is refused as a wrong argument:
// nothing is sent. Full-width digits read as theirs.
TEST_F(SendCommand, DelayAndRateThatDoNotReadAreRefused) {
  const QStringList common = one_row({QStringLiteral("--pause-ms"), QStringLiteral("0")});
  for (const char* option : {"--delay", "--rate"}) {
    for (const char* text : {"6/phút", "6.0", "5 phút", "1.5", "-3", "x"}) {
      const Outcome outcome = run(common + QStringList{QString::fromLatin1(option), QString::fromUtf8(text)});
      EXPECT_EQ(outcome.exit_code, 2) << option << " " << text;
      EXPECT_TRUE(outcome.err.contains(QString::fromUtf8(text))) << outcome.err.toStdString();
      EXPECT_EQ(outcome.out, QString());
    }
  }
  EXPECT_TRUE(outbox().isEmpty());
  const Outcome outcome = run(common + QStringList{QStringLiteral("--delay"), QStringLiteral("０"),
                                                   QStringLiteral("--rate"), QStringLiteral("６０００")});
  EXPECT_EQ(outcome.exit_code, 0) << outcome.err.toStdString();
  EXPECT_TRUE(outcome.out.contains(QStringLiteral("row 0: Đã gửi\n"))) << outcome.out.toStdString();
}

// The test mail goes to one person: a list of addresses is refused.
TEST_F(SendCommand, TheTestMailTakesExactlyOneAddress) {
  const Outcome outcome = run(one_row({QStringLiteral("--test-to"), QStringLiteral("x@example.com, Me <me@example.com>"),
                                       QStringLiteral("--row"), QStringLiteral("1")}));
  EXPECT_EQ(outcome.exit_code, 1);
  EXPECT_TRUE(outcome.err.endsWith(QStringLiteral("Địa chỉ không hợp lệ: x@example.com, Me <me@example.com>\n")))
      << outcome.err.toStdString();
  EXPECT_TRUE(outbox().isEmpty());
}

// A line break in an attachment's file name would start a header of the
// name's choosing: the check flags it, and the mail is refused, not written.
TEST_F(SendCommand, AnAttachmentNameWithALineBreakIsFlaggedAndRefused) {
  const QString hostile = dir.filePath(QStringLiteral("a\r\nX-Injected: yes.pdf"));
  test_support::write_file(hostile, "x");
  const QStringList arguments = one_row({QStringLiteral("--attach"), hostile});
  const Outcome checked = run(arguments, QStringLiteral("check"));
  EXPECT_EQ(checked.exit_code, 2);
  EXPECT_EQ(checked.out.toStdString(),
            "row -: Tên file đính kèm có dấu xuống dòng hoặc ký tự ẩn, hãy đổi tên file: a\\x0d\\x0aX-Injected: yes.pdf\n"
            "row -: Có [TABLE] nhưng chưa cấu hình bảng\n"
            "1 dòng sẵn sàng, 0 dòng có vấn đề.\n");

  const Outcome sent = run(arguments + QStringList{QStringLiteral("--pause-ms"), QStringLiteral("0")});
  EXPECT_TRUE(sent.out.contains(QStringLiteral("row 0: Lỗi\n"))) << sent.out.toStdString();
  EXPECT_TRUE(sent.out.contains(QStringLiteral("chứa ký tự điều khiển"))) << sent.out.toStdString();
  for (const QString& file : outbox())
    EXPECT_FALSE(test_support::read_file(file).contains("\nX-Injected")) << file.toStdString();
}

TEST_F(SendCommand, EveryCommandRefusesATableColumnOutOfRange) {
  const QString rows = list("an@example.com,,,,,,Anh,1\r\n");
  // Each command keeps its own exit code for wrong arguments.
  for (const auto& [command, exit_code] : {std::pair{"send", 2}, {"check", 1}, {"merge", 1}}) {
    for (const auto& [filter_col, data_var] : {std::pair{"-1", "1"}, {"0", "0"}, {"0", "11"}, {"x", "1"}}) {
      QStringList arguments{rows, QStringLiteral("template.html")};
      if (QLatin1String(command) == QLatin1String("merge"))
        arguments = QStringList{QStringLiteral("template.html"), rows, QStringLiteral("1")};
      arguments << QStringList{QStringLiteral("--table"), QStringLiteral("t.xlsx"), QStringLiteral("A1:B1"),
                               QStringLiteral("A2:B3"), QString::fromLatin1(filter_col), QString::fromLatin1(data_var)};
      const Outcome outcome = run(arguments, QString::fromLatin1(command));
      EXPECT_EQ(outcome.exit_code, exit_code) << command << " " << filter_col << " " << data_var;
      EXPECT_EQ(outcome.err.toStdString(), std::string("brevantis-dev ") + command +
                                               ": --table takes FILTER_COL_IDX from 0 and DATA_VAR_IDX 1 to 10\n");
    }
  }
  EXPECT_TRUE(outbox().isEmpty());
}

TEST_F(SendCommand, CheckPrintsEachProblemThenTheSummary) {
  const QString workbook = dir.filePath(QStringLiteral("book.xlsx"));
  xlsx_fixture::write(workbook, [](lxw_workbook* book) {
    lxw_worksheet* sheet = workbook_add_worksheet(book, nullptr);
    const char* cells[][2] = {{"Mã", "Số"}, {"K1", "7"}, {"K2", "9"}};
    for (int r = 0; r < 3; ++r)
      for (int c = 0; c < 2; ++c) worksheet_write_string(sheet, lxw_row_t(r), lxw_col_t(c), cells[r][c], nullptr);
  });
  const QString rows = list(
      "an@example.com,,an.pdf,,,,Anh,K1\r\n"
      "khong-hop-le,,nope.pdf,,,,,K9\r\n"
      "AN@example.com,,,,,,Chi, K2 \r\n");
  const QStringList table{QStringLiteral("--table"), workbook,
                          QStringLiteral("A1:B1"),   QStringLiteral("A2:B3"),
                          QStringLiteral("0"),       QStringLiteral("2")};

  Outcome outcome = run({rows, QStringLiteral("template.html"), QStringLiteral("--folder"), QStringLiteral("files")},
                        QStringLiteral("check"));
  EXPECT_EQ(outcome.exit_code, 2) << outcome.err.toStdString();
  EXPECT_EQ(outcome.out.toStdString(),
            "row -: Tiêu đề trống\n"
            "row -: Có [TABLE] nhưng chưa cấu hình bảng\n"
            "row 2: Địa chỉ không hợp lệ: khong-hop-le\n"
            "row 2: Không tìm thấy tệp đính kèm: nope.pdf\n"
            "row 2: [DATA1] trống\n"
            "row 3: Trùng địa chỉ To với dòng 1\n"
            "1 dòng sẵn sàng, 2 dòng có vấn đề.\n");

  outcome = run(QStringList{rows, QStringLiteral("template.html"), QStringLiteral("--subject"), QStringLiteral("S"),
                            QStringLiteral("--attach"), QStringLiteral("common.txt"), QStringLiteral("--folder"),
                            QStringLiteral("files")} +
                    table,
                QStringLiteral("check"));
  EXPECT_EQ(outcome.exit_code, 2) << outcome.err.toStdString();
  EXPECT_EQ(outcome.out.toStdString(),
            "row 2: Địa chỉ không hợp lệ: khong-hop-le\n"
            "row 2: Không tìm thấy tệp đính kèm: nope.pdf\n"
            "row 2: [DATA1] trống\n"
            "row 2: Bảng không có dòng nào cho giá trị \"K9\"\n"
            "row 3: Trùng địa chỉ To với dòng 1\n"
            "1 dòng sẵn sàng, 2 dòng có vấn đề.\n");

  outcome = run(QStringList{list("an@example.com,,an.pdf,,,,Anh,K1\r\n"), QStringLiteral("template.html"),
                            QStringLiteral("--subject"), QStringLiteral("S"), QStringLiteral("--folder"),
                            QStringLiteral("files")} +
                    table,
                QStringLiteral("check"));
  EXPECT_EQ(outcome.exit_code, 0) << outcome.err.toStdString();
  EXPECT_EQ(outcome.out.toStdString(), "1 dòng sẵn sàng, 0 dòng có vấn đề.\n");

  // The command itself failing: a list that cannot be read, wrong arguments.
  for (const QStringList& arguments :
       {QStringList{dir.filePath(QStringLiteral("missing.csv")), QStringLiteral("template.html")},
        QStringList{QStringLiteral("only-one")}}) {
    outcome = run(arguments, QStringLiteral("check"));
    EXPECT_EQ(outcome.exit_code, 1);
    EXPECT_EQ(outcome.out, QString());
    EXPECT_FALSE(outcome.err.isEmpty());
  }
  EXPECT_EQ(outbox(), QStringList());
}

}  // namespace

// Only unreadable lines in the logs: the question of its own fails the
// command unanswered; yes and no answer "Gửi", cancel "Hủy".
TEST_F(SendCommand, UnreadableLogLinesAreAnsweredByResume) {
  const QString logs = dir.filePath(QStringLiteral("appdata/Brevantis/logs"));
  ASSERT_TRUE(QDir().mkpath(logs));
  test_support::write_file(QDir(logs).filePath(QStringLiteral("send-20260305-140200.csv")), QByteArray("\xff\xfe r\xe1"
                                                                                                       "c\r\n")
                                                                                                .repeated(2));
  const QString question = QStringLiteral(
      "Nhật ký gửi thư 7 ngày qua có 2 dòng không đọc được, nên không biết chắc danh sách này đã được gửi cho ai "
      "chưa. Vẫn gửi tất cả?\n");
  const QStringList plain =
      one_row({QStringLiteral("--delay"), QStringLiteral("0"), QStringLiteral("--pause-ms"), QStringLiteral("0")});

  Outcome outcome = run(plain);
  EXPECT_EQ(outcome.exit_code, 1);
  EXPECT_TRUE(outcome.err.endsWith(question)) << outcome.err.toStdString();
  outcome = run(plain + QStringList{QStringLiteral("--resume"), QStringLiteral("cancel")});
  EXPECT_EQ(outcome.exit_code, 0) << outcome.err.toStdString();
  EXPECT_EQ(outcome.out, question + QStringLiteral("row 0: Chờ gửi\n"));
  EXPECT_EQ(outbox().size(), 0);

  outcome = run(plain + QStringList{QStringLiteral("--resume"), QStringLiteral("no")});
  EXPECT_EQ(outcome.exit_code, 0) << outcome.err.toStdString();
  EXPECT_TRUE(
      outcome.out.startsWith(question + QStringLiteral("confirm: Sẽ gửi 1 email. Kiểm tra thấy 1 vấn đề ở 0 dòng.\n")))
      << outcome.out.toStdString();
  EXPECT_TRUE(outcome.out.endsWith(QStringLiteral("row 0: Đã gửi\nĐã xử lý xong 1 email.\n")))
      << outcome.out.toStdString();
  EXPECT_EQ(outbox().size(), 1);
}

TEST_F(SendCommand, HelpListsTheAnswersToTheQuestions) {
  const Outcome outcome = run({QStringLiteral("--help")});
  EXPECT_EQ(outcome.exit_code, 0);
  EXPECT_TRUE(outcome.out.startsWith(QStringLiteral("usage: brevantis-dev send "))) << outcome.out.toStdString();
  for (const char* option : {"--resume yes|no|cancel", "--confirm yes|no"})
    EXPECT_TRUE(outcome.out.contains(QString::fromUtf8(option))) << option;
}
