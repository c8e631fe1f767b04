#pragma once

// The main window as the commands fill it without a screen: the same fields
// a user fills, through the window's own widgets.

#include <QString>
#include <QStringList>

class CorvanaApp;
class QTextEdit;

namespace headless_window {

// Qt's offscreen platform, unless the caller chose one (off Windows: the
// Windows build has only the system's platform, which needs no screen).
void use_offscreen_platform();

// The common attachment rows, one path each, as "➕" and typing make them.
void fill_attachment_rows(CorvanaApp& window, const QStringList& paths);

// The composer's editor when the composer can be built here, else a plain
// editor under the same name where the sender and the check look for it.
QTextEdit* template_editor(CorvanaApp& window);

}  // namespace headless_window
