// The Windows side of the automation layer: objects reached through COM's
// IDispatch, members looked up by name and invoked late-bound.
#ifdef _WIN32

#include <windows.h>

#include <atomic>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "automation/automation.h"
#include "automation/com_object.h"

namespace automation {

namespace {

std::wstring wide(std::string_view utf8) {
  if (utf8.empty()) return {};
  const int length = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
  std::wstring result(static_cast<std::size_t>(length), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), result.data(), length);
  return result;
}

std::string narrow(const wchar_t* text, std::size_t size) {
  if (size == 0) return {};
  const int length = WideCharToMultiByte(CP_UTF8, 0, text, static_cast<int>(size), nullptr, 0, nullptr, nullptr);
  std::string result(static_cast<std::size_t>(length), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text, static_cast<int>(size), result.data(), length, nullptr, nullptr);
  return result;
}

std::string narrow(BSTR text) { return text ? narrow(text, SysStringLen(text)) : std::string(); }

// Said here for the codes a late-bound caller meets most, where the system
// has no text of its own for them.
const char* known_text(HRESULT code) {
  switch (code) {
    case DISP_E_UNKNOWNNAME:
      return "no member of that name";
    case DISP_E_MEMBERNOTFOUND:
      return "the member cannot be used that way";
    case DISP_E_TYPEMISMATCH:
      return "an argument has the wrong type";
    case DISP_E_BADPARAMCOUNT:
      return "wrong number of arguments";
    case DISP_E_PARAMNOTFOUND:
      return "an argument is missing";
    case DISP_E_OVERFLOW:
      return "a value is out of range";
    case CO_E_CLASSSTRING:
      return "no program is registered under that name";
    case REGDB_E_CLASSNOTREG:
      return "the program is not registered";
    case CO_E_SERVER_EXEC_FAILURE:
      return "the program could not be started";
    default:
      return nullptr;
  }
}

// The system's own text for a result code, without the trailing line break.
std::string system_text(HRESULT code) {
  wchar_t* buffer = nullptr;
  const DWORD length =
      FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                     nullptr, static_cast<DWORD>(code), 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
  std::string text = buffer ? narrow(buffer, length) : std::string();
  if (buffer) LocalFree(buffer);
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ')) text.pop_back();
  if (text.empty() && known_text(code)) text = known_text(code);
  char hex[16];
  std::snprintf(hex, sizeof hex, "0x%08lX", static_cast<unsigned long>(code));
  return text.empty() ? std::string("error ") + hex : text + " (" + hex + ")";
}

Failure reason_of(HRESULT code) {
  switch (code) {
    case RPC_E_CALL_REJECTED:
    case RPC_E_SERVERCALL_RETRYLATER:
      return Failure::busy;
    case HRESULT_FROM_WIN32(RPC_S_SERVER_UNAVAILABLE):
    case HRESULT_FROM_WIN32(RPC_S_CALL_FAILED):
    case HRESULT_FROM_WIN32(RPC_S_CALL_FAILED_DNE):
    case RPC_E_DISCONNECTED:
    case RPC_E_SERVER_DIED:
    case RPC_E_SERVER_DIED_DNE:
    case CO_E_OBJNOTCONNECTED:
      return Failure::gone;
    case CO_E_CLASSSTRING:
    case REGDB_E_CLASSNOTREG:
      return Failure::not_installed;
    default:
      return Failure::other;
  }
}

// A failed call as the caller acts on it: a busy or missing program in the
// user's words, any other failure with the system's text.
[[noreturn]] void fail(std::string_view progid, std::string_view what, std::string_view member, HRESULT code) {
  const Failure reason = reason_of(code);
  std::string text;
  if (reason == Failure::busy)
    text = busy_text(progid);
  else if (reason == Failure::not_installed)
    text = not_installed_text(progid);
  else
    text = std::string(what) + ": " + system_text(code);
  throw Error(text, reason, std::string(member));
}

// Waits for the time given while the thread's windows keep painting. Input
// stays queued for after the call, so a click made meanwhile is not lost.
void wait_painting(DWORD milliseconds) {
  const ULONGLONG deadline = GetTickCount64() + milliseconds;
  for (ULONGLONG now = GetTickCount64(); now < deadline; now = GetTickCount64()) {
    MsgWaitForMultipleObjectsEx(0, nullptr, static_cast<DWORD>(deadline - now), QS_PAINT | QS_SENDMESSAGE, 0);
    MSG message;
    while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE | PM_QS_PAINT)) DispatchMessageW(&message);
  }
}

