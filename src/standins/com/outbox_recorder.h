#pragma once

#include <filesystem>

#include "automation/automation.h"

// The mail program's application object as a recorder: every mail item that
// is saved or sent is written as one JSON file in the Outbox folder, so a run
// under the system's COM runtime can be checked field by field:
//   {"number": N, "to": ..., "cc": null when never set, "subject": ...,
//    "html_body": ..., "deferred_delivery_time": text or null,
//    "attachments": [{"path", "name", "size", "sha256"}],
//    "events": ["Save", "Send", "Delete", ...], "sent": bool, "deleted": bool}
// Members: Application.CreateItem(0); item To, CC, Subject, HTMLBody,
// DeferredDeliveryTime ("YYYY-MM-DD HH:MM:SS"), Attachments (.Add(path),
// .Count), Save(), Send(), Delete() (a stored item stays on record, marked
// deleted). It refuses what the program refuses where
// a caller's outcome depends on it: a folder or unreadable file as an
// attachment, a send without recipients, an item used after it was sent.
namespace outbox_recorder {

inline constexpr const char* PROGID = "Outlook.Application";

automation::ObjectPtr create_application(const std::filesystem::path& outbox);

}  // namespace outbox_recorder
