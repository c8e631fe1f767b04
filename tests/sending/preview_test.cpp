#include <gtest/gtest.h>

#include <QAbstractItemModel>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSettings>
#include <QStackedWidget>
#include <QTableView>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextEdit>
#include <memory>

#include "automation/automation.h"
#include "sending/check_report.h"
#include "sending/preview.h"
#include "sending/send.h"
#include "standins/outlook/outlook_standin.h"
#include "support/mail_files.h"
#include "support/pipe_trap.h"
#include "support/scoped.h"
#include "support/test_support.h"
#include "support/xlsx_fixture.h"
#include "ui/dialogs.h"
#include "ui/giaodien.h"

namespace {

QString q(const char* text) { return QString::fromUtf8(text); }

// A rich-text label as the user reads it.
QString shown_text(const QLabel* label) {
  QTextDocument document;
  document.setHtml(label->text());
  return document.toPlainText();
}

// The colour the label draws the first occurrence of `part` in.
QColor colour_of(const QLabel* label, const QString& part) {
  QTextDocument document;
  document.setHtml(label->text());
  QTextCursor found = document.find(part);
  if (found.isNull()) return {};
  QTextCursor inside(&document);
  inside.setPosition(found.selectionStart() + 1);
  return inside.charFormat().foreground().color();
}

// A main window whose grid holds `rows` recipients: To "to{r}@example.com",
// CC "cc{r}@example.com", Data 1 "KV{r}".
std::unique_ptr<CorvanaApp> window_with_rows(int rows) {
  auto window = std::make_unique<CorvanaApp>();
  window->tree->setRowCount(rows);
  for (int r = 0; r < rows; ++r) {
    window->tree->setItem(r, 0, new QTableWidgetItem(QStringLiteral("to%1@example.com").arg(r)));
    window->tree->setItem(r, 1, new QTableWidgetItem(QStringLiteral("cc%1@example.com").arg(r)));
    window->tree->setItem(r, 6, new QTableWidgetItem(QStringLiteral("KV%1").arg(r)));
  }
  return window;
}

// The composer's editor, a few levels below page 1 as the composer puts it.
QTextEdit* put_editor(CorvanaApp& window, const QString& html) {
  auto* frame = new QWidget(window.stack->widget(1));
  auto* editor = new QTextEdit(frame);
  editor->setObjectName(QStringLiteral("main_editor"));
  editor->setHtml(html);
  return editor;
}

struct OpeningCase {
  int rows;
  int current_row;  // -1: the grid has no current cell
  const char* counter;
  bool up;
  bool down;
};

class Opening : public testing::TestWithParam<OpeningCase> {};

TEST_P(Opening, StartsOnTheGridsCurrentRow) {
  const OpeningCase& c = GetParam();
  auto window = window_with_rows(c.rows);
  window->current_row_index = 7;  // left from an earlier opening
  if (c.current_row >= 0) window->tree->setCurrentCell(c.current_row, 6);
  preview::EmailPreviewDialog dialog(window.get(), window.get());
  EXPECT_EQ(dialog.lbl_page->text(), q(c.counter));
  EXPECT_EQ(dialog.btn_up->isEnabled(), c.up);
  EXPECT_EQ(dialog.btn_down->isEnabled(), c.down);
  const int shown = c.current_row >= 0 ? c.current_row : 0;
  EXPECT_EQ(dialog.txt_to->text(), QStringLiteral("To: to%1@example.com").arg(shown));
  EXPECT_EQ(dialog.txt_cc->text(), QStringLiteral("CC: cc%1@example.com").arg(shown));
  EXPECT_EQ(dialog.windowTitle(), q("Hiển thị bảng xem trước Email"));
  EXPECT_TRUE(dialog.isModal());
}

INSTANTIATE_TEST_SUITE_P(Preview, Opening,
                         testing::Values(OpeningCase{5, 3, "Dòng hiện tại: 4 / 5", true, true},
                                         OpeningCase{1, -1, "Dòng hiện tại: 1 / 1", false, false},
                                         OpeningCase{3, -1, "Dòng hiện tại: 1 / 3", false, true},
                                         OpeningCase{3, 2, "Dòng hiện tại: 3 / 3", true, false}));

TEST(Preview, StepsThroughTheRowsWithTheirOwnTable) {
  QTemporaryDir dir;
  const QString book = QDir(dir.path()).filePath(QStringLiteral("book.xlsx"));
  xlsx_fixture::write(book, [](lxw_workbook* wb) {
    lxw_worksheet* ws = workbook_add_worksheet(wb, nullptr);
    const char* cells[][2] = {{"Mã", "Tiền"}, {"KV0", "100"}, {"KV1", "111"}, {"KV2", "222"}};
    for (int r = 0; r < 4; ++r)
      for (int c = 0; c < 2; ++c) worksheet_write_string(ws, lxw_row_t(r), lxw_col_t(c), cells[r][c], nullptr);
  });
  auto window = window_with_rows(3);
  table::TableConfig config;
  config.excel_path = book;
  config.header_range = QStringLiteral("A1:B1");
  config.data_range = QStringLiteral("A2:B4");
  config.active = true;
  window->table_config = config;
  QTextEdit* editor = put_editor(*window, QStringLiteral("<p>Gửi &lt;DATA1&gt;</p><p>[TABLE]</p>"));

  auto dialog = std::make_unique<preview::EmailPreviewDialog>(window.get(), window.get());
  EXPECT_TRUE(dialog->viewer->toPlainText().contains(q("Gửi KV0")));
  EXPECT_TRUE(dialog->viewer->toPlainText().contains(q("100")));

  QTest::mouseClick(dialog->btn_down, Qt::LeftButton);
  EXPECT_EQ(dialog->lbl_page->text(), q("Dòng hiện tại: 2 / 3"));
  EXPECT_EQ(window->tree->currentRow(), 1);
  EXPECT_EQ(window->tree->currentColumn(), 0);
  EXPECT_EQ(dialog->txt_to->text(), q("To: to1@example.com"));
  const QString second = dialog->viewer->toPlainText();
  EXPECT_TRUE(second.contains(q("Gửi KV1")) && second.contains(q("111")) && !second.contains(q("100")))
      << second.toStdString();

  editor->setHtml(QStringLiteral("<p>Mới [DATA1]</p>"));  // read anew at every step
  QTest::mouseClick(dialog->btn_down, Qt::LeftButton);
  EXPECT_EQ(dialog->viewer->toPlainText(), q("Mới KV2"));
  EXPECT_FALSE(dialog->btn_down->isEnabled());
  EXPECT_TRUE(dialog->btn_up->isEnabled());

  QTest::mouseClick(dialog->btn_up, Qt::LeftButton);
  EXPECT_EQ(dialog->viewer->toPlainText(), q("Mới KV1"));
  QTest::mouseClick(dialog->btn_close, Qt::LeftButton);
  dialog.reset();
  EXPECT_EQ(window->current_row_index, 1);
  EXPECT_EQ(window->tree->currentRow(), 1);
}

struct FieldsCase {
  const char* name;
  const char* subject;
  std::vector<const char*> common;     // the common attachment fields, in order
  std::vector<const char*> row_files;  // F1 to F4 of the row
  const char* shown_subject;
  const char* files;  // nullptr: the label is hidden
};

class Fields : public testing::TestWithParam<FieldsCase> {};

TEST_P(Fields, ShowSubjectAndAttachmentNamesAsTheSenderWouldUseThem) {
  const FieldsCase& c = GetParam();
  auto window = window_with_rows(1);
  window->ent_subject->setText(q(c.subject));
  for (std::size_t i = 0; i < c.common.size(); ++i) {
    if (i > 0) window->add_static_file_row();
    window->static_files[int(i)]->setText(q(c.common[i]));
  }
  for (std::size_t i = 0; i < c.row_files.size(); ++i)
    if (c.row_files[i]) window->tree->setItem(0, 2 + int(i), new QTableWidgetItem(q(c.row_files[i])));
  put_editor(*window, QStringLiteral("x"));
  preview::EmailPreviewDialog dialog(window.get(), window.get());
  EXPECT_EQ(dialog.txt_subject->text(), q(c.shown_subject));
  EXPECT_EQ(dialog.lbl_files->isHidden(), c.files == nullptr);
  if (c.files) {
    EXPECT_EQ(shown_text(dialog.lbl_files), q(c.files));
  }
}

INSTANTIATE_TEST_SUITE_P(
    Preview, Fields,
    testing::Values(FieldsCase{"nothing", "", {""}, {}, "Tiêu đề: (Trống)", nullptr},
                    FieldsCase{"blanks_only", "   ", {"  "}, {" ", nullptr, "", nullptr}, "Tiêu đề: (Trống)", nullptr},
                    // Nothing of these exists, and no folder is set for the per-row names.
                    FieldsCase{"path_then_row_name",
                               "  Báo giá tháng 5 ",
                               {"/home/an/Tài liệu/bao cao.pdf"},
                               {" an.pdf "},
                               "Tiêu đề: Báo giá tháng 5",
                               "📎 File đính kèm: bao cao.pdf (không tìm thấy), an.pdf (không tìm thấy)"},
                    FieldsCase{"every_source_in_order",
                               "S",
                               {"/a/one.txt", "", "/b/two.txt"},
                               {"f1", nullptr, "../f3", "missing.doc"},
                               "Tiêu đề: S",
                               "📎 File đính kèm: one.txt (không tìm thấy), two.txt (không tìm thấy), f1 (không tìm "
                               "thấy), ../f3 (không tìm thấy), missing.doc (không tìm thấy)"},
                    // The row's own subject: its data values in, the table marker out.
                    FieldsCase{"placeholders_merged",
                               "Hóa đơn tháng 1 – [DATA1] (<DATA1>) [DATA10] {table}",
                               {""},
                               {},
                               "Tiêu đề: Hóa đơn tháng 1 – KV0 (KV0)",
                               nullptr},
                    FieldsCase{"empty_once_merged", " [DATA2] ", {""}, {}, "Tiêu đề: (Trống)", nullptr}),
    [](const auto& info) { return std::string(info.param.name); });

// A list value is outside input: an image it names is never opened, while
// the row's HTML keeps its name.
TEST(Preview, AnImageNamedInAListValueIsNeverOpened) {
  QTemporaryDir dir;
  test_support::PipeTrap pipe(dir.filePath(QStringLiteral("anh.png")));
  auto window = window_with_rows(1);
  window->tree->item(0, 6)->setText(QStringLiteral("<img src=\"%1\">").arg(pipe.path()));
  put_editor(*window, QStringLiteral("<p>Ảnh: [DATA1]</p>"));
  preview::EmailPreviewDialog dialog(window.get(), window.get());
  dialog.show();
  dialog.grab();
  EXPECT_FALSE(pipe.opened());
  EXPECT_TRUE(dialog.viewer->toHtml().contains(QStringLiteral("src=\"%1\"").arg(pipe.path())));
}

TEST(Preview, WithoutComposerFillsTheFieldsAndSaysSoInRed) {
  auto window = window_with_rows(2);
  window->ent_subject->setText(QStringLiteral("Chào"));
  preview::EmailPreviewDialog dialog(window.get(), window.get());
  EXPECT_EQ(dialog.txt_to->text(), q("To: to0@example.com"));
  EXPECT_EQ(dialog.txt_subject->text(), q("Tiêu đề: Chào"));
  EXPECT_EQ(dialog.viewer->toPlainText(), q("Không tìm thấy vùng soạn thảo Email!"));
  QTextCursor cursor(dialog.viewer->document());
  cursor.movePosition(QTextCursor::NextCharacter);
  EXPECT_EQ(cursor.charFormat().fontWeight(), QFont::Bold);
  EXPECT_EQ(cursor.charFormat().foreground().color(), QColor(Qt::red));
}

TEST(Preview, TheAttachmentLineMarksWhatTheSenderWouldPassOver) {
  QTemporaryDir dir;
  const QDir root(dir.path());
  root.mkpath(QStringLiteral("files/hồ sơ"));
  test_support::write_file(root.filePath(QStringLiteral("common.pdf")), "c");
  test_support::write_file(root.filePath(QStringLiteral("files/a.pdf")), "a");
  auto window = window_with_rows(1);
  window->static_files.front()->setText(root.filePath(QStringLiteral("common.pdf")));
  window->add_static_file_row(root.filePath(QStringLiteral("gone.pdf")));
  window->ent_dynamic_folder->setText(root.filePath(QStringLiteral("files")));
  const char* names[] = {"a.pdf", "nope.pdf", "../common.pdf", "hồ sơ"};
  for (int i = 0; i < 4; ++i) window->tree->setItem(0, 2 + i, new QTableWidgetItem(q(names[i])));
  put_editor(*window, QStringLiteral("x"));

  preview::EmailPreviewDialog dialog(window.get(), window.get());
  EXPECT_EQ(shown_text(dialog.lbl_files), q("📎 File đính kèm: common.pdf, gone.pdf (không tìm thấy), a.pdf, nope.pdf "
                                             "(không tìm thấy), ../common.pdf (bị bỏ qua: nằm ngoài thư mục), hồ sơ "
                                             "(là thư mục)"));
  // What would be passed over stands out in red; the rest keeps the label's colour.
  EXPECT_EQ(colour_of(dialog.lbl_files, q("(không tìm thấy)")), QColor("#d32f2f"));
  EXPECT_EQ(colour_of(dialog.lbl_files, q("(bị bỏ qua")), QColor("#d32f2f"));
  EXPECT_EQ(colour_of(dialog.lbl_files, q("(là thư mục)")), QColor("#d32f2f"));
  EXPECT_NE(colour_of(dialog.lbl_files, q("common.pdf")), QColor("#d32f2f"));
}

// Rows with a status cell each, all waiting.
std::unique_ptr<CorvanaApp> waiting_rows(int rows) {
  auto window = window_with_rows(rows);
  for (int r = 0; r < rows; ++r) giaodien::add_status_cell(window->tree, r);
  return window;
}

QStringList statuses(const CorvanaApp& window) {
  QStringList out;
  for (int r = 0; r < window.tree->rowCount(); ++r) out << giaodien::row_status(window.tree, r);
  return out;
}

TEST(Preview, CheckAllReportsTheWaitingRowsAndShowsAProblemsRow) {
  auto window = waiting_rows(5);
  giaodien::set_row_status(window->tree, 1, q("Đã gửi"));  // passed over, like the run does
  window->tree->item(1, 0)->setText(QStringLiteral("bad too"));
  window->tree->item(2, 0)->setText(QStringLiteral("bad"));
  window->tree->setItem(3, 6, new QTableWidgetItem(QStringLiteral("  ")));
  put_editor(*window, QStringLiteral("<p>[DATA1]</p>"));
  preview::EmailPreviewDialog dialog(window.get(), window.get());

  QTest::mouseClick(dialog.btn_check, Qt::LeftButton);

  ASSERT_TRUE(dialog.report_dialog);
  check_report::CheckReportDialog& report = *dialog.report_dialog;
  EXPECT_TRUE(QTest::qWaitForWindowExposed(&report));
  EXPECT_FALSE(report.isModal());
  EXPECT_EQ(report.windowTitle(), q("Kiểm tra danh sách"));
  const QAbstractItemModel* model = report.table_problems->model();
  QStringList headers;
  for (int c = 0; c < model->columnCount(); ++c) headers << model->headerData(c, Qt::Horizontal).toString();
  EXPECT_EQ(headers, (QStringList{q("Dòng"), q("To"), q("Vấn đề")}));
  QStringList rows;
  for (int r = 0; r < model->rowCount(); ++r)
    rows << model->index(r, 0).data().toString() + u'|' + model->index(r, 1).data().toString() + u'|' +
                model->index(r, 2).data().toString();
  EXPECT_EQ(rows, (QStringList{q("—||Tiêu đề trống"), q("3|bad|Địa chỉ không hợp lệ: bad"),
                               q("4|to3@example.com|[DATA1] trống")}));
  EXPECT_EQ(report.lbl_summary->text(), q("2 dòng sẵn sàng, 2 dòng có vấn đề."));

  const auto double_click = [&](int row) {
    QTableView* view = report.table_problems;
    const QPoint at = view->visualRect(model->index(row, 2)).center();
    // A view takes a double click on the item its press went to.
    QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, at);
    QTest::mouseDClick(view->viewport(), Qt::LeftButton, {}, at);
  };
  double_click(2);
  EXPECT_EQ(dialog.lbl_page->text(), q("Dòng hiện tại: 4 / 5"));
  EXPECT_EQ(dialog.txt_to->text(), q("To: to3@example.com"));
  EXPECT_EQ(window->tree->currentRow(), 3);
  double_click(0);  // the whole list's problem: no row to show
  EXPECT_EQ(dialog.lbl_page->text(), q("Dòng hiện tại: 4 / 5"));

