#pragma once

#include <filesystem>
#include <functional>

#include "build_config.h"
#include "startup/installer.h"
#include "startup/update_client.h"

class QMainWindow;

namespace tk_window {
class ProgressWindow;
}

// The program's start: console streams, the hidden resource folder, the Tk
// progress window, then the main window and the Qt event loop.
namespace startup {

// The program version, the only value changed for each release.
inline constexpr const char* CURRENT_VERSION = build_config::VERSION;

// How the program was started: as the installed executable (packaged) or from
// a build tree, and the folder it runs from.
struct RunInfo {
  bool packaged = false;
  std::filesystem::path exe_dir;
};

RunInfo current_run();
std::filesystem::path _exe_dir();

// Where an update is installed: the installation folder and, in a packaged
// run, the running executable's name.
installer::Installation current_installation(const RunInfo& run = current_run());

// Offers a newer version, if the update server has one (the progress window,
// when given, stays drawn while the server is asked): the progress window
// (when given) is destroyed first, then a Tk question asks whether to install
// it now; Yes runs apply_update, whose failure is shown in a Tk error box.
// True when it destroyed the progress window. When the installation starts
// the process ends inside.
bool maybe_prompt_update(tk_window::ProgressWindow* progress_window);

// Installs `info` over the current installation and ends the process with
// status 0; a failure reaches the caller.
[[noreturn]] void apply_update(const update_client::Json& info);

// Hides the resource folder(s) beside the executable of a packaged run.
// Never fails outward.
void _hide_internal_dir(const RunInfo& run = current_run());

// Standard output and error carry UTF-8; unencodable characters are replaced.
void prepare_console_streams();

// Lets tests watch and steer the start-up at its visible steps.
struct Hooks {
  std::function<void(tk_window::ProgressWindow&)> on_progress;  // after each change of the window
  std::function<void()> before_qt;                              // all Tk windows gone, no Qt yet
  std::function<QMainWindow*()> make_main_window;               // replaces `new CorvanaApp`
  std::function<void(QMainWindow&)> on_main_window_shown;
};

// The whole start-up; gives the process exit status.
int main(int argc, char** argv, const Hooks& hooks = {});

// Prepares the main window's code, then runs the main window until the event
// loop ends. Gives the exit status: the loop's result, 1 when preparing
// failed, 0 when the main window could not be opened.
int _run_giao_dien(int argc, char** argv, const Hooks& hooks = {});

}  // namespace startup
