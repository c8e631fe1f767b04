#include "sending/send.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QLayout>
#include <QProgressDialog>
#include <QPushButton>
#include <QTimer>
#include <QHeaderView>
#include <csignal>
#include <sys/resource.h>
#include <QLineEdit>
#include <QStackedWidget>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QStringEncoder>
#include <QTest>
#include <QTextEdit>

#include "fake_outlook.h"
#include "lists/csv.h"
#include "platform/clock.h"
#include "sending/check_report.h"
#include "sending/send_log.h"
#include "splitter/tachfileexcel.h"
#include "standins/outlook/outlook_standin.h"
#include "support/mail_files.h"
#include "support/scoped.h"
#include "support/test_support.h"
#include "ui/dialogs.h"
#include "ui/giaodien.h"
#include "ui/refresh.h"

#ifndef _WIN32
#include <sys/stat.h>
#endif

// Failures show texts as text.
inline void PrintTo(const QString& text, std::ostream* out) { *out << '"' << text.toStdString() << '"'; }

namespace {

using Calls = std::vector<std::string>;

const QString WAITING = QStringLiteral("Chờ gửi");
const QString RESUME_TITLE = QStringLiteral("Danh sách đã gửi trước đó");
const QString CONFIRM_TITLE = QStringLiteral("Xác nhận gửi");
// What the question says of its buttons, after its own text.
const QString RESUME_BUTTONS =
    QStringLiteral("\n\nCó: chỉ gửi các dòng còn lại.\nKhông: gửi lại cả các dòng đó.\n"
                   "Hủy: không gửi gì, giữ nguyên trạng thái.");

class Sender : public testing::Test {
 protected:
  void SetUp() override {
    dialogs::scripted::clear();
    use_template(QStringLiteral("<p>Chào [DATA1]</p>"));
    app.ent_subject->setText(QStringLiteral("Thư mời"));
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

  // Runs the sender; gives what it printed. The run is confirmed with "Gửi"
  // unless a test asks otherwise.
  std::string send() {
    if (confirm_with) dialogs::scripted::always_answer(CONFIRM_TITLE, *confirm_with);
    testing::internal::CaptureStdout();
    sending::xu_ly_gui_email(&app, options);
    return testing::internal::GetCapturedStdout();
  }

  // A later run an hour on, with nothing handed over yet, that skips the
  // rows an earlier run sent.
  void an_hour_later_skipping_rows_sent() {
    clock.current = clock.current.addSecs(3600);
    outlook.script() = {};
    dialogs::scripted::clear();
    dialogs::scripted::answer_choice(RESUME_TITLE, QStringLiteral("Có"));
  }

  // The only box shown besides the confirmation, as "title|text".
  static QString only_box() {
    std::vector<const dialogs::Shown*> boxes;
    for (const dialogs::Shown& shown : dialogs::scripted::shown())
      if (shown.title != CONFIRM_TITLE) boxes.push_back(&shown);
    EXPECT_EQ(boxes.size(), 1u);
    return boxes.empty() ? QString() : boxes.back()->title + u'|' + boxes.back()->text;
  }

  // The titles of the boxes shown, in order.
  static QStringList titles() {
    QStringList out;
    for (const dialogs::Shown& shown : dialogs::scripted::shown()) out << shown.title;
    return out;
  }

  // The mail program refuses to send the items given (numbered from 1).
  void refuse_sending(std::vector<int> items) {
    outlook.script().refuse = [items](const std::string& call) -> std::optional<std::string> {
      for (const int item : items)
        if (call == std::to_string(item) + ".Send()") return std::string("Hộp thư đầy");
      return std::nullopt;
    };
  }

  // The items' To settings, in order.
  Calls to_calls() {
    Calls to;
    for (const std::string& call : outlook.script().calls)
      if (call.find(".To=") != std::string::npos) to.push_back(call);
    return to;
  }

  static std::string html_call(int item, const QString& html) {
    return std::to_string(item) + ".HTMLBody=" + html.toStdString();
  }

  QTemporaryDir dir;
  test_support::ScopedEnv app_data{"APPDATA", dir.path().toUtf8()};
  CorvanaApp app;
  fake_outlook::Installed outlook;
  wall_clock::Scripted clock{QDateTime(QDate(2026, 3, 5), QTime(14, 2, 0))};
  sending::Options options{100, dir.filePath(QStringLiteral("logs")), {}, {}};
  std::optional<QString> confirm_with = QStringLiteral("Gửi");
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

TEST_F(Sender, DelayFieldDigitsOnlyElseNothingIsSent) {
  struct Case {
    const char* timer;
    const char* deferred_to;  // nullptr: sent at once
    bool refused = false;     // not read: a box says so and nothing is sent
  };
  const Case cases[] = {
      {"5", "2026-03-05 14:07:00"},
      {" 7 ", "2026-03-05 14:09:00"},
      {"０７", "2026-03-05 14:09:00"},  // full-width digits, as an input method types them
      {"0", nullptr},
      {"", nullptr},
      {"abc", nullptr, true},
      {"1.5", nullptr, true},
      {"5 phút", nullptr, true},
      {"-3", nullptr, true},
      {"+3", nullptr, true},
      {"1 5", nullptr, true},
      {"٣", nullptr, true},  // a digit, but not 0 to 9
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.timer);
    options.log_folder = dir.filePath(QStringLiteral("logs-") + QString::fromUtf8(c.timer));  // a list never sent before
    app.tree->setRowCount(0);
    add_row({"a@example.com"});
    outlook.script() = {};
    dialogs::scripted::clear();
    app.ent_timer->setText(QString::fromUtf8(c.timer));

    send();

    const Calls& calls = outlook.script().calls;
    if (c.refused) {
      EXPECT_EQ(calls, Calls{});
      EXPECT_EQ(statuses(), QStringList{WAITING});
      EXPECT_EQ(only_box(), QStringLiteral("Cảnh báo|Ô \"Hẹn giờ gửi email (phút)\" có \"%1\", không phải một số "
                                           "nguyên: hãy chỉ nhập chữ số. Chưa gửi email nào.")
                                .arg(QString::fromUtf8(c.timer)));
      continue;
    }
    Calls tail(calls.end() - std::min<std::size_t>(calls.size(), c.deferred_to ? 3 : 1), calls.end());
    if (c.deferred_to)
      EXPECT_EQ(tail, (Calls{std::string("1.DeferredDeliveryTime=") + c.deferred_to, "1.Save()", "1.Send()"}));
    else
      EXPECT_EQ(tail, Calls{"1.Send()"});
    EXPECT_EQ(statuses(), QStringList{c.deferred_to ? "Đã vào Outbox" : "Đã gửi"});
    clock.current = QDateTime(QDate(2026, 3, 5), QTime(14, 2, 0));
  }
}

// What is typed or pasted into the delay and rate fields is what the sender
// reads: keys that would make another number are not taken.
TEST_F(Sender, DelayAndRateFieldsTakeOnlyDigits) {
  struct Case {
    const char* typed;
    const char* shown;
  };
  const Case cases[] = {{"6/phút", "6"}, {"6.0", "60"}, {"６", "6"}, {"5 phút", "5"}, {"-3", "3"}, {"12", "12"}};
  // Key by key, as typed: letters beyond ASCII come as their text.
  const auto type = [](QLineEdit* field, const QString& text) {
    for (const QChar c : text)
      QTest::sendKeyEvent(QTest::Click, field, Qt::Key_unknown, QString(c), Qt::NoModifier);
  };
  for (QLineEdit* field : {app.ent_timer, app.ent_rate}) {
    for (const Case& c : cases) {
      field->clear();
      type(field, QString::fromUtf8(c.typed));
      EXPECT_EQ(field->text(), QString::fromUtf8(c.shown)) << c.typed;
    }
    field->clear();
    field->insert(QStringLiteral("6/phút"));  // a paste goes through the same check
    EXPECT_EQ(field->text(), QString());
    field->insert(QStringLiteral("１０"));
    EXPECT_EQ(field->text(), QStringLiteral("10"));
  }
  // Text the validator never saw (set in code, as a restored workspace is) stops the run.
  add_row({"a@example.com"});
  app.ent_timer->setText(QStringLiteral("0"));
  app.ent_rate->setText(QStringLiteral("6/phút"));
  send();
  EXPECT_EQ(outlook.script().calls, Calls{});
  EXPECT_EQ(only_box(), QStringLiteral("Cảnh báo|Ô \"Tối đa email/phút\" có \"6/phút\", không phải một số nguyên: "
                                       "hãy chỉ nhập chữ số. Chưa gửi email nào."));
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
       "Cảnh báo|Không tìm thấy vùng soạn thảo!\nHãy bấm nút \"📝 BẤM ĐỂ SOẠN THẢO EMAIL - VÀ CẤU HÌNH FILE ĐÍNH "
       "KÈM\" để mở vùng soạn thảo, viết nội dung thư rồi gửi lại.",
       dialogs::Kind::warning},
      {"no subject", [](CorvanaApp& app) { app.ent_subject->setText(QStringLiteral("  ")); },
       "Cảnh báo|Chưa có tiêu đề email.", dialogs::Kind::warning},
      {"blank body",
       [](CorvanaApp& app) {
         app.stack->widget(1)->findChild<QTextEdit*>("main_editor")->setHtml(
             QStringLiteral("<p> </p><table><tr><td>&nbsp;</td></tr></table><p></p>"));
       },
       "Cảnh báo|Nội dung email đang trống.", dialogs::Kind::warning},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fake_outlook::Installed fresh;  // each case starts from a working mail program
    app.tree->setRowCount(0);
    add_row({"a@example.com"});
    use_template(QStringLiteral("<p>x</p>"));
    app.ent_subject->setText(QStringLiteral("Thư mời"));
    dialogs::scripted::clear();
    c.arrange(app);

    EXPECT_EQ(send(), "");
    EXPECT_EQ(only_box(), QString::fromUtf8(c.box));
    EXPECT_EQ(dialogs::scripted::shown().back().kind, c.kind);
    EXPECT_EQ(fresh.script().calls, Calls{});
    if (app.tree->rowCount()) {
      EXPECT_EQ(statuses(), QStringList{WAITING});
    }
    EXPECT_FALSE(QDir(options.log_folder).exists());
  }
}

TEST_F(Sender, AFailingRowIsMarkedAndTheRunGoesOn) {
  struct Case {
    const char* refused_call;  // of the second item
    const char* timer;
    bool draft_deleted;  // saved before it failed: the item is deleted
  };
  const Case cases[] = {
      {"2.Send()", "0", false},
      {"2.To=b@example.com", "0", false},
      {"2.Save()", "5", false},
      {"2.DeferredDeliveryTime=2026-03-05 14:07:00", "5", false},
      {"2.Send()", "5", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.refused_call) + " " + c.timer);
    // Each case a list never sent before.
    options.log_folder = dir.filePath(QString::fromUtf8(c.refused_call) + u' ' + QString::fromUtf8(c.timer));
    outlook.script().calls.clear();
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
    EXPECT_EQ(only_box(), QStringLiteral("Hoàn tất|Đã xử lý xong 2 email.\n1 dòng bị lỗi, chưa gửi."));
    EXPECT_EQ(clock.pauses, (std::vector<int>{100, 100}));  // none for the failed row
    const Calls& calls = outlook.script().calls;
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "2.Delete()"), c.draft_deleted ? 1 : 0);
    EXPECT_EQ(std::count_if(calls.begin(), calls.end(), [](const std::string& call) { return call.ends_with(".Delete()"); }),
              c.draft_deleted ? 1 : 0);
  }

  // A second press finds nothing waiting.
  outlook.script().calls.clear();
  dialogs::scripted::clear();
  EXPECT_EQ(send(), "");
  EXPECT_EQ(outlook.script().calls, Calls{});
  EXPECT_EQ(only_box(), QStringLiteral("Hoàn tất|Đã xử lý xong 0 email."));
}