// The message filter's answer to a refused call: milliseconds until the next
// try, or -1 to give up. Both the filter and the calls' own retry ask it: the
// COM runtime retries through the filter where it does so, and a refusal that
// still reaches the caller is tried again here on the same terms.
DWORD retry_delay(ULONGLONG elapsed_ms) {
  return elapsed_ms < static_cast<ULONGLONG>(BUSY_RETRY_MS) ? static_cast<DWORD>(BUSY_RETRY_EVERY_MS) : DWORD(-1);
}

// Makes the call until the program stops refusing it or the retry time is over.
template <typename Attempt>
HRESULT retrying(Attempt attempt) {
  const ULONGLONG start = GetTickCount64();
  for (;;) {
    const HRESULT result = attempt();
    if (reason_of(result) != Failure::busy) return result;
    const DWORD delay = retry_delay(GetTickCount64() - start);
    if (delay == DWORD(-1)) return result;
    wait_painting(delay);
  }
}

class MessageFilter final : public IMessageFilter {
 public:
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
    if (!out) return E_POINTER;
    if (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, IID_IMessageFilter)) {
      *out = static_cast<IMessageFilter*>(this);
      AddRef();
      return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++references_; }
  ULONG STDMETHODCALLTYPE Release() override {
    const ULONG left = --references_;
    if (left == 0) delete this;
    return left;
  }
  DWORD STDMETHODCALLTYPE HandleInComingCall(DWORD, HTASK, DWORD, LPINTERFACEINFO) override {
    return SERVERCALL_ISHANDLED;
  }
  DWORD STDMETHODCALLTYPE RetryRejectedCall(HTASK, DWORD elapsed_ms, DWORD reject_type) override {
    if (reject_type != SERVERCALL_RETRYLATER && reject_type != SERVERCALL_REJECTED) return DWORD(-1);
    return retry_delay(elapsed_ms);
  }
  // Paints and window activation go on; input waits for the call's end.
  DWORD STDMETHODCALLTYPE MessagePending(HTASK, DWORD, DWORD) override { return PENDINGMSG_WAITDEFPROCESS; }

 private:
  ~MessageFilter() = default;
  std::atomic<ULONG> references_{1};
};

// Owns one reference to an interface.
template <class Interface>
class ComPtr {
 public:
  ComPtr() = default;
  explicit ComPtr(Interface* adopted) : pointer_(adopted) {}
  ComPtr(const ComPtr& other) : pointer_(other.pointer_) {
    if (pointer_) pointer_->AddRef();
  }
  ComPtr& operator=(ComPtr other) {
    std::swap(pointer_, other.pointer_);
    return *this;
  }
  ~ComPtr() {
    if (pointer_) pointer_->Release();
  }
  Interface* get() const { return pointer_; }
  Interface* operator->() const { return pointer_; }
  Interface** receive() { return &pointer_; }

 private:
  Interface* pointer_ = nullptr;
};

// A VARIANT that clears itself.
struct Variant {
  VARIANT v;
  Variant() { VariantInit(&v); }
  ~Variant() { VariantClear(&v); }
  Variant(const Variant&) = delete;
  Variant& operator=(const Variant&) = delete;
};

class ComObject;

