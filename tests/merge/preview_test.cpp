#include <gtest/gtest.h>

#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStackedWidget>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QTextCursor>
#include <QTextEdit>
#include <memory>

#include "merge/preview.h"
#include "support/xlsx_fixture.h"
#include "ui/giaodien.h"

namespace {

QString q(const char* text) { return QString::fromUtf8(text); }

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
  if (c.files) EXPECT_EQ(dialog.lbl_files->text(), q(c.files));
}

INSTANTIATE_TEST_SUITE_P(
    Preview, Fields,
    testing::Values(FieldsCase{"nothing", "", {""}, {}, "Tiêu đề: (Trống)", nullptr},
                    FieldsCase{"blanks_only", "   ", {"  "}, {" ", nullptr, "", nullptr}, "Tiêu đề: (Trống)", nullptr},
                    FieldsCase{"path_then_row_name",
                               "  Báo giá tháng 5 ",
                               {"/home/an/Tài liệu/bao cao.pdf"},
                               {" an.pdf "},
                               "Tiêu đề: Báo giá tháng 5",
                               "📎 File đính kèm: bao cao.pdf, an.pdf"},
                    FieldsCase{"every_source_in_order",
                               "S",
                               {"/a/one.txt", "", "/b/two.txt"},
                               {"f1", nullptr, "../f3", "missing.doc"},
                               "Tiêu đề: S",
                               "📎 File đính kèm: one.txt, two.txt, f1, ../f3, missing.doc"}),
    [](const auto& info) { return std::string(info.param.name); });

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
