#pragma once

#include <QString>

// Where the user's folders are. On Windows these are the profile's own
// folders; elsewhere the same names under the home folder.
namespace paths {

// The folder that holds per-user application data: APPDATA when it is set,
// else the home folder.
QString app_data_base();

// The program's own data folder: "Brevantis" in app_data_base() (it may not
// exist yet).
QString app_data_dir();

// "Downloads" in the user's home folder (it may not exist).
QString downloads_dir();

// The user's temporary folder.
QString temp_dir();

// The full path of the running executable; empty when the system won't say.
QString executable_file();

// The folder of the running executable.
QString exe_dir();

// The resource folder beside the executable ("Brevantis_internal"), which
// holds the application's libraries and data files in the installed build
// and, in a build tree, sits beside the executable the same way.
QString resource_dir();

}  // namespace paths
