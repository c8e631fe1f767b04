#pragma once

#include <QString>
#include <filesystem>

// The file system's boundary. Windows takes paths as UTF-16: a QString goes
// over as wide text, because a narrow string there is read in the ANSI code
// page and loses letters such as "ẵ" or "ễ". Failures are described by the
// layer that failed: the C runtime's errno, or the system's own error code.
namespace native_file {

// A path for std::filesystem and the system: wide on Windows, the local 8-bit
// encoding elsewhere.
std::filesystem::path fs_path(const QString& path);

// Renames `from` to `to`, replacing a file already at `to` in one step (and on
// Windows waiting until the rename is on disk). Returns the system's reason on
// failure, empty text on success.
QString rename_replacing(const QString& from, const QString& to);

// The C runtime's text for an errno value.
QString c_runtime_error(int errno_value);

// The text of the last failed system call of this thread: GetLastError on
// Windows, errno elsewhere.
QString last_system_error();

}  // namespace native_file
