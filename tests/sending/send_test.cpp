#include "sending/send.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QLineEdit>
#include <QStackedWidget>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTextEdit>

#include "automation/outlook_standin.h"
#include "fake_outlook.h"
#include "lists/csv.h"
#include "platform/clock.h"
#include "support/mail_files.h"
#include "support/scoped.h"
#include "support/test_support.h"
#include "ui/dialogs.h"
#include "ui/giaodien.h"

// Failures show texts as text.
inline void PrintTo(const QString& text, std::ostream* out) { *out << '"' << text.toStdString() << '"'; }

namespace {

using Calls = std::vector<std::string>;

const QString WAITING = QStringLiteral("Chờ gửi");

class Sender : public testing::Test {
 protected:
  void SetUp() override {
    dialogs::scripted::clear();
    use_template(QStringLiteral("<p>Chào [DATA1]</p>"));
  }
  void TearDown() override { dialogs::scripted::clear(); }

  // A row of the grid: To, CC, F1..F4, Data 1.. as given; the status cell last.
  void add_row(const QStringList& cells, const std::optional<QString>& status = WAITING) {
    const int row = app.tree->rowCount();
    app.tree->insertRow(row);
    for (int column = 0; column < cells.size(); ++column)
      app.tree->setItem(row, column, new QTableWidgetItem(cells[column]));
    if (!status) return;
    giaodien::add_status_cell(app.tree, row);
    giaodien::set_row_status(app.tree, row, *status);
  }

  // The composer's editor, as the composer names it, on the stack's page 1.
  void use_template(const QString& html) {
    QWidget* page = app.stack->widget(1);
    auto* editor = page->findChild<QTextEdit*>(QStringLiteral("main_editor"));
    if (!editor) {
      editor = new QTextEdit(page);
      editor->setObjectName(QStringLiteral("main_editor"));
    }
    editor->setHtml(html);
  }
  QString template_html() const {
    return app.stack->widget(1)->findChild<QTextEdit*>(QStringLiteral("main_editor"))->toHtml();
  }

  QStringList statuses() const {
    QStringList out;
    for (int row = 0; row < app.tree->rowCount(); ++row) out << giaodien::row_status(app.tree, row);
    return out;
  }

  // Runs the sender; gives what it printed.
  std::string send() {
    testing::internal::CaptureStdout();
    sending::xu_ly_gui_email(&app, options);
    return testing::internal::GetCapturedStdout();
  }

  // The only box shown, as "title|text".
  static QString only_box() {
    const auto& shown = dialogs::scripted::shown();
    EXPECT_EQ(shown.size(), 1u);
    return shown.empty() ? QString() : shown.back().title + u'|' + shown.back().text;
  }

  static std::string html_call(int item, const QString& html) {
    return std::to_string(item) + ".HTMLBody=" + html.toStdString();
  }

