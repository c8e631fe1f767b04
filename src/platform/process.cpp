#include "platform/process.h"

#include <cstdlib>

#ifdef _WIN32
#include <windows.h>

#include <QDir>
#include <QString>
#else
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <thread>
#endif

namespace process {

#ifdef _WIN32

namespace {

// Quotes one argument by the rules CommandLineToArgvW reads back.
std::wstring quote_argument(const std::wstring& arg) {
  if (!arg.empty() && arg.find_first_of(L" \t\n\v\"") == std::wstring::npos) return arg;
  std::wstring out = L"\"";
  for (auto it = arg.begin();; ++it) {
    size_t backslashes = 0;
    while (it != arg.end() && *it == L'\\') {
      ++it;
      ++backslashes;
    }
    if (it == arg.end()) {
      out.append(backslashes * 2, L'\\');
      break;
    }
    if (*it == L'"') {
      out.append(backslashes * 2 + 1, L'\\');
      out.push_back(*it);
    } else {
      out.append(backslashes, L'\\');
      out.push_back(*it);
    }
  }
  out.push_back(L'"');
  return out;
}

Outcome run(const std::string& name, const std::vector<std::string>& args, bool wait,
            const std::optional<Environment>& environment, bool quote) {
  // A Unicode environment block: NAME=value entries, each ended by a NUL, and one more NUL.
  std::wstring block;
  if (environment) {
    for (const auto& entry : *environment) {
      block += QString::fromStdString(entry).toStdWString();
      block.push_back(L'\0');
    }
    block.push_back(L'\0');
  }
  wchar_t system_dir[MAX_PATH];
  const UINT length = GetSystemDirectoryW(system_dir, MAX_PATH);
  if (length == 0 || length >= MAX_PATH) return {false, -1, "system folder not found"};
  const std::wstring program = std::wstring(system_dir) + L"\\" + QString::fromStdString(name).toStdWString() + L".exe";
  std::wstring command_line = quote_argument(program);
  for (const auto& arg : args) {
    const std::wstring wide = QString::fromStdString(arg).toStdWString();
    command_line += L" " + (quote ? quote_argument(wide) : wide);
  }

  STARTUPINFOW startup_info{};
  startup_info.cb = sizeof startup_info;
  PROCESS_INFORMATION info{};
  const DWORD flags = CREATE_NO_WINDOW | CREATE_UNICODE_ENVIRONMENT;
  if (!CreateProcessW(program.c_str(), command_line.data(), nullptr, nullptr, FALSE, flags,
                      environment ? block.data() : nullptr, nullptr, &startup_info, &info))
    return {false, -1, "CreateProcess failed: " + std::to_string(GetLastError())};
  Outcome outcome{true, 0, {}};
  if (wait) {
    WaitForSingleObject(info.hProcess, INFINITE);
    DWORD code = 0;
    GetExitCodeProcess(info.hProcess, &code);
    outcome.exit_code = static_cast<int>(code);
  }
  CloseHandle(info.hThread);
  CloseHandle(info.hProcess);
  return outcome;
}

}  // namespace

Outcome run_system_program(const std::string& name, const std::vector<std::string>& args, bool wait,
                           const std::optional<Environment>& environment) {
  return run(name, args, wait, environment, true);
}

Outcome run_system_program_verbatim(const std::string& name, const std::vector<std::string>& args, bool wait,
                                    const std::optional<Environment>& environment) {
  return run(name, args, wait, environment, false);
}

#else

namespace {

// The child's exit code once it ended, -1 when it did not end normally.
int wait_for(pid_t pid) {
  int status = 0;
  while (waitpid(pid, &status, 0) < 0)
    if (errno != EINTR) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace

Outcome run_system_program(const std::string& name, const std::vector<std::string>& args, bool wait,
                           const std::optional<Environment>& environment) {
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(name.c_str()));
  for (const auto& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);

  std::vector<char*> envp;
  if (environment) {
    for (const auto& entry : *environment) envp.push_back(const_cast<char*>(entry.c_str()));
    envp.push_back(nullptr);
  }

  pid_t pid = 0;
  const int rc = posix_spawnp(&pid, name.c_str(), nullptr, nullptr, argv.data(), environment ? envp.data() : environ);
  if (rc != 0) return {false, -1, std::strerror(rc)};
  Outcome outcome{true, 0, {}};
  if (wait) {
    outcome.exit_code = wait_for(pid);
  } else {
    // Someone has to collect the child's exit status, or it lingers as a zombie.
    std::thread([pid] { wait_for(pid); }).detach();
  }
  return outcome;
}

Outcome run_system_program_verbatim(const std::string& name, const std::vector<std::string>& args, bool wait,
                                    const std::optional<Environment>& environment) {
  return run_system_program(name, args, wait, environment);
}

#endif

void set_environment_variable(const std::string& name, const std::string& value) {
#ifdef _WIN32
  _wputenv_s(QString::fromStdString(name).toStdWString().c_str(), QString::fromStdString(value).toStdWString().c_str());
#else
  setenv(name.c_str(), value.c_str(), 1);
#endif
}

}  // namespace process
