#include <QClipboard>
#include <QGridLayout>
#include <QLabel>
#include <QMimeData>
#include <QTextBlock>

#include "composer/composer_support.h"
#include "merge/table_config_widget.h"

namespace {

class Composer : public ComposerFixture {
 protected:
  void SetUp() override {
    ComposerFixture::SetUp();
    build_composer();
  }

  // Puts unformatted text into the editor and selects [start, end) (start ==
  // end: cursor only).
  void type_and_select(const QString& text, int start, int end) {
    editor()->setHtml(text.toHtmlEscaped());
    QTextCursor cursor = editor()->textCursor();
    cursor.setPosition(start);
    cursor.setPosition(end, QTextCursor::KeepAnchor);
    editor()->setTextCursor(cursor);
  }
};

// One line per row of the page: its kind, name and text.
QString describe(QLayoutItem* item) {
  QWidget* w = item->widget();
  if (!w) return QStringLiteral("?");
  QString text;
  if (auto* label = qobject_cast<QLabel*>(w)) text = label->text();
  if (auto* button = qobject_cast<QPushButton*>(w)) text = button->text();
  return QString::fromLatin1(w->metaObject()->className()) + "|" + w->objectName() + "|" + text;
}

TEST_F(Composer, PageHoldsTheNineRowsInOrderWithTheEditorTakingTheSpareHeight) {
  auto* layout = qobject_cast<QVBoxLayout*>(window.stack->widget(1)->layout());
  ASSERT_NE(layout, nullptr);
  QStringList rows;
  for (int i = 0; i < layout->count(); ++i) rows << describe(layout->itemAt(i));
  EXPECT_EQ(rows,
            QStringList({"QFrame|menu_frame|", "QFrame|config_frame|",
                         "QPushButton|btn_toggle_table_block|📊 Cấu hình chèn Bảng Dữ Liệu từ Excel",
                         "QFrame|table_config_frame|", "QPushButton|btn_tach_file|✂️ Cấu hình tách file excel",
                         "QLabel||<b>Nội dung Email:</b>", "QPushButton|btn_toggle|🛠️ Tùy chỉnh soạn thảo",
                         "QFrame|ribbon_frame|", "QTextEdit|main_editor|"}));
  for (int i = 0; i < layout->count(); ++i) EXPECT_EQ(layout->stretch(i), i == 8 ? 1 : 0) << i;

  EXPECT_TRUE(named<QFrame>("table_config_frame")->isHidden());
  EXPECT_TRUE(named<QFrame>("ribbon_frame")->isHidden());
  EXPECT_NE(named<QFrame>("table_config_frame")->findChild<table::TableConfigWidget*>(), nullptr);
  EXPECT_EQ(named<QPushButton>("btn_toggle_table_block")->styleSheet(),
            "font-weight: bold; background-color: #e1f5fe; color: #0288d1; border: 1px solid #b3e5fc; padding: 5px;");
  EXPECT_EQ(named<QPushButton>("btn_tach_file")->styleSheet(),
            "font-weight: bold; background-color: #fff3e0; color: #e65100; border: 1px solid #ffe0b2; padding: 5px;");

  QTextEdit* e = editor();
  EXPECT_TRUE(e->acceptRichText());
  EXPECT_EQ(e->font().family(), "Segoe UI");
  EXPECT_EQ(e->font().pointSize(), 11);
  EXPECT_TRUE(e->toPlainText().isEmpty());
  EXPECT_EQ(window.stack->widget(1)->findChildren<QTextEdit*>("main_editor").size(), 1);
}

TEST_F(Composer, PlaceholderButtonsSitInTwoLinesOfFive) {
  auto* config = named<QFrame>("config_frame");
  EXPECT_EQ(config->findChild<QLabel*>()->text(), "<b>➕ Chèn dữ liệu động:</b>");
  auto* grid = qobject_cast<QGridLayout*>(named<QFrame>("grid_frame")->layout());
  ASSERT_NE(grid, nullptr);
  ASSERT_EQ(grid->count(), 10);
  for (int n = 1; n <= 10; ++n) {
    auto* b = qobject_cast<QPushButton*>(grid->itemAtPosition((n - 1) / 5, (n - 1) % 5)->widget());
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(b->text(), QStringLiteral("➕ [DATA%1]").arg(n));
  }
}

TEST_F(Composer, PlaceholderGoesInAtTheCursorAsPlainTextAndTheEditorGetsTheFocus) {
  struct Case {
    int start, end, n;
    QString expected;
  };
  const std::vector<Case> cases = {
      {0, 0, 1, "<DATA1>Kính gửi anh"},
      {9, 9, 3, "Kính gửi <DATA3>anh"},
      {9, 12, 10, "Kính gửi <DATA10>"},  // the selection is replaced
      {0, 12, 5, "<DATA5>"},
  };
  for (const Case& c : cases) {
    type_and_select("Kính gửi anh", c.start, c.end);
    named<QPushButton>("btn_toggle")->setFocus();
    click(QStringLiteral("➕ [DATA%1]").arg(c.n));
    EXPECT_EQ(editor()->toPlainText(), c.expected) << c.n;
    EXPECT_TRUE(editor()->hasFocus()) << c.n;
    EXPECT_TRUE(editor()->toHtml().contains(QStringLiteral("&lt;DATA%1&gt;").arg(c.n))) << c.n;
  }
}

TEST_F(Composer, CtrlVPastesHtmlWhenOfferedAndPlainTextOtherwise) {
  struct Case {
    const char* what;
    bool offer_html;
    bool focus_in_editor;
    QString expected_text;
    bool bold_kept;
  };
  const std::vector<Case> cases = {
      {"web page, editor focused", true, true, "ab boldc", true},
      {"web page, focus on a button", true, false, "ab boldc", true},
      {"plain text, editor focused", false, true, "a<b>bold</b>b", false},
      {"plain text, focus on a button", false, false, "a<b>bold</b>b", false},
  };
  for (const Case& c : cases) {
    auto* data = new QMimeData;
    if (c.offer_html) data->setHtml("<b>bold</b>");
    // The editor's own paste would take this format first; the composer's takes the HTML.
    if (c.offer_html) data->setData("application/x-qrichtext", "<i>own format</i>");
    data->setText(c.offer_html ? "bold" : "<b>bold</b>");
    QApplication::clipboard()->setMimeData(data);

    type_and_select(c.offer_html ? "ab c" : "ab", c.offer_html ? 3 : 1, c.offer_html ? 3 : 1);
    if (c.focus_in_editor)
      editor()->setFocus();
    else
      named<QPushButton>("btn_toggle")->setFocus();
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_V, Qt::ControlModifier);

    EXPECT_EQ(editor()->toPlainText(), c.expected_text) << c.what;
    QTextCursor at_bold(editor()->document());
    at_bold.setPosition(5);  // after the second letter of the pasted text
    EXPECT_EQ(at_bold.charFormat().fontWeight() == QFont::Bold, c.bold_kept) << c.what;
  }
}

