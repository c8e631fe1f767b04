#pragma once

#include <QString>

#include <string>
#include <vector>

// Texts made fit for a mail's headers: nothing a value holds can end a header
// line or start a new one, and letters outside ASCII survive every mail program.
namespace header_encoding {

// Unstructured header text (a subject, a display name): unchanged when it is
// printable ASCII, else RFC 2047 encoded words (UTF-8, base64) folded onto
// continuation lines, never splitting a letter between two words.
std::string encoded_text(const QString& text);

// A display name for an address: as it is when plain, quoted when it holds
// marks an address list gives a meaning to, else encoded words.
std::string display_name(const QString& name);

// A file name as an RFC 2231 parameter: `name="…"` for plain ASCII, else
// `name*=UTF-8''…` with every other byte percent-encoded.
std::string parameter(const std::string& name, const QString& value);

// One mailbox of an address list: the address the envelope uses and the text
// the header shows ("Name <a@b>", or the address alone).
struct Mailbox {
  std::string address;  // ASCII, without angle brackets
  std::string header;
};

// The mailboxes of a list as the grid holds it: addresses separated by ',' or
// ';' (not those in a quoted name), each plain ("a@b") or with a name
// ("Name <a@b>", "\"Trần, Chi\" <c@d>"). Throws
// error::Error naming the first piece that is no plain address (blanks,
// control characters, letters outside ASCII, no '@').
std::vector<Mailbox> mailboxes(const QString& list);

}  // namespace header_encoding
