#include "smtp/sent_copy.h"

#include <curl/curl.h>

#include <QByteArray>
#include <QUrl>

#include "platform/error.h"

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
    if (c.unicode() >= 0x20 && c.unicode() <= 0x7e) {
      flush();
      written += c == u'&' ? QStringLiteral("&-") : QString(c);
    } else {
      pending.append(char(c.unicode() >> 8)).append(char(c.unicode() & 0xff));
    }
  }
  flush();
  return written;
}

namespace {

size_t discard(char*, size_t size, size_t count, void*) { return size * count; }

struct Replies {
  QString last;
  static int on_debug(CURL*, curl_infotype type, char* data, size_t size, void* self) {
    // Only what the server said: what we send holds the password.
    if (type == CURLINFO_HEADER_IN)
      static_cast<Replies*>(self)->last = QString::fromUtf8(data, static_cast<qsizetype>(size)).trimmed();
    return 0;
  }
};

}  // namespace

void append(const Account& account, const smtp_mail::Mail& mail) {
  CURL* curl = curl_easy_init();
  if (!curl) throw std::bad_alloc();
  const auto cleanup = std::unique_ptr<CURL, void (*)(CURL*)>(curl, curl_easy_cleanup);
  const bool implicit_tls = account.security == smtp_session::Security::tls;
  QString host = account.host.trimmed();
  if (host.contains(u':') && !host.startsWith(u'[')) host = u'[' + host + u']';
  const QByteArray url =
      (QStringLiteral("%1://%2:%3/").arg(implicit_tls ? "imaps" : "imap", host).arg(account.port)).toUtf8() +
      QUrl::toPercentEncoding(imap_folder_name(account.folder.trimmed()));
  char error_text[CURL_ERROR_SIZE] = {};
  Replies replies;
  curl_easy_setopt(curl, CURLOPT_URL, url.constData());
  curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "imap,imaps");
  curl_easy_setopt(curl, CURLOPT_USE_SSL, static_cast<long>(CURLUSESSL_ALL));
  curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
  if (!account.ca_file.isEmpty()) curl_easy_setopt(curl, CURLOPT_CAINFO, account.ca_file.toUtf8().constData());
  curl_easy_setopt(curl, CURLOPT_USERNAME, account.user.toUtf8().constData());
  curl_easy_setopt(curl, CURLOPT_PASSWORD, account.password.toUtf8().constData());
  curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, 30L);
  curl_easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, 1L);
  curl_easy_setopt(curl, CURLOPT_LOW_SPEED_TIME, 120L);
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, error_text);
  curl_easy_setopt(curl, CURLOPT_VERBOSE, 1L);
  curl_easy_setopt(curl, CURLOPT_DEBUGFUNCTION, Replies::on_debug);
  curl_easy_setopt(curl, CURLOPT_DEBUGDATA, &replies);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, discard);
  const smtp_mail::OnHandle on_handle(curl, mail);
  // The envelope is SMTP's; APPEND takes the message alone.
  curl_easy_setopt(curl, CURLOPT_MAIL_RCPT, nullptr);
  curl_easy_setopt(curl, CURLOPT_MAIL_FROM, nullptr);
  const CURLcode result = curl_easy_perform(curl);
  if (result != CURLE_OK)
    throw error::Error(
        QStringLiteral("Không lưu được bản sao vào thư mục %1: %2")
            .arg(account.folder, replies.last.isEmpty()
                                     ? QString::fromUtf8(*error_text ? error_text : curl_easy_strerror(result))
                                     : replies.last));
}

}  // namespace sent_copy
