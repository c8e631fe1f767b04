#pragma once

#include <QDateTime>
#include <QString>
#include <QStringList>
#include <optional>
#include <vector>

#include "core/digits.h"

// The sender's rules that need no window: the delay and rate fields, where a
// per-row attachment is looked for and which files go, the text of a delivery
// time, what passes for an address. The preview and the list check use the same
// ones, so what they say is what the run does.
namespace send_rules {

// The whole number a delay or rate field holds: the text, trimmed, made of
// decimal digits only, full-width ones (as an input method types them) read
// as theirs; empty text is 0. Nothing for any other text ("6/phút", "1.5",
// "-3", a blank inside), so the caller can say so instead of reading 0. A
// number too large to hold stays the largest one (a delivery time then fails
// for each row).
std::optional<qint64> field_number(const QString& text);
// The text with full-width digits turned into ASCII ones, nothing else changed.
using digits::ascii_digits;

// A number field as the run takes it (the delay's minutes, the rate's mails
// per minute): field_number, and 0 for a text it cannot read.
qint64 field_number_or_zero(const QString& text);

// The path of a per-row attachment: the name joined to the folder. Nothing
// when the name would reach outside the folder (an absolute name, a drive, a
// ".." that climbs out): such a name is passed over like a missing file.
std::optional<QString> per_row_attachment_path(const QString& folder, const QString& name);

enum class AttachmentFate {
  attached,        // handed to the mail program as `path`
  missing,         // nothing there, no folder for a per-row name, or not a regular file
  outside_folder,  // a per-row name refused by the folder's confinement
  folder,          // a folder: the row's mail is not handed over, as the mail program would refuse it
};

struct Attachment {
  QString name;  // as written: the common path or the per-row name, trimmed
  QString path;  // the path handed over (attached only)
  AttachmentFate fate = AttachmentFate::missing;
  qint64 bytes = 0;  // attached only: its size when it was looked at
  bool common = false;
};

// Only a regular file goes (a named pipe would block the send, a device never
// ends, the mail program refuses a folder).
bool can_attach(const QString& path);

// What one row's mail carries: the common paths first, then the per-row names
// (F1 to F4) looked for in the folder; blank texts are left out.
std::vector<Attachment> row_attachments(const QStringList& common_paths, const QString& folder,
                                        const QStringList& row_names);

// The parts of an address field: split on ";" and ",", trimmed, empty parts
// left out.
QStringList address_parts(const QString& field);

// One address that a mail program could plausibly deliver to: one "@", a
// local part, a domain with a dot inside, no blanks; "Tên <a@b.c>" too. Never
// a text holding "," or ";", which names several.
bool is_plausible_address(const QString& part);

// What is said of an attachment that is a folder: the mail program refuses it.
QString folder_attachment_text(const QString& name);

// Why a row's mail would be refused as it stands, before anything is handed
// over: parts of To and CC that no mail could be delivered to (unless
// `check_addresses` is false, as for a test mail), a folder named as an
// attachment. Empty when it can go. The run refuses such a row; the check
// counts it.
QStringList refusal_reasons(const std::vector<Attachment>& files, const QString& to, const QString& cc,
                            bool check_addresses = true);

// True when some attachment of the mail is passed over (missing, outside the
// folder): the mail goes without it.
bool passes_over_attachments(const std::vector<Attachment>& files);

// The local time the given minutes after `now`, as "YYYY-MM-DD HH:MM:SS".
// Throws error::Error when that is past the year 9999.
QString deferred_delivery_text(const QDateTime& now, qint64 minutes);

}  // namespace send_rules
