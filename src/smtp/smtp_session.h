#pragma once

#include <QString>

#include <memory>

#include "smtp/smtp_mail.h"

// The user's own mail account over SMTP (libcurl). One connection is kept
// across mails and opened again when the server dropped it. The password goes
// only over TLS (implicit, or STARTTLS that succeeded), and the server's
// certificate and name are always verified.
namespace smtp_session {

enum class Security { tls, starttls };

struct Account {
  QString host;
  int port = 0;
  Security security = Security::starttls;
  QString user;
  QString password;  // never logged, shown or written anywhere
  QString ca_file;   // a private server's CA (PEM); empty: the system's store
};

// What became of a request, and the server's own words.
enum class Verdict {
  accepted,      // the server took the mail (or, for check(), the login)
  refused,       // a permanent refusal (5xx): this mail will never go
  try_later,     // a temporary one (4xx): the same mail may go later
  login_failed,  // the account was not accepted; nothing can be sent
  failed,        // no answer to go by: no connection, TLS refused, a mail that may or may not have gone
};

struct Reply {
  Verdict verdict = Verdict::failed;
  int code = 0;  // the server's last reply code, 0 when there was none
  QString text;  // the server's reply, or why there was none (Vietnamese)
  // The mail's bytes went out: a failure after that may have delivered it.
  bool data_sent = false;
};

class Session {
 public:
  explicit Session(Account account);
  ~Session();
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  // Connects, greets and logs in; sends no mail.
  Reply check();

  // Hands one mail over. Throws error::Error before anything is sent when the
  // mail is malformed (an address, an attachment that cannot be read).
  Reply send(const smtp_mail::Mail& mail);

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// A login refusal as the user reads it: "Đăng nhập máy chủ thư thất bại: …",
// with the hint for accounts that take only OAuth.
QString login_failure_text(const Reply& reply);

// The result of check() as the connection test tells it.
QString check_result_text(const Reply& reply);

}  // namespace smtp_session