  QTemporaryDir dir;
  test_support::ScopedEnv app_data{"APPDATA", dir.path().toUtf8()};
  CorvanaApp app;
  fake_outlook::Installed outlook;
  wall_clock::Scripted clock{QDateTime(QDate(2026, 3, 5), QTime(14, 2, 0))};
  sending::Options options{100, dir.filePath(QStringLiteral("logs"))};
};

TEST_F(Sender, DeferredRunBuildsEachItemInOrderThenSavesAndSends) {
  const QString common = dir.filePath(QStringLiteral("common.pdf"));
  test_support::write_file(common, "pdf");
  QDir(dir.path()).mkdir(QStringLiteral("per-row"));
  test_support::write_file(dir.filePath(QStringLiteral("per-row/an.pdf")), "an");
  app.static_files.front()->setText(QStringLiteral("  ") + common + QStringLiteral(" "));
  app.ent_dynamic_folder->setText(dir.filePath(QStringLiteral("per-row")) + QStringLiteral(" "));
  app.ent_subject->setText(QStringLiteral("  Thư mời  "));  // sent with its blanks

  add_row({"an@example.com", "sep@example.com", " an.pdf ", "", "", "", "Anh"});
  add_row({"binh@example.com", "", "", "", "", "", "Bình"});
  const QString html = template_html();

  EXPECT_EQ(send(), "");

  const std::string pdf = common.toStdString();
  const std::string an = QDir::toNativeSeparators(dir.filePath(QStringLiteral("per-row/an.pdf"))).toStdString();
  const Calls expected{
      "CreateItem(0)",
      "1.To=an@example.com",
      "1.CC=sep@example.com",
      "1.Subject=  Thư mời  ",
      html_call(1, QString(html).replace(QStringLiteral("[DATA1]"), QStringLiteral("Anh"))),
      "1.Attachments.Add(" + pdf + ")",
      "1.Attachments.Add(" + an + ")",
      "1.DeferredDeliveryTime=2026-03-05 14:07:00",
      "1.Save()",
      "1.Send()",
      "CreateItem(0)",
      "2.To=binh@example.com",  // an empty CC is left alone
      "2.Subject=  Thư mời  ",
      html_call(2, QString(html).replace(QStringLiteral("[DATA1]"), QStringLiteral("Bình"))),
      "2.Attachments.Add(" + pdf + ")",
      "2.DeferredDeliveryTime=2026-03-05 14:07:00",
      "2.Save()",
      "2.Send()",
  };
  EXPECT_EQ(outlook.script().calls, expected);
  EXPECT_EQ(statuses(), (QStringList{"Đã vào Outbox", "Đã vào Outbox"}));
  EXPECT_EQ(clock.pauses, (std::vector<int>{100, 100}));
  EXPECT_EQ(only_box(), QStringLiteral("Hoàn tất|Đã xử lý xong 2 email."));
  EXPECT_EQ(dialogs::scripted::shown().back().kind, dialogs::Kind::information);
  EXPECT_EQ(dialogs::scripted::shown().back().parent, &app);
}

TEST_F(Sender, DelayFieldDigitsOnlyElseSendsAtOnce) {
  struct Case {
    const char* timer;
    const char* deferred_to;  // nullptr: sent at once
  };
  const Case cases[] = {
      {"5", "2026-03-05 14:07:00"},
      {" 7 ", "2026-03-05 14:09:00"},
      {"0", nullptr},
      {"abc", nullptr},
      {"1.5", nullptr},
      {"-3", nullptr},
      {"", nullptr},
      {"+3", nullptr},
      {"1 5", nullptr},
      {"٣", nullptr},  // a digit, but not 0 to 9
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.timer);
    app.tree->setRowCount(0);
    add_row({"a@example.com"});
    outlook.script() = {};
    dialogs::scripted::clear();
    app.ent_timer->setText(QString::fromUtf8(c.timer));

    send();

    const Calls& calls = outlook.script().calls;
    Calls tail(calls.end() - std::min<std::size_t>(calls.size(), c.deferred_to ? 3 : 1), calls.end());
    if (c.deferred_to)
      EXPECT_EQ(tail, (Calls{std::string("1.DeferredDeliveryTime=") + c.deferred_to, "1.Save()", "1.Send()"}));
    else
      EXPECT_EQ(tail, Calls{"1.Send()"});
    EXPECT_EQ(statuses(), QStringList{c.deferred_to ? "Đã vào Outbox" : "Đã gửi"});
    clock.current = QDateTime(QDate(2026, 3, 5), QTime(14, 2, 0));
  }
}

TEST_F(Sender, StopsBeforeAnyMailWithABox) {
  struct Case {
    const char* what;
    std::function<void(CorvanaApp&)> arrange;
    const char* box;
    dialogs::Kind kind;
  };
  const Case cases[] = {
      {"empty grid", [](CorvanaApp& app) { app.tree->setRowCount(0); }, "Cảnh báo|Danh sách đang trống!",
       dialogs::Kind::warning},
      {"no editor", [](CorvanaApp& app) { delete app.stack->widget(1)->findChild<QTextEdit*>("main_editor"); },
       "Cảnh báo|Không tìm thấy vùng soạn thảo!", dialogs::Kind::warning},
      {"no mail program",
       [](CorvanaApp&) {
         automation::register_stand_in("outlook.application",
                                       []() -> automation::ObjectPtr { throw automation::Error("not running"); });
       },
       "Lỗi Outlook|Hãy mở ứng dụng Outlook trước!", dialogs::Kind::critical},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fake_outlook::Installed fresh;  // each case starts from a working mail program
    app.tree->setRowCount(0);
    add_row({"a@example.com"});
    use_template(QStringLiteral("<p>x</p>"));
    dialogs::scripted::clear();
    c.arrange(app);

    EXPECT_EQ(send(), "");
    EXPECT_EQ(only_box(), QString::fromUtf8(c.box));
    EXPECT_EQ(dialogs::scripted::shown().back().kind, c.kind);
    EXPECT_EQ(fresh.script().calls, Calls{});
    if (app.tree->rowCount()) EXPECT_EQ(statuses(), QStringList{WAITING});
    EXPECT_FALSE(QDir(options.log_folder).exists());
  }
}

