/*
 * Turns the command line's mail account options into one Sender, for both the send and smtp-check
 * commands. Their loops hand each word to take(), which stores a recognised option's value at
 * once, so a repeated option keeps its last value. Once the loop is over, complete() looks for
 * gaps between options, which take() can't judge. settings_of() then copies everything but the
 * password into the form the window holds.
 */
#include "smtp_options.h"

#include <QFile>

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "merge_inputs.h"

namespace smtp_options {

namespace {

using merge_inputs::argument_text;

// The password file's first line; its line end is no part of the password.
std::optional<QString> read_password(const QString& path) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) return std::nullopt;
  QByteArray bytes = file.read(4096);
  const qsizetype end = bytes.indexOf('\n');
  // Cut at the line feed first: only then is a carriage return before it the last byte, so
  // "abc\r\n" gives "abc". Other spaces stay part of the password.
  if (end >= 0) bytes.truncate(end);
  if (bytes.endsWith('\r')) bytes.chop(1);
  return QString::fromUtf8(bytes);
}

// HOST:PORT, or nothing (the reason printed).
bool host_and_port(const QString& value, const char* option, const char* command, QString& host, int& port) {
  // The last colon splits the value, so "[::1]:465" gives host "[::1]" and port 465. No colon (-1)
  // or an empty host (0) is refused, and host and port are written only once both parts hold.
  const qsizetype colon = value.lastIndexOf(QLatin1Char(':'));
  bool ok = colon > 0;
  const int number = ok ? value.mid(colon + 1).toInt(&ok) : 0;
  if (!ok || number < 1 || number > 65535) {
    std::fprintf(stderr, "brevantis-dev %s: %s takes HOST:PORT\n", command, option);
    return false;
  }
  host = value.left(colon);
  port = number;
  return true;
}

}  // namespace

smtp_settings::Settings settings_of(const Sender& sender) {
  smtp_settings::Settings settings;
  settings.host = sender.account.host;
  settings.port = sender.account.port;
  settings.security = sender.account.security;
  settings.user = sender.account.user;
  settings.ca_file = sender.account.ca_file;
  settings.from_address = sender.from_address;
  settings.from_name = sender.from_name;
  settings.imap_host = sender.imap_host;
  settings.imap_port = sender.imap_port;
  settings.sent_folder = sender.sent_folder;
  return settings;
}

bool take(int argc, char** argv, int& i, Sender& sender, bool& failed, const char* command) {
  const char* option = argv[i];
  static const char* const NAMES[] = {"--smtp", "--smtp-security", "--smtp-user", "--smtp-password-file", "--smtp-ca",
                                      "--from", "--from-name",     "--imap",      "--sent-folder"};
  if (std::none_of(std::begin(NAMES), std::end(NAMES),
                   [&](const char* name) { return std::strcmp(option, name) == 0; }))
    return false;
  // Still returns true: the option was recognised, so callers must look at `failed` as well as the
  // result.
  if (i + 1 >= argc) {
    std::fprintf(stderr, "brevantis-dev %s: %s needs a value\n", command, option);
    failed = true;
    return true;
  }
  // Leaves i on the value, and the caller's own ++ then moves past it; `option` still points at
  // the name.
  const QString value = argument_text(argv[++i]);
  auto& account = sender.account;
  if (std::strcmp(option, "--smtp") == 0) {
    failed = !host_and_port(value, option, command, account.host, account.port);
  } else if (std::strcmp(option, "--imap") == 0) {
    failed = !host_and_port(value, option, command, sender.imap_host, sender.imap_port);
  } else if (std::strcmp(option, "--sent-folder") == 0) {
    sender.sent_folder = value;
  } else if (std::strcmp(option, "--smtp-security") == 0) {
    if (value == QLatin1String("tls")) {
      account.security = smtp_session::Security::tls;
    } else if (value == QLatin1String("starttls")) {
      account.security = smtp_session::Security::starttls;
    } else {
      std::fprintf(stderr, "brevantis-dev %s: --smtp-security takes tls or starttls\n", command);
      failed = true;
    }
  } else if (std::strcmp(option, "--smtp-user") == 0) {
    account.user = value;
  } else if (std::strcmp(option, "--smtp-password-file") == 0) {
    const auto password = read_password(value);
    if (!password) {
      std::fprintf(stderr, "brevantis-dev %s: cannot read the password file %s\n", command, argv[i]);
      failed = true;
    } else {
      account.password = *password;
    }
  } else if (std::strcmp(option, "--smtp-ca") == 0) {
    account.ca_file = value;
  } else if (std::strcmp(option, "--from") == 0) {
    sender.from_address = value;
  } else {
    // Only --from-name is left here; a name added to NAMES without its own branch would overwrite
    // the sender's name.
    sender.from_name = value;
  }
  return true;
}

bool complete(const Sender& sender, bool needs_from, const char* command) {
  // Names just the first gap, in this order; an option given with empty text counts as missing.
  // The password isn't checked here.
  const char* missing = sender.account.host.isEmpty()                 ? "--smtp"
                        : sender.account.user.isEmpty()               ? "--smtp-user"
                        : needs_from && sender.from_address.isEmpty() ? "--from"
                                                                      : nullptr;
  if (missing) std::fprintf(stderr, "brevantis-dev %s: %s is needed\n", command, missing);
  return missing == nullptr;
}

}  // namespace smtp_options
