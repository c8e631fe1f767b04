#include "headless_window.h"

#include <QDir>
#include <QFileInfo>
#include <QLineEdit>
#include <QStackedWidget>
#include <QTextEdit>

#include "ui/giaodien.h"
#include "ui/inert_text_edit.h"

namespace headless_window {

void use_offscreen_platform() {
#ifndef _WIN32
  // The Windows build carries only the system's own platform, which needs no screen.
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
#endif
}

void fill_attachment_rows(CorvanaApp& window, const QStringList& given) {
  for (QString path : given) {
    // On a command line a relative path means the working folder; the window
    // would take it as inside the attachment folder.
    const QString trimmed = path.trimmed();
    if (!trimmed.isEmpty() && QDir::isRelativePath(trimmed))
      path = QDir::toNativeSeparators(QFileInfo(trimmed).absoluteFilePath());
    if (window.static_files.isEmpty() || !window.static_files.back()->text().isEmpty())
      window.add_static_file_row(path);
    else
      window.static_files.back()->setText(path);
  }
}

QTextEdit* template_editor(CorvanaApp& window) {
  window.kich_hoat_soan_thao();
  if (QTextEdit* editor = giaodien::find_editor(&window)) return editor;
  auto* editor = new InertTextEdit(window.stack->widget(1));
  editor->setObjectName(QStringLiteral("main_editor"));
  return editor;
}

}  // namespace headless_window
