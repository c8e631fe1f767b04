#include "smtp/smtp_session.h"

#include <curl/curl.h>

#include <QByteArray>
#include <QStringList>

#include <algorithm>
#include <mutex>

#include "platform/error.h"

namespace smtp_session {

namespace {

constexpr long CONNECT_TIMEOUT_S = 30;
// A server that stops answering mid-mail is given this long before the
// transfer is given up (bytes per second below 1 for this many seconds).
constexpr long STALL_TIMEOUT_S = 120;

void global_init() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

QString url_of(const Account& account) {
  const QString scheme = account.security == Security::tls ? QStringLiteral("smtps") : QStringLiteral("smtp");
  QString host = account.host.trimmed();
  if (host.contains(QLatin1Char(':')) && !host.startsWith(QLatin1Char('['))) host = u'[' + host + u']';
  return QStringLiteral("%1://%2:%3").arg(scheme, host).arg(account.port);
}

}  // namespace

struct Session::State {
  Account account;
  CURL* curl = nullptr;
  char error_text[CURL_ERROR_SIZE] = {};
  // The server's lines since the last command we sent; never what we sent
  // (the login's lines hold the password).
  QStringList reply_lines;
  // The last refusal (4xx, 5xx) of the transfer: a client that gives up sends
  // QUIT or RSET after it, whose answer is not the one that counts.
  QStringList refusal_lines;
  bool data_accepted = false;  // a 354 came: the mail's bytes may have reached the server
  QStringList auth_offered;    // the mechanisms the greeting offered

  static int on_debug(CURL*, curl_infotype type, char* data, size_t size, void* self) {
    auto* state = static_cast<State*>(self);
    if (type == CURLINFO_HEADER_OUT) {
      if (!state->reply_lines.isEmpty() &&
          (state->reply_lines.front().startsWith(u'4') || state->reply_lines.front().startsWith(u'5')))
        state->refusal_lines = state->reply_lines;
      state->reply_lines.clear();
    } else if (type == CURLINFO_HEADER_IN) {
      const QString line = QString::fromUtf8(data, static_cast<qsizetype>(size)).trimmed();
      if (line.startsWith(QLatin1String("354"))) state->data_accepted = true;
      if (line.size() > 9 && line.mid(4, 4).compare(QLatin1String("AUTH"), Qt::CaseInsensitive) == 0)
        state->auth_offered = line.mid(9).split(QLatin1Char(' '), Qt::SkipEmptyParts);
      state->reply_lines << line;
    }
    return 0;
  }

