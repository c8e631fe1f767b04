#include "core/digits.h"

namespace digits {

QString ascii_digits(QString text) {
  for (QChar& c : text)
    if (c >= u'\uFF10' && c <= u'\uFF19') c = QChar(u'0' + (c.unicode() - u'\uFF10'));
  return text;
}

}  // namespace digits
