#pragma once

#include <QString>

#include "platform/error.h"

// Making an update archive: the publisher's half of what the installer reads.
// The archive's root holds the installation as it must lie in the
// installation folder.
namespace update_package {

class Error : public error::Error {
 public:
  using error::Error::Error;
};

// Writes every file and folder below `folder` into a new ZIP archive at
// `archive` (replaced when present), with '/'-separated relative names in
// UTF-8; folders are stored as entries of their own so empty ones survive.
void pack(const QString& folder, const QString& archive);

// Base64 of the Ed25519 detached signature of the archive's bytes, made with
// the secret key (base64 of the 64-byte secret key, blanks ignored).
QString sign(const QString& archive, const QString& secret_key_base64);

}  // namespace update_package