TEST_F(Sender, AFailingRowIsMarkedAndTheRunGoesOn) {
  struct Case {
    const char* refused_call;  // of the second item
    const char* timer;
  };
  const Case cases[] = {
      {"2.Send()", "0"},
      {"2.To=b@example.com", "0"},
      {"2.Save()", "5"},
      {"2.DeferredDeliveryTime=2026-03-05 14:07:00", "5"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.refused_call);
    app.tree->setRowCount(0);
    for (const char* to : {"a@example.com", "b@example.com", "c@example.com"}) add_row({to});
    app.ent_timer->setText(QString::fromUtf8(c.timer));
    outlook.script().items = 0;
    outlook.script().refuse = [&](const std::string& call) -> std::optional<std::string> {
      if (call == c.refused_call) return "Không chấp nhận: " + call;
      return std::nullopt;
    };
    clock.pauses.clear();
    dialogs::scripted::clear();

    EXPECT_EQ(send(), std::string("Lỗi dòng 1: Không chấp nhận: ") + c.refused_call + "\n");

    const bool deferred = std::string(c.timer) != "0";
    const QString done = deferred ? QStringLiteral("Đã vào Outbox") : QStringLiteral("Đã gửi");
    EXPECT_EQ(statuses(), (QStringList{done, "Lỗi", done}));
    EXPECT_EQ(only_box(), QStringLiteral("Hoàn tất|Đã xử lý xong 2 email."));
    EXPECT_EQ(clock.pauses, (std::vector<int>{100, 100}));  // none for the failed row
  }

  // A second press finds nothing waiting.
  outlook.script().calls.clear();
  dialogs::scripted::clear();
  EXPECT_EQ(send(), "");
  EXPECT_EQ(outlook.script().calls, Calls{});
  EXPECT_EQ(only_box(), QStringLiteral("Hoàn tất|Đã xử lý xong 0 email."));
}

TEST_F(Sender, OnlyWaitingRowsAreSent) {
  add_row({"sent@example.com"}, QStringLiteral("Đã gửi"));
  add_row({"outbox@example.com"}, QStringLiteral("Đã vào Outbox"));
  add_row({"failed@example.com"}, QStringLiteral("Lỗi"));
  add_row({"none@example.com"}, std::nullopt);
  add_row({"blank-cc@example.com", "   "});
  app.ent_timer->setText(QStringLiteral("0"));

  send();

  const Calls& calls = outlook.script().calls;
  EXPECT_EQ(std::count(calls.begin(), calls.end(), "CreateItem(0)"), 1);
  EXPECT_EQ(calls[1], "1.To=blank-cc@example.com");
  EXPECT_EQ(calls[2], "1.CC=   ");  // blanks only are set too
  EXPECT_EQ(statuses(), (QStringList{"Đã gửi", "Đã vào Outbox", "Lỗi", "", "Đã gửi"}));
  EXPECT_EQ(only_box(), QStringLiteral("Hoàn tất|Đã xử lý xong 1 email."));
}

TEST_F(Sender, AttachmentsMissingOrOutsideTheFolderArePassedOverSilently) {
  QDir(dir.path()).mkpath(QStringLiteral("files/sub"));
  test_support::write_file(dir.filePath(QStringLiteral("files/sub/in.pdf")), "in");
  test_support::write_file(dir.filePath(QStringLiteral("secret.txt")), "outside");
  app.static_files.front()->setText(dir.filePath(QStringLiteral("missing.pdf")));
  app.ent_timer->setText(QStringLiteral("0"));
  const QString folder = dir.filePath(QStringLiteral("files"));

  // F1..F4 of each row, and what is attached with the folder field set.
  add_row({"a@example.com", "", "sub/in.pdf", "../secret.txt", dir.filePath(QStringLiteral("secret.txt")), "nope.pdf"});
  add_row({"b@example.com", "", "sub/../../secret.txt", "sub/in.pdf"});

  app.ent_dynamic_folder->setText(QString());
  send();
  for (const std::string& call : outlook.script().calls) EXPECT_EQ(call.find("Attachments"), std::string::npos) << call;
  EXPECT_EQ(statuses(), (QStringList{"Đã gửi", "Đã gửi"}));

  app.tree->setRowCount(0);
  add_row({"a@example.com", "", "sub/in.pdf", "../secret.txt", dir.filePath(QStringLiteral("secret.txt")), "nope.pdf"});
  add_row({"b@example.com", "", "sub/../../secret.txt", "sub/in.pdf"});
  outlook.script().calls.clear();
  outlook.script().items = 0;
  app.ent_dynamic_folder->setText(folder);
  send();
  Calls added;
  for (const std::string& call : outlook.script().calls)
    if (call.find("Attachments.Add") != std::string::npos) added.push_back(call);
  const std::string in = QDir::toNativeSeparators(dir.filePath(QStringLiteral("files/sub/in.pdf"))).toStdString();
  EXPECT_EQ(added, (Calls{"1.Attachments.Add(" + in + ")", "2.Attachments.Add(" + in + ")"}));
  EXPECT_EQ(statuses(), (QStringList{"Đã gửi", "Đã gửi"}));
}

