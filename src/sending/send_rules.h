#pragma once

#include <QDateTime>
#include <QString>
#include <optional>

// The sender's rules that need no window: the delay field, where a per-row
// attachment is looked for, the text of a delivery time.
namespace send_rules {

// The delay in minutes: the text, trimmed, when it is the digits 0 to 9 and
// nothing else; 0 otherwise (a sign, a point, a blank inside, empty text).
// A number too large to hold stays the largest one (its delivery time then
// fails for each row).
qint64 delay_minutes(const QString& text);

// The path of a per-row attachment: the name joined to the folder. Nothing
// when the name would reach outside the folder (an absolute name, a drive, a
// ".." that climbs out): such a name is passed over like a missing file.
std::optional<QString> per_row_attachment_path(const QString& folder, const QString& name);

// The local time the given minutes after `now`, as "YYYY-MM-DD HH:MM:SS".
// Throws error::Error when that is past the year 9999.
QString deferred_delivery_text(const QDateTime& now, qint64 minutes);

}  // namespace send_rules
