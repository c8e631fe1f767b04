#pragma once

#include <QColor>
#include <QMessageBox>
#include <QString>
#include <QStringList>
#include <functional>
#include <optional>
#include <vector>

class QWidget;

// Every modal dialog of the program goes through here, so that tests can see
// what would have been shown and answer it without a user.
namespace dialogs {

enum class Kind { information, warning, critical, question, open_file, save_file, existing_folder, color, text_input };

// One dialog as the program asked for it.
struct Shown {
  Kind kind;
  QWidget* parent;
  QString title;  // the window title or the file dialog's caption
  QString text;   // the box's text; empty for file dialogs
  QMessageBox::StandardButtons buttons;
  QString directory;  // start folder of file dialogs
  QString filter;     // name filter of file dialogs
  QColor initial;     // initial colour of colour dialogs
  QString action;     // the extra button of a box with one
  QString details;    // the box's details (shown on demand); empty when it has none
  // What a text input box starts with (its label is `text`).
  QString initial_text = {};
  // The question's default button; NoButton leaves the choice to the box.
  QMessageBox::StandardButton default_button = QMessageBox::NoButton;
  // A box with buttons of its own (choice): their texts in order, the one
  // Enter presses and the one Esc and the title bar's ✕ press.
  QStringList choices = {};
  int default_choice = -1;
  int escape_choice = -1;
  // Opened window-modal to its parent without holding the caller: the
  // caller's event loop goes on while it is open.
  bool window_modal = false;
};

QMessageBox::StandardButton information(QWidget* parent, const QString& title, const QString& text,
                                        QMessageBox::StandardButtons buttons = QMessageBox::Ok);
// An information, warning or critical box with Ok and, when `details` is not
// empty, those details behind the box's own details button.
QMessageBox::StandardButton with_details(Kind kind, QWidget* parent, const QString& title, const QString& text,
                                         const QString& details);
// An information box with a button of its own (action role) before Ok; true
// when the user closed it with that button.
bool information_with_action(QWidget* parent, const QString& title, const QString& text, const QString& action);
QMessageBox::StandardButton warning(QWidget* parent, const QString& title, const QString& text,
                                    QMessageBox::StandardButtons buttons = QMessageBox::Ok);
QMessageBox::StandardButton critical(QWidget* parent, const QString& title, const QString& text,
                                     QMessageBox::StandardButtons buttons = QMessageBox::Ok);
QMessageBox::StandardButton question(QWidget* parent, const QString& title, const QString& text,
                                     QMessageBox::StandardButtons buttons = QMessageBox::Yes | QMessageBox::No,
                                     QMessageBox::StandardButton default_button = QMessageBox::NoButton);

// A box with buttons of its own, named in order: the index of the one
// pressed. Enter presses `default_choice`; Esc and the title bar's ✕ press
// `escape_choice`, so closing the box is always an answer the caller chose.
int choice(Kind kind, QWidget* parent, const QString& title, const QString& text, const QStringList& buttons,
           int default_choice, int escape_choice);

// Window-modal to `parent` and returning at once: the box blocks only its
// own window, and no event loop waits for it, so whatever the program is
// doing elsewhere (a send run's pause) goes on while it is open. `done` gets
// the answer when the box closes (may be empty).
void open_box(Kind kind, QWidget* parent, const QString& title, const QString& text,
              const std::function<void()>& done = {});
// The same for an information box with a button of its own before Ok:
// `done` gets true when the user closed it with that button.
void open_box_with_action(QWidget* parent, const QString& title, const QString& text, const QString& action,
                          const std::function<void(bool)>& done);
// A file dialog opened the same way: `chosen` gets the path, or is not
// called when the user cancels.
void open_file_window_modal(QWidget* parent, const QString& caption, const QString& directory, const QString& filter,
                            const std::function<void(const QString&)>& chosen);

// The chosen path, or empty text when the user cancelled.
QString open_file(QWidget* parent, const QString& caption, const QString& directory = {}, const QString& filter = {});
QString existing_folder(QWidget* parent, const QString& caption, const QString& directory = {});
// `directory` may name the proposed file; an existing file is overwritten
// only after the dialog's own question.
QString save_file(QWidget* parent, const QString& caption, const QString& directory = {}, const QString& filter = {});

// The text typed into a one-line input box, or nothing when the user cancelled.
std::optional<QString> text_input(QWidget* parent, const QString& title, const QString& label,
                                  const QString& initial_text = {});

// The chosen colour, or an invalid colour when the user cancelled. The
// defaults are the colour dialog's own: white, no parent, the default title.
QColor color(const QColor& initial = Qt::white, QWidget* parent = nullptr, const QString& title = {});

// For tests: while scripted, nothing is shown. Each dialog is recorded and
// answered from the queue; with the queue empty a box answers its first
// button (Ok, or No for a question) and a file or colour dialog is cancelled.
// A choice box takes the answers queued for its title, in order (never the
// general queue); with none it answers its default button. A window-modal
// box or dialog is answered at once, before the call returns.
namespace scripted {
void enable();
void disable();
void answer_button(QMessageBox::StandardButton button);
void answer_path(const QString& path);                            // empty text: cancel
void answer_text(const QString& text);                            // a text input box; a button answer cancels it
void answer_action();                                             // the extra button of information_with_action
void answer_color(const QColor& color);                           // an invalid colour: cancel
void answer_choice(const QString& title, const QString& button);  // the choice box of that title
void answer_closed(const QString& title);                         // Esc or ✕ on it
// Every choice box of that title with nothing queued for it answers with
// that button until clear(): for a box a test is not about.
void always_answer(const QString& title, const QString& button);
// Called for each dialog that holds its caller until it is answered (not
// for window-modal ones), as the user takes the time to answer it.
void while_answering(std::function<void(const Shown&)> hook);
const std::vector<Shown>& shown();
void clear();  // forgets what was shown, the queued answers and the problems
// What went wrong with the script since the last clear(): an answer of the
// wrong kind (a path for a box, a button for a file dialog) and answers left
// unused. The shared test main fails a test that leaves any.
QStringList problems();
}  // namespace scripted

}  // namespace dialogs
