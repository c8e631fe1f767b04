#include "startup/one_window.h"

#include <QDir>

#include "platform/lock_file.h"
#include "startup/tk_boxes.h"

#ifdef _WIN32
#include <windows.h>
#endif

namespace one_window {

namespace {

#ifdef _WIN32
struct Search {
  DWORD process;
  HWND found = nullptr;
};

BOOL CALLBACK take_main_window(HWND window, LPARAM parameter) {
  auto* search = reinterpret_cast<Search*>(parameter);
  DWORD owner = 0;
  GetWindowThreadProcessId(window, &owner);
  if (owner != search->process || !IsWindowVisible(window) || GetWindow(window, GW_OWNER)) return TRUE;
  search->found = window;
  return FALSE;
}

// The program just started is the one the user is using, so it may hand the
// foreground to the running window.
bool bring_to_front(qint64 process) {
  Search search{DWORD(process)};
  EnumWindows(take_main_window, reinterpret_cast<LPARAM>(&search));
  if (!search.found) return false;
  if (IsIconic(search.found)) ShowWindow(search.found, SW_RESTORE);
  return SetForegroundWindow(search.found) != 0;
}
#else
// No portable way for one program to raise another's window here.
bool bring_to_front(qint64) { return false; }
#endif

}  // namespace

bool claim(const QString& data_folder, std::unique_ptr<QLockFile>& held) {
  if (!QDir().mkpath(data_folder)) return true;  // the start reports the folder itself
  const QString path = QDir(data_folder).filePath(QStringLiteral("window.lock"));
  auto lock = std::make_unique<QLockFile>(path);
  lock->setStaleLockTime(0);  // a window runs for as long as it runs: only a gone owner frees it
  const lock_file::Attempt attempt = lock_file::try_take(*lock, path);
  if (attempt.kind == lock_file::Attempt::Kind::taken) {
    held = std::move(lock);
    return true;
  }
  if (attempt.kind != lock_file::Attempt::Kind::held) return true;
  qint64 owner = 0;
  if (lock->getLockInfo(&owner, nullptr, nullptr) && bring_to_front(owner)) return false;
  tk_boxes::show_error(QStringLiteral("Brevantis"), ELSEWHERE);
  return false;
}

}  // namespace one_window
