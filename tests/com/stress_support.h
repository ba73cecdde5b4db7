// Shared by the load and leak tests: threads started together and the faults they find, the
// fixture digest recomputed here, raw Invoke calls with argument arrays made once, and views of the
// records the server hands back.
#pragma once
#include <windows.h>
#include <objbase.h>
#include <oleauto.h>
#include <stdint.h>
#include <string.h>
#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>
#include "com/com_client.h"

namespace stresstest {

// Mismatches found on worker threads: counted, and the first one kept for the failure message.
class Faults {
 public:
  void Note(const std::string& what) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (count_++ == 0) first_ = what;
  }
  int Count() const { return count_; }
  std::string First() const { return first_; }

 private:
  mutable std::mutex mutex_;
  std::atomic<int> count_{0};
  std::string first_;
};

// Runs body(t) on count threads that enter their apartment and then start together.
inline void RunTogether(int count, const std::function<void(int)>& body,
                        const std::function<DWORD(int)>& apartmentOf = [](int) { return COINIT_MULTITHREADED; }) {
  std::atomic<int> waiting{count};
  std::vector<std::thread> threads;
  for (int t = 0; t < count; ++t) {
    threads.emplace_back([&, t] {
      CoInitializeEx(nullptr, apartmentOf(t));
      waiting.fetch_sub(1);
      while (waiting.load() > 0) SwitchToThread();
      body(t);
      CoUninitialize();
    });
  }
  for (std::thread& thread : threads) thread.join();
}

inline int64_t AsInt64(const VARIANT& value) {
  VARIANT copy;
  VariantInit(&copy);
  if (VariantChangeType(&copy, const_cast<VARIANT*>(&value), 0, VT_I8) != S_OK) return INT64_MIN;
  return copy.llVal;
}

// The bytes a multibyte letter passes for text (terminator left off).
inline std::string CodePageBytes(const std::wstring& text, UINT codePage) {
  int size = WideCharToMultiByte(codePage, 0, text.c_str(), -1, nullptr, 0, nullptr, nullptr);
  std::string bytes(size > 0 ? size : 1, '\0');
  WideCharToMultiByte(codePage, 0, text.c_str(), -1, &bytes[0], size, nullptr, nullptr);
  bytes.resize(bytes.size() - 1);
  return bytes;
}

// FixtureStressDigest computed on this side, from what each letter must pass.
inline int32_t ExpectedDigest(const std::wstring& wide, const std::string& ansi, const std::string& oem,
                              const std::string& other, int64_t seed) {
  constexpr uint32_t kPrime = 16777619u;
  uint32_t hash = 2166136261u;
  for (wchar_t unit : wide) hash = (hash ^ static_cast<uint16_t>(unit)) * kPrime;
  hash = (hash ^ 0x100u) * kPrime;
  for (const std::string* bytes : {&ansi, &oem, &other}) {
    for (char byte : *bytes) hash = (hash ^ static_cast<uint8_t>(byte)) * kPrime;
    hash = (hash ^ 0x200u) * kPrime;
  }
  hash = (hash ^ static_cast<uint32_t>(seed)) * kPrime;
  hash = (hash ^ static_cast<uint32_t>(static_cast<uint64_t>(seed) >> 32)) * kPrime;
  return static_cast<int32_t>(hash & 0x7FFFFFFF);
}

// An export of halbgate_fixture.dll, by name.
inline const void* FixtureAddress(const char* name) {
  static HMODULE module = LoadLibraryW(comtest::BesideProgram(L"halbgate_fixture.dll").c_str());
  return reinterpret_cast<const void*>(GetProcAddress(module, name));
}

// RegisterAddr(address, name, signature...); the record address, or 0 (the failure is reported).
inline uint64_t RegisterAddress(IDispatch* object, const void* address, const std::wstring& name,
                                std::initializer_list<const wchar_t*> signature) {
  std::vector<VARIANT> args = {comtest::Ptr(address), comtest::Str(name.c_str())};
  for (const wchar_t* text : signature) args.push_back(comtest::Str(text));
  comtest::CallOutcome outcome = comtest::Call(object, L"RegisterAddr", args);
  comtest::ClearAll(args);
  return outcome.hr == S_OK ? static_cast<uint64_t>(outcome.Int()) : 0;
}

