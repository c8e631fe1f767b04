#pragma once

#include <QString>
#include <cstdint>
#include <functional>

#include "platform/error.h"
#include "startup/update_client.h"

class QProgressDialog;
class QWidget;

// The update check the user asks for from the main window. Unlike the silent
// check at start-up it always ends in a box: server unreachable, up to date,
// or a newer version that may be installed at once.
namespace checkupdate {

// A check that failed in a way the user is not told about in its own box
// (an answer that is no JSON object); the window reports it.
class Error : public error::Error {
 public:
  using error::Error::Error;
};

// Asks the update server and shows the outcome in boxes with `parent` as
// their parent; on Yes installs the newer version, which ends the process.
// While the server is asked, a window-modal busy indicator "Đang kiểm tra cập
// nhật..." shows and the window keeps painting. A press while a check runs
// does nothing.
void check_update_now(QWidget* parent);

// The installation with a window-modal progress dialog during the download.
// Ends the process with status 0; a failure reaches the caller.
[[noreturn]] void _apply_update(const update_client::Json& info, QWidget* parent);

// Shows `done` of `total` bytes (total 0: length unknown, busy indicator) of
// the archive of `version`.
void on_progress(QProgressDialog& dialog, const QString& version, std::int64_t done, std::int64_t total);

// Called with the dialog after each change of it, so tests can watch it.
extern std::function<void(QProgressDialog&)> progress_watch;

}  // namespace checkupdate
