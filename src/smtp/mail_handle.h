#pragma once

#include <QString>

#include <functional>
#include <memory>

// A libcurl handle for the user's own mail account, set up as every
// connection of ours to it must be: TLS required (implicit, or STARTTLS that
// succeeded) before the password goes, the certificate and the host name
// verified, bounded waits, and the server's replies read through a debug
// callback that never keeps what we send (the login holds the password).
namespace mail_handle {

struct Server {
  QString scheme;  // "smtps", "smtp", "imaps", "imap"
  QString host;
  int port = 0;
  QString path;  // after the port's "/", already percent-encoded; may be empty
  QString user;
  QString password;
  QString ca_file;  // empty: the system's store
};

// Each line the server sent, and whether it is the first after a command of ours.
using ReplyLine = std::function<void(const QString& line, bool after_our_command)>;

class Handle {
 public:
  // `protocols` as curl names them ("smtp,smtps"). Throws std::bad_alloc.
  Handle(const Server& server, const char* protocols, ReplyLine on_reply);
  ~Handle();
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;

  void* curl() const;  // the CURL*, for the transfer's own options
  int perform();       // a CURLcode
  // curl's own words for the last failure, else its code's description.
  QString failure_text(int code) const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace mail_handle