void to_variant(const Value& value, VARIANT& out);
Value from_variant(VARIANT& in, std::string_view what, const std::string& progid);

class ComObject : public Object {
 public:
  // The identifier of the program the object belongs to names it in failures.
  ComObject(ComPtr<IDispatch> dispatch, std::string progid)
      : dispatch_(std::move(dispatch)), progid_(std::move(progid)) {}

  IDispatch* dispatch() const { return dispatch_.get(); }

  Value get(std::string_view name, const std::vector<Value>& arguments) override {
    return invoke(name, DISPATCH_PROPERTYGET | DISPATCH_METHOD, arguments, {});
  }

  void set(std::string_view name, const Value& value) override {
    invoke(name, DISPATCH_PROPERTYPUT, {value}, {}, true);
  }

  Value call(std::string_view name, const std::vector<Value>& arguments,
             const std::vector<NamedArgument>& named) override {
    return invoke(name, DISPATCH_METHOD | DISPATCH_PROPERTYGET, arguments, named);
  }

 private:
  // Looks up the member and its named arguments in one call, as IDispatch
  // asks: the first id is the member's, the rest the arguments'.
  std::vector<DISPID> ids_of(std::string_view member, const std::vector<NamedArgument>& named) {
    std::vector<std::wstring> names;
    names.push_back(wide(member));
    for (const auto& argument : named) names.push_back(wide(argument.name));
    std::vector<LPOLESTR> pointers;
    for (auto& name : names) pointers.push_back(name.data());
    std::vector<DISPID> ids(names.size(), DISPID_UNKNOWN);
    const HRESULT result = retrying([&] {
      return dispatch_->GetIDsOfNames(IID_NULL, pointers.data(), static_cast<UINT>(pointers.size()),
                                      LOCALE_USER_DEFAULT, ids.data());
    });
    if (FAILED(result)) {
      if (result == DISP_E_UNKNOWNNAME && ids[0] != DISPID_UNKNOWN)
        for (std::size_t i = 1; i < ids.size(); ++i)
          if (ids[i] == DISPID_UNKNOWN)
            fail(progid_, std::string(member) + "(" + named[i - 1].name + ":=)", member, result);
      fail(progid_, member, member, result);
    }
    return ids;
  }

  Value invoke(std::string_view member, WORD flags, const std::vector<Value>& arguments,
               const std::vector<NamedArgument>& named, bool property_put = false) {
    std::vector<DISPID> ids = ids_of(member, named);

    // IDispatch takes the arguments last to first, the named ones in front.
    const std::size_t count = arguments.size() + named.size();
    std::vector<VARIANT> slots(count);
    for (auto& slot : slots) VariantInit(&slot);
    struct Clear {
      std::vector<VARIANT>& slots;
      ~Clear() {
        for (auto& slot : slots) VariantClear(&slot);
      }
    } clear{slots};
    std::vector<DISPID> named_ids;
    for (std::size_t i = 0; i < named.size(); ++i) {
      to_variant(named[i].value, slots[i]);
      named_ids.push_back(ids[i + 1]);
    }
    for (std::size_t i = 0; i < arguments.size(); ++i)
      to_variant(arguments[i], slots[named.size() + arguments.size() - 1 - i]);

    DISPID put_id = DISPID_PROPERTYPUT;
    DISPPARAMS parameters{};
    parameters.cArgs = static_cast<UINT>(count);
    parameters.rgvarg = slots.empty() ? nullptr : slots.data();
    if (property_put) {
      parameters.cNamedArgs = 1;
      parameters.rgdispidNamedArgs = &put_id;
    } else {
      parameters.cNamedArgs = static_cast<UINT>(named_ids.size());
      parameters.rgdispidNamedArgs = named_ids.empty() ? nullptr : named_ids.data();
    }

    Variant result;
    EXCEPINFO exception{};
    UINT wrong_argument = 0;
    const HRESULT outcome = retrying([&] {
      return dispatch_->Invoke(ids[0], IID_NULL, LOCALE_USER_DEFAULT, flags, &parameters,
                               property_put ? nullptr : &result.v, &exception, &wrong_argument);
    });
    if (outcome == DISP_E_EXCEPTION)
      throw Error(exception_text(member, exception), Failure::other, std::string(member));
    if (FAILED(outcome)) {
      if (outcome == DISP_E_TYPEMISMATCH || outcome == DISP_E_PARAMNOTFOUND) {
        // The index counts from the last argument, as the array does.
        const long position = static_cast<long>(count) - static_cast<long>(wrong_argument);
        fail(progid_, std::string(member) + ", argument " + std::to_string(position), member, outcome);
      }
      fail(progid_, member, member, outcome);
    }
    return from_variant(result.v, member, progid_);
  }

