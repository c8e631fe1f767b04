#pragma once

#include <QString>
#include <QStringList>
#include <functional>
#include <vector>

// The start-up's two Tk message boxes (a Yes/No question and an error), shown
// before any Qt object exists and attached to no window. Like the Qt dialogs
// seam, tests answer them without a user.
namespace tk_boxes {

enum class Kind { question, error };

struct Shown {
  Kind kind;
  QString title;
  QString message;
};

// True when the user answered Yes. Without a display nothing can be asked,
// which counts as No.
bool ask_yes_no(const QString& title, const QString& message);

// Without a display the message goes to standard error instead.
void show_error(const QString& title, const QString& message);

// For tests: while scripted, nothing is shown. Each box is recorded; a
// question takes the next queued answer, or No when none is queued.
namespace scripted {
void enable();
void disable();
void answer(bool yes);
// Answers the next question by calling `decide` while the box is "up".
void answer_with(std::function<bool()> decide);
const std::vector<Shown>& shown();
// What went wrong since the last clear(): answers left unused.
QStringList problems();
void clear();
}  // namespace scripted

}  // namespace tk_boxes
