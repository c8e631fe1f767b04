#pragma once

#include <functional>
#include <utility>

// Ending the program at once. Tests replace the handler so code that ends the
// process can run inside a test.
namespace process_exit {

// Runs the shutdown steps, then ends the process with the status.
[[noreturn]] void exit_now(int status);

// What must happen before the process ends, whichever way it ends: exit_now
// runs the steps registered, newest first, and so does the program's normal
// end (the event loop's last moment). Each step runs once. A step must not
// take long: it bounds its own waits.
int add_shutdown_step(std::function<void()> step);  // gives the step's id
void remove_shutdown_step(int id);
void run_shutdown_steps();

// Replaces what exit_now does; the handler must not return (it may throw).
// An empty handler restores the real exit. Gives the handler replaced.
std::function<void(int)> set_handler(std::function<void(int)> handler);

// A handler for a scope; the one before comes back at its end.
class ScopedHandler {
 public:
  explicit ScopedHandler(std::function<void(int)> handler) : previous_(set_handler(std::move(handler))) {}
  ~ScopedHandler() { set_handler(std::move(previous_)); }
  ScopedHandler(const ScopedHandler&) = delete;
  ScopedHandler& operator=(const ScopedHandler&) = delete;

 private:
  std::function<void(int)> previous_;
};

}  // namespace process_exit
