/*
 * Stores a sent mail in an IMAP folder: the folder's name is encoded into the URL, the message is
 * built on the handle by the same class that builds it for SMTP, and one transfer uploads it.
 */
#include "smtp/sent_copy.h"

#include <curl/curl.h>

#include <QByteArray>
#include <QUrl>

#include "platform/error.h"
#include "smtp/mail_handle.h"

namespace sent_copy {

QString imap_folder_name(const QString& name) {
  QString written;
  QByteArray pending;  // UTF-16 big-endian bytes of the letters outside printable ASCII
  const auto flush = [&] {
    if (pending.isEmpty()) return;
    QByteArray base64 = pending.toBase64(QByteArray::OmitTrailingEquals);
    base64.replace('/', ',');
    written += u'&' + QString::fromLatin1(base64) + u'-';
    pending.clear();
  };
  for (const QChar c : name) {
    // A plain character first closes the pending run, so each run of other letters becomes one
    // "&…-" group; "A&B" gives "A&-B".
    if (c.unicode() >= 0x20 && c.unicode() <= 0x7e) {
      flush();
      written += c == u'&' ? QStringLiteral("&-") : QString(c);
    } else {
      // Surrogate halves go in one after the other, as UTF-16 wants them.
      pending.append(char(c.unicode() >> 8)).append(char(c.unicode() & 0xff));
    }
  }
  flush();
  return written;
}

void append(const Account& account, const smtp_mail::Mail& mail) {
  const mail_handle::Server server{
      account.security == smtp_session::Security::tls ? QStringLiteral("imaps") : QStringLiteral("imap"),
      account.host,
      account.port,
      QString::fromLatin1(QUrl::toPercentEncoding(imap_folder_name(account.folder.trimmed()))),
      account.user,
      account.password,
      account.ca_file};
  QString last_reply;
  mail_handle::Handle handle(server, "imap,imaps", [&last_reply](const QString& line, bool) { last_reply = line; });
  // Declared after the handle so that it is destroyed first: its destructor still sets options on
  // the curl handle.
  const smtp_mail::OnHandle on_handle(handle.curl(), mail);
  // The envelope is SMTP's; APPEND takes the message alone.
  auto* curl = static_cast<CURL*>(handle.curl());
  curl_easy_setopt(curl, CURLOPT_MAIL_RCPT, nullptr);
  curl_easy_setopt(curl, CURLOPT_MAIL_FROM, nullptr);
  const int result = handle.perform();
  // The server's last line explains more than curl's code; without any reply, as when connecting
  // failed, curl's text is used.
  if (result != CURLE_OK)
    throw error::Error(QStringLiteral("Không lưu được bản sao vào thư mục %1: %2")
                           .arg(account.folder, last_reply.isEmpty() ? handle.failure_text(result) : last_reply));
}

}  // namespace sent_copy
