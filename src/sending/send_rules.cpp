#include "sending/send_rules.h"

#include <algorithm>

#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>
#include <limits>

#include "platform/error.h"

namespace send_rules {

std::optional<qint64> field_number(const QString& text) {
  const QString trimmed = ascii_digits(text).trimmed();
  qint64 number = 0;
  for (const QChar c : trimmed) {
    if (c < u'0' || c > u'9') return std::nullopt;
    const int digit = c.unicode() - u'0';
    // Tests before multiplying, so the sum cannot overflow: 922337203685477580 followed by 7 is
    // exactly the maximum, followed by 8 it is held at the maximum. Once there it stays there, yet
    // a later character that is no digit still rejects the text.
    number = number > (std::numeric_limits<qint64>::max() - digit) / 10 ? std::numeric_limits<qint64>::max()
                                                                        : number * 10 + digit;
  }
  return number;
}

qint64 field_number_or_zero(const QString& text) { return field_number(text).value_or(0); }

std::optional<QString> per_row_attachment_path(const QString& folder, const QString& name) {
  // Both separators count, whatever the platform: a list made on Windows
  // may say "..\x".
  QString relative = name;
  relative.replace(u'\\', u'/');
  const bool has_drive = relative.size() >= 2 && relative[1] == u':' && relative[0].isLetter();
  if (relative.startsWith(u'/') || has_drive || QDir::isAbsolutePath(name)) return std::nullopt;

  const QString base = QDir::fromNativeSeparators(folder);
  QString inside = QDir::cleanPath(QDir(base).absolutePath());
  // The closing slash makes the prefix test stop at a whole folder name: with "/data/a", the name
  // "../ab/x.pdf" becomes "/data/ab/x.pdf", which starts with "/data/a" but not with "/data/a/".
  if (!inside.endsWith(u'/')) inside += u'/';  // a root such as "/" or "C:/" ends in one already
  const QString target = QDir::cleanPath(QDir(base).absoluteFilePath(relative));
  // The size test matters for a root folder, where "." resolves to the root itself and would pass
  // the prefix test.
  if (!target.startsWith(inside) || target.size() == inside.size()) return std::nullopt;
  return QDir::toNativeSeparators(QDir::cleanPath(base + u'/' + relative));
}

bool can_attach(const QString& path) {
  return QFileInfo(path).isFile();  // follows links: what counts is what the link leads to
}

namespace {

// Where the path leads, and the file's size when it is one: looked at once,
// as a list of thousands of rows may name files on a slow share.
void look_at(const QString& path, Attachment& attachment) {
  const QFileInfo info(path);  // keeps what it found: the questions after the first cost nothing
  if (info.isFile()) {
    attachment.fate = AttachmentFate::attached;
    attachment.path = path;
    attachment.bytes = info.size();
  } else {
    attachment.fate = info.isDir() ? AttachmentFate::folder : AttachmentFate::missing;
  }
}

}  // namespace

std::vector<Attachment> row_attachments(const QStringList& common_paths, const QString& folder,
                                        const QStringList& row_names) {
  std::vector<Attachment> out;
  const QString base = folder.trimmed();
  for (const QString& text : common_paths) {
    Attachment attachment;
    attachment.name = text.trimmed();
    if (attachment.name.isEmpty()) continue;
    attachment.common = true;
    // A relative path means the attachment folder, never the program's own
    // working folder (the mail program's is another one again).
    const QString path = QDir::isRelativePath(attachment.name) && !base.isEmpty()
                             ? QDir::cleanPath(QDir(QDir::fromNativeSeparators(base)).filePath(attachment.name))
                             : attachment.name;
    if (QDir::isRelativePath(path)) {
      attachment.fate = AttachmentFate::missing;
    } else {
      look_at(path, attachment);
      if (attachment.fate == AttachmentFate::attached) attachment.path = QDir::toNativeSeparators(path);
    }
    out.push_back(std::move(attachment));
  }
  for (const QString& text : row_names) {
    Attachment attachment;
    attachment.name = text.trimmed();
    if (attachment.name.isEmpty()) continue;
    if (!base.isEmpty()) {
      const std::optional<QString> path = per_row_attachment_path(base, attachment.name);
      if (!path) {
        attachment.fate = AttachmentFate::outside_folder;
      } else {
        look_at(*path, attachment);
      }
    }
    out.push_back(std::move(attachment));
  }
  return out;
}

QStringList address_parts(const QString& field) {
  static const QRegularExpression SEPARATORS(QStringLiteral("[;,]"));
  QStringList parts;
  for (const QString& part : field.split(SEPARATORS)) {
    const QString trimmed = part.trimmed();
    if (!trimmed.isEmpty()) parts << trimmed;
  }
  return parts;
}

bool is_plausible_address(const QString& part) {
  if (part.contains(u',') || part.contains(u';')) return false;
  QString address = part.trimmed();
  // "Tên <a@b.c>": the address is what the angle brackets hold.
  if (address.endsWith(u'>')) {
    const qsizetype open = address.lastIndexOf(u'<');
    if (open < 0) return false;
    address = address.mid(open + 1, address.size() - open - 2);
  }
  for (const QChar c : address)
    if (c.isSpace() || c == u'<' || c == u'>') return false;
  const qsizetype at = address.indexOf(u'@');
  if (at <= 0 || address.indexOf(u'@', at + 1) >= 0) return false;
  const QStringView domain = QStringView(address).mid(at + 1);
  const qsizetype dot = domain.indexOf(u'.');
  return dot > 0 && !domain.endsWith(u'.');
}

QString folder_attachment_text(const QString& name) {
  return QStringLiteral("%1 là thư mục, không đính kèm được").arg(name);
}

QStringList refusal_reasons(const std::vector<Attachment>& files, const QString& to, const QString& cc,
                            bool check_addresses) {
  QStringList why;
  if (check_addresses) {
    QStringList bad;
    for (const QString& field : {to, cc})
      for (const QString& part : address_parts(field))
        if (!is_plausible_address(part)) bad << part;
    if (!bad.isEmpty()) why << QStringLiteral("Địa chỉ không hợp lệ: ") + bad.join(QStringLiteral("; "));
  }
  for (const Attachment& attachment : files)
    if (attachment.fate == AttachmentFate::folder) why << folder_attachment_text(attachment.name);
  return why;
}

bool passes_over_attachments(const std::vector<Attachment>& files) {
  return std::any_of(files.begin(), files.end(), [](const Attachment& attachment) {
    return attachment.fate == AttachmentFate::missing || attachment.fate == AttachmentFate::outside_folder;
  });
}

QString deferred_delivery_text(const QDateTime& now, qint64 minutes) {
  // Past the year 9999 the text form has no room; QDateTime would also overflow.
  constexpr qint64 LIMIT_MINUTES = 8000LL * 366 * 24 * 60;
  // The limit is tested before multiplying by 60, which would overflow for the largest number
  // field_number can return. An invalid time stands for "too far" and meets the same error as a
  // year past 9999.
  const QDateTime at = minutes > LIMIT_MINUTES ? QDateTime() : now.addSecs(minutes * 60);
  if (!at.isValid() || at.date().year() > 9999)
    throw error::Error(QStringLiteral("Thời điểm gửi sau %1 phút vượt quá năm 9999.").arg(minutes));
  return at.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
}

}  // namespace send_rules