TEST_F(Sender, EachRowHandledIsInTheLogBeforeItsStatus) {
  const QString present = dir.filePath(QStringLiteral("present.pdf"));
  test_support::write_file(present, "p");
  app.static_files.front()->setText(present);
  app.ent_subject->setText(QStringLiteral("=Ưu đãi, \"mới\""));
  add_row({"a@example.com", "cc@example.com", "missing.pdf"});
  add_row({"b@example.com"});
  add_row({"c@example.com"}, QStringLiteral("Đã gửi"));
  app.ent_dynamic_folder->setText(dir.path());
  // The log's line count each time the mail program is called.
  QStringList log_lines_seen;
  outlook.script().refuse = [&](const std::string& call) -> std::optional<std::string> {
    const QStringList logs = QDir(options.log_folder).entryList({QStringLiteral("*.csv")});
    if (!logs.isEmpty())
      log_lines_seen << QString::number(
          test_support::read_file(QDir(options.log_folder).filePath(logs.front())).count("\r\n"));
    if (call == "2.Send()") return std::string("Hộp thư đầy");
    return std::nullopt;
  };

  send();

  const QStringList logs = QDir(options.log_folder).entryList({QStringLiteral("*.csv")});
  ASSERT_EQ(logs, QStringList{QStringLiteral("send-20260305-140200.csv")});
  const QByteArray bytes = test_support::read_file(QDir(options.log_folder).filePath(logs.front()));
  EXPECT_TRUE(bytes.startsWith(csv::BOM.toByteArray()));
  const auto records = csv::parse(bytes);
  ASSERT_EQ(records.size(), 3u);
  EXPECT_EQ(records[0].fields[0], QStringLiteral("Thời điểm"));
  const std::vector<QString> first{"2026-03-05 14:02:00", "1",
                                   "a@example.com",       "cc@example.com",
                                   "'=Ưu đãi, \"mới\"",   "Đã vào Outbox",
                                   "2026-03-05 14:07:00", present,
                                   "missing.pdf",         ""};
  EXPECT_EQ(records[1].fields, first);
  const std::vector<QString> second{
      "2026-03-05 14:02:00", "2", "b@example.com", "", "'=Ưu đãi, \"mới\"", "Lỗi", "2026-03-05 14:07:00", present, "",
      "Hộp thư đầy"};
  EXPECT_EQ(records[2].fields, second);
  // While the second item was built, the first row's line was already on the
  // disk: a crash then would still leave it.
  EXPECT_TRUE(log_lines_seen.contains(QStringLiteral("2")));
}

TEST_F(Sender, ALogThatCannotBeWrittenChangesNothingButOneLine) {
  test_support::write_file(dir.filePath(QStringLiteral("a file")), "");
  options.log_folder = dir.filePath(QStringLiteral("a file/logs"));
  add_row({"a@example.com"});
  add_row({"b@example.com"});

  const std::string printed = send();

  EXPECT_EQ(std::count(printed.begin(), printed.end(), '\n'), 1) << printed;
  EXPECT_TRUE(printed.starts_with("Không ghi được nhật ký gửi thư: ")) << printed;
  EXPECT_EQ(statuses(), (QStringList{"Đã vào Outbox", "Đã vào Outbox"}));
  EXPECT_EQ(only_box(), QStringLiteral("Hoàn tất|Đã xử lý xong 2 email."));
}

