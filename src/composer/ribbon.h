#pragma once

#include <QString>

class QTextEdit;
class QWidget;

// The composer's formatting toolbar: font, size, bold, italic, underline,
// text colour and alignment, each acting on the editor at once.
namespace ribbon {

// Gives the frame a layout holding the toolbar for the editor. Building it
// changes nothing in the editor.
void tao_ribbon_cho_editor(QWidget* parent_frame, QTextEdit* editor);

enum class Style { bold, italic, underline };

// Flips one style of the selection as the cursor's own character format has
// it; without a selection nothing changes, not even the typing format.
void toggle_style(QTextEdit* editor, Style style);

// The point size a size box text stands for: digits with at most one point,
// else 12.
double point_size_from_text(const QString& text);

}  // namespace ribbon
