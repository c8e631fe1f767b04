#pragma once

#include <objbase.h>

#include <atomic>

namespace com_server {

// IUnknown for an object that offers one interface (and IUnknown), made with
// one reference and deleted at its last Release.
template <typename Interface>
class CountedObject : public Interface {
 public:
  CountedObject() = default;
  CountedObject(const CountedObject&) = delete;
  CountedObject& operator=(const CountedObject&) = delete;

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
    if (!out) return E_POINTER;
    if (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, __uuidof(Interface)) || answers_also(iid)) {
      *out = static_cast<Interface*>(this);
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

 protected:
  virtual ~CountedObject() = default;
  // One more interface identifier the object answers to with itself.
  virtual bool answers_also(REFIID) const { return false; }

 private:
  std::atomic<ULONG> references_{1};
};

}  // namespace com_server
