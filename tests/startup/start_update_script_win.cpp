// Starts the update script as the program does, for scripts/test-update-script-wine:
// cmd.exe /d /c ""SCRIPT"" with no console window, and waits for it. With a
// second argument, that file is held open without sharing while the script
// runs, as a program still using it would.
//   start_update_script SCRIPT [LOCKED_FILE]
#include <windows.h>

#include <string>

int wmain(int argc, wchar_t** argv) {
  if (argc != 2 && argc != 3) return 2;
  HANDLE locked = INVALID_HANDLE_VALUE;
  if (argc == 3) {
    locked = CreateFileW(argv[2], GENERIC_READ, 0, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (locked == INVALID_HANDLE_VALUE) return 3;
  }
  wchar_t system_dir[MAX_PATH];
  GetSystemDirectoryW(system_dir, MAX_PATH);
  const std::wstring program = std::wstring(system_dir) + L"\\cmd.exe";
  std::wstring command_line = L"\"" + program + L"\" /d /c \"\"" + argv[1] + L"\"\"";
  STARTUPINFOW startup_info{};
  startup_info.cb = sizeof startup_info;
  PROCESS_INFORMATION info{};
  if (!CreateProcessW(program.c_str(), command_line.data(), nullptr, nullptr, FALSE, CREATE_NO_WINDOW, nullptr, nullptr,
                      &startup_info, &info))
    return 4;
  WaitForSingleObject(info.hProcess, 60000);
  DWORD code = 0;
  GetExitCodeProcess(info.hProcess, &code);
  CloseHandle(info.hThread);
  CloseHandle(info.hProcess);
  if (locked != INVALID_HANDLE_VALUE) CloseHandle(locked);
  return static_cast<int>(code);
}