TEST_F(Sender, AMailProgramGoneMidRunStopsTheRun) {
  struct Case {
    const char* gone_at;  // the call at which the program goes away
    QStringList statuses;
    const char* box;
  };
  const Case cases[] = {
      // Before the third mail reached it: that row waits with the rest.
      {"3.To=c@example.com", {"Đã gửi", "Đã gửi", "Chờ gửi", "Chờ gửi", "Chờ gửi"}, "Đã gửi 2 email; 3 dòng"},
      // During a Send that never answered: the row may have gone, so it is not sent again by itself.
      {"3.Send()", {"Đã gửi", "Đã gửi", "Lỗi", "Chờ gửi", "Chờ gửi"}, "Đã gửi 2 email; 2 dòng"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.gone_at);
    options.log_folder = dir.filePath(QString::fromUtf8(c.gone_at));
    outlook.script() = {};
    outlook.script().goes_away = [&](const std::string& call) { return call == c.gone_at; };
    app.tree->setRowCount(0);
    for (const char* to : {"a@example.com", "b@example.com", "c@example.com", "d@example.com", "e@example.com"})
      add_row({to});
    app.ent_timer->setText(QStringLiteral("0"));
    dialogs::scripted::clear();

    EXPECT_EQ(send(), "Lỗi dòng 2: RPC server unavailable\n");

    EXPECT_EQ(statuses(), c.statuses);
    EXPECT_EQ(only_box(), QStringLiteral("Lỗi Outlook|Outlook đã đóng trong khi gửi. %1 vẫn Chờ gửi.")
                              .arg(QString::fromUtf8(c.box)));
    // Nothing was asked of the program after it went away.
    EXPECT_EQ(outlook.script().calls.back(), c.gone_at);
    QFile log(QDir(options.log_folder).filePath(QDir(options.log_folder).entryList({QStringLiteral("*.csv")}).value(0)));
    ASSERT_TRUE(log.open(QIODevice::ReadOnly));
    const QList<QByteArray> lines = log.readAll().trimmed().split('\n');
    EXPECT_TRUE(lines.back().contains("Đã dừng")) << lines.back().toStdString();
  }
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
  dialogs::scripted::answer_choice(RESUME_TITLE, QStringLiteral("Không"));  // the same rows again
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
  ASSERT_EQ(records.size(), 6u);
  EXPECT_EQ(records[0].fields[0], QStringLiteral("Thời điểm"));
  EXPECT_EQ(records[0].fields.back(), QStringLiteral("Khóa người nhận"));
  const QString key_a = send_log::row_key({"a@example.com", "cc@example.com", "missing.pdf", "", "", "", "", "", "", "",
                                           "", "", "", "", "", ""});
  const QString key_b = send_log::row_key(
      {"b@example.com", "", "", "", "", "", "", "", "", "", "", "", "", "", "", ""});
  const QString recipients_a = send_log::recipients_key(" A@example.com", "cc@example.com");
  const QString recipients_b = send_log::recipients_key("b@example.com", "");
  EXPECT_EQ(recipients_a, send_log::recipients_key("CC@example.com; ", "a@example.com"));
  const std::vector<QString> first_before{"2026-03-05 14:02:00", "1", "a@example.com", "cc@example.com",
                                          "'=Ưu đãi, \"mới\"",   "Đang gửi", "", "", "", "", key_a, recipients_a};
  EXPECT_EQ(records[1].fields, first_before);
  const std::vector<QString> first{"2026-03-05 14:02:00", "1",
                                   "a@example.com",       "cc@example.com",
                                   "'=Ưu đãi, \"mới\"",   "Đã vào Outbox",
                                   "2026-03-05 14:07:00", present,
                                   "missing.pdf",         "", key_a, recipients_a};
  EXPECT_EQ(records[2].fields, first);
  EXPECT_EQ(records[3].fields[5], QStringLiteral("Đang gửi"));
  const std::vector<QString> second{
      "2026-03-05 14:02:00", "2", "b@example.com", "", "'=Ưu đãi, \"mới\"", "Lỗi", "2026-03-05 14:07:00", present, "",
      "Hộp thư đầy", key_b, recipients_b};
  EXPECT_EQ(records[4].fields, second);
  const std::vector<QString> end{"2026-03-05 14:02:00", "", "", "", "", "Hoàn tất", "", "", "", "", "", ""};
  EXPECT_EQ(records[5].fields, end);
  // Each item was built with its row's first line already on the disk, and
  // the second with the first row's outcome as well: a crash then would still
  // leave them.
  EXPECT_TRUE(log_lines_seen.contains(QStringLiteral("2")));
  EXPECT_TRUE(log_lines_seen.contains(QStringLiteral("4")));
}

TEST_F(Sender, ALogThatCannotBeMadeSendsNothing) {
  test_support::write_file(dir.filePath(QStringLiteral("a file")), "");
  options.log_folder = dir.filePath(QStringLiteral("a file/logs"));
  add_row({"a@example.com"});
  add_row({"b@example.com"});

  EXPECT_EQ(send(), "");

  EXPECT_EQ(outlook.script().calls, Calls{});
  EXPECT_EQ(statuses(), (QStringList{WAITING, WAITING}));
  EXPECT_EQ(only_box(), QStringLiteral("Lỗi|Không ghi được nhật ký gửi thư: không tạo được thư mục \"%1\": %2\n"
                                       "Đã dừng gửi để không gửi trùng.")
                            .arg(options.log_folder, qt_error_string(ENOTDIR)));  // a file is in the way
  EXPECT_EQ(dialogs::scripted::shown().back().kind, dialogs::Kind::critical);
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
  const QString html = template_html();  // before the run lets the editor take on the window's style

  const std::string printed = send();

  EXPECT_TRUE(printed.starts_with("Lỗi dòng 1: ")) << printed;
  EXPECT_EQ(statuses(), (QStringList{"Đã vào Outbox", "Lỗi"}));
  EXPECT_EQ(only_box(), QStringLiteral("Hoàn tất|Đã xử lý xong 1 email.\n1 dòng bị lỗi, chưa gửi."));

  const QString root = dir.filePath(QStringLiteral("Brevantis"));
  const auto sent = test_support::read_messages(test_support::message_files(root + QStringLiteral("/Outbox")));
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0]["subject"], "Thư mời — tháng 3");
  EXPECT_EQ(sent[0]["to"], nlohmann::json::parse(R"([["Nguyễn An", "an@example.com"]])"));
  EXPECT_EQ(sent[0]["cc"], nlohmann::json::parse(R"([["", "sep@example.com"]])"));
  EXPECT_EQ(sent[0]["html"], QString(html).replace(QStringLiteral("[DATA1]"), QStringLiteral("Nguyễn An")).toStdString());
  ASSERT_EQ(sent[0]["attachments"].size(), 1u);
  EXPECT_EQ(sent[0]["attachments"][0]["name"], name.toStdString());
  EXPECT_EQ(sent[0]["attachments"][0]["hex"], bytes.toHex().toStdString());
  EXPECT_EQ(sent[0]["deferred"].get<double>(),
            double(QDateTime(QDate(2026, 3, 5), QTime(14, 7, 0)).toSecsSinceEpoch()));
  // The refused one was saved before its Send failed, and was deleted then.
  EXPECT_EQ(test_support::message_files(root + QStringLiteral("/Drafts")), QStringList());
}

// The run's progress dialog, while it is open.
QProgressDialog* progress_of(CorvanaApp& app) { return app.findChild<QProgressDialog*>(); }

QString log_of(const QString& folder, int index = 0) {
  const QStringList logs = QDir(folder).entryList({QStringLiteral("send-*.csv")}, QDir::Files, QDir::Name);
  return logs.size() > index ? QDir(folder).filePath(logs[index]) : QString();
}

TEST_F(Sender, ProgressDialogFollowsTheRunAndStopsItAfterTheRowInHand) {
  struct Case {
    const char* how;
    std::function<void(QProgressDialog*)> stop;
  };
  const Case cases[] = {
      {"Dừng pressed",
       [](QProgressDialog* progress) {
         for (QPushButton* button : progress->findChildren<QPushButton*>())
           if (button->text() == QStringLiteral("Dừng")) button->click();
       }},
      {"dialog closed", [](QProgressDialog* progress) { progress->close(); }},
  };
  app.ent_timer->setText(QStringLiteral("0"));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.how);
    options.log_folder = dir.filePath(QString::fromUtf8(c.how));
    app.tree->setRowCount(0);
    for (const char* to : {"a@example.com", "b@example.com", "c@example.com", "d@example.com"}) add_row({to});
    outlook.script() = {};
    dialogs::scripted::clear();
    clock.pauses.clear();

    // Counts the turns of the event loop.
    int turns = 0;
    QTimer ticker;
    QObject::connect(&ticker, &QTimer::timeout, [&turns] { ++turns; });
    ticker.start(0);

    QStringList labels;
    std::vector<int> turns_seen;
    QStringList first_status_seen;
    outlook.script().refuse = [&](const std::string& call) -> std::optional<std::string> {
      QProgressDialog* progress = progress_of(app);
      if (call.ends_with(".To=a@example.com") || call.ends_with(".To=b@example.com")) {
        EXPECT_TRUE(progress && progress->isVisible());
        if (!progress) return std::nullopt;
        labels << progress->labelText();
        // The list's addresses and the server's words are never taken for markup.
        const auto* label = progress->findChild<QLabel*>();
        EXPECT_TRUE(label && label->textFormat() == Qt::PlainText && label->wordWrap());
        turns_seen.push_back(turns);
        first_status_seen << giaodien::row_status(app.tree, 0);
        EXPECT_EQ(progress->windowTitle(), QStringLiteral("Đang gửi email"));
        EXPECT_EQ(progress->windowModality(), Qt::WindowModal);
        EXPECT_EQ(progress->parentWidget(), &app);
        EXPECT_EQ(QApplication::activeModalWidget(), progress);
        EXPECT_EQ(progress->maximum(), 4);
        EXPECT_FALSE(app.btn_send->isEnabled());
        EXPECT_FALSE(app.btn_import->isEnabled());
        EXPECT_FALSE(app.btn_refresh->isEnabled());
        // A second run cannot start inside this one.
        const std::size_t calls_before = outlook.script().calls.size();
        sending::xu_ly_gui_email(&app, options);
        EXPECT_EQ(outlook.script().calls.size(), calls_before);
        EXPECT_EQ(titles(), QStringList{CONFIRM_TITLE});
      }
      if (call == "2.Send()") c.stop(progress);
      return std::nullopt;
    };

    EXPECT_EQ(send(), "");

    EXPECT_EQ(labels, (QStringList{"Đang gửi 1 / 4: a@example.com\nThành công: 0 · Lỗi: 0",
                                   "Đang gửi 2 / 4: b@example.com\nThành công: 1 · Lỗi: 0"}));
    ASSERT_EQ(turns_seen.size(), 2u);
    EXPECT_GT(turns_seen[1], turns_seen[0]);  // the loop turned between the rows
    EXPECT_EQ(first_status_seen, (QStringList{WAITING, "Đã gửi"}));  // each row's status as soon as it ends
    EXPECT_EQ(statuses(), (QStringList{"Đã gửi", "Đã gửi", WAITING, WAITING}));
    EXPECT_EQ(only_box(), QStringLiteral("Đã dừng|Đã dừng theo yêu cầu sau 2 / 4 dòng. Đã xử lý xong 2 email."));
    EXPECT_EQ(progress_of(app), nullptr);
    EXPECT_TRUE(app.btn_send->isEnabled() && app.btn_import->isEnabled() && app.btn_refresh->isEnabled());
    const auto records = csv::parse(test_support::read_file(log_of(options.log_folder)));
    ASSERT_FALSE(records.empty());
    EXPECT_EQ(records.back().fields[5], QStringLiteral("Đã dừng"));
  }
}

