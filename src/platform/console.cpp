#include "platform/console.h"

namespace console {

void print_line(std::FILE* stream, const QString& line) {
  std::fputs(line.toUtf8().constData(), stream);
  std::fputc('\n', stream);
  std::fflush(stream);
}

}  // namespace console
