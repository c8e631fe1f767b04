#pragma once

#include <QTextEdit>
#include <QUrl>
#include <QVariant>

// The text editor for every HTML of ours that came from outside (a template,
// the workspace, the clipboard, a list value merged into the preview): it
// loads nothing the HTML names. An image or style sheet named by a path, a
// relative name, a share or an address is never opened or fetched, so a pipe,
// a device or a huge file named there can't stall the program or fill its
// memory; toHtml keeps the name as written, and the mail carries it so. An
// image written into the HTML itself (a data: address) is shown.
class InertTextEdit : public QTextEdit {
 public:
  using QTextEdit::QTextEdit;

 protected:
  QVariant loadResource(int type, const QUrl& name) override;
};