// Enter is no press of "Dừng": an Enter meant for the confirmation that
// reaches the progress dialog lets the run go on.
TEST_F(Sender, EnterOnTheProgressDialogDoesNotStopTheRun) {
  app.ent_timer->setText(QStringLiteral("0"));
  for (const char* to : {"a@example.com", "b@example.com", "c@example.com"}) add_row({to});
  bool pressed = false;
  outlook.script().refuse = [&](const std::string& call) -> std::optional<std::string> {
    if (call == "1.Send()")
      if (QProgressDialog* progress = progress_of(app)) {
        QTest::keyClick(progress, Qt::Key_Return);
        pressed = true;
      }
    return std::nullopt;
  };
  EXPECT_EQ(send(), "");
  EXPECT_TRUE(pressed) << "the progress dialog was there to press Enter on";
  EXPECT_EQ(statuses(), (QStringList{"Đã gửi", "Đã gửi", "Đã gửi"}));
}

TEST_F(Sender, RateSpacesTheStartsOfHandOvers) {
  struct Case {
    const char* rate;
    std::vector<int> pauses;
    std::vector<qint64> send_at_ms;  // each Send, from the start
  };
  const Case cases[] = {
      {"0", {100, 100}, {0, 100, 100}},  // no rate: the pause after a mail only
      {"", {100, 100}, {0, 100, 100}},
      {"60", {1000, 1000, 1000}, {0, 1000, 2000}},  // after the failed row, still a second apart
      {" 30 ", {2000, 2000, 2000}, {0, 2000, 4000}},
      {"1000", {100, 60, 100}, {0, 100, 160}},  // the 100 ms pause counts toward the 60 ms
      {"99999999999999999999", {100, 1, 100}, {0, 100, 101}},  // no more than one a millisecond
  };
  app.ent_timer->setText(QStringLiteral("0"));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.rate);
    options.log_folder = dir.filePath(QStringLiteral("logs-%1").arg(QString::fromUtf8(c.rate).trimmed()));
    app.tree->setRowCount(0);
    for (const char* to : {"a@example.com", "b@example.com", "c@example.com"}) add_row({to});
    app.ent_rate->setText(QString::fromUtf8(c.rate));
    const QDateTime start(QDate(2026, 3, 5), QTime(14, 2, 0));
    clock.current = start;
    clock.pauses.clear();
    outlook.script() = {};
    dialogs::scripted::clear();
    std::vector<qint64> send_at;
    outlook.script().refuse = [&](const std::string& call) -> std::optional<std::string> {
      if (call.ends_with(".Send()")) send_at.push_back(start.msecsTo(wall_clock::now()));
      if (call == "2.Send()") return std::string("Từ chối");
      return std::nullopt;
    };

    send();

    EXPECT_EQ(clock.pauses, c.pauses);
    EXPECT_EQ(send_at, c.send_at_ms);
    EXPECT_EQ(statuses(), (QStringList{"Đã gửi", "Lỗi", "Đã gửi"}));
  }
}

// Rows A, B, C sent; the log then cut as a kill would leave it.
TEST_F(Sender, ResumeAfterTheLogWasCutAtEachPointOfARow) {
  struct Case {
    const char* cut;
    int lines_kept;  // after the header
    const char* question;
    QStringList statuses;
    Calls sent_to;
    const char* printed;
  };
  const Case cases[] = {
      {"before B's first line", 2,
       "Lần gửi lúc 05/03/2026 14:02 đã gửi 1 dòng của danh sách này.\nBỏ qua các dòng đó và chỉ gửi các dòng còn lại?",
       {"Đã vào Outbox", "Đã gửi", "Đã gửi"}, {"1.To=b@example.com", "2.To=c@example.com"}, ""},
      {"between B's two lines", 3,
       "Lần gửi lúc 05/03/2026 14:02 đã gửi 1 dòng của danh sách này. 1 dòng chưa rõ kết quả.\n"
       "Bỏ qua các dòng đó và chỉ gửi các dòng còn lại?",
       {"Đã vào Outbox", "Lỗi", "Đã gửi"}, {"1.To=c@example.com"},
       "Dòng 2: chưa rõ đã gửi hay chưa, hãy kiểm tra Outlook trước khi gửi lại.\n"},
      {"after B's second line", 4,
       "Lần gửi lúc 05/03/2026 14:02 đã gửi 2 dòng của danh sách này.\nBỏ qua các dòng đó và chỉ gửi các dòng còn lại?",
       {"Đã vào Outbox", "Đã vào Outbox", "Đã gửi"}, {"1.To=c@example.com"}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.cut);
    options.log_folder = dir.filePath(QString::fromUtf8(c.cut));
    clock.current = QDateTime(QDate(2026, 3, 5), QTime(14, 2, 0));
    app.tree->setRowCount(0);
    for (const char* to : {"a@example.com", "b@example.com", "c@example.com"}) add_row({to, "", "", "", "", "", "x"});
    app.ent_timer->setText(QStringLiteral("5"));
    send();
    const QString log = log_of(options.log_folder);
    QList<QByteArray> lines = test_support::read_file(log).split('\n');
    test_support::write_file(log, lines.mid(0, 1 + c.lines_kept).join('\n') + '\n');

    // The list imported again, sent an hour later at once.
    for (int row = 0; row < 3; ++row) giaodien::set_row_status(app.tree, row, WAITING);
    app.ent_timer->setText(QStringLiteral("0"));
    an_hour_later_skipping_rows_sent();

    EXPECT_EQ(send(), c.printed);

    const auto& shown = dialogs::scripted::shown();
    ASSERT_EQ(titles(), (QStringList{RESUME_TITLE, CONFIRM_TITLE, "Hoàn tất"}));
    EXPECT_EQ(shown[0].kind, dialogs::Kind::question);
    EXPECT_EQ(shown[0].parent, &app);
    EXPECT_EQ(shown[0].choices, (QStringList{"Có", "Không", "Hủy"}));
    EXPECT_EQ(shown[0].default_choice, 0);
    EXPECT_EQ(shown[0].escape_choice, 2);
    EXPECT_EQ(shown[0].title + u'|' + shown[0].text,
              RESUME_TITLE + u'|' + QString::fromUtf8(c.question) + RESUME_BUTTONS);
    EXPECT_EQ(statuses(), c.statuses);
    Calls to;
    for (const std::string& call : outlook.script().calls)
      if (call.find(".To=") != std::string::npos) to.push_back(call);
    EXPECT_EQ(to, c.sent_to);
    EXPECT_EQ(shown.back().details, QString::fromUtf8(c.printed).trimmed());
  }
}

TEST_F(Sender, EarlierRunsCountPerIdenticalRowWithinSevenDaysAndNoSendsAll) {
  struct Case {
    const char* what;
    qint64 later_secs;
    const char* answer;  // nullptr: no question
    QStringList statuses;
    int mails;
  };
  const Case cases[] = {
      {"yes a day later", 86400, "Có", {"Đã gửi", "Đã gửi", "Đã gửi"}, 1},
      {"no", 86400, "Không", {"Đã gửi", "Đã gửi", "Đã gửi"}, 3},
      {"just inside seven days", 7 * 86400 - 60, "Có", {"Đã gửi", "Đã gửi", "Đã gửi"}, 1},
      {"past seven days", 7 * 86400 + 60, nullptr, {"Đã gửi", "Đã gửi", "Đã gửi"}, 3},
  };
  app.ent_timer->setText(QStringLiteral("0"));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    options.log_folder = dir.filePath(QString::fromUtf8(c.what));
    clock.current = QDateTime(QDate(2026, 3, 5), QTime(14, 2, 0));
    // Sent once: one A and a B.
    app.tree->setRowCount(0);
    add_row({"a@example.com", "", "", "", "", "", "1"});
    add_row({"b@example.com", "", "", "", "", "", "2"});
    send();
    // The list now holds A twice: only one of them was sent before.
    app.tree->setRowCount(0);
    add_row({"a@example.com", "", "", "", "", "", "1"});
    add_row({"b@example.com", "", "", "", "", "", "2"});
    add_row({"a@example.com", "", "", "", "", "", "1"});
    clock.current = clock.current.addSecs(c.later_secs);
    outlook.script() = {};
    dialogs::scripted::clear();
    if (c.answer) dialogs::scripted::answer_choice(RESUME_TITLE, QString::fromUtf8(c.answer));

    send();

    const auto& shown = dialogs::scripted::shown();
    const QStringList expected_titles = c.answer ? QStringList{RESUME_TITLE, CONFIRM_TITLE, "Hoàn tất"}
                                                 : QStringList{CONFIRM_TITLE, "Hoàn tất"};
    ASSERT_EQ(titles(), expected_titles);
    if (c.answer) {
      EXPECT_EQ(shown[0].text, QStringLiteral("Lần gửi lúc 05/03/2026 14:02 đã gửi 2 dòng của danh sách này.\n"
                                              "Bỏ qua các dòng đó và chỉ gửi các dòng còn lại?") +
                                   RESUME_BUTTONS);
    }
    EXPECT_EQ(statuses(), c.statuses);
    EXPECT_EQ(outlook.script().items, c.mails);
    EXPECT_EQ(shown.back().text, QStringLiteral("Đã xử lý xong %1 email.").arg(c.mails));
  }
}

TEST_F(Sender, EscOrCloseOnTheResumeQuestionSendsNothingAndChangesNoStatus) {
  app.ent_timer->setText(QStringLiteral("0"));
  for (const char* to : {"a@example.com", "b@example.com"}) add_row({to, "", "", "", "", "", "x"});
  send();
  // The list imported again with one more row.
  for (int row = 0; row < 2; ++row) giaodien::set_row_status(app.tree, row, WAITING);
  add_row({"c@example.com", "", "", "", "", "", "x"});
  outlook.script() = {};
  dialogs::scripted::clear();
  dialogs::scripted::answer_closed(RESUME_TITLE);
  const QStringList logs_before = QDir(options.log_folder).entryList(QDir::Files);

  EXPECT_EQ(send(), "");

  EXPECT_EQ(titles(), QStringList{RESUME_TITLE});  // the question alone: no confirmation, no final box
  EXPECT_EQ(outlook.script().calls, Calls{});
  EXPECT_EQ(statuses(), (QStringList{WAITING, WAITING, WAITING}));
  EXPECT_EQ(QDir(options.log_folder).entryList(QDir::Files), logs_before);  // no run logged
}

