#include "platform/error.h"

#include <QString>
#include <new>

namespace error {

Error::Error(const QString& description) : std::runtime_error(description.toStdString()) {}

QString Error::description() const { return QString::fromUtf8(what()); }

QString describe_current_exception() {
  try {
    throw;
  } catch (const std::bad_alloc&) {
    return QStringLiteral("Không đủ bộ nhớ để đọc file.");
  } catch (const std::exception& e) {
    return QString::fromUtf8(e.what());
  } catch (...) {
    return QStringLiteral("Lỗi không xác định.");
  }
}

}  // namespace error
