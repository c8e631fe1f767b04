#include "smtp/header_encoding.h"

#include <QByteArray>
#include <QStringList>

#include <algorithm>

#include "platform/error.h"

namespace header_encoding {

namespace {

// An encoded word holds at most 75 characters: "=?UTF-8?B?" and "?=" around
// the base64 of 45 bytes (60 characters) leave room to spare.
constexpr qsizetype WORD_BYTES = 45;

bool printable_ascii(const QByteArray& bytes) {
  for (const char c : bytes)
    if (c < 0x20 || c > 0x7e) return false;
  return true;
}

bool utf8_continuation(char c) { return (static_cast<unsigned char>(c) & 0xc0) == 0x80; }

// A line of a header holds at most 998 bytes; plain text longer than a mail
// program folds comfortably is encoded too, which folds it.
constexpr qsizetype PLAIN_LIMIT = 900;

}  // namespace

std::string encoded_text(const QString& text) {
  const QByteArray utf8 = text.toUtf8();
  if (printable_ascii(utf8) && utf8.size() <= PLAIN_LIMIT) return utf8.toStdString();
  std::string encoded;
  qsizetype begin = 0;
  while (begin < utf8.size()) {
    qsizetype end = std::min(begin + WORD_BYTES, utf8.size());
    while (end < utf8.size() && end > begin + 1 && utf8_continuation(utf8[end])) --end;
    if (!encoded.empty()) encoded += "\r\n ";
    encoded += "=?UTF-8?B?" + utf8.mid(begin, end - begin).toBase64().toStdString() + "?=";
    begin = end;
  }
  return encoded;
}

std::string display_name(const QString& name) {
  const QByteArray utf8 = name.toUtf8();
  if (!printable_ascii(utf8) || utf8.size() > PLAIN_LIMIT) return encoded_text(name);
  static const QByteArray SPECIALS = "()<>[]:;@\\,.\"";
  if (std::none_of(utf8.begin(), utf8.end(), [](char c) { return SPECIALS.contains(c); })) return utf8.toStdString();
  QByteArray quoted = "\"";
  for (const char c : utf8) {
    if (c == '"' || c == '\\') quoted += '\\';
    quoted += c;
  }
  return (quoted + '"').toStdString();
}

std::string parameter(const std::string& name, const QString& value) {
  const QByteArray utf8 = value.toUtf8();
  const bool quotable = printable_ascii(utf8) && !utf8.contains('"') && !utf8.contains('\\');
  if (quotable) return name + "=\"" + utf8.toStdString() + "\"";
  // attribute-char of RFC 2231: letters, digits and a few marks; the rest as %XX.
  return name + "*=UTF-8''" + utf8.toPercentEncoding("!#$&+^`{}|~").toStdString();
}

namespace {

bool plain_address(const QByteArray& address) {
  if (address.isEmpty() || address.count('@') != 1 || address.startsWith('@') || address.endsWith('@')) return false;
  for (const char c : address)
    if (c <= 0x20 || c > 0x7e || c == '<' || c == '>' || c == '(' || c == ')' || c == ',' || c == ';' || c == '"' ||
        c == '\\')
      return false;
  return true;
}

// The list's pieces, cut at each ',' or ';' outside a quoted name ("Trần,
// Chi" <chi@b> is one piece; a backslash in quotes keeps the next letter).
QStringList list_pieces(const QString& list) {
  QStringList pieces{QString()};
  bool quoted = false;
  for (qsizetype at = 0; at < list.size(); ++at) {
    const QChar c = list[at];
    if (quoted && c == u'\\' && at + 1 < list.size()) {
      pieces.back() += c;
      pieces.back() += list[++at];
      continue;
    }
    if (c == u'"') quoted = !quoted;
    if (!quoted && (c == u',' || c == u';'))
      pieces << QString();
    else
      pieces.back() += c;
  }
  return pieces;
}

// A quoted name without its quotes and escapes.
QString unquoted(const QString& name) {
  if (name.size() < 2 || !name.startsWith(u'"') || !name.endsWith(u'"')) return name;
  QString plain;
  for (qsizetype at = 1; at + 1 < name.size(); ++at) {
    if (name[at] == u'\\' && at + 2 < name.size()) ++at;
    plain += name[at];
  }
  return plain;
}

}  // namespace

std::vector<Mailbox> mailboxes(const QString& list) {
  std::vector<Mailbox> found;
  for (const QString& raw : list_pieces(list)) {
    const QString piece = raw.trimmed();
    if (piece.isEmpty()) continue;
    QString name;
    QString address = piece;
    const qsizetype open = piece.lastIndexOf(QLatin1Char('<'));
    if (open >= 0 && piece.endsWith(QLatin1Char('>'))) {
      name = unquoted(piece.left(open).trimmed());
      address = piece.mid(open + 1, piece.size() - open - 2).trimmed();
    }
    const QByteArray ascii = address.toUtf8();
    const bool name_printable =
        std::none_of(name.begin(), name.end(), [](QChar c) { return c.category() == QChar::Other_Control; });
    if (!plain_address(ascii) || !name_printable)
      throw error::Error(QStringLiteral("Địa chỉ email không hợp lệ: %1").arg(piece));
    Mailbox mailbox{ascii.toStdString(), ascii.toStdString()};
    if (!name.isEmpty()) mailbox.header = display_name(name) + " <" + mailbox.address + ">";
    found.push_back(std::move(mailbox));
  }
  return found;
}

}  // namespace header_encoding