TEST_F(Sender, AnEditedRowIsMatchedByItsRecipientsAndSubject) {
  app.ent_timer->setText(QStringLiteral("0"));
  add_row({"a@example.com", "cc@example.com", "", "", "", "", "Anh"});
  add_row({"b@example.com", "", "", "", "", "", "Bình"});
  add_row({"b@example.com", "", "", "", "", "", "Bình 2"});
  send();
  // After the run: a typo fixed in a Data cell of A, the CC spelled in capitals
  // and its order changed; one row for B dropped; D new.
  app.tree->setRowCount(0);
  add_row({"a@example.com", "CC@example.com", "", "", "", "", "Anh Tú"});
  add_row({"b@example.com", "", "", "", "", "", "Bình đã sửa"});
  add_row({"d@example.com", "", "", "", "", "", "Dung"});
  an_hour_later_skipping_rows_sent();

  send();

  const auto& shown = dialogs::scripted::shown();
  ASSERT_EQ(titles(), (QStringList{RESUME_TITLE, CONFIRM_TITLE, "Hoàn tất"}));
  EXPECT_EQ(shown[1].text, QStringLiteral("Sẽ gửi 1 email."));  // what is left after the skipped rows
  EXPECT_EQ(shown[0].text, QStringLiteral("Lần gửi lúc 05/03/2026 14:02 đã gửi 2 dòng của danh sách này. "
                                          "2 dòng trong số đó đã được sửa từ lần gửi trước.\n"
                                          "Bỏ qua các dòng đó và chỉ gửi các dòng còn lại?") +
                               RESUME_BUTTONS);
  EXPECT_EQ(outlook.script().calls[1], "1.To=d@example.com");
  EXPECT_EQ(outlook.script().items, 1);
  EXPECT_EQ(statuses(), (QStringList{"Đã gửi", "Đã gửi", "Đã gửi"}));
}

TEST_F(Sender, OnlyHandOversOfTheSameSubjectCount) {
  app.ent_timer->setText(QStringLiteral("0"));
  for (const char* to : {"a@example.com", "b@example.com"}) add_row({to, "", "", "", "", "", "x"});
  send();
  for (int row = 0; row < 2; ++row) giaodien::set_row_status(app.tree, row, WAITING);
  app.ent_subject->setText(QStringLiteral("Thư mời tháng sau"));  // a new campaign to the same list
  outlook.script() = {};
  dialogs::scripted::clear();

  send();

  EXPECT_EQ(titles(), (QStringList{CONFIRM_TITLE, "Hoàn tất"}));  // no question
  EXPECT_EQ(outlook.script().items, 2);

  // The first campaign's subject again: its run still counts, and so does the second's.
  for (int row = 0; row < 2; ++row) giaodien::set_row_status(app.tree, row, WAITING);
  app.ent_subject->setText(QStringLiteral("Thư mời"));
  outlook.script() = {};
  dialogs::scripted::clear();
  dialogs::scripted::answer_choice(RESUME_TITLE, QStringLiteral("Có"));
  send();
  EXPECT_EQ(outlook.script().items, 0);
}

// A run that went on for days counts whole as long as it went on within
// the last seven days.
TEST_F(Sender, TheSevenDaysCountPerRun) {
  const QDateTime start = clock.current.addDays(-9);
  const auto logged_run = [&] {
    send_log::Log log(options.log_folder, start);
    int row = 0;
    for (const QString& to : {QStringLiteral("a@example.com"), QStringLiteral("b@example.com")}) {
      const QStringList cells{to, "", "", "", "", "", "x", "", "", "", "", "", "", "", "", ""};
      send_log::Line line;
      line.time = start.addDays(row * 3);  // the second row three days after the first
      line.grid_row = ++row;
      line.to = to;
      line.subject = app.ent_subject->text();
      line.key = send_log::row_key(cells);
      line.recipients_key = send_log::recipients_key(to, {});
      line.outcome = send_log::HANDING_OVER;
      log.append(line);
      line.outcome = QStringLiteral("Đã gửi");
      log.append(line);
    }
  };
  logged_run();
  app.ent_timer->setText(QStringLiteral("0"));
  for (const char* to : {"a@example.com", "b@example.com", "c@example.com"}) add_row({to, "", "", "", "", "", "x"});
  dialogs::scripted::answer_choice(RESUME_TITLE, QStringLiteral("Có"));

  send();

  EXPECT_TRUE(dialogs::scripted::shown()[0].text.startsWith(
      QStringLiteral("Lần gửi lúc 24/02/2026 14:02 đã gửi 2 dòng của danh sách này.\n")));
  EXPECT_EQ(outlook.script().items, 1);
}

TEST_F(Sender, ARunStartsOnlyWhenConfirmed) {
  confirm_with = std::nullopt;
  app.ent_timer->setText(QStringLiteral("0"));
  add_row({"a@example.com", "", "", "", "", "", "An"});
  add_row({"b@example.com", "", "", "", "", "", "Bình"});

  for (const char* answer : {static_cast<const char*>("Hủy"), static_cast<const char*>(nullptr)}) {  // the button, then Esc
    dialogs::scripted::clear();
    if (answer)
      dialogs::scripted::answer_choice(CONFIRM_TITLE, QString::fromUtf8(answer));
    else
      dialogs::scripted::answer_closed(CONFIRM_TITLE);
    EXPECT_EQ(send(), "");
    const auto& shown = dialogs::scripted::shown();
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].kind, dialogs::Kind::question);
    EXPECT_EQ(shown[0].parent, &app);
    EXPECT_EQ(shown[0].title + u'|' + shown[0].text, CONFIRM_TITLE + QStringLiteral("|Sẽ gửi 2 email."));
    EXPECT_EQ(shown[0].choices, (QStringList{"Gửi", "Hủy"}));
    EXPECT_EQ(shown[0].default_choice, 0);  // nothing found: Enter sends
    EXPECT_EQ(shown[0].escape_choice, 1);
    EXPECT_EQ(outlook.script().calls, Calls{});
    EXPECT_EQ(statuses(), (QStringList{WAITING, WAITING}));
    EXPECT_EQ(QDir(options.log_folder).entryList(QDir::Files), QStringList());  // no run logged, no lock left
  }

  dialogs::scripted::clear();
  dialogs::scripted::answer_choice(CONFIRM_TITLE, QStringLiteral("Gửi"));
  send();
  EXPECT_EQ(statuses(), (QStringList{"Đã gửi", "Đã gửi"}));
}

// What the check finds is in the question; Enter then cancels, the report is
// a button away, and a row whose address the check calls implausible is
// never handed over.
TEST_F(Sender, TheConfirmationTellsWhatTheCheckFound) {
  confirm_with = std::nullopt;
  app.ent_timer->setText(QStringLiteral("0"));
  add_row({"a@example.com", "", "", "", "", "", "An"});
  add_row({"kh020-at-example.com", "", "", "", "", "", "Hai"});
  add_row({"c@example.com", "sai địa chỉ", "", "", "", "", "Ba"});
  add_row({"d@example.com"});  // [DATA1] empty: a problem, but the mail can go
  // Two rows the run will refuse; the mails go at once (no delay line).
  const QString text = QStringLiteral("Sẽ gửi 4 email.\nKiểm tra thấy 3 vấn đề ở 3 dòng.\n2 dòng sẽ bị lỗi, không gửi được.");

  EXPECT_EQ(send(), "");  // unanswered: Enter, which cancels here
  ASSERT_EQ(titles(), QStringList{CONFIRM_TITLE});
  const dialogs::Shown question = dialogs::scripted::shown()[0];
  EXPECT_EQ(question.text, text);
  EXPECT_EQ(question.choices, (QStringList{"Gửi", "Hủy", "Xem báo cáo"}));
  EXPECT_EQ(question.default_choice, 1);
  EXPECT_EQ(question.escape_choice, 1);
  EXPECT_EQ(outlook.script().calls, Calls{});

  dialogs::scripted::clear();
  dialogs::scripted::answer_choice(CONFIRM_TITLE, QStringLiteral("Xem báo cáo"));
  send();
  // The report beside it, the question again: Enter (Hủy) ends it here.
  EXPECT_EQ(titles(), (QStringList{CONFIRM_TITLE, CONFIRM_TITLE}));
  auto* report = app.findChild<check_report::CheckReportDialog*>();
  ASSERT_NE(report, nullptr);
  EXPECT_TRUE(report->isVisible());
  EXPECT_EQ(report->report().problems.size(), 3u);
  EXPECT_EQ(report->lbl_summary->text(), QStringLiteral("1 dòng sẵn sàng, 3 dòng có vấn đề."));
  report->show_row(2);
  EXPECT_EQ(app.tree->currentRow(), 2);
  delete report;
  EXPECT_EQ(outlook.script().calls, Calls{});
  EXPECT_EQ(statuses(), (QStringList{WAITING, WAITING, WAITING, WAITING}));

  dialogs::scripted::clear();
  dialogs::scripted::answer_choice(CONFIRM_TITLE, QStringLiteral("Gửi"));
  EXPECT_EQ(send(), "Lỗi dòng 1: Địa chỉ không hợp lệ: kh020-at-example.com\n"
                    "Lỗi dòng 2: Địa chỉ không hợp lệ: sai địa chỉ\n");
  EXPECT_EQ(statuses(), (QStringList{"Đã gửi", "Lỗi", "Lỗi", "Đã gửi"}));
  Calls to;
  for (const std::string& call : outlook.script().calls)
    if (call.find(".To=") != std::string::npos) to.push_back(call);
  EXPECT_EQ(to, (Calls{"1.To=a@example.com", "2.To=d@example.com"}));
  EXPECT_EQ(only_box(), QStringLiteral("Hoàn tất|Đã xử lý xong 2 email.\n2 dòng bị lỗi, chưa gửi."));
  EXPECT_EQ(dialogs::scripted::shown().back().details,
            QStringLiteral("Dòng 2: Địa chỉ không hợp lệ: kh020-at-example.com\nDòng 3: Địa chỉ không hợp lệ: sai địa chỉ"));
  // In the log as failed, never as handed over: a later run may send them once mended.
  const auto records = csv::parse(test_support::read_file(log_of(options.log_folder)));
  QStringList outcomes;
  for (std::size_t i = 1; i < records.size(); ++i) outcomes << records[i].fields[5];
  EXPECT_EQ(outcomes, (QStringList{"Đang gửi", "Đã gửi", "Lỗi", "Lỗi", "Đang gửi", "Đã gửi", "Hoàn tất"}));
}

TEST_F(Sender, ABodyOfAnImageAloneIsNotEmpty) {
  use_template(QStringLiteral("<p><img src=\"logo.png\"></p>"));
  add_row({"a@example.com"});
  send();
  EXPECT_EQ(only_box(), QStringLiteral("Hoàn tất|Đã xử lý xong 1 email."));
}

