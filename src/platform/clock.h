#pragma once

#include <QDateTime>
#include <functional>
#include <vector>

// The time of day and the pause between two steps, in one place so a test can
// run the sender's deferred times and pauses without waiting.
namespace wall_clock {

// The local time now.
QDateTime now();

// Waits the given milliseconds in an event loop, so the windows stay alive
// meanwhile. Ends early once `interrupted` (checked after each batch of
// events) says so. With zero or less it only handles the pending events.
void pause(int milliseconds, const std::function<bool()>& interrupted = {});

// While one lives, time is scripted: now() starts at the given moment and only
// moves by the pauses, which are recorded and never wait (the pending events
// are still handled, then `on_pause` runs). The real clock comes back when it
// ends.
class Scripted {
 public:
  explicit Scripted(QDateTime start);
  ~Scripted();
  Scripted(const Scripted&) = delete;
  Scripted& operator=(const Scripted&) = delete;

  QDateTime current;
  std::vector<int> pauses;  // every pause asked for, in milliseconds
  std::function<void(int milliseconds)> on_pause;

 private:
  Scripted* previous_;
};

}  // namespace wall_clock