  // Nothing was changed; a second check replaces the first report.
  EXPECT_EQ(statuses(*window), (QStringList{q("Chờ gửi"), q("Đã gửi"), q("Chờ gửi"), q("Chờ gửi"), q("Chờ gửi")}));
  const QPointer<check_report::CheckReportDialog> first = dialog.report_dialog;
  QTest::mouseClick(dialog.btn_check, Qt::LeftButton);
  EXPECT_TRUE(first.isNull());
  EXPECT_EQ(dialog.findChildren<check_report::CheckReportDialog*>().size(), 1);
}

class TestMail : public testing::Test {
 protected:
  void SetUp() override {
    dialogs::scripted::clear();
    QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, dir.filePath(QStringLiteral("settings")));
    preview::set_test_mail_sender([this](CorvanaApp* window, int row, const QString& address) {
      sending::send_test_mail(window, row, address, options);
    });
  }
  void TearDown() override {
    preview::set_test_mail_sender({});
    dialogs::scripted::clear();
  }

  QStringList outbox() const { return test_support::message_files(dir.filePath(QStringLiteral("Brevantis/Outbox"))); }

  static QString last_box() {
    const auto& shown = dialogs::scripted::shown();
    return shown.empty() ? QString() : shown.back().title + u'|' + shown.back().text;
  }

  QTemporaryDir dir;
  test_support::ScopedEnv app_data{"APPDATA", dir.path().toUtf8()};
  automation::ScopedStandIn mailbox{
      "outlook.application", [] { return outlook_standin::create_application(outlook_standin::default_root()); }};
  sending::Options options{.pause_ms = 0, .log_folder = dir.filePath(QStringLiteral("logs"))};
};

