// The Windows automation backend against a real COM object: the dictionary
// object of the scripting runtime, which Wine provides. Built with mingw-w64
// and run under Wine by scripts/test-com-wine; no Qt, no GoogleTest (neither
// is available for the cross compiler), so a small check macro reports.
#include <windows.h>

#include <cstdio>
#include <functional>
#include <string>

#include "automation/automation.h"

namespace {

int failures = 0;

void check(bool ok, const char* what, int line) {
  if (!ok) {
    std::printf("FAIL line %d: %s\n", line, what);
    ++failures;
  }
}
#define CHECK(condition) check((condition), #condition, __LINE__)

// The description of the Error the action throws; empty when none is thrown.
std::string failure_of(const std::function<void()>& action) {
  try {
    action();
  } catch (const automation::Error& e) {
    return e.what()[0] ? e.what() : "(an Error without description)";
  }
  return {};
}

using automation::as_integer;
using automation::as_object;
using automation::as_text;
using automation::Value;

void dictionary_members() {
  automation::Apartment apartment;
  const auto dictionary = automation::create_object("Scripting.Dictionary");

  // Positional arguments, text and numbers both ways, UTF-8 kept.
  dictionary->call("Add", {Value(std::string("a")), Value(std::int64_t{41})});
  dictionary->call("Add", {Value(std::string("vi")), Value(std::string("Tiếng Việt ✓"))});
  CHECK(as_integer(dictionary->get("Count"), "Count") == 2);
  CHECK(as_integer(dictionary->get("Item", {Value(std::string("a"))}), "Item") == 41);
  CHECK(as_text(dictionary->get("Item", {Value(std::string("vi"))}), "Item") == "Tiếng Việt ✓");
  CHECK(std::get<bool>(dictionary->call("Exists", {Value(std::string("a"))})) == true);
  CHECK(std::get<bool>(dictionary->call("Exists", {Value(std::string("zz"))})) == false);

  // Named arguments go by name, in any order.
  dictionary->call("Add", {}, {{"Item", Value(2.5)}, {"Key", Value(std::string("named"))}});
  CHECK(std::get<double>(dictionary->get("Item", {Value(std::string("named"))})) == 2.5);

  // A property put, read back.
  const auto other = automation::create_object("Scripting.Dictionary");
  other->set("CompareMode", Value(std::int64_t{1}));
  CHECK(as_integer(other->get("CompareMode"), "CompareMode") == 1);

  // Objects travel as arguments and come back as objects.
  other->call("Add", {Value(std::string("x")), Value(true)});
  dictionary->call("Add", {Value(std::string("inner")), Value(other)});
  const auto inner = as_object(dictionary->get("Item", {Value(std::string("inner"))}), "Item");
  CHECK(as_integer(inner->get("Count"), "Count") == 1);
  CHECK(std::get<bool>(inner->get("Item", {Value(std::string("x"))})) == true);
  CHECK(as_integer(dictionary->get("Count"), "Count") == 4);

  // Failures carry a description and leave the object usable.
  const std::string duplicate = failure_of([&] {
    dictionary->call("Add", {Value(std::string("a")), Value(std::int64_t{1})});
  });
  std::printf("duplicate key: %s\n", duplicate.c_str());
  CHECK(!duplicate.empty());
  const std::string unknown = failure_of([&] { dictionary->get("NoSuchMember"); });
  std::printf("unknown member: %s\n", unknown.c_str());
  CHECK(unknown.find("NoSuchMember") != std::string::npos);
  const std::string unknown_named = failure_of([&] {
    dictionary->call("Add", {}, {{"Nope", Value(std::int64_t{1})}});
  });
  std::printf("unknown named argument: %s\n", unknown_named.c_str());
  CHECK(unknown_named.find("Nope") != std::string::npos);
  CHECK(as_integer(dictionary->get("Count"), "Count") == 4);

  const std::string no_program = failure_of([] { automation::create_object("Brevantis.NoSuchProgram"); });
  std::printf("unknown program: %s\n", no_program.c_str());
  CHECK(no_program.find("Brevantis.NoSuchProgram") != std::string::npos);
}

// A stand-in registered for an identifier is found before the system's object.
void stand_ins_come_first() {
  struct Fake : automation::Object {
    Value get(std::string_view, const std::vector<Value>&) override { return std::int64_t{7}; }
    void set(std::string_view, const Value&) override {}
    Value call(std::string_view, const std::vector<Value>&, const std::vector<automation::NamedArgument>&) override {
      return {};
    }
  };
  automation::Apartment apartment;
  {
    automation::ScopedStandIn fake("scripting.dictionary", [] { return std::make_shared<Fake>(); });
    CHECK(as_integer(automation::create_object("Scripting.Dictionary")->get("Count"), "Count") == 7);
  }
  CHECK(as_integer(automation::create_object("Scripting.Dictionary")->get("Count"), "Count") == 0);
}

// An object is always a new instance of its class, never one found running:
// a running spreadsheet program may be the user's own, with unsaved work, and
// the split quits the instance it was given.
void running_instances_are_not_reused() {
  automation::Apartment apartment;
  CLSID clsid;
  CHECK(SUCCEEDED(CLSIDFromProgID(L"Scripting.Dictionary", &clsid)));
  IUnknown* running = nullptr;
  CHECK(SUCCEEDED(CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown,
                                   reinterpret_cast<void**>(&running))));
  DWORD registration = 0;
  const HRESULT registered = RegisterActiveObject(running, clsid, ACTIVEOBJECT_STRONG, &registration);
  if (FAILED(registered)) {
    // A fresh Wine prefix keeps no running objects: there is nothing to be handed.
    std::printf("skip running instances are not reused: no running object table here (0x%08lX)\n",
                static_cast<unsigned long>(registered));
    running->Release();
    return;
  }
  IUnknown* found = nullptr;
  CHECK(SUCCEEDED(GetActiveObject(clsid, nullptr, &found)));  // the system would hand it out
  if (found) found->Release();