// Two program windows sending at once would each miss the other's rows: the
// second waits a moment, then sends nothing and says why.
TEST_F(Sender, AnotherRunHoldingTheLogFolderSendsNothing) {
  add_row({"a@example.com", "", "", "", "", "", "An"});
  {
    const send_log::FolderLock other(options.log_folder);
    EXPECT_EQ(send(), "");
    EXPECT_EQ(only_box(), QStringLiteral("Cảnh báo|Một cửa sổ Brevantis khác đang gửi email. "
                                         "Hãy chờ lần gửi đó xong rồi gửi lại."));
    EXPECT_EQ(dialogs::scripted::shown().back().kind, dialogs::Kind::warning);
    EXPECT_EQ(outlook.script().calls, Calls{});
    EXPECT_EQ(statuses(), QStringList{WAITING});
  }

  // A lock file that names no owner (the program died while making it) is
  // taken over; so is the lock of a run that ended.
  const QString lock_file = QDir(options.log_folder).filePath(QStringLiteral("send.lock"));
  test_support::write_file(lock_file, "");
  QFile file(lock_file);
  ASSERT_TRUE(file.open(QIODevice::ReadWrite));
  ASSERT_TRUE(file.setFileTime(QDateTime::currentDateTime().addSecs(-60), QFileDevice::FileModificationTime));
  file.close();
  dialogs::scripted::clear();
  send();
  EXPECT_EQ(only_box(), QStringLiteral("Hoàn tất|Đã xử lý xong 1 email."));
  EXPECT_FALSE(QFileInfo::exists(lock_file));
}

// Text in Windows-1258 as Vietnamese Windows writes it: base letters whole
// where the code page has them, tone marks apart.
QByteArray to_windows_1258(const QString& text) {
  const auto encoded = [](const QString& part, QByteArray& bytes) {
    QStringEncoder encoder("windows-1258");
    bytes = encoder.encode(part);
    return encoder.isValid() && !encoder.hasError();
  };
  QByteArray out;
  for (const QChar c : text) {
    QByteArray bytes;
    if (encoded(QString(c), bytes)) {
      out += bytes;
      continue;
    }
    const QString parts = QString(c).normalized(QString::NormalizationForm_D);
    bool done = false;
    for (qsizetype m = 1; m < parts.size() && !done; ++m) {
      const QString base = (QString(parts[0]) + parts[m]).normalized(QString::NormalizationForm_C);
      QString rest = parts.mid(1);
      rest.remove(m - 1, 1);
      QByteArray marks;
      if (base.size() == 1 && encoded(base, bytes) && encoded(rest, marks)) {
        out += bytes + marks;
        done = true;
      }
    }
    if (!done && encoded(parts, bytes)) {
      out += bytes;
      done = true;
    }
    EXPECT_TRUE(done) << QString(c).toStdString();
  }
  return out;
}

// The log as a spreadsheet saves it again: each record's fields quoted, the
// keys in capitals, the separator and the code page its own, no BOM.
QByteArray resaved(const QByteArray& log, char separator, bool windows_1258) {
  QByteArray out;
  for (const csv::Record& record : csv::parse(log)) {
    QStringList fields;
    for (QString field : record.fields) {
      if (field.size() == 32 && send_log::parse_key(field)) field = field.toUpper();
      fields << u'"' + field.replace(u'"', QStringLiteral("\"\"")) + u'"';
    }
    const QString line = fields.join(QLatin1Char(separator)) + QStringLiteral("\r\n");
    out += windows_1258 ? to_windows_1258(line) : line.toUtf8();
  }
  return out;
}

// The log of a run of A, B and C damaged, or saved again by a spreadsheet:
// what can still be read counts, and the question says how many lines could
// not be.
TEST_F(Sender, ADamagedOrResavedLogIsReadLineByLine) {
  struct Case {
    const char* what;
    std::function<QByteArray(const QByteArray&)> change;
    const char* question;  // after "Lần gửi lúc 05/03/2026 14:02 đã gửi "
    QStringList statuses;  // of A, B, C and the new D
    int mails = 1;         // D alone
  };
  const auto sent_line_of = [](const QByteArray& log, const char* to) {
    // The second line of the row: its outcome after the hand-over.
    return log.indexOf(QByteArray(to) + ",,Thư mời,Đã gửi");
  };
  const Case cases[] = {
      {"cut inside a character",
       [&](const QByteArray& log) {
         const qsizetype at = sent_line_of(log, "c@example.com");
         return log.left(log.indexOf("Đã gửi", at) + 1);  // the first byte of "Đ"
       },
       "2 dòng của danh sách này. 1 dòng chưa rõ kết quả. 1 dòng nhật ký không đọc được.",
       {"Đã gửi", "Đã gửi", "Lỗi", "Đã gửi"}},
      {"one bad byte",
       [&](QByteArray log) {
         log[sent_line_of(log, "b@example.com") + 3] = char(0xff);
         return log;
       },
       "2 dòng của danh sách này. 1 dòng chưa rõ kết quả. 1 dòng nhật ký không đọc được.",
       {"Đã gửi", "Lỗi", "Đã gửi", "Đã gửi"}},
      {"a line that is no CSV",
       [&](QByteArray log) {
         log.insert(log.lastIndexOf('\n', sent_line_of(log, "b@example.com")) + 1, "\"không đóng, \"x\"y\r\n");
         return log;
       },
       "3 dòng của danh sách này. 1 dòng nhật ký không đọc được.", {"Đã gửi", "Đã gửi", "Đã gửi", "Đã gửi"}},
      {"saved again with semicolons, quotes and capitals", [](const QByteArray& log) { return resaved(log, ';', false); },
       "3 dòng của danh sách này.", {"Đã gửi", "Đã gửi", "Đã gửi", "Đã gửi"}},
      {"saved again in Windows-1258", [](const QByteArray& log) { return resaved(log, ',', true); },
       "3 dòng của danh sách này.", {"Đã gửi", "Đã gửi", "Đã gửi", "Đã gửi"}},
  };
  app.ent_timer->setText(QStringLiteral("0"));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    options.log_folder = dir.filePath(QString::fromUtf8(c.what));
    clock.current = QDateTime(QDate(2026, 3, 5), QTime(14, 2, 0));
    app.tree->setRowCount(0);
    for (const char* to : {"a@example.com", "b@example.com", "c@example.com"}) add_row({to, "", "", "", "", "", "x"});
    send();
    const QString log = log_of(options.log_folder);
    test_support::write_file(log, c.change(test_support::read_file(log)));

    for (int row = 0; row < 3; ++row) giaodien::set_row_status(app.tree, row, WAITING);
    add_row({"d@example.com", "", "", "", "", "", "x"});
    an_hour_later_skipping_rows_sent();

    send();

    ASSERT_FALSE(dialogs::scripted::shown().empty());
    EXPECT_EQ(dialogs::scripted::shown()[0].text,
              QStringLiteral("Lần gửi lúc 05/03/2026 14:02 đã gửi ") + QString::fromUtf8(c.question) +
                  QStringLiteral("\nBỏ qua các dòng đó và chỉ gửi các dòng còn lại?") + RESUME_BUTTONS);
    EXPECT_EQ(statuses(), c.statuses);
    EXPECT_EQ(outlook.script().items, c.mails);
  }
}

#ifndef _WIN32
// A named pipe or a link to a device named like a log would never end: only
// regular files are read.
TEST_F(Sender, SpecialFilesNamedLikeALogAreNotRead) {
  ASSERT_TRUE(QDir().mkpath(options.log_folder));
  const QDir logs(options.log_folder);
  ASSERT_EQ(mkfifo(logs.filePath(QStringLiteral("send-20260305-130000.csv")).toLocal8Bit().constData(), 0600), 0);
  ASSERT_TRUE(QFile::link(QStringLiteral("/dev/zero"), logs.filePath(QStringLiteral("send-20260305-130001.csv"))));
  add_row({"a@example.com", "", "", "", "", "", "x"});

  send();

  EXPECT_EQ(only_box(), QStringLiteral("Hoàn tất|Đã xử lý xong 1 email."));
}
#endif

// The mail program refuses a folder as an attachment: the row fails before
// anything is handed over, and so does a test mail.
TEST_F(Sender, AFolderAsAnAttachmentFailsItsRowBeforeTheHandOver) {
  ASSERT_TRUE(QDir(dir.path()).mkpath(QStringLiteral("files/hồ sơ")));
  app.ent_dynamic_folder->setText(dir.filePath(QStringLiteral("files")));
  app.ent_timer->setText(QStringLiteral("0"));
  add_row({"a@example.com", "", "hồ sơ", "", "", "", "An"});
  add_row({"b@example.com", "", "", "", "", "", "Bình"});

  EXPECT_EQ(send(), "Lỗi dòng 0: hồ sơ là thư mục, không đính kèm được\n");

  EXPECT_EQ(statuses(), (QStringList{"Lỗi", "Đã gửi"}));
  EXPECT_EQ(outlook.script().items, 1);
  EXPECT_EQ(outlook.script().calls[1], "1.To=b@example.com");
  EXPECT_EQ(only_box(), QStringLiteral("Hoàn tất|Đã xử lý xong 1 email.\n1 dòng bị lỗi, chưa gửi."));
  EXPECT_EQ(dialogs::scripted::shown().back().details, QStringLiteral("Dòng 1: hồ sơ là thư mục, không đính kèm được"));

  app.static_files.front()->setText(dir.filePath(QStringLiteral("files")));
  try {
    sending::send_test_mail(&app, 1, QStringLiteral("thu@example.com"), options);
    ADD_FAILURE() << "sent";
  } catch (const sending::Error& e) {
    EXPECT_EQ(e.description(), dir.filePath(QStringLiteral("files")) + QStringLiteral(" là thư mục, không đính kèm được"));
  }
  EXPECT_EQ(outlook.script().items, 1);
}

TEST_F(Sender, TestMailsAndRefusedHandOversAreNotRowsSent) {
  const QStringList cells{"a@example.com", "", "", "", "", "", "", "", "", "", "", "", "", "", "", ""};
  {
    send_log::Log log(options.log_folder, clock.current.addSecs(-600));
    send_log::Line line;
    line.time = clock.current.addSecs(-600);
    line.grid_row = 1;
    line.to = cells[0];
    line.key = send_log::row_key(cells);
    for (const QString& outcome : {send_log::HANDING_OVER, send_log::TEST_MAIL, send_log::HANDING_OVER,
                                   QStringLiteral("Lỗi"), send_log::TEST_MAIL}) {
      line.outcome = outcome;
      log.append(line);
    }
  }
  add_row(cells);

  send();

  EXPECT_EQ(only_box(), QStringLiteral("Hoàn tất|Đã xử lý xong 1 email."));
}

