#include "platform/credentials.h"

#include "platform/error.h"

#ifdef _WIN32
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
// after windows.h, whose types it uses
#include <wincred.h>

#include <string>
#else
#include <QHash>
#include <mutex>
#endif

namespace credentials {

QString smtp_target(const QString& user, const QString& server) {
  return QStringLiteral("Brevantis/SMTP/%1@%2").arg(user.trimmed(), server.trimmed());
}

#ifdef _WIN32

namespace {

QString system_text(DWORD code) {
  wchar_t* text = nullptr;
  FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                 code, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
  const QString described = text ? QString::fromWCharArray(text).trimmed() : QStringLiteral("mã lỗi %1").arg(code);
  LocalFree(text);
  return described;
}

}  // namespace

std::optional<QString> read(const QString& target) {
  const std::wstring name = target.toStdWString();
  PCREDENTIALW found = nullptr;
  if (!CredReadW(name.c_str(), CRED_TYPE_GENERIC, 0, &found)) return std::nullopt;
  // Stored as UTF-16 without a terminator, as the system's own tools keep passwords.
  const QString secret = QString::fromWCharArray(reinterpret_cast<const wchar_t*>(found->CredentialBlob),
                                                 static_cast<qsizetype>(found->CredentialBlobSize / sizeof(wchar_t)));
  SecureZeroMemory(found->CredentialBlob, found->CredentialBlobSize);
  CredFree(found);
  return secret;
}

void write(const QString& target, const QString& secret) {
  std::wstring name = target.toStdWString();
  std::wstring blob = secret.toStdWString();
  CREDENTIALW credential{};
  credential.Type = CRED_TYPE_GENERIC;
  credential.TargetName = name.data();
  credential.CredentialBlobSize = static_cast<DWORD>(blob.size() * sizeof(wchar_t));
  credential.CredentialBlob = reinterpret_cast<LPBYTE>(blob.data());
  credential.Persist = CRED_PERSIST_LOCAL_MACHINE;
  const BOOL kept = CredWriteW(&credential, 0);
  const DWORD code = GetLastError();
  SecureZeroMemory(blob.data(), blob.size() * sizeof(wchar_t));
  if (!kept)
    throw error::Error(
        QStringLiteral("Không lưu được mật khẩu vào Windows Credential Manager: %1").arg(system_text(code)));
}

void remove(const QString& target) {
  const std::wstring name = target.toStdWString();
  CredDeleteW(name.c_str(), CRED_TYPE_GENERIC, 0);
}

#else

namespace {

std::mutex& guard() {
  static std::mutex mutex;
  return mutex;
}

QHash<QString, QString>& kept() {
  static QHash<QString, QString> secrets;
  return secrets;
}

}  // namespace

std::optional<QString> read(const QString& target) {
  const std::lock_guard lock(guard());
  const auto found = kept().constFind(target);
  if (found == kept().constEnd()) return std::nullopt;
  return *found;
}

void write(const QString& target, const QString& secret) {
  const std::lock_guard lock(guard());
  kept().insert(target, secret);
}

void remove(const QString& target) {
  const std::lock_guard lock(guard());
  kept().remove(target);
}

#endif

}  // namespace credentials
