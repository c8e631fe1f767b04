#pragma once

#include <QString>
#include <QUrl>

#include <functional>

// Opening a folder the way the desktop opens it.
namespace shell_open {

// Opens the folder with the desktop's default action for a folder (the file
// manager). When that fails, starts `explorer` (on Windows the one in the
// Windows folder) with the folder's path in
// normalised form (native separators, redundant ones and up-level parts
// collapsed) as its only argument, and does not wait for it. False when
// neither could be done.
bool open_folder(const QString& path);

// Tests put the desktop's action here; it tells whether the URL was opened.
// Empty: QDesktopServices::openUrl.
inline std::function<bool(const QUrl&)> open_url_for_tests;

}  // namespace shell_open