  // The callee's own description where it gave one.
  static std::string exception_text(std::string_view member, EXCEPINFO& exception) {
    if (exception.pfnDeferredFillIn) exception.pfnDeferredFillIn(&exception);
    std::string description = narrow(exception.bstrDescription);
    const std::string source = narrow(exception.bstrSource);
    const HRESULT code = exception.scode ? exception.scode : static_cast<HRESULT>(exception.wCode);
    SysFreeString(exception.bstrDescription);
    SysFreeString(exception.bstrSource);
    SysFreeString(exception.bstrHelpFile);
    while (!description.empty() && (description.back() == '\n' || description.back() == '\r')) description.pop_back();
    if (!description.empty()) return description;
    std::string text = std::string(member) + ": " + system_text(code);
    return source.empty() ? text : source + ": " + text;
  }

  ComPtr<IDispatch> dispatch_;
  std::string progid_;
};

void to_variant(const Value& value, VARIANT& out) {
  VariantInit(&out);
  switch (value.index()) {
    case 0:
      out.vt = VT_EMPTY;
      break;
    case 1:
      out.vt = VT_BOOL;
      out.boolVal = std::get<bool>(value) ? VARIANT_TRUE : VARIANT_FALSE;
      break;
    case 2: {
      // Automation servers know 32-bit integers; wider ones travel as numbers.
      const std::int64_t number = std::get<std::int64_t>(value);
      if (number >= INT32_MIN && number <= INT32_MAX) {
        out.vt = VT_I4;
        out.lVal = static_cast<LONG>(number);
      } else {
        out.vt = VT_R8;
        out.dblVal = static_cast<double>(number);
      }
      break;
    }
    case 3:
      out.vt = VT_R8;
      out.dblVal = std::get<double>(value);
      break;
    case 4: {
      const std::wstring text = wide(std::get<std::string>(value));
      out.bstrVal = SysAllocStringLen(text.data(), static_cast<UINT>(text.size()));
      if (!out.bstrVal) throw Error("out of memory for a text argument");
      out.vt = VT_BSTR;
      break;
    }
    default: {
      const ObjectPtr& object = std::get<ObjectPtr>(value);
      out.vt = VT_DISPATCH;
      out.pdispVal = nullptr;
      if (!object) break;
      const auto* com = dynamic_cast<const ComObject*>(object.get());
      if (!com) throw Error("an object that is not a COM object cannot be passed to a COM member");
      out.pdispVal = com->dispatch();
      out.pdispVal->AddRef();
      break;
    }
  }
}

