// The updater the update script starts once the program has ended: it reads
// its job beside itself and installs the extracted version (see
// installer_updater.h). Wide paths only, so no code page stands in the way.
#include <filesystem>

#include "startup/installer_updater.h"

#ifdef _WIN32
#include <windows.h>

int wmain() {
  wchar_t buffer[32768];
  const DWORD length = GetModuleFileNameW(nullptr, buffer, 32768);
  if (length == 0 || length >= 32768) return 2;
  const std::filesystem::path self(std::wstring(buffer, length));
  return installer_updater::run(self.parent_path() / installer_updater::JOB_NAME);
}
#else
int main(int argc, char** argv) {
  // Off Windows the job is named on the command line, for the tests.
  if (argc != 2) return 2;
  return installer_updater::run(argv[1]);
}
#endif
