#include "sending/send_rules.h"

#include <QDir>
#include <limits>

#include "platform/error.h"

namespace send_rules {

qint64 delay_minutes(const QString& text) {
  const QString trimmed = text.trimmed();
  if (trimmed.isEmpty()) return 0;
  qint64 minutes = 0;
  for (const QChar c : trimmed) {
    if (c < u'0' || c > u'9') return 0;
    const int digit = c.unicode() - u'0';
    minutes = minutes > (std::numeric_limits<qint64>::max() - digit) / 10 ? std::numeric_limits<qint64>::max()
                                                                          : minutes * 10 + digit;
  }
  return minutes;
}

std::optional<QString> per_row_attachment_path(const QString& folder, const QString& name) {
  // Both separators count, whatever the platform: a list made on Windows
  // may say "..\x".
  QString relative = name;
  relative.replace(u'\\', u'/');
  const bool has_drive = relative.size() >= 2 && relative[1] == u':' && relative[0].isLetter();
  if (relative.startsWith(u'/') || has_drive || QDir::isAbsolutePath(name)) return std::nullopt;

  const QString base = QDir::fromNativeSeparators(folder);
  QString inside = QDir::cleanPath(QDir(base).absolutePath());
  if (!inside.endsWith(u'/')) inside += u'/';  // a root such as "/" or "C:/" ends in one already
  const QString target = QDir::cleanPath(QDir(base).absoluteFilePath(relative));
  if (!target.startsWith(inside) || target.size() == inside.size()) return std::nullopt;
  return QDir::toNativeSeparators(QDir::cleanPath(base + u'/' + relative));
}

QString deferred_delivery_text(const QDateTime& now, qint64 minutes) {
  // Past the year 9999 the text form has no room; QDateTime would also overflow.
  constexpr qint64 LIMIT_MINUTES = 8000LL * 366 * 24 * 60;
  const QDateTime at = minutes > LIMIT_MINUTES ? QDateTime() : now.addSecs(minutes * 60);
  if (!at.isValid() || at.date().year() > 9999)
    throw error::Error(QStringLiteral("Thời điểm gửi sau %1 phút vượt quá năm 9999.").arg(minutes));
  return at.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
}

}  // namespace send_rules
