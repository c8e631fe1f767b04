#pragma once

#include <QByteArray>
#include <QString>

#include "platform/error.h"

// Text for programs that are not Unicode (the command interpreter reading a
// batch file): the system's ANSI code page on Windows, Windows-1252 elsewhere.
namespace ansi {

// A character the code page has no byte for.
class Error : public error::Error {
 public:
  using error::Error::Error;
};

// The text in the ANSI code page, byte for byte. A character the code page
// cannot represent fails: nothing is replaced or approximated.
QByteArray encode(const QString& text);

}  // namespace ansi
