#include "platform/exit.h"

#include <cstdio>
#include <cstdlib>
#include <utility>

namespace process_exit {

namespace {
std::function<void(int)>& handler() {
  static std::function<void(int)> instance;
  return instance;
}
}  // namespace

void exit_now(int status) {
  if (handler()) handler()(status);
  std::fflush(nullptr);
  std::_Exit(status);
}

std::function<void(int)> set_handler(std::function<void(int)> replacement) {
  return std::exchange(handler(), std::move(replacement));
}

}  // namespace process_exit
