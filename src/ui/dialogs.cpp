#include "ui/dialogs.h"

#include <QColorDialog>
#include <QFileDialog>
#include <QFontMetrics>
#include <QGridLayout>
#include <QInputDialog>
#include <QLineEdit>
#include <QPushButton>
#include <QSpacerItem>
#include <deque>
#include <map>
#include <variant>

namespace dialogs {

namespace {

using Answer = std::variant<QMessageBox::StandardButton, QString, QColor>;

// An answer for the choice box of a title: a button's text, or nothing for
// Esc.
struct ChoiceAnswer {
  QString title;
  std::optional<QString> button;
};

struct Script {
  bool enabled = false;
  std::deque<Answer> answers;
  std::deque<ChoiceAnswer> choices;
  std::map<QString, QString> standing;  // always_answer()
  std::vector<Shown> shown;
  QStringList faults;
  std::function<void(const Shown&)> while_answering;
};

Script& script() {
  static Script instance;
  return instance;
}

void record(const Shown& shown) {
  auto& s = script();
  s.shown.push_back(shown);
  // A copy: the hook may show another dialog.
  if (!shown.window_modal && s.while_answering) std::function<void(const Shown&)>(s.while_answering)(shown);
}

QMessageBox::StandardButton scripted_button(const Shown& shown) {
  auto& s = script();
  record(shown);
  if (!s.answers.empty()) {
    const Answer answer = s.answers.front();
    s.answers.pop_front();
    if (const auto* button = std::get_if<QMessageBox::StandardButton>(&answer)) return *button;
    s.faults << QStringLiteral("the box \"%1\" was answered with the path \"%2\"")
                    .arg(shown.title, std::get<QString>(answer));
  }
  return shown.kind == Kind::question ? QMessageBox::No : QMessageBox::Ok;
}

QString scripted_path(const Shown& shown) {
  auto& s = script();
  record(shown);
  if (!s.answers.empty()) {
    const Answer answer = s.answers.front();
    s.answers.pop_front();
    if (const auto* path = std::get_if<QString>(&answer)) return *path;
    s.faults << QStringLiteral("the file dialog \"%1\" was answered with a button").arg(shown.title);
  }
  return {};
}

QColor scripted_color(const Shown& shown) {
  auto& s = script();
  record(shown);
  if (!s.answers.empty()) {
    const Answer answer = s.answers.front();
    s.answers.pop_front();
    if (const auto* color = std::get_if<QColor>(&answer)) return *color;
  }
  return {};
}

QMessageBox::Icon icon_of(Kind kind) {
  switch (kind) {
    case Kind::critical:
      return QMessageBox::Critical;
    case Kind::warning:
      return QMessageBox::Warning;
    case Kind::question:
      return QMessageBox::Question;
    default:
      return QMessageBox::Information;
  }
}

// A box sized to a short text ("Đã lưu!") is narrower than its title bar
// needs: the title would show cut off, or not at all.
void make_room_for_title(QMessageBox& box) {
  // The title bar's icon and buttons, and its caption font, often bold.
  constexpr int TITLE_BAR_ROOM = 150;
  QFont caption = box.font();
  caption.setBold(true);
  const int wanted = QFontMetrics(caption).horizontalAdvance(box.windowTitle()) + TITLE_BAR_ROOM;
  if (auto* grid = qobject_cast<QGridLayout*>(box.layout()))
    grid->addItem(new QSpacerItem(wanted, 0, QSizePolicy::Minimum, QSizePolicy::Fixed), grid->rowCount(), 0, 1,
                  grid->columnCount());
}

// Every box shows its text as plain text: a value from a list in it could
// otherwise be taken for HTML, and an image it names would be read.
QMessageBox::StandardButton box(Kind kind, QWidget* parent, const QString& title, const QString& text,
                                QMessageBox::StandardButtons buttons,
                                QMessageBox::StandardButton default_button = QMessageBox::NoButton) {
  if (script().enabled)
    return scripted_button({kind, parent, title, text, buttons, {}, {}, {}, {}, {}, {}, default_button});
  QMessageBox message(icon_of(kind), title, text, buttons, parent);
  message.setTextFormat(Qt::PlainText);
  if (default_button != QMessageBox::NoButton) message.setDefaultButton(default_button);
  make_room_for_title(message);
  if (message.exec() == -1) return QMessageBox::Cancel;
  return message.standardButton(message.clickedButton());
}

}  // namespace

QMessageBox::StandardButton information(QWidget* parent, const QString& title, const QString& text,
                                        QMessageBox::StandardButtons buttons) {
  return box(Kind::information, parent, title, text, buttons);
}
QMessageBox::StandardButton warning(QWidget* parent, const QString& title, const QString& text,
                                    QMessageBox::StandardButtons buttons) {
  return box(Kind::warning, parent, title, text, buttons);
}
QMessageBox::StandardButton critical(QWidget* parent, const QString& title, const QString& text,
                                     QMessageBox::StandardButtons buttons) {
  return box(Kind::critical, parent, title, text, buttons);
}
QMessageBox::StandardButton question(QWidget* parent, const QString& title, const QString& text,
                                     QMessageBox::StandardButtons buttons, QMessageBox::StandardButton default_button) {
  return box(Kind::question, parent, title, text, buttons, default_button);
}

QMessageBox::StandardButton with_details(Kind kind, QWidget* parent, const QString& title, const QString& text,
                                         const QString& details) {
  if (script().enabled) return scripted_button({kind, parent, title, text, QMessageBox::Ok, {}, {}, {}, {}, details});
  QMessageBox box(icon_of(kind), title, text, QMessageBox::Ok, parent);
  box.setTextFormat(Qt::PlainText);
  if (!details.isEmpty()) box.setDetailedText(details);
  make_room_for_title(box);  // last: a change of text lays the box out anew
  return static_cast<QMessageBox::StandardButton>(box.exec());
}

bool information_with_action(QWidget* parent, const QString& title, const QString& text, const QString& action) {
  if (script().enabled) {
    Shown shown{Kind::information, parent, title, text, QMessageBox::Ok, {}, {}, {}, action, {}};
    return scripted_button(shown) == QMessageBox::NoButton;
  }
  QMessageBox box(QMessageBox::Information, title, text, QMessageBox::NoButton, parent);
  box.setTextFormat(Qt::PlainText);
  make_room_for_title(box);
  QPushButton* chosen = box.addButton(action, QMessageBox::ActionRole);
  box.addButton(QMessageBox::Ok);
  box.exec();
  return box.clickedButton() == chosen;
}

int choice(Kind kind, QWidget* parent, const QString& title, const QString& text, const QStringList& buttons,
           int default_choice, int escape_choice) {
  if (script().enabled) {
    Shown shown{kind, parent, title, text, QMessageBox::NoButton, {}, {}, {}, {}, {}};
    shown.choices = buttons;
    shown.default_choice = default_choice;
    shown.escape_choice = escape_choice;
    auto& s = script();
    record(shown);
    for (auto it = s.choices.begin(); it != s.choices.end(); ++it) {
      if (it->title != title) continue;
      const std::optional<QString> button = it->button;
      s.choices.erase(it);
      if (!button) return escape_choice;
      const int index = int(buttons.indexOf(*button));
      if (index >= 0) return index;
      s.faults << QStringLiteral("the box \"%1\" has no button \"%2\"").arg(title, *button);
      return default_choice;
    }
    if (const auto standing = s.standing.find(title); standing != s.standing.end()) {
      const int index = int(buttons.indexOf(standing->second));
      if (index >= 0) return index;
      s.faults << QStringLiteral("the box \"%1\" has no button \"%2\"").arg(title, standing->second);
    }
    return default_choice;
  }
  QMessageBox box(icon_of(kind), title, text, QMessageBox::NoButton, parent);
  box.setTextFormat(Qt::PlainText);
  make_room_for_title(box);
  QList<QPushButton*> pushed;
  for (int i = 0; i < buttons.size(); ++i)
    pushed << box.addButton(buttons[i], i == escape_choice ? QMessageBox::RejectRole : QMessageBox::AcceptRole);
  if (default_choice >= 0 && default_choice < pushed.size()) box.setDefaultButton(pushed[default_choice]);
  // The title bar's ✕ presses the escape button too.
  if (escape_choice >= 0 && escape_choice < pushed.size()) box.setEscapeButton(pushed[escape_choice]);
  box.exec();
  const int index = int(pushed.indexOf(qobject_cast<QPushButton*>(box.clickedButton())));
  return index >= 0 ? index : escape_choice;
}

namespace {

QMessageBox* window_modal_box(Kind kind, QWidget* parent, const QString& title, const QString& text) {
  auto* box = new QMessageBox(icon_of(kind), title, text, QMessageBox::NoButton, parent);
  box->setTextFormat(Qt::PlainText);
  make_room_for_title(*box);
  box->setAttribute(Qt::WA_DeleteOnClose);
  box->setWindowModality(Qt::WindowModal);
  return box;
}

}  // namespace

void open_box(Kind kind, QWidget* parent, const QString& title, const QString& text,
              const std::function<void()>& done) {
  if (script().enabled) {
    Shown shown{kind, parent, title, text, QMessageBox::Ok, {}, {}, {}, {}, {}};
    shown.window_modal = true;
    scripted_button(shown);
    if (done) done();
    return;
  }
  QMessageBox* box = window_modal_box(kind, parent, title, text);
  box->addButton(QMessageBox::Ok);
  if (done) QObject::connect(box, &QDialog::finished, box, [done] { done(); });
  box->open();
}

void open_box_with_action(QWidget* parent, const QString& title, const QString& text, const QString& action,
                          const std::function<void(bool)>& done) {
  if (script().enabled) {
    Shown shown{Kind::information, parent, title, text, QMessageBox::Ok, {}, {}, {}, action, {}};
    shown.window_modal = true;
    const bool chosen = scripted_button(shown) == QMessageBox::NoButton;
    if (done) done(chosen);
    return;
  }
  QMessageBox* box = window_modal_box(Kind::information, parent, title, text);
  QPushButton* chosen = box->addButton(action, QMessageBox::ActionRole);
  box->addButton(QMessageBox::Ok);
  if (done)
    QObject::connect(box, &QDialog::finished, box, [box, chosen, done] { done(box->clickedButton() == chosen); });
  box->open();
}

void open_file_window_modal(QWidget* parent, const QString& caption, const QString& directory, const QString& filter,
                            const std::function<void(const QString&)>& chosen) {
  if (script().enabled) {
    Shown shown{Kind::open_file, parent, caption, {}, {}, directory, filter, {}, {}, {}};
    shown.window_modal = true;
    const QString path = scripted_path(shown);
    if (!path.isEmpty() && chosen) chosen(path);
    return;
  }
  auto* dialog = new QFileDialog(parent, caption, directory, filter);
  dialog->setAttribute(Qt::WA_DeleteOnClose);
  dialog->setFileMode(QFileDialog::ExistingFile);
  dialog->setWindowModality(Qt::WindowModal);
  if (chosen)
    QObject::connect(dialog, &QFileDialog::fileSelected, dialog, [chosen](const QString& path) { chosen(path); });
  dialog->open();
}

QString open_file(QWidget* parent, const QString& caption, const QString& directory, const QString& filter) {
  if (script().enabled) return scripted_path({Kind::open_file, parent, caption, {}, {}, directory, filter, {}, {}, {}});
  return QFileDialog::getOpenFileName(parent, caption, directory, filter);
}

QString save_file(QWidget* parent, const QString& caption, const QString& directory, const QString& filter) {
  if (script().enabled) return scripted_path({Kind::save_file, parent, caption, {}, {}, directory, filter, {}, {}, {}});
  return QFileDialog::getSaveFileName(parent, caption, directory, filter);
}

QString existing_folder(QWidget* parent, const QString& caption, const QString& directory) {
  if (script().enabled)
    return scripted_path({Kind::existing_folder, parent, caption, {}, {}, directory, {}, {}, {}, {}});
  return QFileDialog::getExistingDirectory(parent, caption, directory);
}

std::optional<QString> text_input(QWidget* parent, const QString& title, const QString& label,
                                  const QString& initial_text) {
  if (script().enabled) {
    Shown shown{Kind::text_input, parent, title, label, {}, {}, {}, {}, {}, {}, initial_text};
    auto& s = script();
    record(shown);
    if (s.answers.empty()) return std::nullopt;
    const Answer answer = s.answers.front();
    s.answers.pop_front();
    if (const auto* text = std::get_if<QString>(&answer)) return *text;
    if (!std::holds_alternative<QMessageBox::StandardButton>(answer))
      s.faults << QStringLiteral("the input box \"%1\" was answered with a colour").arg(title);
    return std::nullopt;
  }
  bool accepted = false;
  const QString text = QInputDialog::getText(parent, title, label, QLineEdit::Normal, initial_text, &accepted);
  if (!accepted) return std::nullopt;
  return text;
}

QColor color(const QColor& initial, QWidget* parent, const QString& title) {
  if (script().enabled) return scripted_color({Kind::color, parent, title, {}, {}, {}, {}, initial, {}, {}});
  return QColorDialog::getColor(initial, parent, title);
}

namespace scripted {
void enable() { script().enabled = true; }
void disable() { script().enabled = false; }
void answer_button(QMessageBox::StandardButton button) { script().answers.emplace_back(button); }
void answer_action() { script().answers.emplace_back(QMessageBox::NoButton); }
void answer_path(const QString& path) { script().answers.emplace_back(path); }
void answer_text(const QString& text) { script().answers.emplace_back(text); }
void answer_color(const QColor& color) { script().answers.emplace_back(color); }
void answer_choice(const QString& title, const QString& button) { script().choices.push_back({title, button}); }
void answer_closed(const QString& title) { script().choices.push_back({title, std::nullopt}); }
void always_answer(const QString& title, const QString& button) { script().standing[title] = button; }
void while_answering(std::function<void(const Shown&)> hook) { script().while_answering = std::move(hook); }
const std::vector<Shown>& shown() { return script().shown; }
void clear() {
  script().answers.clear();
  script().choices.clear();
  script().standing.clear();
  script().shown.clear();
  script().faults.clear();
  script().while_answering = nullptr;
}
QStringList problems() {
  QStringList found = script().faults;
  if (!script().answers.empty()) found << QStringLiteral("%1 queued answer(s) never used").arg(script().answers.size());
  for (const ChoiceAnswer& unused : script().choices)
    found << QStringLiteral("the answer for the box \"%1\" was never used").arg(unused.title);
  return found;
}
}  // namespace scripted

}  // namespace dialogs