// The log on a disk that takes no more: the system's own words, and the run
// stops after the row in hand.
TEST_F(Sender, ALogThatStopsTakingLinesStopsTheRun) {
  struct Case {
    const char* when;
    bool during_second_row;  // else: just after the first row
    QStringList statuses;
    int mails;
  };
  const Case cases[] = {
      {"after the second hand-over", true, {"Đã gửi", "Đã gửi", WAITING}, 2},
      {"before the second hand-over", false, {"Đã gửi", WAITING, WAITING}, 1},
  };
  app.ent_timer->setText(QStringLiteral("0"));
  const auto old_handler = std::signal(SIGXFSZ, SIG_IGN);
  rlimit original{};
  getrlimit(RLIMIT_FSIZE, &original);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.when);
    options.log_folder = dir.filePath(QString::fromUtf8(c.when));
    app.tree->setRowCount(0);
    for (const char* to : {"a@example.com", "b@example.com", "c@example.com"}) add_row({to});
    outlook.script() = {};
    dialogs::scripted::clear();
    // Files may grow no more from here on.
    const auto disk_full = [&] {
      rlimit limit = original;
      limit.rlim_cur = static_cast<rlim_t>(QFileInfo(log_of(options.log_folder)).size());
      setrlimit(RLIMIT_FSIZE, &limit);
    };
    outlook.script().refuse = [&](const std::string& call) -> std::optional<std::string> {
      if (c.during_second_row && call == "2.Send()") disk_full();
      return std::nullopt;
    };
    options.row_handled = [&](int handled) {
      if (!c.during_second_row && handled == 1) disk_full();
    };

    const std::string printed = send();
    setrlimit(RLIMIT_FSIZE, &original);
    options.row_handled = nullptr;

    EXPECT_EQ(printed, "");
    EXPECT_EQ(only_box(), QStringLiteral("Lỗi|Không ghi được nhật ký gửi thư: \"%1\": File too large\n"
                                         "Đã dừng gửi để không gửi trùng.")
                              .arg(log_of(options.log_folder)));
    EXPECT_EQ(dialogs::scripted::shown().back().kind, dialogs::Kind::critical);
    EXPECT_EQ(statuses(), c.statuses);
    EXPECT_EQ(outlook.script().items, c.mails);
  }
  std::signal(SIGXFSZ, old_handler);
}

TEST_F(Sender, EachProblemIsALineOfTheFinalBoxsDetails) {
  app.ent_dynamic_folder->setText(dir.path());
  app.ent_timer->setText(QStringLiteral("0"));
  add_row({"a@example.com", "", "nope.pdf", "", "../out.pdf", "", "x"});
  add_row({"b@example.com", "", "", "", "", "", "x"});
  add_row({"c@example.com", "", "", "", "", "", "x"});
  refuse_sending({2});

  send();

  EXPECT_EQ(statuses(), (QStringList{"Đã gửi", "Lỗi", "Đã gửi"}));
  // What failed and what went short, below the count; brevantis-dev prints the same lines.
  EXPECT_EQ(only_box(), QStringLiteral("Hoàn tất|Đã xử lý xong 2 email.\n1 dòng bị lỗi, chưa gửi.\n"
                                       "1 email đã gửi thiếu tệp đính kèm."));
  EXPECT_EQ(dialogs::scripted::shown().back().details, QStringLiteral("Dòng 1: bỏ qua tệp đính kèm nope.pdf\n"
                                                                      "Dòng 1: bỏ qua tệp đính kèm ../out.pdf\n"
                                                                      "Dòng 2: Hộp thư đầy"));
}

TEST_F(Sender, TheRateFieldSitsBesideTheDelayAndOutlivesTheReset) {
  EXPECT_EQ(app.ent_rate->text(), QStringLiteral("0"));
  EXPECT_EQ(app.ent_rate->maximumWidth(), 60);
  auto* row = app.ent_rate->parentWidget()->layout();
  ASSERT_NE(row, nullptr);
  bool labelled = false;
  for (QLabel* label : app.ent_rate->parentWidget()->findChildren<QLabel*>())
    labelled |= label->text() == QStringLiteral("<b>Tối đa email/phút:</b>");
  EXPECT_TRUE(labelled);
  app.ent_rate->setText(QStringLiteral("12"));
  refresh::khoi_dong_lai_he_thong(&app);
  EXPECT_EQ(app.ent_rate->text(), QStringLiteral("12"));
}

TEST_F(Sender, ATestMailGoesToTheAddressAloneAndLeavesTheRowWaiting) {
  const QString common = dir.filePath(QStringLiteral("common.pdf"));
  test_support::write_file(common, "pdf");
  test_support::write_file(dir.filePath(QStringLiteral("an.pdf")), "an");
  app.static_files.front()->setText(common);
  app.ent_dynamic_folder->setText(dir.path());
  app.ent_subject->setText(QStringLiteral("Thư mời"));
  app.ent_timer->setText(QStringLiteral("5"));  // a test mail is never deferred
  add_row({"a@example.com"});
  add_row({"an@example.com", "sep@example.com", "an.pdf", "missing.pdf", "", "", "Anh"});
  const QString html = template_html();

  testing::internal::CaptureStdout();
  sending::send_test_mail(&app, 1, QStringLiteral(" thu@example.com "), options);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");

  const std::string an = QDir::toNativeSeparators(dir.filePath(QStringLiteral("an.pdf"))).toStdString();
  const Calls expected{
      "CreateItem(0)",
      "1.To=thu@example.com",
      "1.Subject=[THỬ] Thư mời",
      html_call(1, QString(html).replace(QStringLiteral("[DATA1]"), QStringLiteral("Anh"))),
      "1.Attachments.Add(" + common.toStdString() + ")",
      "1.Attachments.Add(" + an + ")",
      "1.Send()",
  };
  EXPECT_EQ(outlook.script().calls, expected);
  EXPECT_EQ(statuses(), (QStringList{WAITING, WAITING}));
  EXPECT_TRUE(clock.pauses.empty());
  EXPECT_TRUE(dialogs::scripted::shown().empty());  // the caller says how it went

  const QStringList logs = QDir(options.log_folder).entryList({QStringLiteral("*.csv")});
  ASSERT_EQ(logs.size(), 1);
  const auto records = csv::parse(test_support::read_file(QDir(options.log_folder).filePath(logs.front())));
  ASSERT_EQ(records.size(), 2u);
  const std::vector<QString> line{"2026-03-05 14:02:00",
                                  "2",
                                  "thu@example.com",
                                  "",
                                  "[THỬ] Thư mời",
                                  "Gửi thử",
                                  "",
                                  common + QStringLiteral(" | ") + QString::fromStdString(an),
                                  "missing.pdf",
                                  "",
                                  "",
                                  ""};  // no keys: never taken for the row sent
  EXPECT_EQ(records[1].fields, line);

  // A later run still sends the row.
  dialogs::scripted::clear();
  send();
  EXPECT_EQ(statuses(), (QStringList{"Đã vào Outbox", "Đã vào Outbox"}));
}

TEST_F(Sender, ATestMailFailsWithTheReasonAndNothingMoreForABadAddress) {
  add_row({"a@example.com"});
  struct Case {
    const char* address;
    const char* description;
  };
  const Case cases[] = {
      {"", "Địa chỉ không hợp lệ: "},
      {"thu", "Địa chỉ không hợp lệ: thu"},
      {"a@example.com; b@example.com", "Địa chỉ không hợp lệ: a@example.com; b@example.com"},
      {"x@example.com, Me <me@example.com>", "Địa chỉ không hợp lệ: x@example.com, Me <me@example.com>"}};
  for (const Case& c : cases) {
    try {
      sending::send_test_mail(&app, 0, QString::fromUtf8(c.address), options);
      ADD_FAILURE() << c.address;
    } catch (const sending::Error& e) {
      EXPECT_EQ(e.description(), QString::fromUtf8(c.description));
    }
  }
  EXPECT_EQ(outlook.script().calls, Calls{});
  EXPECT_FALSE(QDir(options.log_folder).exists());

  // The mail program's refusal is the test mail's failure, logged as such.
  outlook.script().refuse = [](const std::string& call) -> std::optional<std::string> {
    if (call == "1.Send()") return std::string("Hộp thư đầy");
    return std::nullopt;
  };
  try {
    sending::send_test_mail(&app, 0, QStringLiteral("thu@example.com"), options);
    ADD_FAILURE() << "sent";
  } catch (const sending::Error& e) {
    EXPECT_EQ(e.description(), QStringLiteral("Hộp thư đầy"));
  }
  EXPECT_EQ(statuses(), QStringList{WAITING});
  const QStringList logs = QDir(options.log_folder).entryList({QStringLiteral("*.csv")});
  ASSERT_EQ(logs.size(), 1);
  const auto records = csv::parse(test_support::read_file(QDir(options.log_folder).filePath(logs.front())));
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[1].fields[5], QStringLiteral("Gửi thử"));
  EXPECT_EQ(records[1].fields[9], QStringLiteral("Hộp thư đầy"));
}

#ifndef _WIN32
// A named pipe would block the run for good and a device never ends: both
// are passed over like missing files.
TEST_F(Sender, OnlyRegularFilesAreAttached) {
  QDir(dir.path()).mkdir(QStringLiteral("files"));
  const QString folder = dir.filePath(QStringLiteral("files"));
  ASSERT_EQ(mkfifo(QDir(folder).filePath(QStringLiteral("pipe")).toLocal8Bit().constData(), 0600), 0);
  ASSERT_TRUE(QFile::link(QStringLiteral("/dev/zero"), QDir(folder).filePath(QStringLiteral("zero"))));
  test_support::write_file(QDir(folder).filePath(QStringLiteral("ok.pdf")), "ok");
  app.static_files.front()->setText(QStringLiteral("/dev/zero"));
  app.ent_dynamic_folder->setText(folder);
  app.ent_timer->setText(QStringLiteral("0"));
  add_row({"a@example.com", "", "pipe", "zero", "ok.pdf"});

  EXPECT_EQ(send(), "");

  Calls added;
  for (const std::string& call : outlook.script().calls)
    if (call.find("Attachments.Add") != std::string::npos) added.push_back(call);
  EXPECT_EQ(added, Calls{"1.Attachments.Add(" + QDir(folder).filePath(QStringLiteral("ok.pdf")).toStdString() + ")"});
  EXPECT_EQ(statuses(), QStringList{"Đã gửi"});
  const QStringList logs = QDir(options.log_folder).entryList({QStringLiteral("*.csv")});
  ASSERT_EQ(logs.size(), 1);
  const auto records = csv::parse(test_support::read_file(QDir(options.log_folder).filePath(logs.front())));
  ASSERT_EQ(records.size(), 4u);  // the header, before the hand-over, after it, the end
  EXPECT_EQ(records[2].fields[8], QStringLiteral("/dev/zero | pipe | zero"));
}
#endif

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
  EXPECT_EQ(only_box(), QStringLiteral("Hoàn tất|Đã xử lý xong 1 email.\n1 dòng bị lỗi, chưa gửi."));
}

// A split that ends during a run's pause shows its box without holding the
// run: the next mail goes when it is due. The user takes 44 s over each box
// that holds its caller until answered (the scripted clock moves meanwhile).
TEST_F(Sender, ASplitEndingDuringAPauseDoesNotDelayTheNextMail) {
  tachfileexcel::TachFileExcelWindow split;
  app.ent_timer->setText(QStringLiteral("0"));
  app.ent_rate->setText(QStringLiteral("6"));  // one every 10 s
  for (const char* to : {"a@example.com", "b@example.com", "c@example.com"}) add_row({to, "", "", "", "", "", "x"});
  std::vector<QDateTime> send_at;
  outlook.script().refuse = [&](const std::string& call) -> std::optional<std::string> {
    if (call.ends_with(".Send()")) send_at.push_back(wall_clock::now());
    return std::nullopt;
  };
  clock.on_pause = [&](int) {
    if (send_at.size() == 1) split.split_finished(true, QStringLiteral("Tách file thành công!"), dir.path());
  };
  dialogs::scripted::while_answering(
      [&](const dialogs::Shown&) { clock.current = clock.current.addSecs(44); });

  send();

  ASSERT_EQ(send_at.size(), 3u);
  EXPECT_LE(send_at[0].msecsTo(send_at[1]), 10000 + 100);
  EXPECT_LE(send_at[1].msecsTo(send_at[2]), 10000 + 100);
  const auto& shown = dialogs::scripted::shown();
  const auto box = std::find_if(shown.begin(), shown.end(),
                                [](const dialogs::Shown& s) { return s.title == QStringLiteral("Hoàn thành"); });
  ASSERT_NE(box, shown.end());
  EXPECT_EQ(box->parent, &split);
  EXPECT_TRUE(box->window_modal);
  EXPECT_EQ(statuses(), (QStringList{"Đã gửi", "Đã gửi", "Đã gửi"}));
}

