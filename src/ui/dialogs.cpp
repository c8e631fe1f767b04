#include "ui/dialogs.h"

#include <QColorDialog>
#include <QFileDialog>
#include <QInputDialog>
#include <QLineEdit>
#include <QPushButton>
#include <deque>
#include <variant>

namespace dialogs {

namespace {

using Answer = std::variant<QMessageBox::StandardButton, QString, QColor>;

struct Script {
  bool enabled = false;
  std::deque<Answer> answers;
  std::vector<Shown> shown;
  QStringList faults;
};

Script& script() {
  static Script instance;
  return instance;
}

QMessageBox::StandardButton scripted_button(const Shown& shown) {
  auto& s = script();
  s.shown.push_back(shown);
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
  s.shown.push_back(shown);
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
  s.shown.push_back(shown);
  if (!s.answers.empty()) {
    const Answer answer = s.answers.front();
    s.answers.pop_front();
    if (const auto* color = std::get_if<QColor>(&answer)) return *color;
  }
  return {};
}

QMessageBox::StandardButton box(Kind kind, QWidget* parent, const QString& title, const QString& text,
                                QMessageBox::StandardButtons buttons,
                                QMessageBox::StandardButton default_button = QMessageBox::NoButton) {
  if (script().enabled)
    return scripted_button({kind, parent, title, text, buttons, {}, {}, {}, {}, {}, {}, default_button});
  switch (kind) {
    case Kind::warning:
      return QMessageBox::warning(parent, title, text, buttons);
    case Kind::critical:
      return QMessageBox::critical(parent, title, text, buttons);
    case Kind::question:
      return QMessageBox::question(parent, title, text, buttons, default_button);
    default:
      return QMessageBox::information(parent, title, text, buttons);
  }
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
  const QMessageBox::Icon icon = kind == Kind::critical  ? QMessageBox::Critical
                                 : kind == Kind::warning ? QMessageBox::Warning
                                                         : QMessageBox::Information;
  QMessageBox box(icon, title, text, QMessageBox::Ok, parent);
  if (!details.isEmpty()) box.setDetailedText(details);
  return static_cast<QMessageBox::StandardButton>(box.exec());
}

bool information_with_action(QWidget* parent, const QString& title, const QString& text, const QString& action) {
  if (script().enabled) {
    Shown shown{Kind::information, parent, title, text, QMessageBox::Ok, {}, {}, {}, action, {}};
    return scripted_button(shown) == QMessageBox::NoButton;
  }
  QMessageBox box(QMessageBox::Information, title, text, QMessageBox::NoButton, parent);
  QPushButton* chosen = box.addButton(action, QMessageBox::ActionRole);
  box.addButton(QMessageBox::Ok);
  box.exec();
  return box.clickedButton() == chosen;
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
    s.shown.push_back(shown);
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
const std::vector<Shown>& shown() { return script().shown; }
void clear() {
  script().answers.clear();
  script().shown.clear();
  script().faults.clear();
}
QStringList problems() {
  QStringList found = script().faults;
  if (!script().answers.empty()) found << QStringLiteral("%1 queued answer(s) never used").arg(script().answers.size());
  return found;
}
}  // namespace scripted

}  // namespace dialogs
