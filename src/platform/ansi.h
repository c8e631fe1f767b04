#pragma once

#include <QByteArray>
#include <QString>

#include "platform/error.h"

// Text for programs that are not Unicode, in one of the system's two code
// pages: the ANSI one of the graphical programs, or the OEM one that a new
// console starts with, in which the command interpreter reads a batch file.
// Off Windows they are those of a United States system: Windows-1252 and 437.
namespace ansi {

enum class CodePage { ansi, oem };

// A character the code page has no byte for.
class Error : public error::Error {
 public:
  using error::Error::Error;
};

// The text in the code page, byte for byte. A character the code page cannot
// represent fails: nothing is replaced or approximated.
QByteArray encode(const QString& text, CodePage code_page);

}  // namespace ansi
