#pragma once

// What the installer's tests share: an update server on 127.0.0.1, update
// archives with any member names, publisher keys, a recording `cmd` on PATH,
// a private temporary folder and an exit seam that unwinds instead of ending.

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/exit.h"
#include "startup/installer.h"
#include "startup/update_client.h"
#include "support/http_server.h"
#include "support/scoped.h"

namespace update_fixture {

// Thrown by the exit seam in place of ending the process.
struct ExitCalled {
  int status;
};

struct Member {
  std::string name;
  std::string bytes;
  bool symlink = false;  // stored with Unix attributes of a symbolic link
};

// The bytes of a ZIP archive holding `members`, names exactly as given.
QByteArray zip_bytes(const std::vector<Member>& members);

// An archive as a hostile server makes it: each member empty but its
// directory entry giving the size it would unpack to (ZIP64 where needed).
struct DeclaredMember {
  std::string name;
  std::uint64_t declared_size;
};
QByteArray bomb_zip_bytes(const std::vector<DeclaredMember>& members);

// A publisher key pair (Ed25519).
struct KeyPair {
  KeyPair();
  std::string public_key_base64() const;
  std::string secret_key_base64() const;
  std::string sign_base64(const QByteArray& bytes) const;
  std::vector<unsigned char> public_key, secret_key;
};

// Serves the update info at the "latest" path and the archive at
// ARCHIVE_URL, with or without Content-Length.
inline constexpr char ARCHIVE_URL[] = "/files/Brevantis-1.0.9.zip";
class UpdateServer {
 public:
  UpdateServer(std::string info, QByteArray archive, bool with_length = true);
  std::string base() const { return server_.base(); }
  std::vector<test_support::HttpRequest> requests() const { return server_.requests(); }

 private:
  std::string info_;
  QByteArray archive_;
  bool with_length_;
  test_support::HttpServer server_;
};

// The info of version 1.0.9 (notes optional) whose archive is ARCHIVE_URL,
// with further members appended as given (",\"signature\":...").
std::string info_json(const std::optional<std::string>& notes = "Sửa lỗi gửi mail", const std::string& more = {});

// A `cmd` first on PATH that records its arguments and environment and
// copies the script it was given, then exits.
class FakeCmd {
 public:
  FakeCmd();
  QString dir() const { return dir_.path(); }
  // Waits (up to `bound`) until the started program has recorded; false if it never did.
  bool wait_for_run(std::chrono::milliseconds bound = std::chrono::seconds(20)) const;
  bool ran() const;
  QStringList arguments() const;  // one per argument
  QStringList environment() const;
  QByteArray script() const;  // the script as it was when cmd started
  QByteArray job() const;     // the updater's job beside it, likewise

 private:
  QTemporaryDir dir_;
  std::unique_ptr<test_support::ScopedEnv> path_;
};

// Every setting the installation reads, set for one test: an empty temporary
// folder of its own (make other temporary folders before it), the update client's settings, no publisher key, the
// exit seam throwing ExitCalled.
class Sandbox {
 public:
  Sandbox();
  QString temp() const { return temp_.path(); }
  QString install() const { return install_.path(); }
  QString in_temp(const QString& name) const;

 private:
  QTemporaryDir temp_, install_;
  test_support::ScopedEnv tmpdir_;
  test_support::ScopedValue<std::vector<std::string>> bases_{update_client::ORBEN_BASES, {}};
  test_support::ScopedValue<std::string> version_{update_client::CURRENT_VERSION, "1.0.8"};
  test_support::ScopedValue<std::optional<std::string>> good_base_{update_client::_good_base, std::nullopt};
  test_support::ScopedValue<std::string> key_{installer::UPDATE_PUBLIC_KEY, {}};
  process_exit::ScopedHandler exit_{[](int status) { throw ExitCalled{status}; }};
};

// Paths of every file and folder below `root`, relative, sorted; folders end in '/'.
QStringList tree(const QString& root);

// The script bytes the installer is expected to write: `lines` joined with
// CR LF after each.
QByteArray crlf_lines(const QStringList& lines);

}  // namespace update_fixture
