#pragma once

#include <QDateTime>
#include <QString>

#include <memory>
#include <string>
#include <vector>

// One merged mail laid on a libcurl handle for an SMTP transfer: the envelope
// (sender, and To and CC as recipients), the headers, an HTML part and the
// attachments, base64-encoded as they are read from their files.
namespace smtp_mail {

struct Attachment {
  QString file_name;  // as the recipient sees it
  QString path;
};

struct Mail {
  QString from_address;
  QString from_name;
  QString to;  // address lists as the grid holds them: ',' or ';' between addresses
  QString cc;
  QString subject;
  QString html;
  QDateTime date;
  std::vector<Attachment> attachments;
  // The Message-ID header; a new one when empty. The copy in the sender's
  // "Sent" folder carries the same.
  std::string message_id;
};

// A new Message-ID for a mail from that address: random, and in its domain.
std::string new_message_id(const QString& from_address);

// The mail's parts on a handle, for one transfer; the handle must outlive it.
class OnHandle {
 public:
  // Throws error::Error before touching the handle: an address that is not
  // one, no recipient, an attachment that cannot be opened.
  OnHandle(void* curl, const Mail& mail);
  ~OnHandle();
  OnHandle(const OnHandle&) = delete;
  OnHandle& operator=(const OnHandle&) = delete;

  int recipient_count() const;

 private:
  struct Parts;
  std::unique_ptr<Parts> parts_;
};

}  // namespace smtp_mail
