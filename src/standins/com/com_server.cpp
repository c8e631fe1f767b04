#include "standins/com/com_server.h"

#include <objbase.h>

#include <atomic>
#include <cstdio>
#include <exception>
#include <mutex>
#include <string>

#include "standins/com/counted_object.h"

namespace com_server {

namespace {

std::atomic<long> locks{0};

void log_line(const std::string& line) {
  static std::mutex mutex;
  static const std::wstring path = environment(L"BREVANTIS_COM_LOG");
  if (path.empty()) return;
  const std::lock_guard lock(mutex);
  if (FILE* file = _wfopen(path.c_str(), L"ab")) {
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

class Factory final : public CountedObject<IClassFactory> {
 public:
  explicit Factory(const ServedClass& served) : served_(served) {}

  HRESULT STDMETHODCALLTYPE CreateInstance(IUnknown* outer, REFIID iid, void** out) override {
    if (!out) return E_POINTER;
    *out = nullptr;
    if (outer) return CLASS_E_NOAGGREGATION;
    try {
      IDispatch* face = dispatch_face::make_face(served_.create(), served_.vocabulary);
      watch_this_thread();
      log_line(std::string("create ") + served_.progid + " on " + thread_name() + ", " + apartment_name());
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
    if (lock)
      ++locks;
    else
      --locks;
    return S_OK;
  }

 private:
  const ServedClass& served_;
};

}  // namespace

std::wstring environment(const wchar_t* name) {
  const wchar_t* value = _wgetenv(name);
  return value ? value : L"";
}

HRESULT get_class_object(const ServedClass& served, REFCLSID clsid, REFIID iid, void** out) {
  if (!out) return E_POINTER;
  *out = nullptr;
  if (!IsEqualCLSID(clsid, served.clsid)) return CLASS_E_CLASSNOTAVAILABLE;
  auto* factory = new Factory(served);
  const HRESULT result = factory->QueryInterface(iid, out);
  factory->Release();
  return result;
}

// The server stays loaded for the life of the process: the runtimes it is
// built on are not made to be unloaded and loaded again.
HRESULT can_unload_now() {
  log_line("unload asked: " + std::to_string(dispatch_face::live_faces()) + " objects alive, " +
           std::to_string(locks.load()) + " locks");
  return S_FALSE;
}

}  // namespace com_server
