#include "platform/file_write.h"

namespace file_write {

bool write_all(QFileDevice& file, const char* data, qint64 size) {
  while (size > 0) {
    const qint64 written = file.write(data, size);
    if (written <= 0) return false;
    data += written;
    size -= written;
  }
  return true;
}

bool flush_all(QFileDevice& file) {
  for (;;) {
    const qint64 before = file.bytesToWrite();
    if (file.flush()) return true;
    // A flush that wrote part of the buffer is tried again for the reason.
    if (before == 0 || file.bytesToWrite() >= before) return false;
  }
}

}  // namespace file_write
