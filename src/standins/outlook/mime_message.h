#pragma once

#include <ctime>
#include <optional>
#include <string>
#include <vector>

// One mail as an RFC 5322 message file: headers encoded where they need it
// (RFC 2047 words, RFC 2231 file names), an HTML part and attachments in
// base64 (streamed from their files), lines ending in CR LF. The encoding is
// GMime's.
namespace mime_message {

// A file whose bytes are read, encoded and written as the message is.
struct Attachment {
  std::string file_name;  // UTF-8, without folder
  std::string path;
};

struct Mail {
  std::string from;  // one address
  std::string to;    // address lists as a mail program takes them: ',' or ';' between addresses
  std::string cc;
  std::string subject;  // UTF-8
  std::string html;     // UTF-8
  std::time_t date = 0;
  std::optional<std::time_t> deferred_delivery;  // written as a Deferred-Delivery header
  std::vector<Attachment> attachments;
};

// How many addresses the list holds once parsed.
int address_count(const std::string& addresses);

// Writes the message to the open file descriptor (which stays open). Throws
// automation::Error when it cannot be written, an attachment cannot be read or
// an attachment's name holds a control character (before anything is written).
void write(const Mail& mail, int fd);

}  // namespace mime_message
