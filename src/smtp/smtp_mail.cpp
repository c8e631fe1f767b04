/*
 * Turns a mail into the options of a curl handle: envelope, headers, and a MIME body with the HTML
 * first and the attachments after it. Addresses and files are checked before the handle's options
 * are touched, so a bad mail throws and leaves them alone. curl keeps pointers to the lists, the
 * MIME tree and the open files, so the OnHandle object must live until the transfer is over, and
 * be destroyed before the handle.
 */
#include "smtp/smtp_mail.h"

#include <curl/curl.h>

#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>

#include "platform/error.h"
#include "smtp/header_encoding.h"

namespace smtp_mail {

namespace {

// curl_slist owned by a unique_ptr.
struct SlistFree {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
using Slist = std::unique_ptr<curl_slist, SlistFree>;

void append(Slist& list, const std::string& line) {
  // On failure curl returns null and leaves the old list intact, still owned by the caller's
  // pointer.
  curl_slist* grown = curl_slist_append(list.get(), line.c_str());
  if (!grown) throw std::bad_alloc();
  // Released first because curl returns the same head for a list that already had entries; reset()
  // alone would free the list it is about to hold.
  list.release();
  list.reset(grown);
}

std::string address_header(const std::vector<header_encoding::Mailbox>& mailboxes) {
  std::string joined;
  // Each further mailbox starts a folded line, so a long list does not become one overlong header
  // line.
  for (const auto& mailbox : mailboxes) joined += (joined.empty() ? "" : ",\r\n ") + mailbox.header;
  return joined;
}

std::string domain_of(const QString& address) {
  const qsizetype at = address.lastIndexOf(QLatin1Char('@'));
  QString domain = at >= 0 ? address.mid(at + 1) : QString();
  // For that address the part after '@' is "b>", cut here to "b".
  if (const qsizetype end = domain.indexOf(QLatin1Char('>')); end >= 0) domain.truncate(end);  // "Tên <a@b>"
  domain = domain.trimmed();
  return domain.isEmpty() ? std::string("localhost") : domain.toStdString();
}

// An attachment's bytes, read as curl asks for them.
size_t read_file(char* buffer, size_t size, size_t count, void* file) {
  const qint64 got = static_cast<QFile*>(file)->read(buffer, static_cast<qint64>(size * count));
  // A read of 0 tells curl the file has ended; an error has to abort, or the attachment would
  // arrive cut short.
  return got < 0 ? CURL_READFUNC_ABORT : static_cast<size_t>(got);
}

// Lets curl go back to the start when it has to send the data again.
int seek_file(void* file, curl_off_t offset, int origin) {
  auto* opened = static_cast<QFile*>(file);
  const qint64 base = origin == SEEK_CUR ? opened->pos() : origin == SEEK_END ? opened->size() : 0;
  return opened->seek(base + offset) ? CURL_SEEKFUNC_OK : CURL_SEEKFUNC_FAIL;
}

}  // namespace

std::string new_message_id(const QString& from_address) {
  quint64 random[2];
  // Two 64-bit numbers from the system's generator, written in base 36, make a repeated id
  // practically impossible.
  QRandomGenerator::system()->fillRange(random);
  return "<" + QByteArray::number(random[0], 36).toStdString() + "." + QByteArray::number(random[1], 36).toStdString() +
         "@" + domain_of(from_address) + ">";
}

// Owns what curl only points to.
struct OnHandle::Parts {
  CURL* curl = nullptr;
  Slist recipients;
  int recipient_count = 0;
  Slist headers;
  std::vector<std::unique_ptr<QFile>> files;
  curl_mime* mime = nullptr;

