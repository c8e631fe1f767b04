#include "standins/com/com_server.h"

#include <objbase.h>

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>
#include <string>

#include "standins/com/counted_object.h"
#include "standins/com/failure_switch.h"

namespace com_server {

namespace {

std::wstring log_path;

std::wstring wide(const std::string& utf8) {
  if (utf8.empty()) return {};
  const int length = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
  std::wstring result(static_cast<std::size_t>(length), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), result.data(), length);
  return result;
}

void log_line(const std::string& line) {
  static std::mutex mutex;
  if (log_path.empty()) return;
  const std::lock_guard lock(mutex);
  if (FILE* file = _wfopen(log_path.c_str(), L"ab")) {
    std::fprintf(file, "%s\n", line.c_str());
    std::fclose(file);
  }
}

std::string thread_name() { return "thread " + std::to_string(GetCurrentThreadId()); }

// Tells the log, as the calling thread leaves its apartment for the last
// time, how many of the objects made on it are still alive: all of them
// should have been released before.
class UninitializeWatch final : public CountedObject<IInitializeSpy> {
 public:
  HRESULT STDMETHODCALLTYPE PreInitialize(DWORD, DWORD) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE PostInitialize(HRESULT result, DWORD, DWORD) override { return result; }
  HRESULT STDMETHODCALLTYPE PreUninitialize(DWORD references) override {
    if (references == 1)
      log_line("uninitialise " + thread_name() + ": " + std::to_string(dispatch_face::live_faces_of_this_thread()) +
               " objects alive");
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE PostUninitialize(DWORD) override { return S_OK; }
};

void watch_this_thread() {
  thread_local bool watched = false;
  if (watched) return;
  watched = true;
  auto* watch = new UninitializeWatch;
  ULARGE_INTEGER cookie;
  CoRegisterInitializeSpy(watch, &cookie);
  watch->Release();  // COM holds it now
}

std::string apartment_name() {
  APTTYPE type;
  APTTYPEQUALIFIER qualifier;
  if (FAILED(CoGetApartmentType(&type, &qualifier))) return "no apartment";
  switch (type) {
    case APTTYPE_STA:
    case APTTYPE_MAINSTA:
      return "single-threaded apartment";
    case APTTYPE_MTA:
      return "multi-threaded apartment";
    default:
      return "apartment " + std::to_string(type);
  }
}

// The settings file beside the executable, as key and value (UTF-8).
std::map<std::string, std::string> read_settings() {
  wchar_t module[MAX_PATH * 4];
  const DWORD length = GetModuleFileNameW(nullptr, module, static_cast<DWORD>(std::size(module)));
  std::wstring path(module, length);
  path = path.substr(0, path.find_last_of(L"\\/") + 1) + L"brevantis-com.ini";
  std::map<std::string, std::string> settings;
  std::ifstream file(path.c_str(), std::ios::binary);
  std::string line;
  while (std::getline(file, line)) {
    while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) line.pop_back();
    const std::size_t equals = line.find('=');
    if (equals == std::string::npos || line.empty() || line[0] == '#' || line[0] == ';') continue;
    settings[line.substr(0, equals)] = line.substr(equals + 1);
  }
  return settings;
}

unsigned long number_setting(const std::map<std::string, std::string>& settings, const std::string& key) {
  const auto found = settings.find(key);
  return found == settings.end() ? 0 : std::strtoul(found->second.c_str(), nullptr, 10);
}

std::string lower(std::string text) {
  for (char& c : text)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return text;
}

bool same_member(std::string_view called, const char* member) {
  return member && lower(std::string(called)) == lower(member);
}

// The server's behaviour of a busy, slow or failing program.
struct Behaviour {
  unsigned long busy_ms = 0;
  unsigned long busy_after_ms = 0;
  unsigned long block_ms = 0;
  unsigned long exit_after = 0;
  ULONGLONG busy_until = 0;
  bool first_call_seen = false;
  unsigned long exit_member_calls = 0;
};
Behaviour behaviour;
DWORD main_thread = 0;
bool any_object_made = false;
constexpr UINT EXIT_NOW = WM_APP + 1;

// Refuses incoming calls on the objects while the settings say the program
// is busy; the runtime's own calls (references, interfaces) go through, so a
// client's releases are never lost. The refusal is SERVERCALL_REJECTED: Wine's
// runtime serves a call answered SERVERCALL_RETRYLATER at once, and a client
// of a busy program treats both answers alike.
class ServerFilter final : public CountedObject<IMessageFilter> {
 public:
  DWORD STDMETHODCALLTYPE HandleInComingCall(DWORD, HTASK, DWORD, LPINTERFACEINFO call) override {
    if (call && !IsEqualIID(call->iid, IID_IDispatch)) return SERVERCALL_ISHANDLED;
    const ULONGLONG now = GetTickCount64();
    if (!behaviour.first_call_seen) {
      behaviour.first_call_seen = true;
      if (behaviour.busy_ms > 0) behaviour.busy_until = now + behaviour.busy_ms;
    }
    if (now < behaviour.busy_until) {
      log_line("refused a call: busy");
      return SERVERCALL_REJECTED;
    }
    return SERVERCALL_ISHANDLED;
  }
  DWORD STDMETHODCALLTYPE RetryRejectedCall(HTASK, DWORD, DWORD) override { return DWORD(-1); }
  DWORD STDMETHODCALLTYPE MessagePending(HTASK, DWORD, DWORD) override { return PENDINGMSG_WAITDEFPROCESS; }
};

class Factory final : public CountedObject<IClassFactory> {
 public:
  Factory(const ServedClass& served, std::wstring outbox) : served_(served), outbox_(std::move(outbox)) {}

