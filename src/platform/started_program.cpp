#include "platform/started_program.h"

#ifdef _WIN32
#include <windows.h>
#endif

namespace started_program {

namespace {

#ifdef _WIN32
class Process : public Instance {
 public:
  explicit Process(HANDLE handle) : handle_(handle) {}
  ~Process() override { CloseHandle(handle_); }
  Process(const Process&) = delete;
  Process& operator=(const Process&) = delete;
  void end() override { TerminateProcess(handle_, 1); }

 private:
  HANDLE handle_;
};
#endif

}  // namespace

std::unique_ptr<Instance> of_window(std::int64_t window) {
  if (of_window_for_tests) return of_window_for_tests(window);
#ifdef _WIN32
  DWORD id = 0;
  if (window == 0 || !GetWindowThreadProcessId(reinterpret_cast<HWND>(static_cast<std::intptr_t>(window)), &id) ||
      id == 0 || id == GetCurrentProcessId())
    return nullptr;
  // Opened now, while the window is still the instance's: the handle keeps
  // naming that process even after its number is reused.
  const HANDLE handle = OpenProcess(PROCESS_TERMINATE | SYNCHRONIZE, FALSE, id);
  if (!handle) return nullptr;
  return std::make_unique<Process>(handle);
#else
  (void)window;
  return nullptr;
#endif
}

}  // namespace started_program
