#pragma once

#include <QString>

// The digits of a whole-number field, as the window takes them and the sender
// reads them.
namespace digits {

// The text with full-width digits (as an input method types them) turned into
// ASCII ones, nothing else changed.
QString ascii_digits(QString text);

}  // namespace digits