  ~Parts() {
    // curl is set only once the constructor has got past its checks; before that there is nothing
    // to detach. The options are cleared before the memory behind them goes, and the MIME tree is
    // freed while the files it reads are still open.
    if (curl) {
      curl_easy_setopt(curl, CURLOPT_MIMEPOST, nullptr);
      curl_easy_setopt(curl, CURLOPT_HTTPHEADER, nullptr);
      curl_easy_setopt(curl, CURLOPT_MAIL_RCPT, nullptr);
    }
    curl_mime_free(mime);
  }
};

OnHandle::OnHandle(void* handle, const Mail& mail) : parts_(std::make_unique<Parts>()) {
  const auto from = header_encoding::mailboxes(mail.from_address);
  if (from.size() != 1) throw error::Error(QStringLiteral("Địa chỉ người gửi không hợp lệ: %1").arg(mail.from_address));
  const auto to = header_encoding::mailboxes(mail.to);
  const auto cc = header_encoding::mailboxes(mail.cc);
  if (to.empty()) throw error::Error(QStringLiteral("Không có người nhận (To)."));

  for (const auto& attachment : mail.attachments) {
    auto file = std::make_unique<QFile>(attachment.path);
    // A folder is refused here as well as a missing or unreadable file.
    if (!QFileInfo(attachment.path).isFile() || !file->open(QIODevice::ReadOnly))
      throw error::Error(QStringLiteral("Không đọc được file đính kèm: %1").arg(attachment.path));
    parts_->files.push_back(std::move(file));
  }

  for (const auto& mailbox : to) append(parts_->recipients, "<" + mailbox.address + ">");
  for (const auto& mailbox : cc) append(parts_->recipients, "<" + mailbox.address + ">");
  // Counted per entry: two in To and one in CC make 3, even if an address appears twice.
  parts_->recipient_count = static_cast<int>(to.size() + cc.size());

  // Only the bare address is taken from from_address; a name written there is dropped in favour of
  // from_name.
  std::string from_header = from.front().address;
  if (!mail.from_name.trimmed().isEmpty())
    from_header = header_encoding::display_name(mail.from_name.trimmed()) + " <" + from_header + ">";
  append(parts_->headers, "Date: " + mail.date.toString(Qt::RFC2822Date).toStdString());
  append(parts_->headers, "From: " + from_header);
  append(parts_->headers, "To: " + address_header(to));
  if (!cc.empty()) append(parts_->headers, "Cc: " + address_header(cc));
  // A given id is used as it stands, so the sent mail and its copy can carry the same one.
  append(parts_->headers,
         "Message-ID: " + (mail.message_id.empty() ? new_message_id(mail.from_address) : mail.message_id));
  append(parts_->headers, "Subject: " + header_encoding::encoded_text(mail.subject));

  auto* curl = static_cast<CURL*>(handle);
  parts_->mime = curl_mime_init(curl);
  if (!parts_->mime) throw std::bad_alloc();
  const QByteArray html = mail.html.toUtf8();
  curl_mimepart* body = curl_mime_addpart(parts_->mime);
  // curl copies these bytes, so html may go out of scope.
  curl_mime_data(body, html.constData(), static_cast<size_t>(html.size()));
  curl_mime_type(body, "text/html; charset=utf-8");
  curl_mime_encoder(body, "base64");

  for (std::size_t i = 0; i < mail.attachments.size(); ++i) {
    QFile* file = parts_->files[i].get();
    curl_mimepart* part = curl_mime_addpart(parts_->mime);
    // No free callback: the files belong to parts_, in the same order as the attachments.
    curl_mime_data_cb(part, static_cast<curl_off_t>(file->size()), read_file, seek_file, nullptr, file);
    curl_mime_type(part, "application/octet-stream");
    curl_mime_encoder(part, "base64");
    Slist disposition;
    append(disposition,
           "Content-Disposition: attachment; " + header_encoding::parameter("filename", mail.attachments[i].file_name));
    // The 1 hands the list over to the part, which frees it.
    curl_mime_headers(part, disposition.release(), 1);
  }

  parts_->curl = curl;
  // curl copies this string, so a temporary will do; the recipient and header lists below are not
  // copied.
  curl_easy_setopt(curl, CURLOPT_MAIL_FROM, ("<" + from.front().address + ">").c_str());
  curl_easy_setopt(curl, CURLOPT_MAIL_RCPT, parts_->recipients.get());
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, parts_->headers.get());
  curl_easy_setopt(curl, CURLOPT_MIMEPOST, parts_->mime);
}

OnHandle::~OnHandle() = default;

int OnHandle::recipient_count() const { return parts_->recipient_count; }

}  // namespace smtp_mail
