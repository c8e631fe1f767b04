#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "platform/error.h"

// Late-bound automation objects: an object is reached by its program
// identifier and driven by member names, as a script would. On Windows this
// is COM's IDispatch; elsewhere a registry of stand-in objects by identifier.
// No Qt here: the Windows backend is also built and tested without it.
namespace automation {

class Object;
using ObjectPtr = std::shared_ptr<Object>;

// A value passed to or returned by a member: nothing, a boolean, a whole
// number, a number, text (UTF-8) or another object.
using Value = std::variant<std::monostate, bool, std::int64_t, double, std::string, ObjectPtr>;

struct NamedArgument {
  std::string name;
  Value value;
};

// Why a call failed, where the caller acts on the reason rather than the text.
enum class Failure {
  other,
  busy,           // the program kept refusing calls for the whole retry time
  gone,           // the program's process ended or let the object go
  not_installed,  // no program is registered under the identifier
};

// A member that failed; the description is the callee's own where it gave one.
class Error : public error::Error {
 public:
  using error::Error::Error;
  Error(const std::string& description_utf8, Failure reason, std::string member)
      : error::Error(description_utf8), reason_(reason), member_(std::move(member)) {}

  Failure reason() const { return reason_; }
  // The member whose call failed ("" for the program's start).
  const std::string& member() const { return member_; }

 private:
  Failure reason_ = Failure::other;
  std::string member_;
};

// How long a call that the program refuses because it is busy is tried
// again, and how often.
inline constexpr int BUSY_RETRY_MS = 60000;
inline constexpr int BUSY_RETRY_EVERY_MS = 250;

class Object {
 public:
  virtual ~Object() = default;
  // A property, or an indexed property such as Sheets(1) or Range("A1:B2").
  virtual Value get(std::string_view name, const std::vector<Value>& arguments = {}) = 0;
  virtual void set(std::string_view name, const Value& value) = 0;
  // A method with positional arguments, then named ones.
  virtual Value call(std::string_view name, const std::vector<Value>& arguments = {},
                     const std::vector<NamedArgument>& named = {}) = 0;
};

// Starts (or reaches) the object registered under the identifier. Throws
// Error when there is none (Failure::not_installed, its text naming the
// program) or it cannot start.
ObjectPtr create_object(std::string_view progid);

// Whether the program is running now, asked of the system's table of running
// objects only to know it: nothing is taken from there. Off Windows: whether
// a stand-in is registered. Needs an apartment on Windows.
bool is_running(std::string_view progid);

// Initialises the calling thread's apartment for the guard's life (single-
// threaded on Windows, nothing elsewhere) and uninitialises it at the end,
// also when the scope is left by an exception. On Windows the apartment has a
// message filter: calls a busy program refuses are tried again for
// BUSY_RETRY_MS, and the window keeps painting and keeps the user's input
// while a call waits.
class Apartment {
 public:
  // Tests: run first by every apartment's start; what it throws is the
  // start's failure, as when the system refuses the apartment.
  static inline std::function<void()> start_hook;

  Apartment();
  ~Apartment();
  Apartment(const Apartment&) = delete;
  Apartment& operator=(const Apartment&) = delete;

 private:
  bool initialised_ = false;
  void* previous_filter_ = nullptr;  // Windows: the filter ours stands in front of
};

// Stand-in objects by identifier (letter case ignored, as COM does). They are
// looked up before the system's own objects, so tests can put a scripted fake
// in place of a real program on every platform. Off Windows, the program
// registers its stand-ins of the real programs at its start.
using Factory = std::function<ObjectPtr()>;

// Puts the factory in place for the identifier; an empty factory removes it.
// Gives the factory that was there before (empty when none).
Factory register_stand_in(std::string_view progid, Factory factory);

// A registration for a scope: the previous factory comes back at its end.
class ScopedStandIn {
 public:
  ScopedStandIn(std::string_view progid, Factory factory);
  ~ScopedStandIn();
  ScopedStandIn(const ScopedStandIn&) = delete;
  ScopedStandIn& operator=(const ScopedStandIn&) = delete;

 private:
  std::string progid_;
  Factory previous_;
};

// The program's name for the user ("Outlook" for "outlook.application").
std::string program_name(std::string_view progid);

// The text of a program that is not installed, for the identifier.
std::string not_installed_text(std::string_view progid);

// The text of a call still refused after BUSY_RETRY_MS.
std::string busy_text(std::string_view progid);

// Conversions that fail with Error naming the member when the kind is wrong.
std::string as_text(const Value& value, std::string_view what);
std::int64_t as_integer(const Value& value, std::string_view what);
ObjectPtr as_object(const Value& value, std::string_view what);

}  // namespace automation
