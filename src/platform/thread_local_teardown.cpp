// Windows builds only: every program and DLL links this file.
//
// With MinGW's runtime, a thread_local object lives in storage that the
// compiler's emulated TLS frees from one thread-exit hook, while its
// destructor runs from another, the C++ runtime's. The two hooks run in the
// order they were made, and the storage hook is always made first: by the
// first thread_local ever touched, before any destructor is registered. So
// every thread that ends runs its thread_local destructors on freed memory.
// Qt's regular-expression cache is one such object: its destructor faulted
// on each ending thread, and under Wine that fault, swallowed by the loader,
// left a runtime lock held, so the program hung in exit().
//
// Registering one empty destructor before anything else runs makes the C++
// runtime's hook first, so destructors run while their storage still exists.
#include <cxxabi.h>

extern "C" void* __dso_handle;

namespace {

void no_destructor(void*) {}

// Priority 101: before every other static initialiser, Qt's included.
__attribute__((constructor(101))) void destroy_thread_locals_before_their_storage() {
  __cxxabiv1::__cxa_thread_atexit(no_destructor, nullptr, &__dso_handle);
}

}  // namespace
