#pragma once

#include <QString>
#include <QStringList>
#include <nlohmann/json.hpp>

// Message files as a mail program reads them: Python's email package parses
// them (support/read_eml.py), so the check does not trust our own writer.
namespace test_support {

// The message files (*.eml) of the folder, sorted by name.
QStringList message_files(const QString& folder);

// One JSON object per file: subject, from/to/cc as [name, address] pairs,
// date and deferred (seconds since the epoch, or null), deferred_text,
// message_id, html, html_charset, attachments [{name, hex}], defects.
// Fails the running test when Python cannot read them.
nlohmann::json read_messages(const QStringList& paths);

}  // namespace test_support
