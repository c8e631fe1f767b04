#include "platform/byte_sizes.h"

namespace byte_sizes {

QString text(std::uint64_t bytes) {
  constexpr std::uint64_t GIB = std::uint64_t(1) << 30;
  if (bytes >= GIB && bytes % GIB == 0) return QStringLiteral("%1 GiB").arg(bytes / GIB);
  return QStringLiteral("%1 MB").arg(QString::number(double(bytes) / double(1 << 20), 'f', 1));
}

}  // namespace byte_sizes
