#pragma once

#include <stdexcept>
#include <string>

// Declared only: the header stays free of Qt so that code built without Qt
// (the Windows automation backend's own test) can derive from Error too.
class QString;

// The one failure type of the core. Every module throws its own error derived
// from error::Error, and description() is the text a user may read. Modules
// never show or print failures themselves: the feature where a user action
// starts catches them and turns them into a box or a printed line.
namespace error {

class Error : public std::runtime_error {
 public:
  explicit Error(const QString& description);
  explicit Error(const std::string& description_utf8) : std::runtime_error(description_utf8) {}
  explicit Error(const char* description_utf8) : std::runtime_error(description_utf8) {}

  // The user-facing description (what() holds the same text in UTF-8).
  QString description() const;
};

// The description of the exception being handled: an Error's own text, a
// standard exception's what(), a fixed text when memory ran out or the
// exception is of no known kind. Call it only inside a catch block.
QString describe_current_exception();

}  // namespace error