// One call through Invoke with arguments held by the caller in script order; the reversed array
// is made once, so that a loop of calls allocates nothing of its own.
class PreparedCall {
 public:
  PreparedCall(IDispatch* object, DISPID id, std::vector<VARIANT*> args) : object_(object), id_(id) {
    for (auto it = args.rbegin(); it != args.rend(); ++it) reversed_.push_back(**it);
    sources_.assign(args.rbegin(), args.rend());
  }
  // Copies the caller's current VARIANTs in (bitwise: the caller keeps ownership) and calls.
  HRESULT Run(VARIANT* result, EXCEPINFO* excep = nullptr) {
    for (size_t i = 0; i < sources_.size(); ++i) reversed_[i] = *sources_[i];
    DISPPARAMS params = {reversed_.empty() ? nullptr : reversed_.data(), nullptr,
                         static_cast<UINT>(reversed_.size()), 0};
    return object_->Invoke(id_, IID_NULL, 0, DISPATCH_METHOD, &params, result, excep, nullptr);
  }

 private:
  IDispatch* object_;
  DISPID id_;
  std::vector<VARIANT> reversed_;
  std::vector<VARIANT*> sources_;
};

// A registered MemberRecord as the server lays it out.
struct RecordView {
  const wchar_t* name;
  const void* entry;
  HMODULE module;
  const RecordView* next;
  uint32_t dispId;
  uint8_t flags;
  char returnLetter;
  uint8_t minArgs;
  uint8_t maxArgs;
  char argLetters[1];
};

// The object's fields behind its function table and 32-bit reference count.
struct ObjectView {
  const void* table;
  ULONG refCount;
  const RecordView* members;
  const uint8_t* callbacks;  // newest CallbackRecord
};
inline const ObjectView* ViewObject(IDispatch* object) { return reinterpret_cast<const ObjectView*>(object); }

// CallbackRecord (in the heap): scriptFunction, next, owner, thunk, thunkWrite, callerPops, result
// letter, count, letters. The thunk (in the pool) holds the record's address as its immediate.
constexpr bool kRecord64 = sizeof(void*) == 8;
// Whether h carries the 64-bit values of the fixtures (x64); on x86 their letter is m.
constexpr bool kWide64 = sizeof(void*) == 8;
constexpr size_t kCallbackThunkAddressOffset = 3 * sizeof(void*);
constexpr size_t kCallbackResultOffset = 5 * sizeof(void*) + 1;
constexpr size_t kCallbackFixedBytes = kCallbackResultOffset + 2;
inline IDispatch* CallbackFunction(const uint8_t* record) { return *reinterpret_cast<IDispatch* const*>(record); }
inline const uint8_t* CallbackNext(const uint8_t* record) {
  return *reinterpret_cast<const uint8_t* const*>(record + sizeof(void*));
}
inline uint64_t CallbackThunk(const uint8_t* record) {
  return reinterpret_cast<uint64_t>(*reinterpret_cast<const uint8_t* const*>(record + kCallbackThunkAddressOffset));
}
// The record address the thunk loads: "mov rcx, imm64" at 0x16, or "mov ecx, imm32" at 1.
inline uint64_t ThunkRecordImmediate(const uint8_t* thunk) {
  uint64_t value = 0;
  memcpy(&value, thunk + (kRecord64 ? 0x16 : 1), kRecord64 ? 8 : 4);
  return value;
}
inline const uint8_t* RecordOfThunk(uint64_t thunk) {
  return reinterpret_cast<const uint8_t*>(static_cast<uintptr_t>(ThunkRecordImmediate(reinterpret_cast<const uint8_t*>(static_cast<uintptr_t>(thunk)))));
}

}  // namespace stresstest
