#pragma once

#include <QDateTime>
#include <vector>

// The time of day and the pause between two steps, in one place so a test can
// run the sender's deferred times and pauses without waiting.
namespace wall_clock {

// The local time now.
QDateTime now();

// Waits the given milliseconds (nothing for zero or less).
void pause(int milliseconds);

// While one lives, time is scripted: now() starts at the given moment and only
// moves by the pauses, which are recorded and never sleep. The real clock
// comes back when it ends.
class Scripted {
 public:
  explicit Scripted(QDateTime start);
  ~Scripted();
  Scripted(const Scripted&) = delete;
  Scripted& operator=(const Scripted&) = delete;

  QDateTime current;
  std::vector<int> pauses;  // every pause asked for, in milliseconds

 private:
  Scripted* previous_;
};

}  // namespace wall_clock