TEST_F(TestMail, SendsTheRowOnShowToTheAddressAndRemembersIt) {
  test_support::write_file(dir.filePath(QStringLiteral("an.pdf")), "an");
  auto window = waiting_rows(2);
  window->ent_subject->setText(QStringLiteral("Thư"));
  window->ent_dynamic_folder->setText(dir.path());
  window->tree->setItem(1, 2, new QTableWidgetItem(QStringLiteral("an.pdf")));
  QTextEdit* editor = put_editor(*window, QStringLiteral("<p>Chào [DATA1]</p>"));
  window->tree->setCurrentCell(1, 0);
  preview::EmailPreviewDialog dialog(window.get(), window.get());

  dialogs::scripted::answer_text(QStringLiteral(" thu@example.com "));
  QTest::mouseClick(dialog.btn_test_mail, Qt::LeftButton);

  const auto& shown = dialogs::scripted::shown();
  ASSERT_EQ(shown.size(), 2u);
  EXPECT_EQ(shown[0].kind, dialogs::Kind::text_input);
  EXPECT_EQ(shown[0].title, q("Gửi thử"));
  EXPECT_EQ(shown[0].text, q("Gửi thư của dòng này tới địa chỉ:"));
  EXPECT_EQ(shown[0].initial_text, QString());
  EXPECT_EQ(shown[1].kind, dialogs::Kind::information);
  EXPECT_EQ(last_box(), q("Gửi thử|Đã gửi thư thử tới thu@example.com."));
  EXPECT_EQ(shown[1].parent, &dialog);

  const auto sent = test_support::read_messages(outbox());
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0]["to"], nlohmann::json::parse(R"([["", "thu@example.com"]])"));
  EXPECT_EQ(sent[0]["cc"], nlohmann::json::array());
  EXPECT_EQ(sent[0]["subject"], "[THỬ] Thư");
  EXPECT_EQ(sent[0]["deferred"], nullptr);  // the window's delay is 5: a test is never held back
  EXPECT_EQ(sent[0]["html"],
            QString(editor->toHtml()).replace(QStringLiteral("[DATA1]"), QStringLiteral("KV1")).toStdString());
  ASSERT_EQ(sent[0]["attachments"].size(), 1u);
  EXPECT_EQ(sent[0]["attachments"][0]["name"], "an.pdf");
  EXPECT_EQ(statuses(*window), (QStringList{q("Chờ gửi"), q("Chờ gửi")}));

  // The next time the box starts with that address; one it refuses creates nothing.
  dialogs::scripted::clear();
  dialogs::scripted::answer_text(QStringLiteral("thu@example"));
  QTest::mouseClick(dialog.btn_test_mail, Qt::LeftButton);
  ASSERT_EQ(dialogs::scripted::shown().size(), 2u);
  EXPECT_EQ(dialogs::scripted::shown()[0].initial_text, QStringLiteral("thu@example.com"));
  EXPECT_EQ(dialogs::scripted::shown()[1].kind, dialogs::Kind::critical);
  EXPECT_EQ(last_box(), q("Lỗi|Chi tiết lỗi: Địa chỉ không hợp lệ: thu@example"));
  EXPECT_EQ(outbox().size(), 1);
  EXPECT_EQ(test_support::message_files(dir.filePath(QStringLiteral("Brevantis/Drafts"))), QStringList{});

  // Cancelled: nothing at all.
  dialogs::scripted::clear();
  dialogs::scripted::answer_button(QMessageBox::Cancel);
  QTest::mouseClick(dialog.btn_test_mail, Qt::LeftButton);
  ASSERT_EQ(dialogs::scripted::shown().size(), 1u);
  EXPECT_EQ(dialogs::scripted::shown()[0].initial_text, QStringLiteral("thu@example.com"));
  EXPECT_EQ(outbox().size(), 1);
}