  automation::create_object("Scripting.Dictionary")->call("Add", {Value(std::string("k")), Value(true)});
  CHECK(as_integer(automation::create_object("Scripting.Dictionary")->get("Count"), "Count") == 0);

  RevokeActiveObject(registration, nullptr);
  running->Release();
}

// The guard ends the apartment it began, also when its scope is left by an
// exception; an apartment of the other kind is left alone.
void apartment_scopes() {
  try {
    automation::Apartment apartment;
    throw automation::Error("leaving");
  } catch (const automation::Error&) {
  }
  const HRESULT fresh = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
  CHECK(fresh == S_OK);  // S_FALSE would mean the guard's apartment was still there
  CoUninitialize();

  CHECK(SUCCEEDED(CoInitializeEx(nullptr, COINIT_MULTITHREADED)));
  {
    automation::Apartment apartment;  // must not throw nor end the caller's apartment
    CHECK(as_integer(automation::create_object("Scripting.Dictionary")->get("Count"), "Count") == 0);
  }
  CHECK(CoInitializeEx(nullptr, COINIT_MULTITHREADED) == S_FALSE);
  CoUninitialize();
  CoUninitialize();
}

}  // namespace

int main() {
  const std::pair<const char*, void (*)()> cases[] = {
      {"dictionary members", dictionary_members},
      {"stand-ins come first", stand_ins_come_first},
      {"running instances are not reused", running_instances_are_not_reused},
      {"apartment scopes", apartment_scopes},
  };
  for (const auto& [name, run] : cases) {
    const int before = failures;
    try {
      run();
    } catch (const std::exception& e) {
      std::printf("FAIL %s: %s\n", name, e.what());
      ++failures;
    }
    std::printf("%s %s\n", failures == before ? "ok  " : "FAIL", name);
  }
  std::printf(failures ? "%d failure(s)\n" : "all passed\n", failures);
  return failures ? 1 : 0;
}
