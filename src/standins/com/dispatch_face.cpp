#include "standins/com/dispatch_face.h"

#include <atomic>
#include <exception>
#include <map>
#include <mutex>
#include <string>
#include <utility>

#include "standins/com/counted_object.h"
#include "standins/com/failure_switch.h"

namespace dispatch_face {

namespace {

using automation::NamedArgument;
using automation::ObjectPtr;
using automation::Value;

// Ours alone: asks a face for the object behind it.
const IID IID_face = {0x5c1e0f3a, 0x6b2d, 0x4e8f, {0x9a, 0x41, 0x27, 0xd3, 0x0b, 0x8e, 0x61, 0xc4}};
constexpr DISPID FIRST_ARGUMENT_ID = 1000;

std::atomic<long> live{0};
Hooks hooks;
std::mutex per_thread_mutex;
std::map<DWORD, long> per_thread;  // faces alive, by the thread that made them

std::string narrow(const wchar_t* text, int size) {
  if (size <= 0) return {};
  const int length = WideCharToMultiByte(CP_UTF8, 0, text, size, nullptr, 0, nullptr, nullptr);
  std::string result(static_cast<std::size_t>(length), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text, size, result.data(), length, nullptr, nullptr);
  return result;
}

BSTR bstr(std::string_view utf8) {
  const int length = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
  BSTR result = SysAllocStringLen(nullptr, static_cast<UINT>(length));
  if (result) MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), result, length);
  return result;
}

bool same_name(const wchar_t* wide, const char* ascii) {
  for (; *wide && *ascii; ++wide, ++ascii)
    if (towlower(*wide) != static_cast<wchar_t>(tolower(static_cast<unsigned char>(*ascii)))) return false;
  return *wide == 0 && *ascii == 0;
}

// An argument COM delivered whose kind the stand-ins do not take.
struct WrongKind {};

class Face final : public com_server::CountedObject<IDispatch> {
 public:
  Face(ObjectPtr object, const Vocabulary& vocabulary)
      : object_(std::move(object)), vocabulary_(vocabulary), thread_(GetCurrentThreadId()) {
    ++live;
    const std::lock_guard lock(per_thread_mutex);
    ++per_thread[thread_];
  }
  ~Face() override {
    {
      const std::lock_guard lock(per_thread_mutex);
      --per_thread[thread_];
    }
    if (--live == 0 && hooks.last_released) hooks.last_released();
  }

  const ObjectPtr& object() const { return object_; }

