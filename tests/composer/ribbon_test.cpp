#include "composer/ribbon.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QComboBox>
#include <QFontComboBox>
#include <QFrame>
#include <QLineEdit>
#include <QTest>
#include <QTextBlock>
#include <QTextEdit>
#include <QToolBar>
#include <QToolButton>
#include <QVBoxLayout>

#include "ui/dialogs.h"

namespace {

// The toolbar built for an editor, both in one shown window.
class Ribbon : public testing::Test {
 protected:
  void SetUp() override {
    dialogs::scripted::clear();
    auto* layout = new QVBoxLayout(&window);
    frame = new QFrame;
    editor = new QTextEdit;
    editor->setFont(QFont("Segoe UI", 11));
    layout->addWidget(frame);
    layout->addWidget(editor);
    ribbon::tao_ribbon_cho_editor(frame, editor);
    window.show();
    toolbar = frame->findChild<QToolBar*>();
    ASSERT_NE(toolbar, nullptr);
    size_box = toolbar->findChildren<QComboBox*>().at(1);  // after the font box
    ASSERT_NE(size_box->lineEdit(), nullptr);
  }
  void TearDown() override { dialogs::scripted::clear(); }

  void press(const QString& text) {
    for (QAction* action : toolbar->actions())
      if (action->text() == text) return QTest::mouseClick(toolbar->widgetForAction(action), Qt::LeftButton);
    FAIL() << "no tool " << text.toStdString();
  }
  void select(int start, int end) {
    QTextCursor cursor = editor->textCursor();
    cursor.setPosition(start);
    cursor.setPosition(end, QTextCursor::KeepAnchor);
    editor->setTextCursor(cursor);
  }
  // The format of the character at position (counted from 0).
  QTextCharFormat format_at(int position) const {
    QTextCursor cursor(editor->document());
    cursor.setPosition(position + 1);
    return cursor.charFormat();
  }

