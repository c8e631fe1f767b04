#pragma once

#include <oaidl.h>
#include <windows.h>

#include <functional>
#include <string_view>
#include <vector>

#include "automation/automation.h"

// The COM face of a stand-in object: IDispatch over an automation::Object, so
// callers reach it by name through the system's own COM runtime. Names are
// looked up in the server's vocabulary (unknown ones give DISP_E_UNKNOWNNAME);
// VARIANT arguments become automation values and results go back as VARIANTs,
// objects as faces of their own. A failure thrown by the object comes back as
// DISP_E_EXCEPTION with its text, as a program's own failures do.
namespace dispatch_face {

enum class Kind { property, method };

struct Member {
  const char* name;
  Kind kind;
};

// What one server answers: its members and the names its named arguments use.
struct Vocabulary {
  std::vector<Member> members;
  std::vector<const char*> argument_names;
};

// A face over the object with one reference, the caller's. The vocabulary
// outlives every face.
IDispatch* make_face(automation::ObjectPtr object, const Vocabulary& vocabulary);

// What the server does around the calls of its faces: before each call (it
// may hold the call back), after each call that succeeded, and when the last
// face is released. Set before the first face is made.
struct Hooks {
  std::function<void(std::string_view member)> before_call;
  std::function<void(std::string_view member)> after_call;
  std::function<void()> last_released;
};
void set_hooks(Hooks hooks);

// Faces alive in this process, and those made on the calling thread.
long live_faces();
long live_faces_of_this_thread();

}  // namespace dispatch_face
