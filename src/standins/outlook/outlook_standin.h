#pragma once

#include <filesystem>

#include "automation/automation.h"

// The mail program's application object where there is no such program: a
// mailbox of message files. It has the members the sender uses and refuses
// what the real program refuses where the sender's outcome depends on it:
//   Application.CreateItem(0)                      a new mail item
//   item.To, CC, Subject, HTMLBody                 text
//   item.DeferredDeliveryTime                      "YYYY-MM-DD HH:MM:SS", local time
//   item.Attachments.Add(path), .Count             a folder, an unreadable file or anything but a
//                                                  regular file (a pipe, a device) is refused
//   item.Save()                                    the item as a file in "Drafts"
//   item.Send()                                    the item moves to "Outbox"; refused without recipients
//   item.Delete()                                  the item and its draft are gone
// Each stored item is one message file named YYYYMMDD-HHMMSS-NNNNNN.eml (its
// local time, then a sequence, so names sort in the order they were stored),
// written under a temporary name and renamed into place.
namespace outlook_standin {

inline constexpr const char* PROGID = "outlook.application";
// The sender of every stored message.
inline constexpr const char* FROM_ADDRESS = "brevantis@localhost";

// The application data folder: <APPDATA, else the home folder>/Brevantis.
std::filesystem::path default_root();

// The folders of the mailbox under its root.
std::filesystem::path drafts_folder(const std::filesystem::path& root);
std::filesystem::path outbox_folder(const std::filesystem::path& root);

// An application object whose mailbox is under the root. Opening it removes
// the temporary files that runs before this one left in "Drafts" and "Outbox".
automation::ObjectPtr create_application(const std::filesystem::path& root);

}  // namespace outlook_standin
