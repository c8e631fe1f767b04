#pragma once

class CorvanaApp;

// The top of the program: the only module that knows every feature. It
// connects the main window's buttons and hand-overs to them, so the window and
// the features never include each other.
namespace wiring {

// Connects every feature to the window; call once, right after building it.
void connect_features(CorvanaApp* app);

// The main window as the program opens it: built and wired.
CorvanaApp* make_main_window();

}  // namespace wiring
