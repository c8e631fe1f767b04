#pragma once

#include <QString>
#include <filesystem>

class QFile;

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

// Creates the folder and its parents. Returns the system's reason on failure
// (something that is no folder in the way included), empty text on success.
QString make_folder(const QString& folder);

// The C runtime's text for an errno value.
QString c_runtime_error(int errno_value);

// The text of the last failed system call of this thread: GetLastError on
// Windows, errno elsewhere.
QString last_system_error();

// What stands at `path` when it is not a regular file, as a clause for a
// sentence about it ("đó là một named pipe (FIFO), không phải file"); empty for a
// regular file or when nothing is there. Opening a pipe or a device waits for
// its other end or never ends, so nothing of ours opens one. A link is
// followed, unless `follow_links` is false, when the link itself is named.
QString not_a_file(const QString& path, bool follow_links = true);

// Opens `file` (its name set) for reading, without ever waiting: only a
// regular file is opened. On failure returns why, as not_a_file does or as
// in_words puts the system's text; empty text on success.
QString open_regular_for_reading(QFile& file);

// A failed file call's reason for a Vietnamese box: plain words for the common
// reasons (a full disk, no access, a read-only disk, nothing found), then the
// system's own text; that text alone when it names another reason.
QString in_words(const QString& system_text);

}  // namespace native_file
