#include "platform/exit.h"

#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <utility>
#include <vector>

namespace process_exit {

namespace {
std::function<void(int)>& handler() {
  static std::function<void(int)> instance;
  return instance;
}

struct Steps {
  std::mutex mutex;
  int next_id = 0;
  std::vector<std::pair<int, std::function<void()>>> steps;
};
Steps& shutdown_steps() {
  static Steps instance;
  return instance;
}
}  // namespace

int add_shutdown_step(std::function<void()> step) {
  Steps& all = shutdown_steps();
  const std::lock_guard lock(all.mutex);
  all.steps.emplace_back(++all.next_id, std::move(step));
  return all.next_id;
}

void remove_shutdown_step(int id) {
  Steps& all = shutdown_steps();
  const std::lock_guard lock(all.mutex);
  std::erase_if(all.steps, [id](const auto& step) { return step.first == id; });
}

void run_shutdown_steps() {
  for (;;) {
    std::function<void()> step;
    {
      Steps& all = shutdown_steps();
      const std::lock_guard lock(all.mutex);
      if (all.steps.empty()) return;
      step = std::move(all.steps.back().second);
      all.steps.pop_back();
    }
    step();
  }
}

void exit_now(int status) {
  run_shutdown_steps();
  if (handler()) handler()(status);
  std::fflush(nullptr);
  std::_Exit(status);
}

std::function<void(int)> set_handler(std::function<void(int)> replacement) {
  return std::exchange(handler(), std::move(replacement));
}

}  // namespace process_exit