// Each mail, its log line and a test mail carry the row's own subject.
TEST_F(Sender, EachRowsSubjectIsMergedLikeItsMessage) {
  app.ent_subject->setText(QStringLiteral("Hóa đơn tháng 1 – [DATA3][TABLE] (<DATA1>)"));
  app.ent_timer->setText(QStringLiteral("0"));
  add_row({"a@example.com", "", "", "", "", "", "An", "", "KH01"});
  add_row({"b@example.com", "", "", "", "", "", "Bình", "", "[DATA1]"});

  send();
  const auto records = csv::parse(test_support::read_file(log_of(options.log_folder)));
  sending::send_test_mail(&app, 0, QStringLiteral("thu@example.com"), options);

  const auto subjects = [&] {
    std::vector<std::string> out;
    for (const std::string& call : outlook.script().calls)
      if (call.find(".Subject=") != std::string::npos) out.push_back(call);
    return out;
  };
  EXPECT_EQ(subjects(), (std::vector<std::string>{"1.Subject=Hóa đơn tháng 1 – KH01 (An)",
                                                  "2.Subject=Hóa đơn tháng 1 – [DATA1] (Bình)",
                                                  "3.Subject=[THỬ] Hóa đơn tháng 1 – KH01 (An)"}));
  QStringList logged;
  for (const auto& record : records)
    if (record.fields.size() > 5 && record.fields[5] != send_log::HANDING_OVER && !record.fields[4].isEmpty())
      logged << record.fields[4];
  // The log keeps the subject as typed: later runs match their hand-overs by it.
  EXPECT_EQ(logged, (QStringList{QStringLiteral("Tiêu đề"), app.ent_subject->text(), app.ent_subject->text()}));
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

namespace {

// A click on the grid's column title, as the user sorts.
void click_title(QTableWidget* tree, int column) {
  // Apart enough from the last click not to make a double-click of it.
  QTest::qWait(QApplication::doubleClickInterval() + 50);
  QHeaderView* header = tree->horizontalHeader();
  const QPoint middle(header->sectionViewportPosition(column) + header->sectionSize(column) / 2, header->height() / 2);
  QTest::mouseClick(header->viewport(), Qt::LeftButton, Qt::NoModifier, middle);
}

}  // namespace

TEST_F(Sender, SortedRowsKeepTheirStatusesAndTheRunFollowsThem) {
  struct Case {
    const char* what;
    int column;                // the title clicked
    int clicks;                // twice: descending
    QStringList to_after_run;  // top to bottom
    QStringList statuses_after_run;
    Calls addresses;           // the To of each mail, in the order handed over
  };
  const QString SENT = QStringLiteral("Đã gửi"), FAILED = QStringLiteral("Lỗi");
  const std::vector<Case> cases = {
      {"by To, descending", 0, 2,
       {"d@example.com", "c@example.com", "b@example.com", "a@example.com"},
       {SENT, SENT, FAILED, SENT},
       {"1.To=c@example.com", "2.To=a@example.com"}},
      // Statuses written by the run don't move the rows sorted by status.
      {"by status", giaodien::STATUS_COLUMN, 1,
       {"c@example.com", "a@example.com", "d@example.com", "b@example.com"},
       {SENT, SENT, SENT, FAILED},
       {"1.To=c@example.com", "2.To=a@example.com"}},
  };
  app.show();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    options.log_folder = dir.filePath(QString::fromUtf8(c.what));
    app.tree->setRowCount(0);
    add_row({"c@example.com"});
    add_row({"a@example.com"});
    add_row({"d@example.com"}, SENT);
    add_row({"b@example.com"}, FAILED);
    app.ent_timer->setText(QStringLiteral("0"));
    outlook.script().calls.clear();
    outlook.script().items = 0;
    dialogs::scripted::clear();

    for (int i = 0; i < c.clicks; ++i) click_title(app.tree, c.column);
    send();

    QStringList to;
    for (int row = 0; row < app.tree->rowCount(); ++row) to << app.tree->item(row, 0)->text();
    EXPECT_EQ(to, c.to_after_run);
    EXPECT_EQ(statuses(), c.statuses_after_run);
    Calls addresses;
    for (const std::string& call : outlook.script().calls)
      if (call.find(".To=") != std::string::npos) addresses.push_back(call);
    EXPECT_EQ(addresses, c.addresses);
  }
}

TEST_F(Sender, TheWindowStaysOpenWhileARunIsOn) {
  app.show();
  add_row({"a@example.com"});
  add_row({"b@example.com"});
  app.ent_timer->setText(QStringLiteral("0"));
  std::vector<bool> closed;
  options.row_handled = [&](int) { closed.push_back(app.close()); };
  send();

  EXPECT_EQ(closed, std::vector<bool>({false, false}));
  EXPECT_EQ(statuses(), QStringList({QStringLiteral("Đã gửi"), QStringLiteral("Đã gửi")}));
  EXPECT_TRUE(app.close()) << "after the run the window closes";
}

namespace {

const QString UNREADABLE_TITLE = QStringLiteral("Nhật ký gửi thư không đọc được");

}  // namespace

