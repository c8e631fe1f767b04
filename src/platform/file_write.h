#pragma once

#include <QFileDevice>

// Writing a file so that a failure says why. A write the system cuts short
// (a full disk, a file size limit) returns what fitted without an error; Qt
// then reports "Unknown error". Writing the rest makes the system name the
// reason, which errorString() then holds.
namespace file_write {

// Writes all `size` bytes; false on failure, errorString() saying why.
bool write_all(QFileDevice& file, const char* data, qint64 size);

// Flushes Qt's buffer to the file; false on failure, errorString() saying why.
bool flush_all(QFileDevice& file);

}  // namespace file_write
