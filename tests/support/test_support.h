#pragma once

#include <QByteArray>
#include <QString>
#include <QTemporaryDir>
#include <string>

namespace test_support {

// Whole file contents, or an empty array when it can't be read.
QByteArray read_file(const QString& path);
void write_file(const QString& path, const QByteArray& bytes);

// The build folder, where brevantis-dev and Brevantis are (from CTest's
// environment, else the folder of the running test).
QString bin_dir();

// Puts an executable shell script named `name` into `dir`; it appends one
// line per call to `dir`/`name`.log holding its arguments separated by '|',
// then exits with the given code.
void install_recording_fake(const QString& dir, const QString& name, int exit_code = 0);

}  // namespace test_support