  void open() {
    global_init();
    curl = curl_easy_init();
    if (!curl) throw std::bad_alloc();
    const QByteArray url = url_of(account).toUtf8();
    curl_easy_setopt(curl, CURLOPT_URL, url.constData());
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "smtp,smtps");
    curl_easy_setopt(curl, CURLOPT_USE_SSL, static_cast<long>(CURLUSESSL_ALL));
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
    if (!account.ca_file.isEmpty()) curl_easy_setopt(curl, CURLOPT_CAINFO, account.ca_file.toUtf8().constData());
    curl_easy_setopt(curl, CURLOPT_USERNAME, account.user.toUtf8().constData());
    curl_easy_setopt(curl, CURLOPT_PASSWORD, account.password.toUtf8().constData());
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, CONNECT_TIMEOUT_S);
    curl_easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(curl, CURLOPT_LOW_SPEED_TIME, STALL_TIMEOUT_S);
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, error_text);
    // The server's replies are read through the debug lines; nothing is printed.
    curl_easy_setopt(curl, CURLOPT_VERBOSE, 1L);
    curl_easy_setopt(curl, CURLOPT_DEBUGFUNCTION, on_debug);
    curl_easy_setopt(curl, CURLOPT_DEBUGDATA, this);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, discard);
  }

  // A reply's text (NOOP's, say) is no body of ours: it goes nowhere.
  static size_t discard(char*, size_t size, size_t count, void*) { return size * count; }

  CURLcode perform() {
    reply_lines.clear();
    refusal_lines.clear();
    data_accepted = false;
    error_text[0] = '\0';
    return curl_easy_perform(curl);
  }

  int last_code() const {
    long code = 0;
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &code);
    return static_cast<int>(code);
  }

  QString server_text(bool refused) const {
    const QStringList& lines = refused && !refusal_lines.isEmpty() ? refusal_lines : reply_lines;
    return lines.join(QLatin1Char(' ')).simplified();
  }

  Reply reply_to(CURLcode result) const {
    const int code = last_code();
    Reply reply{Verdict::failed, code, server_text(result != CURLE_OK)};
    if (result == CURLE_OK) {
      reply.verdict = Verdict::accepted;
      return reply;
    }
    if (result == CURLE_LOGIN_DENIED) {
      reply.verdict = Verdict::login_failed;
      const bool oauth_only = !auth_offered.isEmpty() &&
                              std::all_of(auth_offered.begin(), auth_offered.end(), [](const QString& mechanism) {
                                return mechanism.contains(QLatin1String("OAUTH"), Qt::CaseInsensitive);
                              });
      if (oauth_only)
        reply.text = QStringLiteral("máy chủ chỉ nhận đăng nhập OAuth (AUTH %1).").arg(auth_offered.join(u' '));
      else if (reply.text.isEmpty())
        reply.text = QString::fromUtf8(error_text);
      return reply;
    }
    if (result == CURLE_USE_SSL_FAILED) {
      reply.text = QStringLiteral("Máy chủ thư không nhận STARTTLS, nên mật khẩu không được gửi.");
      return reply;
    }
    if (result == CURLE_PEER_FAILED_VERIFICATION || result == CURLE_SSL_CACERT_BADFILE ||
        result == CURLE_SSL_CONNECT_ERROR) {
      reply.text = QStringLiteral("Không kiểm chứng được chứng chỉ của máy chủ thư: %1")
                       .arg(QString::fromUtf8(*error_text ? error_text : curl_easy_strerror(result)));
      return reply;
    }
    // An answer the server gave decides; without one the mail may or may not have gone.
    if (code >= 500 && code < 600 && !reply.text.isEmpty()) {
      reply.verdict = Verdict::refused;
    } else if (code >= 400 && code < 500 && !reply.text.isEmpty()) {
      reply.verdict = Verdict::try_later;
    } else {
      reply.text = QStringLiteral("Không kết nối được máy chủ thư: %1")
                       .arg(QString::fromUtf8(*error_text ? error_text : curl_easy_strerror(result)));
    }
    return reply;
  }

  // A connection the server closed since the last mail fails at once, before
  // anything of this mail went: then one fresh connection is tried.
  static bool dropped_before_data(CURLcode result, bool data_accepted, int code) {
    if (data_accepted || code != 0) return false;
    return result == CURLE_SEND_ERROR || result == CURLE_RECV_ERROR || result == CURLE_GOT_NOTHING ||
           result == CURLE_COULDNT_CONNECT;
  }
};

Session::Session(Account account) : state_(std::make_unique<State>()) {
  state_->account = std::move(account);
  state_->open();
}

Session::~Session() {
  if (state_->curl) curl_easy_cleanup(state_->curl);
}

Reply Session::check() {
  curl_easy_setopt(state_->curl, CURLOPT_CUSTOMREQUEST, "NOOP");
  const CURLcode result = state_->perform();
  curl_easy_setopt(state_->curl, CURLOPT_CUSTOMREQUEST, nullptr);
  return state_->reply_to(result);
}

Reply Session::send(const smtp_mail::Mail& mail) {
  const smtp_mail::OnHandle on_handle(state_->curl, mail);
  CURLcode result = state_->perform();
  if (State::dropped_before_data(result, state_->data_accepted, state_->last_code())) {
    curl_easy_setopt(state_->curl, CURLOPT_FRESH_CONNECT, 1L);
    result = state_->perform();
    curl_easy_setopt(state_->curl, CURLOPT_FRESH_CONNECT, 0L);
  }
  Reply reply = state_->reply_to(result);
  if (reply.verdict == Verdict::failed && state_->data_accepted)
    reply.text = QStringLiteral("Mất kết nối với máy chủ thư khi đang gửi; thư có thể đã được gửi. %1").arg(reply.text);
  return reply;
}

QString login_failure_text(const Reply& reply) {
  QString text = QStringLiteral("Đăng nhập máy chủ thư thất bại: %1").arg(reply.text);
  const QString lowered = reply.text.toLower();
  if (reply.code == 534 || lowered.contains(QLatin1String("oauth")) ||
      lowered.contains(QLatin1String("application-specific")) || lowered.contains(QLatin1String("app password")))
    text += QStringLiteral(" Hãy dùng mật khẩu ứng dụng (app password) hoặc gửi qua Outlook.");
  return text;
}

QString check_result_text(const Reply& reply) {
  switch (reply.verdict) {
    case Verdict::accepted:
      return QStringLiteral("Kết nối và đăng nhập thành công. Máy chủ trả lời: %1").arg(reply.text);
    case Verdict::login_failed:
      return login_failure_text(reply);
    case Verdict::refused:
    case Verdict::try_later:
      return QStringLiteral("Máy chủ thư trả lời: %1").arg(reply.text);
    case Verdict::failed:
      break;
  }
  return reply.text;
}

}  // namespace smtp_session
