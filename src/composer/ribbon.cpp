#include "composer/ribbon.h"

#include <QAction>
#include <QComboBox>
#include <QFontComboBox>
#include <QTextCursor>
#include <QTextEdit>
#include <QToolBar>
#include <QVBoxLayout>
#include <cmath>

#include "ui/dialogs.h"

namespace ribbon {

namespace {

constexpr double DEFAULT_POINT_SIZE = 12;

// The colour the text at the cursor is drawn in: its own, or the editor's
// text colour when it has none.
QColor color_at_cursor(const QTextEdit* editor) {
  const QBrush foreground = editor->textCursor().charFormat().foreground();
  return foreground.style() == Qt::NoBrush ? editor->palette().color(QPalette::Text) : foreground.color();
}

void choose_text_color(QTextEdit* editor) {
  // Opened on the text's own colour, so OK at once changes nothing.
  const QColor color = dialogs::color(color_at_cursor(editor));
  // A cancelled dialog gives an invalid colour, which the editor would paint
  // as black: the selection keeps its colour instead.
  if (!color.isValid()) return;
  editor->setTextColor(color);
}

}  // namespace

double point_size_from_text(const QString& text) {
  QString digits = text;
  const qsizetype point = digits.indexOf(QLatin1Char('.'));
  if (point >= 0) digits.remove(point, 1);
  if (digits.isEmpty()) return DEFAULT_POINT_SIZE;
  for (const QChar c : digits)
    if (c < QLatin1Char('0') || c > QLatin1Char('9')) return DEFAULT_POINT_SIZE;
  bool ok = false;
  const double size = text.toDouble(&ok);
  // 0 is no size a font can have, and a number too long for a double is none
  // either.
  if (!ok || !std::isfinite(size) || size <= 0) return DEFAULT_POINT_SIZE;
  return size;
}

void toggle_style(QTextEdit* editor, Style style) {
  QTextCursor cursor = editor->textCursor();
  if (!cursor.hasSelection()) return;
  const QTextCharFormat current = cursor.charFormat();
  QTextCharFormat format;
  switch (style) {
    case Style::bold:
      format.setFontWeight(current.fontWeight() == QFont::Bold ? QFont::Normal : QFont::Bold);
      break;
    case Style::italic:
      format.setFontItalic(!current.fontItalic());
      break;
    case Style::underline:
      format.setFontUnderline(!current.fontUnderline());
      break;
  }
  cursor.mergeCharFormat(format);
}

void tao_ribbon_cho_editor(QWidget* parent_frame, QTextEdit* editor) {
  auto* layout = new QVBoxLayout(parent_frame);
  layout->setContentsMargins(0, 5, 0, 5);

  auto* toolbar = new QToolBar;
  toolbar->setFocusPolicy(Qt::NoFocus);
  toolbar->setStyleSheet(
      QStringLiteral("QToolBar { border: 1px solid #ddd; background: #ffffff; spacing: 5px; padding: 3px; }"));

  auto* font_box = new QFontComboBox;
  font_box->setMaximumWidth(130);
  toolbar->addWidget(font_box);

  auto* size_box = new QComboBox;
  size_box->setEditable(true);
  size_box->addItems({QStringLiteral("8"), QStringLiteral("9"), QStringLiteral("10"), QStringLiteral("11"),
                      QStringLiteral("12"), QStringLiteral("14"), QStringLiteral("16"), QStringLiteral("18"),
                      QStringLiteral("20"), QStringLiteral("22"), QStringLiteral("24"), QStringLiteral("28"),
                      QStringLiteral("36"), QStringLiteral("48"), QStringLiteral("72")});
  size_box->setCurrentText(QStringLiteral("12"));
  size_box->setMaximumWidth(50);
  toolbar->addWidget(size_box);

  // Connected after the boxes have their first values: the editor keeps its
  // own font until the user changes a box.
  QObject::connect(font_box, &QFontComboBox::currentFontChanged, editor,
                   [editor](const QFont& font) { editor->setCurrentFont(font); });
  QObject::connect(size_box, &QComboBox::currentTextChanged, editor,
                   [editor](const QString& text) { editor->setFontPointSize(point_size_from_text(text)); });

  toolbar->addSeparator();
  QObject::connect(toolbar->addAction(QStringLiteral("B")), &QAction::triggered, editor,
                   [editor] { toggle_style(editor, Style::bold); });
  QObject::connect(toolbar->addAction(QStringLiteral("I")), &QAction::triggered, editor,
                   [editor] { toggle_style(editor, Style::italic); });
  QObject::connect(toolbar->addAction(QStringLiteral("U")), &QAction::triggered, editor,
                   [editor] { toggle_style(editor, Style::underline); });
  QObject::connect(toolbar->addAction(QStringLiteral("Màu")), &QAction::triggered, editor,
                   [editor] { choose_text_color(editor); });

  toolbar->addSeparator();
  const std::pair<const char16_t*, Qt::Alignment> alignments[] = {
      {u"Trái", Qt::AlignLeft}, {u"Giữa", Qt::AlignCenter}, {u"Phải", Qt::AlignRight}};
  for (const auto& [text, flag] : alignments)
    QObject::connect(toolbar->addAction(QString::fromUtf16(text)), &QAction::triggered, editor,
                     [editor, flag] { editor->setAlignment(flag); });

  layout->addWidget(toolbar);
}

}  // namespace ribbon
