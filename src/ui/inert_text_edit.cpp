#include "ui/inert_text_edit.h"

#include <QByteArray>
#include <QPainter>
#include <QPixmap>
#include <QTextDocument>

namespace {

// The bytes of a data: address ("data:image/png;base64,…"); empty when it
// is malformed.
QByteArray data_address_bytes(const QUrl& address) {
  const QByteArray text = address.toEncoded(QUrl::RemoveScheme);
  const qsizetype comma = text.indexOf(',');
  if (comma < 0) return {};
  const QByteArray payload = QByteArray::fromPercentEncoding(text.mid(comma + 1));
  return text.left(comma).endsWith(";base64") ? QByteArray::fromBase64(payload) : payload;
}

// Drawn where an image is not loaded: a grey frame.
QPixmap placeholder() {
  QPixmap frame(16, 16);
  frame.fill(Qt::white);
  QPainter painter(&frame);
  painter.setPen(Qt::gray);
  painter.drawRect(0, 0, 15, 15);
  return frame;
}

}  // namespace

QVariant InertTextEdit::loadResource(int type, const QUrl& name) {
  // Never an empty answer: on a null one the document reads the name as a
  // file itself, and on an image that doesn't load the layout does.
  const bool inline_data = name.scheme().compare(QLatin1String("data"), Qt::CaseInsensitive) == 0;
  const QByteArray bytes = inline_data ? data_address_bytes(name) : QByteArray();
  if (type != QTextDocument::ImageResource) return bytes;
  QPixmap image;
  if (!bytes.isEmpty() && image.loadFromData(bytes)) return image;
  return placeholder();
}
