#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/error.h"
#include "platform/process.h"
#include "startup/update_client.h"

// Installing a newer version. A running program cannot overwrite its own
// files, so the program downloads and extracts the archive into the temporary
// folder, puts a small updater program of ours there with its job (UTF-8),
// starts a batch script that runs it once the program has ended, and ends at
// once. The updater does the copy with wide paths (no code page on the way)
// and puts the old installation back when the copy fails.
namespace installer {

// Publisher's Ed25519 public key, base64 (deployment setting). When set, an
// archive is installed only if the update info's `signature` (base64 of the
// detached signature of the archive's bytes) checks against it.
extern std::string UPDATE_PUBLIC_KEY;
// The updater program to run; empty: the one of this installation (its
// resource folder in a packaged run, the build's in a development run).
extern QString UPDATER_PROGRAM;

// Names of the variables a packaged run points at its resource folder (Tcl/Tk
// script libraries, Qt plugins), by their beginning in upper case. They belong
// to the running copy, so the script and the new version do not inherit them.
inline constexpr std::array<std::string_view, 4> PACKAGING_RUNTIME_PREFIXES = {
    "TCL_LIBRARY", "TK_LIBRARY", "QT_PLUGIN_PATH", "QT_QPA_PLATFORM_PLUGIN_PATH"};

// The user-facing texts of an offered update.
inline constexpr char UPDATE_QUESTION_TITLE[] = "Có bản cập nhật mới";
inline constexpr char UPDATE_FAILED_TITLE[] = "Cập nhật thất bại";
inline constexpr char BAD_SIGNATURE[] = "Chữ ký của bản cập nhật không hợp lệ.";

// Bounds of an update archive, checked from its directory (and against the
// free space) before anything is extracted: the sizes of its members summed
// as they unpack, and their number.
inline constexpr std::uint64_t MAX_UNPACKED_BYTES = std::uint64_t(4) << 30;
inline constexpr std::int64_t MAX_MEMBERS = 100'000;

// A failed installation step; description() says which and why.
class Error : public error::Error {
 public:
  using error::Error::Error;
};

// Where the program is installed: its folder and, in a packaged run, the
// executable's file name (absent in a development run: nothing is restarted).
struct Installation {
  QString folder;
  std::optional<QString> exe_name;
};

// The temporary names, directly in the user's temporary folder.
QString archive_path();       // Brevantis_update.zip
QString extraction_folder();  // Brevantis_update_extract
QString script_path();        // Brevantis_apply_update.bat
QString updater_path();       // Brevantis_updater.exe, the copy the script runs
QString job_path();           // Brevantis_update_job.txt
QString result_path();        // Brevantis_update_result.txt: an update that did not happen
QString updater_program();

// "Cập nhật chưa hoàn tất; đang dùng phiên bản cũ {version}." and why, once,
// after an update whose copy failed and was undone; nullopt otherwise.
std::optional<QString> unfinished_update_notice();

// "Có bản mới v{version} — tải và cài ngay?", two line feeds and the notes.
QString update_question(const update_client::Json& info);
// A member of the update info as the server sent it: text as it is, other
// JSON as written, absent or null as empty text.
QString info_text(const update_client::Json& info, const char* member);

// The whole installation: download, then install_downloaded. Ends the process
// with status 0 through the exit seam; a failure reaches the caller before the
// script has been started, with the archive, the extraction folder and the
// script deleted.
[[noreturn]] void apply_update(const update_client::Json& info, const Installation& installation);

// Downloads the info's `download_url` into archive_path(); deletes what it
// wrote when it fails.
void download_archive(const update_client::Json& info, const update_client::ProgressCallback& progress = {});

// Everything after the download: signature, old extraction folder removed,
// extraction, script, environment, the program's shutdown steps (as at any
// end of the program), the script started, exit 0. A failure deletes the
// archive, the extraction folder and the script.
[[noreturn]] void install_downloaded(const update_client::Json& info, const Installation& installation);

// The steps, in the order of the installation.

// Refuses (and deletes) the archive unless its signature checks against
// UPDATE_PUBLIC_KEY; does nothing while no key is set.
void check_signature(const QString& archive, const update_client::Json& info);

// Deletes the archive, the extraction folder, the script, the updater and its job, as far as it can.
void remove_leftovers();

// Deletes whatever is at `path`, folders with their contents; what cannot be
// deleted stays and nothing is reported.
void remove_best_effort(const QString& path);

// The path a member name gets below the extraction folder, with '/' between
// components: drive, root, empty, "." and ".." components dropped (either
// slash separates). Empty when nothing is left.
QString member_path(const QString& name);

// Extracts every member below `folder` (created when missing), creating
// folders and overwriting files. A member stored as a symbolic link is written
// as a plain file holding its target; no link is ever created. Fails before
// writing anything when the archive passes MAX_MEMBERS or MAX_UNPACKED_BYTES
// or needs more than the free space, and while writing a member that unpacks
// to more than its directory says.
void extract_archive(const QString& archive, const QString& folder);

// The update script, ASCII only and the same for every installation: it runs
// the updater beside it, then deletes it and itself. No path is written into
// it, so no code page, no "%" and no "&" of a folder's name can change it.
QByteArray update_script();

// `own` ("NAME=value" entries) without the packaging runtime's variables.
process::Environment script_environment(const QStringList& own);

}  // namespace installer
