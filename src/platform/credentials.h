#pragma once

#include <QString>

#include <optional>

// Secrets the user gave us (a mail account's password), kept where the system
// keeps such things: the Windows Credential Manager, as a generic credential
// of the signed-in user. Elsewhere they are kept for this run of the program
// only. Never in our own files.
namespace credentials {

// The target a mail account's password is kept under.
QString smtp_target(const QString& user, const QString& server);

std::optional<QString> read(const QString& target);

// Throws error::Error when the system refuses to keep it.
void write(const QString& target, const QString& secret);

// Nothing happens when there is none.
void remove(const QString& target);

}  // namespace credentials