// With this platform's own mail program: the files a mail program would send.
TEST_F(Sender, WithTheMailboxEachSentRowIsAMessageFile) {
  automation::ScopedStandIn mailbox(
      "outlook.application", [] { return outlook_standin::create_application(outlook_standin::default_root()); });
  const QString name = QStringLiteral("Hợp đồng số 7.pdf");
  QByteArray bytes("%PDF\0\r\n", 7);
  bytes.append(QByteArray(3000, '\xee'));
  test_support::write_file(dir.filePath(name), bytes);
  app.ent_dynamic_folder->setText(dir.path());
  app.ent_subject->setText(QStringLiteral("Thư mời — tháng 3"));
  use_template(QStringLiteral("<p>Kính gửi <b>[DATA1]</b>, xin chào!</p>"));
  add_row({"Nguyễn An <an@example.com>", "sep@example.com", name, "", "", "", "Nguyễn An"});
  add_row({"", "", "", "", "", "", "Không ai"});  // no recipient: the mail program refuses it

  const std::string printed = send();

  EXPECT_TRUE(printed.starts_with("Lỗi dòng 1: ")) << printed;
  EXPECT_EQ(statuses(), (QStringList{"Đã vào Outbox", "Lỗi"}));
  EXPECT_EQ(only_box(), QStringLiteral("Hoàn tất|Đã xử lý xong 1 email."));

  const QString root = dir.filePath(QStringLiteral("Brevantis"));
  const auto sent = test_support::read_messages(test_support::message_files(root + QStringLiteral("/Outbox")));
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0]["subject"], "Thư mời — tháng 3");
  EXPECT_EQ(sent[0]["to"], nlohmann::json::parse(R"([["Nguyễn An", "an@example.com"]])"));
  EXPECT_EQ(sent[0]["cc"], nlohmann::json::parse(R"([["", "sep@example.com"]])"));
  EXPECT_EQ(sent[0]["html"],
            QString(template_html()).replace(QStringLiteral("[DATA1]"), QStringLiteral("Nguyễn An")).toStdString());
  ASSERT_EQ(sent[0]["attachments"].size(), 1u);
  EXPECT_EQ(sent[0]["attachments"][0]["name"], name.toStdString());
  EXPECT_EQ(sent[0]["attachments"][0]["hex"], bytes.toHex().toStdString());
  EXPECT_EQ(sent[0]["deferred"].get<double>(),
            double(QDateTime(QDate(2026, 3, 5), QTime(14, 7, 0)).toSecsSinceEpoch()));
  // The refused one was saved before its Send failed, and stays a draft.
  const auto drafts = test_support::read_messages(test_support::message_files(root + QStringLiteral("/Drafts")));
  ASSERT_EQ(drafts.size(), 1u);
  EXPECT_EQ(drafts[0]["html"],
            QString(template_html()).replace(QStringLiteral("[DATA1]"), QStringLiteral("Không ai")).toStdString());
}

TEST_F(Sender, ARowTooLargeToMergeFailsAloneWithoutAnItem) {
  // Data n holds ten copies of [DATA n+1], eight levels deep.
  QStringList chain = {"big@example.com", "", "", "", "", ""};
  for (int n = 1; n <= 8; ++n) chain << QStringLiteral("[DATA%1]").arg(n + 1).repeated(10);
  add_row({"a@example.com", "", "", "", "", "", "An"});
  add_row(chain);
  app.ent_timer->setText(QStringLiteral("0"));

  EXPECT_EQ(send(), "Lỗi dòng 1: Nội dung thư sẽ vượt quá 128 MB khi thay [DATA7]; dòng này không được trộn.\n");
  EXPECT_EQ(statuses(), (QStringList{"Đã gửi", "Lỗi"}));
  EXPECT_EQ(outlook.script().items, 1);
  EXPECT_EQ(only_box(), QStringLiteral("Hoàn tất|Đã xử lý xong 1 email."));
}

TEST(GetColIndexByName, FirstColumnWithThatHeader) {
  CorvanaApp app;
  EXPECT_EQ(sending::get_col_index_by_name(&app, QStringLiteral("Trạng thái")), 16);
  EXPECT_EQ(sending::get_col_index_by_name(&app, QStringLiteral("To")), 0);
  EXPECT_EQ(sending::get_col_index_by_name(&app, QStringLiteral("Data 10")), 15);
  EXPECT_EQ(sending::get_col_index_by_name(&app, QStringLiteral("trạng thái")), -1);
  app.tree->horizontalHeaderItem(3)->setText(QStringLiteral("To"));
  EXPECT_EQ(sending::get_col_index_by_name(&app, QStringLiteral("To")), 0);
}

}  // namespace