// The mail program is started once the user has agreed to the run: an
// answer that cancels starts nothing and changes no status, even of rows an
// earlier run sent; a mail program out of reach is said after the question.
TEST_F(Sender, TheMailProgramStartsOnlyOnceTheUserAgreed) {
  confirm_with = std::nullopt;
  app.ent_timer->setText(QStringLiteral("0"));
  add_row({"a@example.com", "", "", "", "", "", "An"});
  dialogs::scripted::answer_choice(CONFIRM_TITLE, QStringLiteral("Gửi"));
  send();
  ASSERT_EQ(outlook.script().created, 1);
  add_row({"b@example.com", "", "", "", "", "", "Bình"});
  giaodien::set_row_status(app.tree, 0, WAITING);  // the list as imported again

  struct Case {
    const char* what;
    const char* resume;   // nullptr: Esc
    const char* confirm;  // nullptr: not asked
    int created;
    QStringList statuses;
  };
  const Case cases[] = {
      {"the question cancelled", "Hủy", nullptr, 0, {WAITING, WAITING}},
      {"the question closed", nullptr, nullptr, 0, {WAITING, WAITING}},
      {"the confirmation cancelled", "Có", "Hủy", 0, {WAITING, WAITING}},
      {"agreed", "Có", "Gửi", 1, {"Đã gửi", "Đã gửi"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    outlook.script() = {};
    dialogs::scripted::clear();
    if (c.resume)
      dialogs::scripted::answer_choice(RESUME_TITLE, QString::fromUtf8(c.resume));
    else
      dialogs::scripted::answer_closed(RESUME_TITLE);
    if (c.confirm) dialogs::scripted::answer_choice(CONFIRM_TITLE, QString::fromUtf8(c.confirm));
    send();
    EXPECT_EQ(outlook.script().created, c.created);
    EXPECT_EQ(outlook.script().items, c.created);
    EXPECT_EQ(statuses(), c.statuses);
  }

  // Agreed, but no mail program to be had: said after the questions, and
  // the rows found in the earlier run keep waiting too.
  for (int row = 0; row < 2; ++row) giaodien::set_row_status(app.tree, row, WAITING);
  add_row({"c@example.com", "", "", "", "", "", "Chi"});
  int attempts = 0;
  automation::ScopedStandIn absent("outlook.application", [&attempts]() -> automation::ObjectPtr {
    ++attempts;
    throw automation::Error("not running");
  });
  dialogs::scripted::clear();
  dialogs::scripted::answer_choice(RESUME_TITLE, QStringLiteral("Có"));
  dialogs::scripted::answer_choice(CONFIRM_TITLE, QStringLiteral("Gửi"));
  const QStringList logs_before = QDir(options.log_folder).entryList(QDir::Files);
  send();
  EXPECT_EQ(attempts, 1);
  EXPECT_EQ(titles(), (QStringList{RESUME_TITLE, CONFIRM_TITLE, "Lỗi Outlook"}));
  EXPECT_EQ(dialogs::scripted::shown().back().text, QStringLiteral("Hãy mở ứng dụng Outlook trước!"));
  EXPECT_EQ(dialogs::scripted::shown().back().kind, dialogs::Kind::critical);
  EXPECT_EQ(statuses(), (QStringList{WAITING, WAITING, WAITING}));
  EXPECT_EQ(QDir(options.log_folder).entryList(QDir::Files), logs_before);  // no run logged

  // Not installed at all (only the new Outlook, say): named as such.
  automation::ScopedStandIn missing("outlook.application", []() -> automation::ObjectPtr {
    throw automation::Error(automation::not_installed_text("outlook.application"), automation::Failure::not_installed,
                            "");
  });
  dialogs::scripted::clear();
  dialogs::scripted::answer_choice(RESUME_TITLE, QStringLiteral("Có"));
  dialogs::scripted::answer_choice(CONFIRM_TITLE, QStringLiteral("Gửi"));
  send();
  EXPECT_EQ(dialogs::scripted::shown().back().title, QStringLiteral("Lỗi Outlook"));
  EXPECT_EQ(dialogs::scripted::shown().back().text,
            QStringLiteral("Không tìm thấy Outlook trên máy này. Brevantis gửi thư qua Outlook bản cổ điển (classic); "
                           "Outlook mới (new Outlook) không cho chương trình khác gửi thư."));
  EXPECT_EQ(dialogs::scripted::shown().back().choices,
            (QStringList{"Dùng tài khoản email (SMTP)", "OK"}));  // the way to send without it
  EXPECT_EQ(statuses(), (QStringList{WAITING, WAITING, WAITING}));
}

// Lines of the log that cannot be read, and nothing of this list found:
// the question says just that, never that rows were sent. It is asked for a
// new campaign too (the damaged line may have been of any subject).
TEST_F(Sender, UnreadableLogLinesAloneAskWhetherToSendAll) {
  confirm_with = std::nullopt;
  app.ent_timer->setText(QStringLiteral("0"));
  add_row({"a@example.com", "", "", "", "", "", "An"});
  dialogs::scripted::answer_choice(CONFIRM_TITLE, QStringLiteral("Gửi"));
  send();
  // One line of that run's log damaged; the new campaign has another subject.
  const QString log = log_of(options.log_folder);
  QByteArray bytes = test_support::read_file(log);
  bytes.insert(bytes.lastIndexOf("\r\n") + 2, "\"hỏng, \"x\"y\r\n");
  test_support::write_file(log, bytes);
  app.ent_subject->setText(QStringLiteral("Thư mời tháng 4"));
  add_row({"b@example.com", "", "", "", "", "", "Bình"});
  giaodien::set_row_status(app.tree, 0, WAITING);

  struct Case {
    const char* answer;  // nullptr: Esc
    int created;
    QStringList statuses;
  };
  const Case cases[] = {
      {"Hủy", 0, {WAITING, WAITING}},
      {nullptr, 0, {WAITING, WAITING}},
      {"Gửi", 1, {"Đã gửi", "Đã gửi"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.answer ? c.answer : "Esc");
    outlook.script() = {};
    dialogs::scripted::clear();
    if (c.answer)
      dialogs::scripted::answer_choice(UNREADABLE_TITLE, QString::fromUtf8(c.answer));
    else
      dialogs::scripted::answer_closed(UNREADABLE_TITLE);
    if (c.created) dialogs::scripted::answer_choice(CONFIRM_TITLE, QStringLiteral("Gửi"));
    send();
    const auto& shown = dialogs::scripted::shown();
    ASSERT_FALSE(shown.empty());
    EXPECT_EQ(shown[0].title, UNREADABLE_TITLE);
    EXPECT_EQ(shown[0].kind, dialogs::Kind::question);
    EXPECT_EQ(shown[0].text, QStringLiteral("Nhật ký gửi thư 7 ngày qua có 1 dòng không đọc được, nên không biết "
                                            "chắc danh sách này đã được gửi cho ai chưa. Vẫn gửi tất cả?"));
    EXPECT_EQ(shown[0].choices, (QStringList{"Gửi", "Hủy"}));
    EXPECT_EQ(shown[0].escape_choice, 1);
    EXPECT_EQ(outlook.script().created, c.created);
    EXPECT_EQ(outlook.script().items, 2 * c.created);
    EXPECT_EQ(statuses(), c.statuses);
  }
}

// Two rows for one recipient, the first sent; the list comes back reordered
// with the first corrected. Which of the two the earlier mail was for can't
// be told: neither is skipped or marked sent on a guess.
TEST_F(Sender, ResumeNeverGuessesBetweenRowsOfOneRecipient) {
  app.ent_timer->setText(QStringLiteral("0"));
  add_row({"hoa@example.com", "", "", "", "", "", "Hoa don 1"});
  add_row({"hoa@example.com", "", "", "", "", "", "Hoa don 2"});
  refuse_sending({2});
  send();
  ASSERT_EQ(statuses(), (QStringList{"Đã gửi", "Lỗi"}));

  struct Case {
    const char* answer;
    QStringList statuses;
    Calls sent_to;
    const char* printed;
  };
  const Case cases[] = {
      {"Có",
       {WAITING, WAITING, "Đã gửi"},
       {"1.To=moi@example.com"},
       "Dòng 1: không chắc đã gửi hay chưa, chưa gửi lần này; hãy kiểm tra Outlook.\n"
       "Dòng 2: không chắc đã gửi hay chưa, chưa gửi lần này; hãy kiểm tra Outlook.\n"},
      {"Không",
       {"Đã gửi", "Đã gửi", "Đã gửi"},
       {"1.To=hoa@example.com", "2.To=hoa@example.com", "3.To=moi@example.com"},
       ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.answer);
    app.tree->setRowCount(0);
    add_row({"hoa@example.com", "", "", "", "", "", "Hoa don 2"});
    add_row({"hoa@example.com", "", "", "", "", "", "Hoa don 01"});
    add_row({"moi@example.com", "", "", "", "", "", "Mới"});
    an_hour_later_skipping_rows_sent();
    dialogs::scripted::clear();
    dialogs::scripted::answer_choice(RESUME_TITLE, QString::fromUtf8(c.answer));

    EXPECT_EQ(send(), c.printed);

    const auto& shown = dialogs::scripted::shown();
    ASSERT_EQ(titles(), (QStringList{RESUME_TITLE, CONFIRM_TITLE, "Hoàn tất"}));
    EXPECT_EQ(shown[0].text,
              QStringLiteral("Lần gửi lúc 05/03/2026 14:02 đã gửi thư cho người nhận trong danh sách này. "
                             "2 dòng không chắc đã gửi hay chưa.\nBỏ qua các dòng đó và chỉ gửi các dòng còn lại?\n\n"
                             "Có: chỉ gửi các dòng còn lại; các dòng không chắc vẫn Chờ gửi.\n"
                             "Không: gửi lại cả các dòng đó.\nHủy: không gửi gì, giữ nguyên trạng thái."));
    EXPECT_EQ(statuses(), c.statuses);
    EXPECT_EQ(to_calls(), c.sent_to);
    EXPECT_EQ(shown.back().details, QString::fromUtf8(c.printed).trimmed());
    // The earlier run's log stays first: each case reads the same hand-over.
    clock.current = QDateTime(QDate(2026, 3, 5), QTime(14, 2, 0));
    for (const QString& name : QDir(options.log_folder).entryList({QStringLiteral("send-*.csv")}, QDir::Files))
      if (name != QDir(log_of(options.log_folder)).dirName()) QFile::remove(QDir(options.log_folder).filePath(name));
  }
}

// What the user can't see doesn't decide: a subject typed with other blanks
// is the same campaign, and a row whose To got the mail under another CC is
// asked about.
TEST_F(Sender, SubjectsCompareAsSeenAndAChangedCcIsAskedAbout) {
  app.ent_timer->setText(QStringLiteral("0"));
  app.ent_subject->setText(QStringLiteral("Thư mời họp"));
  add_row({"a@example.com", "x@example.com", "", "", "", "", "An"});
  add_row({"b@example.com", "", "", "", "", "", "Bình"});
  send();

  app.tree->setRowCount(0);
  add_row({"a@example.com", "y@example.com", "", "", "", "", "An"});  // the CC changed
  add_row({"b@example.com", "", "", "", "", "", "Bình"});
  app.ent_subject->setText(QStringLiteral(" Thư  mời họp "));
  an_hour_later_skipping_rows_sent();

  EXPECT_EQ(send(), "Dòng 1: không chắc đã gửi hay chưa, chưa gửi lần này; hãy kiểm tra Outlook.\n");

  ASSERT_EQ(titles(), (QStringList{RESUME_TITLE, "Hoàn tất"}));  // nothing left to confirm
  EXPECT_TRUE(dialogs::scripted::shown()[0].text.startsWith(
      QStringLiteral("Lần gửi lúc 05/03/2026 14:02 đã gửi 1 dòng của danh sách này. 1 dòng không chắc đã gửi hay "
                     "chưa.\n")));
  EXPECT_EQ(statuses(), (QStringList{WAITING, "Đã gửi"}));
  EXPECT_EQ(outlook.script().created, 0);
  EXPECT_EQ(dialogs::scripted::shown().back().text, QStringLiteral("Đã xử lý xong 0 email."));
}

// The confirmation tells, from the check, what will fail and what will go
// short, and that the mails wait in the Outbox; the final box then says
// what did.
TEST_F(Sender, TheConfirmationAndTheFinalBoxCountFailuresAndMissingAttachments) {
  ASSERT_TRUE(QDir(dir.path()).mkpath(QStringLiteral("files/hồ sơ")));
  test_support::write_file(dir.filePath(QStringLiteral("files/an.pdf")), "an");
  app.ent_dynamic_folder->setText(dir.filePath(QStringLiteral("files")));
  app.ent_timer->setText(QStringLiteral("5"));
  add_row({"a@example.com", "", "an.pdf", "", "", "", "An"});
  add_row({"b@example.com", "", "thiếu.pdf", "", "", "", "Bình"});
  add_row({"c@example.com", "", "hồ sơ", "", "", "", "Chi"});

  send();

  const auto& shown = dialogs::scripted::shown();
  ASSERT_EQ(titles(), (QStringList{CONFIRM_TITLE, "Hoàn tất"}));
  EXPECT_EQ(shown[0].text, QStringLiteral("Sẽ gửi 3 email.\nKiểm tra thấy 2 vấn đề ở 2 dòng.\n"
                                          "1 dòng sẽ bị lỗi, không gửi được.\n1 email sẽ gửi thiếu tệp đính kèm.\n"
                                          "Thư sẽ nằm trong Outbox và được gửi sau 5 phút."));
  EXPECT_EQ(statuses(), (QStringList{"Đã vào Outbox", "Đã vào Outbox", "Lỗi"}));
  EXPECT_EQ(shown[1].text, QStringLiteral("Đã xử lý xong 2 email.\n1 dòng bị lỗi, chưa gửi.\n"
                                          "1 email đã gửi thiếu tệp đính kèm."));
}

// Failed rows are set back to waiting from the grid's own menu; a row an
// earlier run handed over is still asked about when it is sent again.
TEST_F(Sender, TheGridMenuSetsRowsBackToWaitingAndSelectsTheFailedOnes) {
  EXPECT_EQ(app.tree->contextMenuPolicy(), Qt::ActionsContextMenu);
  QStringList menu;
  for (const QAction* action : app.tree->actions()) menu << action->text();
  EXPECT_EQ(menu, (QStringList{"Đặt lại Chờ gửi", "Chọn các dòng Lỗi"}));

  app.ent_timer->setText(QStringLiteral("0"));
  for (const char* to : {"a@example.com", "b@example.com", "c@example.com", "d@example.com"})
    add_row({to, "", "", "", "", "", "x"});
  refuse_sending({2, 4});
  send();
  ASSERT_EQ(statuses(), (QStringList{"Đã gửi", "Lỗi", "Đã gửi", "Lỗi"}));

  app.tree->setCurrentCell(0, 0);
  app.action_select_failed->trigger();
  QList<int> selected;
  for (const QModelIndex& index : app.tree->selectionModel()->selectedRows()) selected << index.row();
  std::sort(selected.begin(), selected.end());
  EXPECT_EQ(selected, (QList<int>{1, 3}));

  // The failed rows and the first, sent one, set back to waiting.
  app.tree->selectionModel()->select(app.tree->model()->index(0, 0), QItemSelectionModel::Select);
  app.action_reset_waiting->trigger();
  EXPECT_EQ(statuses(), (QStringList{WAITING, WAITING, "Đã gửi", WAITING}));

  an_hour_later_skipping_rows_sent();
  send();
  EXPECT_EQ(titles(), (QStringList{RESUME_TITLE, CONFIRM_TITLE, "Hoàn tất"}));
  EXPECT_TRUE(dialogs::scripted::shown()[0].text.startsWith(
      QStringLiteral("Lần gửi lúc 05/03/2026 14:02 đã gửi 1 dòng của danh sách này.\n")));
  EXPECT_EQ(statuses(), (QStringList{"Đã gửi", "Đã gửi", "Đã gửi", "Đã gửi"}));
  EXPECT_EQ(outlook.script().items, 2);  // b and d, not a again
}

// ✕ or Alt+F4 during a run: the window stays and says why, without holding
// the run.
TEST_F(Sender, ClosingTheWindowDuringARunSaysWhyNothingHappens) {
  app.ent_timer->setText(QStringLiteral("0"));
  for (const char* to : {"a@example.com", "b@example.com"}) add_row({to, "", "", "", "", "", "x"});
  bool closed = true;
  options.row_handled = [&](int rows_handled) {
    if (rows_handled == 1) closed = app.close();
  };

  send();

  EXPECT_FALSE(closed);
  EXPECT_EQ(statuses(), (QStringList{"Đã gửi", "Đã gửi"}));
  const auto& shown = dialogs::scripted::shown();
  ASSERT_EQ(titles(), (QStringList{CONFIRM_TITLE, "Đang gửi email", "Hoàn tất"}));
  EXPECT_EQ(shown[1].text, QStringLiteral("Đang gửi email: bấm Dừng trước khi đóng."));
  EXPECT_TRUE(shown[1].window_modal);
  EXPECT_EQ(shown[1].parent, &app);
}