  // No type library: callers bind by name.
  HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT* count) override {
    if (!count) return E_POINTER;
    *count = 0;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT, LCID, ITypeInfo** info) override {
    if (info) *info = nullptr;
    return DISP_E_BADINDEX;
  }

  HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID, LPOLESTR* names, UINT count, LCID, DISPID* ids) override {
    if (!names || !ids) return E_POINTER;
    HRESULT result = S_OK;
    for (UINT i = 0; i < count; ++i) {
      ids[i] = DISPID_UNKNOWN;
      if (i == 0) {
        for (std::size_t m = 0; m < vocabulary_.members.size(); ++m)
          if (same_name(names[0], vocabulary_.members[m].name)) ids[0] = static_cast<DISPID>(m + 1);
      } else {
        for (std::size_t a = 0; a < vocabulary_.argument_names.size(); ++a)
          if (same_name(names[i], vocabulary_.argument_names[a])) ids[i] = FIRST_ARGUMENT_ID + static_cast<DISPID>(a);
      }
      if (ids[i] == DISPID_UNKNOWN) result = DISP_E_UNKNOWNNAME;
    }
    return result;
  }

  HRESULT STDMETHODCALLTYPE Invoke(DISPID id, REFIID, LCID, WORD flags, DISPPARAMS* parameters, VARIANT* result,
                                   EXCEPINFO* exception, UINT* wrong_argument) override {
    if (id < 1 || static_cast<std::size_t>(id) > vocabulary_.members.size()) return DISP_E_MEMBERNOTFOUND;
    const Member& member = vocabulary_.members[static_cast<std::size_t>(id) - 1];
    DISPPARAMS none{};
    if (!parameters) parameters = &none;
    const bool put = flags & (DISPATCH_PROPERTYPUT | DISPATCH_PROPERTYPUTREF);
    if (put && member.kind == Kind::method) return DISP_E_MEMBERNOTFOUND;
    if (!put && member.kind == Kind::method && !(flags & DISPATCH_METHOD)) return DISP_E_MEMBERNOTFOUND;

    if (hooks.before_call) hooks.before_call(member.name);
    if (auto failure = failure_switch::on_call(member.name))
      return raise(exception, member.name, failure->code, failure->text);

    // Arguments come last to first, the named ones in front.
    std::vector<Value> arguments;
    std::vector<NamedArgument> named;
    UINT slot = 0;
    try {
      for (; slot < parameters->cNamedArgs; ++slot) {
        const DISPID name_id = parameters->rgdispidNamedArgs[slot];
        if (name_id == DISPID_PROPERTYPUT && put) continue;
        const auto index = static_cast<std::size_t>(name_id - FIRST_ARGUMENT_ID);
        if (name_id < FIRST_ARGUMENT_ID || index >= vocabulary_.argument_names.size()) {
          if (wrong_argument) *wrong_argument = slot;
          return DISP_E_PARAMNOTFOUND;
        }
        bool missing = false;
        Value value = from_variant(parameters->rgvarg[slot], missing);
        if (!missing) named.push_back({vocabulary_.argument_names[index], std::move(value)});
      }
      for (UINT i = parameters->cArgs; i > parameters->cNamedArgs; --i) {
        slot = i - 1;
        bool missing = false;
        Value value = from_variant(parameters->rgvarg[slot], missing);
        arguments.push_back(missing ? Value() : std::move(value));
      }
      // Optional arguments left out at the end are simply not there.
      while (!arguments.empty() && std::holds_alternative<std::monostate>(arguments.back())) arguments.pop_back();
    } catch (const WrongKind&) {
      if (wrong_argument) *wrong_argument = slot;
      return DISP_E_TYPEMISMATCH;
    }

    try {
      Value value;
      if (put) {
        if (parameters->cArgs != 1 || parameters->cNamedArgs != 1 ||
            parameters->rgdispidNamedArgs[0] != DISPID_PROPERTYPUT)
          return DISP_E_BADPARAMCOUNT;
        bool missing = false;
        object_->set(member.name, from_variant(parameters->rgvarg[0], missing));
      } else if (member.kind == Kind::method) {
        value = object_->call(member.name, arguments, named);
      } else {
        if (!named.empty()) return DISP_E_PARAMNOTFOUND;
        value = object_->get(member.name, arguments);
      }
      if (result) to_variant(value, *result);
      if (hooks.after_call) hooks.after_call(member.name);
      return S_OK;
    } catch (const WrongKind&) {
      return DISP_E_TYPEMISMATCH;
    } catch (const std::exception& failure) {
      return raise(exception, member.name, E_FAIL, failure.what());
    } catch (...) {
      return raise(exception, member.name, E_UNEXPECTED, "unexpected failure");
    }
  }

 private:
  bool answers_also(REFIID iid) const override { return IsEqualIID(iid, IID_face); }

  static HRESULT raise(EXCEPINFO* exception, const char* member, HRESULT code, std::string_view text) {
    if (exception) {
      *exception = EXCEPINFO{};
      exception->scode = code;
      exception->bstrSource = bstr(member);
      exception->bstrDescription = bstr(text);
    }
    return DISP_E_EXCEPTION;
  }

  Value from_variant(const VARIANT& given, bool& missing) const {
    VARIANT direct;
    VariantInit(&direct);
    // The system's functions take the VARIANT as changeable, yet only read it.
    VARIANT* value = const_cast<VARIANT*>(&given);
    if (given.vt & VT_BYREF) {
      if (FAILED(VariantCopyInd(&direct, value))) throw WrongKind{};
      value = &direct;
    }
    struct Clear {
      VARIANT& v;
      ~Clear() { VariantClear(&v); }
    } clear{direct};
    switch (value->vt) {
      case VT_EMPTY:
      case VT_NULL:
        return {};
      case VT_ERROR:  // an optional argument left out
        missing = value->scode == DISP_E_PARAMNOTFOUND;
        if (!missing) throw WrongKind{};
        return {};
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
      case VT_UINT: {
        VARIANT converted;
        VariantInit(&converted);
        if (FAILED(VariantChangeType(&converted, value, 0, VT_I8))) throw WrongKind{};
        return static_cast<std::int64_t>(converted.llVal);
      }
      case VT_R4:
      case VT_R8: {
        VARIANT converted;
        VariantInit(&converted);
        if (FAILED(VariantChangeType(&converted, value, 0, VT_R8))) throw WrongKind{};
        return converted.dblVal;
      }
      case VT_BSTR:
        return narrow(value->bstrVal, value->bstrVal ? static_cast<int>(SysStringLen(value->bstrVal)) : 0);
      case VT_DISPATCH:
      case VT_UNKNOWN: {
        IUnknown* unknown = value->vt == VT_DISPATCH ? value->pdispVal : value->punkVal;
        if (!unknown) return {};
        Face* face = nullptr;
        if (FAILED(unknown->QueryInterface(IID_face, reinterpret_cast<void**>(&face)))) throw WrongKind{};
        ObjectPtr object = face->object();
        face->Release();
        return object;
      }
      default:
        throw WrongKind{};
    }
  }

  void to_variant(const Value& value, VARIANT& out) const {
    VariantInit(&out);
    if (const bool* flag = std::get_if<bool>(&value)) {
      out.vt = VT_BOOL;
      out.boolVal = *flag ? VARIANT_TRUE : VARIANT_FALSE;
    } else if (const std::int64_t* number = std::get_if<std::int64_t>(&value)) {
      if (*number >= INT32_MIN && *number <= INT32_MAX) {
        out.vt = VT_I4;
        out.lVal = static_cast<LONG>(*number);
      } else {
        out.vt = VT_R8;
        out.dblVal = static_cast<double>(*number);
      }
    } else if (const double* real = std::get_if<double>(&value)) {
      out.vt = VT_R8;
      out.dblVal = *real;
    } else if (const std::string* text = std::get_if<std::string>(&value)) {
      out.bstrVal = bstr(*text);
      if (!out.bstrVal) throw std::bad_alloc();
      out.vt = VT_BSTR;
    } else if (const ObjectPtr* object = std::get_if<ObjectPtr>(&value); object && *object) {
      out.vt = VT_DISPATCH;
      out.pdispVal = make_face(*object, vocabulary_);
    }
  }

  ObjectPtr object_;
  const Vocabulary& vocabulary_;
  const DWORD thread_;
};

}  // namespace

IDispatch* make_face(ObjectPtr object, const Vocabulary& vocabulary) { return new Face(std::move(object), vocabulary); }

void set_hooks(Hooks given) { hooks = std::move(given); }

long live_faces() { return live; }

long live_faces_of_this_thread() {
  const std::lock_guard lock(per_thread_mutex);
  const auto found = per_thread.find(GetCurrentThreadId());
  return found == per_thread.end() ? 0 : found->second;
}

}  // namespace dispatch_face
