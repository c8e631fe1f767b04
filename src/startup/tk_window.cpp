#include "startup/tk_window.h"

#include <cstdio>
#include <exception>
#include <thread>

#include <tcl.h>
#include <tk.h>

namespace tk_window {

namespace {

// Built with the Tcl list rules, so no text can change what the script does.
const char* const CREATE_WINDOW_SCRIPT = R"TCL(
wm title . "Đang khởi động..."
wm resizable . 0 0
proc ::startup_ignore_close {} {}
wm protocol . WM_DELETE_WINDOW ::startup_ignore_close
# The sizes are those of a screen at 100 %; on Windows, where Tk scales fonts
# by the screen's DPI, they grow with it, and the window is never smaller than
# what the label's font and the bar need, so the bar is whole at 125 % and 150 %.
set s [expr {[tk windowingsystem] eq "win32" ? max(1.0, [tk scaling] * 72.0 / 96.0) : 1.0}]
proc ::startup_px {s n} { return [expr {round($n * $s)}] }
label .lbl -text "Đang khởi động..." -font {{Segoe UI} 10}
pack .lbl -pady [list [startup_px $s 16] [startup_px $s 8]]
ttk::progressbar .bar -orient horizontal -length [startup_px $s 300] -mode determinate -maximum 100 -value 0
pack .bar -pady [startup_px $s 4]
update idletasks
wm geometry . [expr {max([startup_px $s 360], [winfo reqwidth .])}]x[expr {max([startup_px $s 110], [winfo reqheight .])}]
update
)TCL";

// A modal box: bitmap and message above, the buttons (name and text pairs)
// below, centred on the screen; the first button has the focus and Return,
// closing the box answers the last. Gives the pressed button's name.
const char* const MESSAGE_BOX_SCRIPT = R"TCL(
proc ::brevantis_message_box {title message bitmap buttons} {
  set w .box
  toplevel $w -class Dialog
  wm withdraw $w
  wm title $w $title
  wm resizable $w 0 0
  set ::brevantis_choice {}
  wm protocol $w WM_DELETE_WINDOW [list set ::brevantis_choice [lindex $buttons end-1]]
  frame $w.top
  label $w.icon -bitmap $bitmap
  label $w.msg -text $message -justify left -wraplength 420 -font {{Segoe UI} 10}
  pack $w.icon -in $w.top -side left -padx {16 8} -pady 16 -anchor n
  pack $w.msg -in $w.top -side left -padx {0 16} -pady 16 -fill x
  pack $w.top -side top -fill both
  frame $w.buttons
  pack $w.buttons -side bottom -pady {0 12}
  foreach {name text} $buttons {
    ttk::button $w.$name -text $text -command [list set ::brevantis_choice $name]
    pack $w.$name -in $w.buttons -side left -padx 6
  }
  set first [lindex $buttons 0]
  bind $w <Return> [list $w.$first invoke]
  update idletasks
  set x [expr {([winfo screenwidth $w] - [winfo reqwidth $w]) / 2}]
  set y [expr {([winfo screenheight $w] - [winfo reqheight $w]) / 3}]
  wm geometry $w +$x+$y
  wm deiconify $w
  focus $w.$first
  catch {grab $w}
  vwait ::brevantis_choice
  destroy $w
  return $::brevantis_choice
}
)TCL";

int eval_words(Tcl_Interp* interp, std::initializer_list<std::string> words) {
  Tcl_Obj* list = Tcl_NewListObj(0, nullptr);
  Tcl_IncrRefCount(list);
  for (const auto& word : words)
    Tcl_ListObjAppendElement(interp, list, Tcl_NewStringObj(word.data(), static_cast<int>(word.size())));
  const int rc = Tcl_EvalObjEx(interp, list, TCL_EVAL_GLOBAL);
  Tcl_DecrRefCount(list);
  return rc;
}

// Tcl finds its script library once per process.
void locate_tcl() {
  static bool located = false;
  if (!located) {
    Tcl_FindExecutable(nullptr);
    located = true;
  }
}

// Queued to the window's thread by the worker of keep_drawn_while when its
// work has ended; Tcl frees it once handled.
struct WorkEnded {
  Tcl_Event header;  // first, as Tcl expects
  bool* ended;
};

int on_work_ended(Tcl_Event* event, int /*flags*/) {
  *reinterpret_cast<WorkEnded*>(event)->ended = true;
  return 1;
}

}  // namespace