  QWidget window;
  QFrame* frame = nullptr;
  QTextEdit* editor = nullptr;
  QToolBar* toolbar = nullptr;
  QComboBox* size_box = nullptr;
};

TEST_F(Ribbon, ToolbarHoldsItsToolsInOrderAndBuildingChangesNothingInTheEditor) {
  EXPECT_EQ(frame->layout()->contentsMargins(), QMargins(0, 5, 0, 5));
  EXPECT_EQ(toolbar->focusPolicy(), Qt::NoFocus);
  EXPECT_EQ(toolbar->styleSheet(),
            "QToolBar { border: 1px solid #ddd; background: #ffffff; spacing: 5px; padding: 3px; }");

  QStringList tools;
  for (QAction* action : toolbar->actions()) {
    if (action->isSeparator())
      tools << "|";
    else if (QWidget* widget = toolbar->widgetForAction(action); qobject_cast<QFontComboBox*>(widget))
      tools << "font";
    else if (qobject_cast<QComboBox*>(widget))
      tools << "size";
    else
      tools << action->text();
    EXPECT_FALSE(action->isCheckable());
    EXPECT_TRUE(action->shortcut().isEmpty());
    EXPECT_TRUE(action->icon().isNull());
  }
  EXPECT_EQ(tools, QStringList({"font", "size", "|", "B", "I", "U", "Màu", "|", "Trái", "Giữa", "Phải"}));

  auto* font_box = toolbar->findChild<QFontComboBox*>();
  EXPECT_EQ(font_box->maximumWidth(), 130);
  EXPECT_EQ(size_box->maximumWidth(), 50);
  EXPECT_TRUE(size_box->isEditable());
  QStringList sizes;
  for (int i = 0; i < size_box->count(); ++i) sizes << size_box->itemText(i);
  EXPECT_EQ(sizes,
            QStringList({"8", "9", "10", "11", "12", "14", "16", "18", "20", "22", "24", "28", "36", "48", "72"}));
  EXPECT_EQ(size_box->currentText(), "12");

  // The editor keeps its own font though the boxes show theirs.
  EXPECT_EQ(editor->currentFont().family(), "Segoe UI");
  EXPECT_EQ(editor->currentFont().pointSize(), 11);
}

TEST_F(Ribbon, SizeBoxTextGivesThePointSizeOfTheSelection) {
  const std::vector<std::pair<QString, double>> cases = {
      {"10.5", 10.5}, {"12.", 12}, {"14", 14},  {".5", 0.5}, {"72", 72}, {"1.2.3", 12}, {"abc", 12},
      {"", 12},       {"-3", 12},  {"1e3", 12}, {"٣", 12},   {"0", 12},  {"0.0", 12},   {" 14", 12},
  };
  editor->setPlainText("some text");
  for (const auto& [text, expected] : cases) {
    select(0, 9);
    editor->setFontPointSize(30);  // a size no case gives
    size_box->lineEdit()->clear();
    // Typed; keyClicks takes ASCII only.
    for (const QChar c : text) {
      if (c.unicode() < 128)
        QTest::keyClick(size_box->lineEdit(), c.toLatin1());
      else
        size_box->lineEdit()->insert(c);
    }
    EXPECT_DOUBLE_EQ(format_at(4).fontPointSize(), expected) << text.toStdString();
  }
}

TEST_F(Ribbon, StyleTogglesFollowTheCursorsOwnFormatOverAMixedSelection) {
  struct Case {
    const char* what;
    QString html;
    int anchor, position;
    QString tool;
    bool expected_on;  // for every selected character
  };
  // "plain " then a styled "word": a selection made left to right reads the
  // style of its last character, one made right to left that of its first.
  const std::vector<Case> cases = {
      {"bold end", "plain <b>word</b>", 0, 10, "B", false},
      {"bold start", "plain <b>word</b>", 10, 0, "B", true},
      {"no bold", "plain word", 0, 10, "B", true},
      {"italic end", "plain <i>word</i>", 0, 10, "I", false},
      {"italic start", "plain <i>word</i>", 10, 0, "I", true},
      {"underline end", "plain <u>word</u>", 0, 10, "U", false},
      {"underline start", "plain <u>word</u>", 10, 0, "U", true},
  };
  for (const Case& c : cases) {
    editor->setHtml(c.html);
    select(c.anchor, c.position);
    press(c.tool);
    for (int i = 0; i < 10; ++i) {
      const QTextCharFormat f = format_at(i);
      const bool on =
          c.tool == "B" ? f.fontWeight() == QFont::Bold : (c.tool == "I" ? f.fontItalic() : f.fontUnderline());
      EXPECT_EQ(on, c.expected_on) << c.what << " at " << i;
    }
  }
}

TEST_F(Ribbon, StyleTogglesWithoutASelectionChangeNothingNotEvenTheTypingFormat) {
  for (const QString tool : {"B", "I", "U"}) {
    editor->setHtml("plain");
    select(5, 5);
    const QString before = editor->toHtml();
    press(tool);
    EXPECT_EQ(editor->toHtml(), before) << tool.toStdString();
    QTest::keyClicks(editor, "x");
    const QTextCharFormat typed = format_at(5);
    EXPECT_NE(typed.fontWeight(), QFont::Bold);
    EXPECT_FALSE(typed.fontItalic());
    EXPECT_FALSE(typed.fontUnderline());
  }
}

TEST_F(Ribbon, ColourFromTheDialogAndACancelThatLeavesTheTextAsItWas) {
  editor->setHtml("<span style='color:#ff0000'>red</span> rest");
  select(0, 3);

  press("Màu");  // cancelled: the dialog gives an invalid colour
  for (int i = 0; i < 3; ++i) EXPECT_EQ(format_at(i).foreground().color(), QColor("#ff0000")) << i;
  EXPECT_FALSE(editor->toHtml().contains("#000000"));

  dialogs::scripted::answer_color(QColor("#00aa00"));
  press("Màu");
  for (int i = 0; i < 3; ++i) EXPECT_EQ(format_at(i).foreground().color(), QColor("#00aa00")) << i;
  EXPECT_FALSE(format_at(5).foreground().color().isValid() && format_at(5).foreground().color() == QColor("#00aa00"));

  const auto& shown = dialogs::scripted::shown();
  ASSERT_EQ(shown.size(), 2u);
  for (const auto& dialog : shown) {
    EXPECT_EQ(dialog.kind, dialogs::Kind::color);
    EXPECT_EQ(dialog.parent, nullptr);
    EXPECT_EQ(dialog.initial, QColor("#ff0000"));  // the selection's colour both times
    EXPECT_TRUE(dialog.title.isEmpty());
  }
}

TEST_F(Ribbon, ColourDialogOpensOnTheColourOfTheTextAtTheCursor) {
  editor->setHtml("<span style='color:#0000ff'>blue</span> plain");
  QPalette palette = editor->palette();
  palette.setColor(QPalette::Text, QColor("#333333"));
  editor->setPalette(palette);
  const std::vector<std::pair<int, QColor>> cases = {
      {2, QColor("#0000ff")},  // inside the coloured word
      {8, QColor("#333333")},  // text without a colour of its own is drawn in the editor's
  };
  for (const auto& [position, colour] : cases) {
    dialogs::scripted::clear();
    select(position, position);
    press("Màu");
    ASSERT_EQ(dialogs::scripted::shown().size(), 1u);
    EXPECT_EQ(dialogs::scripted::shown().front().initial, colour) << position;
  }
}

TEST_F(Ribbon, AlignmentToolsAlignTheCursorsParagraph) {
  editor->setPlainText("first\nsecond");
  const std::vector<std::pair<QString, Qt::Alignment>> cases = {
      {"Giữa", Qt::AlignCenter}, {"Phải", Qt::AlignRight}, {"Trái", Qt::AlignLeft}};
  for (const auto& [tool, flag] : cases) {
    select(8, 8);
    press(tool);
    EXPECT_EQ(editor->document()->findBlockByNumber(1).blockFormat().alignment() & Qt::AlignHorizontal_Mask,
              flag & Qt::AlignHorizontal_Mask)
        << tool.toStdString();
    EXPECT_EQ(editor->document()->findBlockByNumber(0).blockFormat().alignment() & Qt::AlignHorizontal_Mask,
              editor->document()->defaultTextOption().alignment() & Qt::AlignHorizontal_Mask);
  }
}

TEST_F(Ribbon, FontBoxSetsTheFontOfTheSelection) {
  editor->setPlainText("some text");
  select(0, 4);
  auto* font_box = toolbar->findChild<QFontComboBox*>();
  const QString other = font_box->itemText(font_box->currentIndex() == 0 ? 1 : 0);
  font_box->setCurrentFont(QFont(other));
  EXPECT_EQ(format_at(1).font().family(), other);
  EXPECT_NE(format_at(6).font().family(), other);
}

}  // namespace