TEST_F(TestMail, TheSubjectIsTheRowsOwnAsThePreviewShowsIt) {
  auto window = waiting_rows(2);
  window->ent_subject->setText(q("Hóa đơn tháng 1 – [DATA1][TABLE]"));
  put_editor(*window, QStringLiteral("<p>x</p>"));
  window->tree->setCurrentCell(1, 0);
  preview::EmailPreviewDialog dialog(window.get(), window.get());
  EXPECT_EQ(dialog.txt_subject->text(), q("Tiêu đề: Hóa đơn tháng 1 – KV1"));

  dialogs::scripted::answer_text(QStringLiteral("thu@example.com"));
  QTest::mouseClick(dialog.btn_test_mail, Qt::LeftButton);
  const auto sent = test_support::read_messages(outbox());
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0]["subject"], "[THỬ] Hóa đơn tháng 1 – KV1");
}

TEST_F(TestMail, AFailureOfTheMailProgramIsShownWithItsReason) {
  auto window = waiting_rows(1);
  window->tree->item(0, 0)->setText(QString());
  put_editor(*window, QStringLiteral("x"));
  automation::ScopedStandIn gone("outlook.application",
                                 []() -> automation::ObjectPtr { throw automation::Error("not running"); });
  preview::EmailPreviewDialog dialog(window.get(), window.get());
  dialogs::scripted::answer_text(QStringLiteral("thu@example.com"));
  QTest::mouseClick(dialog.btn_test_mail, Qt::LeftButton);
  EXPECT_EQ(last_box(), q("Lỗi|Chi tiết lỗi: Hãy mở ứng dụng Outlook trước!"));
  EXPECT_EQ(statuses(*window), QStringList{q("Chờ gửi")});
}

