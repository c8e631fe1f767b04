#include "smtp/smtp_session.h"

#include <curl/curl.h>

#include <QByteArray>
#include <QStringList>

#include <algorithm>
#include <optional>

#include "platform/error.h"
#include "smtp/mail_handle.h"

namespace smtp_session {

namespace {

mail_handle::Server server_of(const Account& account) {
  return {account.security == Security::tls ? QStringLiteral("smtps") : QStringLiteral("smtp"),
          account.host,
          account.port,
          {},
          account.user,
          account.password,
          account.ca_file};
}

}  // namespace

struct Session::State {
  std::optional<mail_handle::Handle> handle;
  // The server's lines since the last command we sent; never what we sent
  // (the login's lines hold the password).
  QStringList reply_lines;
  // The last refusal (4xx, 5xx) of the transfer: a client that gives up sends
  // QUIT or RSET after it, whose answer is not the one that counts.
  QStringList refusal_lines;
  bool data_accepted = false;  // a 354 came: the mail's bytes may have reached the server
  QStringList auth_offered;    // the mechanisms the greeting offered

  void on_reply(const QString& line, bool after_our_command) {
    if (after_our_command) {
      if (!reply_lines.isEmpty() && (reply_lines.front().startsWith(u'4') || reply_lines.front().startsWith(u'5')))
        refusal_lines = reply_lines;
      reply_lines.clear();
    }
    if (line.startsWith(QLatin1String("354"))) {
      // Go on with the mail's bytes: the answer that counts comes after them.
      data_accepted = true;
      reply_lines.clear();
      return;
    }
    // The EHLO answer's "250-AUTH PLAIN LOGIN" line, not a "535 Authentication …" one.
    if (line.size() > 9 && line.startsWith(QLatin1String("250")) &&
        line.mid(4, 4).compare(QLatin1String("AUTH"), Qt::CaseInsensitive) == 0)
      auth_offered = line.mid(9).split(QLatin1Char(' '), Qt::SkipEmptyParts);
    reply_lines << line;
  }

  CURL* curl() const { return static_cast<CURL*>(handle->curl()); }

  CURLcode perform() {
    reply_lines.clear();
    refusal_lines.clear();
    data_accepted = false;
    return static_cast<CURLcode>(handle->perform());
  }

  int last_code() const {
    long code = 0;
    curl_easy_getinfo(curl(), CURLINFO_RESPONSE_CODE, &code);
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
        reply.text = handle->failure_text(result);
      return reply;
    }
    if (result == CURLE_UNSUPPORTED_PROTOCOL) {
      reply.text = QStringLiteral("Bản Brevantis này chưa gửi được thư qua SMTP (thư viện mạng của nó không có SMTP).");
      return reply;
    }
    if (result == CURLE_USE_SSL_FAILED) {
      reply.text = QStringLiteral("Máy chủ thư không nhận STARTTLS, nên mật khẩu không được gửi.");
      return reply;
    }
    if (result == CURLE_PEER_FAILED_VERIFICATION || result == CURLE_SSL_CACERT_BADFILE ||
        result == CURLE_SSL_CONNECT_ERROR) {
      reply.text =
          QStringLiteral("Không kiểm chứng được chứng chỉ của máy chủ thư: %1").arg(handle->failure_text(result));
      return reply;
    }
    // An answer the server gave decides; without one the mail may or may not have gone.
    if (code >= 500 && code < 600 && !reply.text.isEmpty()) {
      reply.verdict = Verdict::refused;
    } else if (code >= 400 && code < 500 && !reply.text.isEmpty()) {
      reply.verdict = Verdict::try_later;
    } else {
      reply.text = QStringLiteral("Không kết nối được máy chủ thư: %1").arg(handle->failure_text(result));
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
  State* state = state_.get();
  state->handle.emplace(server_of(account), "smtp,smtps",
                        [state](const QString& line, bool after_ours) { state->on_reply(line, after_ours); });
}

Session::~Session() = default;

Reply Session::check() {
  curl_easy_setopt(state_->curl(), CURLOPT_CUSTOMREQUEST, "NOOP");
  const CURLcode result = state_->perform();
  curl_easy_setopt(state_->curl(), CURLOPT_CUSTOMREQUEST, nullptr);
  return state_->reply_to(result);
}

Reply Session::send(const smtp_mail::Mail& mail) {
  const smtp_mail::OnHandle on_handle(state_->curl(), mail);
  CURLcode result = state_->perform();
  if (State::dropped_before_data(result, state_->data_accepted, state_->last_code())) {
    curl_easy_setopt(state_->curl(), CURLOPT_FRESH_CONNECT, 1L);
    result = state_->perform();
    curl_easy_setopt(state_->curl(), CURLOPT_FRESH_CONNECT, 0L);
  }
  Reply reply = state_->reply_to(result);
  reply.data_sent = state_->data_accepted;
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
