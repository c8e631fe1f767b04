#pragma once

#include <QByteArray>
#include <QString>

#include "platform/error.h"

// The sample import file: a CSV in the user's Downloads folder that shows the
// layout the recipient list import expects.
namespace myexport {

inline constexpr char SAMPLE_FILE_NAME[] = "File_Import_Email_Mau.csv";

// The sample file could not be written.
class Error : public error::Error {
 public:
  using error::Error::Error;
};

// Where the sample file goes.
QString sample_file_path();

// The sample file's bytes.
QByteArray sample_file_bytes();

// Writes the sample file (overwriting one that is there) and tells the user
// where it is, or why it could not be written.
void xuat_file_mau();

}  // namespace myexport