TEST_F(Composer, TableToggleShowsAndHidesItsFrameAndRefreshesTheRecordEachTime) {
  auto* frame = named<QFrame>("table_config_frame");
  auto* panel = frame->findChild<table::TableConfigWidget*>();
  QTest::keyClicks(panel->ent_data, " A3:K10 ");
  window.table_config->data_range = "changed elsewhere";

  click("📊 Cấu hình chèn Bảng Dữ Liệu từ Excel");
  EXPECT_FALSE(frame->isHidden());
  ASSERT_TRUE(window.table_config.has_value());
  EXPECT_EQ(window.table_config->data_range, "A3:K10");

  window.table_config->data_range = "changed elsewhere";
  click("📊 Cấu hình chèn Bảng Dữ Liệu từ Excel");
  EXPECT_TRUE(frame->isHidden());
  EXPECT_EQ(window.table_config->data_range, "A3:K10");
  EXPECT_FALSE(window.table_config->active);  // no workbook chosen yet
}

TEST_F(Composer, ToolbarToggleShowsAndHidesTheToolbar) {
  auto* frame = named<QFrame>("ribbon_frame");
  click("🛠️ Tùy chỉnh soạn thảo");
  EXPECT_TRUE(frame->isVisible());
  click("🛠️ Tùy chỉnh soạn thảo");
  EXPECT_TRUE(frame->isHidden());
}

TEST_F(Composer, SplitButtonShowsOneWindowMadeOnFirstUse) {
  bodyemail::set_split_window_maker({});         // the wiring's maker taken away
  click("✂️ Cấu hình tách file excel");  // no maker: nothing happens
  EXPECT_EQ(window.tach_file_window, nullptr);

  int made = 0;
  bodyemail::set_split_window_maker([&made] {
    ++made;
    return new QWidget;
  });
  click("✂️ Cấu hình tách file excel");
  ASSERT_NE(window.tach_file_window, nullptr);
  QWidget* split = window.tach_file_window;
  EXPECT_TRUE(split->isVisible());
  split->hide();
  click("✂️ Cấu hình tách file excel");
  EXPECT_EQ(made, 1);
  EXPECT_EQ(window.tach_file_window, split);
  EXPECT_TRUE(split->isVisible());
  EXPECT_EQ(split->parent(), nullptr);

  bodyemail::set_split_window_maker({});
  delete split;
}

TEST_F(Composer, BuildingAgainReplacesTheComposerAndTheRecord) {
  auto* panel = named<QFrame>("table_config_frame")->findChild<table::TableConfigWidget*>();
  QTest::keyClicks(panel->ent_data, "A3:K10");
  editor()->setPlainText("old text");
  QPointer<QTextEdit> old_editor = editor();

  build_composer();
  run_deferred_deletes();

  EXPECT_TRUE(old_editor.isNull());
  ASSERT_NE(editor(), nullptr);
  EXPECT_TRUE(editor()->toPlainText().isEmpty());
  EXPECT_EQ(window.table_config->data_range, "");
  EXPECT_EQ(window.stack->widget(1)->layout()->count(), 9);
}

}  // namespace
