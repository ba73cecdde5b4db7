// Owners of Win32 and COM resources, so that every early return gives them back.
// One template serves every kind of handle; each kind only names its empty value and its closer.
#pragma once
#include <windows.h>
#include <oleauto.h>

// Ties a resource to a scope: the destructor, reset and put close what is held, with Traits
// supplying the empty value and the closing call. Ownership can move but not be copied, so two
// owners do not close the same value. Note that get only lends the value, while release passes the
// duty to close it to the caller.
template <typename T, typename Traits>
class UniqueAny {
 public:
  UniqueAny() : value_(Traits::Empty()) {}
  explicit UniqueAny(T value) : value_(value) {}
  ~UniqueAny() { reset(); }
  UniqueAny(UniqueAny&& other) : value_(other.release()) {}
  UniqueAny& operator=(UniqueAny&& other) {
    if (this != &other) reset(other.release());
    return *this;
  }
  UniqueAny(const UniqueAny&) = delete;
  UniqueAny& operator=(const UniqueAny&) = delete;

  T get() const { return value_; }
  // For calls that return a resource through a pointer: the old value is closed first, because the
  // callee overwrites the field without closing it.
  T* put() {
    reset();
    return &value_;
  }
  explicit operator bool() const { return value_ != Traits::Empty(); }
  T release() {
    T value = value_;
    value_ = Traits::Empty();
    return value;
  }
  // The old value is closed before the new one is stored, so passing the value already held would
  // leave a closed one behind.
  void reset(T value = Traits::Empty()) {
    if (value_ != Traits::Empty()) Traits::Close(value_);
    value_ = value;
  }

 private:
  T value_;
};

struct RegKeyTraits {
  static HKEY Empty() { return nullptr; }
  static void Close(HKEY key) { RegCloseKey(key); }
};
struct ModuleTraits {
  static HMODULE Empty() { return nullptr; }
  static void Close(HMODULE module) { FreeLibrary(module); }
};
struct BstrTraits {
  static BSTR Empty() { return nullptr; }
  static void Close(BSTR text) { SysFreeString(text); }
};
struct LocalTraits {
  static HLOCAL Empty() { return nullptr; }
  static void Close(HLOCAL block) { LocalFree(block); }
};
struct HandleTraits {
  static HANDLE Empty() { return nullptr; }
  static void Close(HANDLE handle) { CloseHandle(handle); }
};
template <typename I>
struct ComTraits {
  static I* Empty() { return nullptr; }
  static void Close(I* pointer) { pointer->Release(); }
};

using UniqueRegKey = UniqueAny<HKEY, RegKeyTraits>;
using UniqueModule = UniqueAny<HMODULE, ModuleTraits>;
using UniqueBstr = UniqueAny<BSTR, BstrTraits>;
using UniqueLocal = UniqueAny<HLOCAL, LocalTraits>;
using UniqueHandle = UniqueAny<HANDLE, HandleTraits>;
template <typename I>
using UniqueCom = UniqueAny<I*, ComTraits<I>>;