  HRESULT STDMETHODCALLTYPE CreateInstance(IUnknown* outer, REFIID iid, void** out) override {
    if (!out) return E_POINTER;
    *out = nullptr;
    if (outer) return CLASS_E_NOAGGREGATION;
    try {
      IDispatch* face = dispatch_face::make_face(served_.create(outbox_), served_.vocabulary);
      any_object_made = true;
      watch_this_thread();
      log_line(std::string("create ") + served_.progid + " on " + thread_name() + ", " + apartment_name() +
               ", process " + std::to_string(GetCurrentProcessId()));
      const HRESULT result = face->QueryInterface(iid, out);
      face->Release();
      return result;
    } catch (const std::exception& failure) {
      log_line(std::string("create ") + served_.progid + " failed: " + failure.what());
      return CO_E_SERVER_EXEC_FAILURE;
    } catch (...) {
      return CO_E_SERVER_EXEC_FAILURE;
    }
  }

  HRESULT STDMETHODCALLTYPE LockServer(BOOL lock) override {
    lock ? CoAddRefServerProcess() : CoReleaseServerProcess();
    return S_OK;
  }

 private:
  const ServedClass& served_;
  std::wstring outbox_;
};

}  // namespace

int serve(const ServedClass& served) {
  main_thread = GetCurrentThreadId();
  const auto settings = read_settings();
  const auto text = [&](const char* key) {
    const auto found = settings.find(key);
    return found == settings.end() ? std::string() : found->second;
  };
  log_path = wide(text("log"));
  std::string failures = text("fail");
  for (char& c : failures)
    if (c == ';') c = '\n';
  failure_switch::load(failures);
  const std::string busy_member = served.busy_after_member ? lower(served.busy_after_member) : "";
  const std::string block_member = served.block_member ? lower(served.block_member) : "";
  const std::string exit_member = served.exit_member ? lower(served.exit_member) : "";
  behaviour.busy_ms = number_setting(settings, "busy_ms");
  behaviour.busy_after_ms = number_setting(settings, "busy_after_" + busy_member + "_ms");
  behaviour.block_ms = number_setting(settings, block_member + "_block_ms");
  behaviour.exit_after = number_setting(settings, "exit_after_" + exit_member);

  dispatch_face::set_hooks({
      [&served](std::string_view member) {
        if (behaviour.block_ms > 0 && same_member(member, served.block_member)) Sleep(behaviour.block_ms);
      },
      [&served](std::string_view member) {
        if (behaviour.busy_after_ms > 0 && same_member(member, served.busy_after_member))
          behaviour.busy_until = GetTickCount64() + behaviour.busy_after_ms;
        if (behaviour.exit_after > 0 && same_member(member, served.exit_member) &&
            ++behaviour.exit_member_calls == behaviour.exit_after)
          PostThreadMessageW(main_thread, EXIT_NOW, 0, 0);  // taken once the answer has gone out
      },
      [] { PostThreadMessageW(main_thread, WM_QUIT, 0, 0); },
  });

  if (FAILED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED))) return 1;
  auto* filter = new ServerFilter;
  CoRegisterMessageFilter(filter, nullptr);
  filter->Release();
  auto* factory = new Factory(served, wide(text("outbox")));
  DWORD cookie = 0;
  const HRESULT registered =
      CoRegisterClassObject(served.clsid, factory, CLSCTX_LOCAL_SERVER,
                            served.one_process_for_all ? REGCLS_MULTIPLEUSE : REGCLS_SINGLEUSE, &cookie);
  factory->Release();
  if (FAILED(registered)) {
    log_line("register " + std::string(served.progid) + " failed");
    CoUninitialize();
    return 1;
  }
  // A server no client reaches does not stay for ever.
  SetTimer(nullptr, 0, 30000, nullptr);
  MSG message;
  while (GetMessageW(&message, nullptr, 0, 0) > 0) {
    if (message.message == EXIT_NOW) {
      // The answer is written by the runtime's own thread: given a moment to go.
      Sleep(300);
      log_line("exit on purpose, process " + std::to_string(GetCurrentProcessId()));
      ExitProcess(0);
    }
    if (message.message == WM_TIMER && message.hwnd == nullptr && !any_object_made) break;
    DispatchMessageW(&message);
  }
  CoRevokeClassObject(cookie);
  log_line("exit: " + std::to_string(dispatch_face::live_faces()) + " objects alive, process " +
           std::to_string(GetCurrentProcessId()));
  CoUninitialize();
  return 0;
}

}  // namespace com_server
