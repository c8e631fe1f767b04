#include "startup/tk_boxes.h"

#include <cstdio>
#include <deque>

#include "startup/tk_window.h"

namespace tk_boxes {

namespace {

struct Script {
  bool enabled = false;
  std::deque<std::function<bool()>> answers;
  std::vector<Shown> shown;
};

Script& script() {
  static Script instance;
  return instance;
}

}  // namespace

bool ask_yes_no(const QString& title, const QString& message) {
  if (script().enabled) {
    script().shown.push_back({Kind::question, title, message});
    if (script().answers.empty()) return false;
    const std::function<bool()> decide = std::move(script().answers.front());
    script().answers.pop_front();
    return decide();
  }
  return tk_window::message_box("yesno", "question", title.toStdString(), message.toStdString()) == "yes";
}

void show_error(const QString& title, const QString& message) {
  if (script().enabled) {
    script().shown.push_back({Kind::error, title, message});
    return;
  }
  if (!tk_window::message_box("ok", "error", title.toStdString(), message.toStdString()))
    std::fprintf(stderr, "%s: %s\n", title.toUtf8().constData(), message.toUtf8().constData());
}

namespace scripted {
void enable() { script().enabled = true; }
void disable() { script().enabled = false; }
void answer(bool yes) {
  script().answers.push_back([yes] { return yes; });
}
void answer_with(std::function<bool()> decide) { script().answers.push_back(std::move(decide)); }
const std::vector<Shown>& shown() { return script().shown; }
QStringList problems() {
  if (script().answers.empty()) return {};
  return {QStringLiteral("%1 queued answer(s) never used").arg(script().answers.size())};
}
void clear() {
  script().answers.clear();
  script().shown.clear();
}
}  // namespace scripted

}  // namespace tk_boxes