struct ProgressWindow::Impl {
  Tcl_Interp* interp = nullptr;
  bool alive = false;
};

ProgressWindow::ProgressWindow(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

std::unique_ptr<ProgressWindow> ProgressWindow::show() {
  locate_tcl();
  auto impl = std::make_unique<Impl>();
  impl->interp = Tcl_CreateInterp();
  if (Tcl_Init(impl->interp) != TCL_OK || Tk_Init(impl->interp) != TCL_OK ||
      Tcl_Eval(impl->interp, CREATE_WINDOW_SCRIPT) != TCL_OK) {
    if (Tk_MainWindow(impl->interp)) Tcl_Eval(impl->interp, "destroy .");
    Tcl_DeleteInterp(impl->interp);
    return nullptr;
  }
  impl->alive = true;
  return std::unique_ptr<ProgressWindow>(new ProgressWindow(std::move(impl)));
}

ProgressWindow::~ProgressWindow() {
  destroy();
  Tcl_DeleteInterp(impl_->interp);
}

void ProgressWindow::set_progress(double percentage, const std::string& text) {
  if (!impl_->alive) return;
  char value[32];
  std::snprintf(value, sizeof value, "%g", percentage);
  eval_words(impl_->interp, {".bar", "configure", "-value", value});
  if (!text.empty()) eval_words(impl_->interp, {".lbl", "configure", "-text", text});
  Tcl_Eval(impl_->interp, "update");
}

void ProgressWindow::keep_drawn_while(const std::function<void()>& work) {
  if (!impl_->alive) return work();
  const Tcl_ThreadId window_thread = Tcl_GetCurrentThread();
  bool ended = false;  // set on this thread, by the queued event
  std::exception_ptr failure;
  std::thread worker([&] {
    try {
      work();
    } catch (...) {
      failure = std::current_exception();
    }
    auto* event = reinterpret_cast<WorkEnded*>(Tcl_Alloc(sizeof(WorkEnded)));
    event->header.proc = on_work_ended;
    event->header.nextPtr = nullptr;
    event->ended = &ended;
    Tcl_ThreadQueueEvent(window_thread, &event->header, TCL_QUEUE_TAIL);
    Tcl_ThreadAlert(window_thread);
  });
  // Sleeps until the next event of the window, a timer or the work's end.
  while (!ended) Tcl_DoOneEvent(TCL_ALL_EVENTS);
  worker.join();
  if (failure) std::rethrow_exception(failure);
}

void ProgressWindow::destroy() {
  if (!impl_->alive) return;
  impl_->alive = false;
  Tcl_Eval(impl_->interp, "destroy .");
  // Lets Tk finish taking the window down before anything else draws.
  while (Tcl_DoOneEvent(TCL_DONT_WAIT | TCL_ALL_EVENTS)) {
  }
}

bool ProgressWindow::alive() const { return impl_->alive; }

std::string ProgressWindow::eval(const std::string& script) {
  Tcl_Eval(impl_->interp, script.c_str());
  return Tcl_GetStringResult(impl_->interp);
}

bool any_window_alive() { return Tk_GetNumMainWindows() > 0; }

std::optional<std::string> message_box(const std::string& type, const std::string& icon, const std::string& title,
                                       const std::string& message) {
  locate_tcl();
  Tcl_Interp* interp = Tcl_CreateInterp();
  std::optional<std::string> pressed;
  // Tk's own message box shows the system's English on Linux and Windows'
  // own language there: the box is drawn here, with Vietnamese buttons.
  const std::string buttons = type == "yesno" ? "yes {Có} no {Không}" : "ok {Đồng ý}";
  const std::string bitmap = icon == "question" ? "question" : icon == "error" ? "error" : "info";
  if (Tcl_Init(interp) == TCL_OK && Tk_Init(interp) == TCL_OK && Tcl_Eval(interp, "wm withdraw .") == TCL_OK &&
      Tcl_Eval(interp, MESSAGE_BOX_SCRIPT) == TCL_OK &&
      eval_words(interp, {"::brevantis_message_box", title, message, bitmap, buttons}) == TCL_OK)
    pressed = Tcl_GetStringResult(interp);
  if (Tk_MainWindow(interp)) Tcl_Eval(interp, "destroy .");
  while (Tcl_DoOneEvent(TCL_DONT_WAIT | TCL_ALL_EVENTS)) {
  }
  Tcl_DeleteInterp(interp);
  return pressed;
}

}  // namespace tk_window
