#include "startup/one_window.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <iterator>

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

// Whether the process of that number is this program. A lock left by a
// program that was killed names a number the system may since have given to
// another process (Wine does so after every restart of its server): that
// lock is no window's.
bool is_this_program(qint64 process) {
  if (DWORD(process) == GetCurrentProcessId()) return false;
  HANDLE handle = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, DWORD(process));
  if (!handle) return false;
  wchar_t theirs[MAX_PATH * 4];
  DWORD size = DWORD(std::size(theirs));
  const bool named = QueryFullProcessImageNameW(handle, 0, theirs, &size) != 0;
  CloseHandle(handle);
  wchar_t ours[MAX_PATH * 4];
  const DWORD ours_size = GetModuleFileNameW(nullptr, ours, DWORD(std::size(ours)));
  if (!named || ours_size == 0) return true;  // cannot tell: taken as held, the safe side
  const QString their_name = QFileInfo(QString::fromWCharArray(theirs, int(size))).fileName();
  const QString our_name = QFileInfo(QString::fromWCharArray(ours, int(ours_size))).fileName();
  return their_name.compare(our_name, Qt::CaseInsensitive) == 0;
}
#else
// No portable way for one program to raise another's window here.
bool bring_to_front(qint64) { return false; }
// Qt's lock already checks the owner's process and its name here.
bool is_this_program(qint64) { return true; }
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
  const bool named = lock->getLockInfo(&owner, nullptr, nullptr);
  // Only a window of ours is brought to the front: the number may since have
  // been given to another program.
  const bool ours = !named || is_this_program(owner);
  if (named && ours && bring_to_front(owner)) return false;
  if (!ours) {
    // Left by a program that is gone: taken over, once.
    QFile::remove(path);
    if (lock_file::try_take(*lock, path).kind == lock_file::Attempt::Kind::taken) {
      held = std::move(lock);
      return true;
    }
  }
  tk_boxes::show_error(QStringLiteral("Brevantis"), ELSEWHERE);
  return false;
}

}  // namespace one_window
