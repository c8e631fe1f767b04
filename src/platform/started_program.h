#pragma once

#include <cstdint>
#include <functional>
#include <memory>

// Ending a program instance we started when it no longer answers. The
// instance is held by the system's handle to its process, taken while it is
// surely ours, so ending it never reaches another process: an instance the
// user started, or one that got its number later.
namespace started_program {

class Instance {
 public:
  virtual ~Instance() = default;
  // Ends the process at once; calls stuck in it then fail. Never waits on it.
  virtual void end() = 0;
};

// The process that owns the top-level window `window` (a window handle as the
// program's automation reports it). None when no process of its own is found:
// off Windows the stand-ins run inside this process and end with it, and this
// process itself is never one.
std::unique_ptr<Instance> of_window(std::int64_t window);

// Tests: replaces of_window.
inline std::function<std::unique_ptr<Instance>(std::int64_t window)> of_window_for_tests;

}  // namespace started_program
