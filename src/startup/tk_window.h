#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

// The start-up progress window, drawn with Tk before any Qt object exists.
// This header names no Tk type: Tk's X11 macros must never meet Qt's headers,
// so the Tk code lives in tk_window.cpp alone.
namespace tk_window {

class ProgressWindow {
 public:
  // Creates and draws the window; nullptr when Tk cannot start (no display).
  static std::unique_ptr<ProgressWindow> show();
  ~ProgressWindow();
  ProgressWindow(const ProgressWindow&) = delete;
  ProgressWindow& operator=(const ProgressWindow&) = delete;

  // Moves the bar to `percentage` (0..100); a non-empty text replaces the
  // label's. The window is redrawn before this returns.
  void set_progress(double percentage, const std::string& text = {});

  // Runs `work` on a worker thread while this thread keeps serving the
  // window's events, so it stays drawn and answers the window manager until
  // `work` has ended; an exception of `work` reaches the caller. With the
  // window gone, `work` runs here.
  void keep_drawn_while(const std::function<void()>& work);

  // Takes the window down; later calls do nothing.
  void destroy();
  bool alive() const;

  // Runs a Tcl script in the window's interpreter and gives its result text,
  // so callers (and tests) can read the window's state back.
  std::string eval(const std::string& script);

 private:
  struct Impl;
  explicit ProgressWindow(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

// Whether any Tk main window still exists in this process.
bool any_window_alive();

// A modal Tk message box attached to no window (`type` "yesno" or "ok",
// `icon` "question", "error" or "info"), its buttons in Vietnamese on every
// platform: it gets a hidden root of its own, gone when the box is. Gives the
// name of the button pressed ("yes", "no", "ok"; closing the box answers "no"
// or "ok"), or nothing when Tk cannot start (no display).
std::optional<std::string> message_box(const std::string& type, const std::string& icon, const std::string& title,
                                       const std::string& message);

}  // namespace tk_window
