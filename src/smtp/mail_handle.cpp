#include "smtp/mail_handle.h"

#include <curl/curl.h>

#include <QByteArray>

#include <mutex>
#include <new>

namespace mail_handle {

namespace {

constexpr long CONNECT_TIMEOUT_S = 30;
// A server that stops answering mid-mail is given this long before the
// transfer is given up (below one byte a second for this many seconds).
constexpr long STALL_TIMEOUT_S = 120;

// A reply's text (NOOP's, say) is no body of ours: it goes nowhere.
size_t discard(char*, size_t size, size_t count, void*) { return size * count; }

}  // namespace

struct Handle::Impl {
  CURL* curl = nullptr;
  ReplyLine on_reply;
  bool after_our_command = false;
  char error_text[CURL_ERROR_SIZE] = {};

  static int on_debug(CURL*, curl_infotype type, char* text, size_t size, void* self) {
    auto* impl = static_cast<Impl*>(self);
    if (type == CURLINFO_HEADER_OUT) {
      impl->after_our_command = true;
    } else if (type == CURLINFO_HEADER_IN) {
      impl->on_reply(QString::fromUtf8(text, static_cast<qsizetype>(size)).trimmed(), impl->after_our_command);
      impl->after_our_command = false;
    }
    return 0;
  }
};

Handle::Handle(const Server& server, const char* protocols, ReplyLine on_reply) : impl_(std::make_unique<Impl>()) {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
  impl_->curl = curl_easy_init();
  if (!impl_->curl) throw std::bad_alloc();
  impl_->on_reply = std::move(on_reply);
  CURL* curl = impl_->curl;
  QString host = server.host.trimmed();
  if (host.contains(u':') && !host.startsWith(u'[')) host = u'[' + host + u']';
  const QByteArray url =
      QStringLiteral("%1://%2:%3/%4").arg(server.scheme, host).arg(server.port).arg(server.path).toUtf8();
  curl_easy_setopt(curl, CURLOPT_URL, url.constData());
  curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, protocols);
  curl_easy_setopt(curl, CURLOPT_USE_SSL, static_cast<long>(CURLUSESSL_ALL));
  curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
  if (!server.ca_file.isEmpty()) curl_easy_setopt(curl, CURLOPT_CAINFO, server.ca_file.toUtf8().constData());
#ifdef _WIN32
  // Schannel would refuse a certificate whose revocation it cannot look up,
  // as with a company's own CA that publishes no list: the chain and the
  // name are verified all the same.
  curl_easy_setopt(curl, CURLOPT_SSL_OPTIONS, static_cast<long>(CURLSSLOPT_REVOKE_BEST_EFFORT));
#endif
  curl_easy_setopt(curl, CURLOPT_USERNAME, server.user.toUtf8().constData());
  curl_easy_setopt(curl, CURLOPT_PASSWORD, server.password.toUtf8().constData());
  curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, CONNECT_TIMEOUT_S);
  curl_easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, 1L);
  curl_easy_setopt(curl, CURLOPT_LOW_SPEED_TIME, STALL_TIMEOUT_S);
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, impl_->error_text);
  // The server's replies are read through the debug lines; nothing is printed.
  curl_easy_setopt(curl, CURLOPT_VERBOSE, 1L);
  curl_easy_setopt(curl, CURLOPT_DEBUGFUNCTION, Impl::on_debug);
  curl_easy_setopt(curl, CURLOPT_DEBUGDATA, impl_.get());
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, discard);
}

Handle::~Handle() { curl_easy_cleanup(impl_->curl); }

void* Handle::curl() const { return impl_->curl; }

int Handle::perform() {
  impl_->error_text[0] = '\0';
  return curl_easy_perform(impl_->curl);
}

QString Handle::failure_text(int code) const {
  return QString::fromUtf8(impl_->error_text[0] ? impl_->error_text : curl_easy_strerror(static_cast<CURLcode>(code)));
}

}  // namespace mail_handle
