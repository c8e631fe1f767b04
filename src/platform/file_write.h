#pragma once

#include <QByteArray>
#include <QFileDevice>
#include <QString>

// Writing a file so that a failure says why. A write the system cuts short
// (a full disk, a file size limit) returns what fitted without an error; Qt
// then reports "Unknown error". Writing the rest makes the system name the
// reason, which errorString() then holds.
namespace file_write {

// Writes all `size` bytes; false on failure, errorString() saying why.
bool write_all(QFileDevice& file, const char* data, qint64 size);

// Flushes Qt's buffer to the file; false on failure, errorString() saying why.
bool flush_all(QFileDevice& file);

// Replaces the file's content with `bytes` atomically: written beside it and
// renamed over it, so a failure leaves the old content whole. Creates the
// folder if needed. Throws error::Error.
void replace_whole(const QString& file, const QByteArray& bytes);

// Copies the file to the first free name of "<file>.bak", "<file>.bak1",
// "<file>.bak2", …, so nothing the user had is overwritten by a rewrite; gives
// the copy's path. Throws error::Error when the copy fails.
QString copy_aside(const QString& file);

}  // namespace file_write