Value from_variant(VARIANT& in, std::string_view what, const std::string& progid) {
  Variant direct;
  VARIANT* value = &in;
  if (in.vt & VT_BYREF) {
    const HRESULT result = VariantCopyInd(&direct.v, &in);
    if (FAILED(result)) fail(progid, what, what, result);
    value = &direct.v;
  }
  if (value->vt & VT_ARRAY) throw Error(std::string(what) + ": an array result is not supported");
  switch (value->vt) {
    case VT_EMPTY:
    case VT_NULL:
    case VT_ERROR:  // a missing optional value
      return std::monostate{};
    case VT_BOOL:
      return value->boolVal != VARIANT_FALSE;
    case VT_I1:
    case VT_I2:
    case VT_I4:
    case VT_I8:
    case VT_INT:
    case VT_UI1:
    case VT_UI2:
    case VT_UI4:
    case VT_UI8:
    case VT_UINT: {
      Variant converted;
      const HRESULT result = VariantChangeType(&converted.v, value, 0, VT_I8);
      if (FAILED(result)) fail(progid, what, what, result);
      return static_cast<std::int64_t>(converted.v.llVal);
    }
    case VT_BSTR:
      return narrow(value->bstrVal);
    case VT_DISPATCH:
      if (!value->pdispVal) return std::monostate{};
      value->pdispVal->AddRef();
      return ObjectPtr(std::make_shared<ComObject>(ComPtr<IDispatch>(value->pdispVal), progid));
    case VT_UNKNOWN: {
      if (!value->punkVal) return std::monostate{};
      ComPtr<IDispatch> dispatch;
      const HRESULT result =
          value->punkVal->QueryInterface(IID_IDispatch, reinterpret_cast<void**>(dispatch.receive()));
      if (FAILED(result)) fail(progid, what, what, result);
      return ObjectPtr(std::make_shared<ComObject>(std::move(dispatch), progid));
    }
    default: {
      // Real numbers, currency, decimals and dates (as day numbers).
      Variant converted;
      const HRESULT result = VariantChangeType(&converted.v, value, 0, VT_R8);
      if (FAILED(result)) fail(progid, what, what, result);
      return converted.v.dblVal;
    }
  }
}

}  // namespace

ObjectPtr create_system_object(std::string_view progid) {
  const std::wstring name = wide(progid);
  CLSID clsid;
  HRESULT result = CLSIDFromProgID(name.c_str(), &clsid);
  if (FAILED(result)) fail(progid, progid, "", result);

  // Always a new instance from the class, never one found running: a split
  // quits its spreadsheet program at the end, which must not be the user's
  // own with unsaved work. The mail program's class hands out its one
  // running instance by itself.
  ComPtr<IDispatch> dispatch;
  result = retrying([&] {
    return CoCreateInstance(clsid, nullptr, CLSCTX_SERVER, IID_IDispatch, reinterpret_cast<void**>(dispatch.receive()));
  });
  if (FAILED(result)) fail(progid, progid, "", result);
  return std::make_shared<ComObject>(std::move(dispatch), std::string(progid));
}

bool system_object_running(std::string_view progid) {
  CLSID clsid;
  if (FAILED(CLSIDFromProgID(wide(progid).c_str(), &clsid))) return false;
  IUnknown* running = nullptr;
  if (FAILED(GetActiveObject(clsid, nullptr, &running)) || !running) return false;
  running->Release();  // only asked to know: the run makes its own
  return true;
}

Apartment::Apartment() {
  if (start_hook) start_hook();
  const HRESULT result = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
  // Already initialised in the other model: usable, but not ours to end.
  if (result == RPC_E_CHANGED_MODE) return;
  if (FAILED(result)) fail("", "CoInitializeEx", "", result);
  initialised_ = true;
  auto* filter = new MessageFilter;
  IMessageFilter* previous = nullptr;
  if (SUCCEEDED(CoRegisterMessageFilter(filter, &previous))) previous_filter_ = previous;
  filter->Release();  // the apartment holds it now
}

Apartment::~Apartment() {
  if (!initialised_) return;
  IMessageFilter* ours = nullptr;
  CoRegisterMessageFilter(static_cast<IMessageFilter*>(previous_filter_), &ours);
  if (ours) ours->Release();
  if (previous_filter_) static_cast<IMessageFilter*>(previous_filter_)->Release();
  CoUninitialize();
}

}  // namespace automation

#endif  // _WIN32