TEST(Preview, ARowTooLargeToMergeShowsWhyInTheViewAndTheNextRowStillShows) {
  auto window = window_with_rows(2);
  // Row 0: each Data n holds ten copies of [DATA n+1], eight levels deep.
  for (int n = 1; n <= 8; ++n)
    window->tree->setItem(0, 5 + n, new QTableWidgetItem(QStringLiteral("[DATA%1]").arg(n + 1).repeated(10)));
  put_editor(*window, q("<p>Chào [DATA1]</p>"));
  preview::EmailPreviewDialog dialog(window.get(), window.get());
  EXPECT_EQ(dialog.viewer->toPlainText(),
            q("Nội dung thư sẽ vượt quá 128 MB khi thay [DATA7]; dòng này không được trộn."));
  QTextCursor cursor(dialog.viewer->document());
  cursor.movePosition(QTextCursor::NextCharacter);
  EXPECT_EQ(cursor.charFormat().foreground().color(), QColor(Qt::red));

  dialog.btn_down->click();
  EXPECT_EQ(dialog.viewer->toPlainText(), q("Chào KV1"));
}

}  // namespace

namespace {

TEST(Preview, ArrowAndPageKeysStepRowsWhereverTheFocusIs) {
  auto window = window_with_rows(3);
  put_editor(*window, QStringLiteral("<p>Gửi [DATA1]</p>"));
  preview::EmailPreviewDialog dialog(window.get(), window.get());
  dialog.show();
  ASSERT_TRUE(QTest::qWaitForWindowActive(&dialog));
  struct Step {
    QWidget* focus;
    Qt::Key key;
    const char* counter;
  };
  const Step steps[] = {
      {dialog.btn_down, Qt::Key_Down, "Dòng hiện tại: 2 / 3"},
      {dialog.viewer, Qt::Key_PageDown, "Dòng hiện tại: 3 / 3"},
      {dialog.btn_close, Qt::Key_Down, "Dòng hiện tại: 3 / 3"},  // the last row: nothing further
      {dialog.btn_up, Qt::Key_Up, "Dòng hiện tại: 2 / 3"},
      {dialog.txt_to, Qt::Key_PageUp, "Dòng hiện tại: 1 / 3"},
  };
  for (const Step& step : steps) {
    step.focus->setFocus();
    QTest::keyClick(step.focus, step.key);
    EXPECT_EQ(dialog.lbl_page->text(), q(step.counter)) << step.focus->metaObject()->className();
  }
  EXPECT_EQ(dialog.viewer->toPlainText(), q("Gửi KV0"));
  EXPECT_EQ(window->tree->currentRow(), 0);
}

}  // namespace
