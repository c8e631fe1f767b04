#pragma once

#include <QString>

// The statuses of a recipient row, spelled once: the grid's status cell
// lists them, the sender writes them, and the send log records them and
// reads them back to know what an earlier run sent.
namespace row_status {

inline const QString WAITING = QStringLiteral("Chờ gửi");         // the only status whose rows are sent
inline const QString DEFERRED = QStringLiteral("Đã vào Outbox");  // handed over with a delivery time
inline const QString FAILED = QStringLiteral("Lỗi");
inline const QString SENT = QStringLiteral("Đã gửi");  // handed over to go at once

}  // namespace row_status
