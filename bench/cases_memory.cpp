// Memory and string members through Invoke, against the plain C and Windows functions that do the
// same work in place.
#include <string.h>
#include <memory>
#include "cases.h"
#include "dispatch_client.h"

namespace bench {

namespace {

// PrintRow computes GB/s with its own constant of the same value, so the two must change together.
// The size is also passed to the members as a 32-bit integer and has to fit one.
constexpr size_t kBlockBytes = size_t{1} << 20;
using MoveFn = void* (*)(void*, const void*, size_t);
using SetFn = void* (*)(void*, int, size_t);
// Being volatile, the pointer is read again for each call, so the compiler can neither inline the
// function nor drop a copy whose result nobody reads.
MoveFn volatile g_memmove = memmove;
SetFn volatile g_memset = memset;

// Only the two addresses are copied when a lambda captures this, so all cases work on the same
// memory.
struct Blocks {
  uint8_t* source;
  uint8_t* destination;
};

Blocks MakeBlocks() {
  auto* source = static_cast<uint8_t*>(VirtualAlloc(nullptr, kBlockBytes, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE));
  auto* destination =
      static_cast<uint8_t*>(VirtualAlloc(nullptr, kBlockBytes, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE));
  // Writing each byte also touches the pages before anything is timed. The values run 1, 8, 15 and
  // so on and repeat after 256 bytes.
  for (size_t i = 0; i < kBlockBytes; ++i) source[i] = static_cast<uint8_t>(i * 7 + 1);
  memset(destination, 0xEE, kBlockBytes);
  return {source, destination};
}

// Used once during setup, outside the timed loops.
bool AllZero(const uint8_t* bytes) {
  for (size_t i = 0; i < kBlockBytes; ++i) {
    if (bytes[i] != 0) return false;
  }
  return true;
}

// Calls the prepared member n times; each call must succeed.
Body Repeat(std::shared_ptr<Invoker> invoker, bool clearResult) {
  // The lambda holds its own shared_ptr, which keeps the Invoker alive after the function that
  // added the case has returned.
  return [invoker, clearResult](uint64_t n, std::string* note) {
    for (uint64_t i = 0; i < n; ++i) {
      HRESULT hr = invoker->Once(note);
      if (hr != S_OK) return hr;
      // Frees the string StrGet returned inside the timed loop, matching the SysFreeString in
      // utf8-decode. Numeric results own nothing and skip this.
      if (clearResult) VariantClear(&invoker->result);
    }
    return S_OK;
  };
}

// The baseline is added before the member is looked up, so memmove still gets its figure when
// MemCopy is unavailable.
void AddMemCopy(Harness& harness, BenchContext& context, const Blocks& blocks) {
  harness.Add("memmove", [blocks](uint64_t n, std::string*) {
    for (uint64_t i = 0; i < n; ++i) g_memmove(blocks.destination, blocks.source, kBlockBytes);
    return S_OK;
  });
  DISPID id;
  HRESULT hr = DispIdOf(context.bridge, L"MemCopy", &id);
  if (hr != S_OK) return harness.AddUnavailable("MemCopy", MemberFailed(hr, "MemCopy not found"));
  // MemCopy takes the source first and the destination second, the reverse of memmove.
  auto invoker = std::make_shared<Invoker>(
      context.bridge, id,
      std::vector<VARIANT>{Ptr(blocks.source), Ptr(blocks.destination), I4(static_cast<int32_t>(kBlockBytes))});
  // Without this fill, a call that copies nothing could pass the comparison on data already in the
  // block.
  memset(blocks.destination, 0xEE, kBlockBytes);
  std::string note;
  hr = invoker->Once(&note);
  if (hr != S_OK) return harness.AddUnavailable("MemCopy", MemberFailed(hr, note));
  // MemCopy must return the address just past the last byte written: a destination at 0x10000
  // gives 0x110000.
  uint64_t end = 0;
  if (!VariantToU64(invoker->result, &end) || end != reinterpret_cast<uintptr_t>(blocks.destination) + kBlockBytes ||
      memcmp(blocks.source, blocks.destination, kBlockBytes) != 0) {
    return harness.AddUnavailable("MemCopy", "n/a (wrong result)");
  }
  harness.Add("MemCopy", Repeat(invoker, false));
}

// Shares the destination block with the MemCopy case. That works because each check refills the
// block first and the timed loops do not depend on its contents.
void AddMemZero(Harness& harness, BenchContext& context, const Blocks& blocks) {
  harness.Add("memset", [blocks](uint64_t n, std::string*) {
    for (uint64_t i = 0; i < n; ++i) g_memset(blocks.destination, 0, kBlockBytes);
    return S_OK;
  });
  DISPID id;
  HRESULT hr = DispIdOf(context.bridge, L"MemZero", &id);
  if (hr != S_OK) return harness.AddUnavailable("MemZero", MemberFailed(hr, "MemZero not found"));
  auto invoker = std::make_shared<Invoker>(
      context.bridge, id, std::vector<VARIANT>{Ptr(blocks.destination), I4(static_cast<int32_t>(kBlockBytes))});
  // The check needs nonzero bytes to start from, otherwise a call that does nothing would look
  // correct.
  memset(blocks.destination, 0xEE, kBlockBytes);
  std::string note;
  hr = invoker->Once(&note);
  if (hr != S_OK) return harness.AddUnavailable("MemZero", MemberFailed(hr, note));
  if (!AllZero(blocks.destination)) return harness.AddUnavailable("MemZero", "n/a (wrong result)");
  harness.Add("MemZero", Repeat(invoker, false));
}

// A text whose UTF-8 form is 1023 bytes plus its terminator, with two- and three-byte characters.
std::wstring KibText() {
  // One piece is 36 UTF-16 units and 52 bytes in UTF-8. The escapes keep the source file plain
  // ASCII, so its encoding cannot change the text.
  const std::wstring piece = L"Gr\u00FC\u00DFe aus K\u00F6ln, \u0434\u043E\u0431\u0440\u044B\u0439 "
                             L"\u0432\u0435\u0447\u0435\u0440, \u20AC 42! ";
  // Whole pieces are appended while they fit, then one-byte dots fill the rest, which hits the
  // size exactly: 19 pieces are 988 bytes and 35 dots make 1023, in 719 UTF-16 units.
  std::wstring text;
  auto utf8Size = [](const std::wstring& t) {
    return WideCharToMultiByte(CP_UTF8, 0, t.c_str(), static_cast<int>(t.size()), nullptr, 0, nullptr, nullptr);
  };
  while (utf8Size(text + piece) <= 1023) text += piece;
  while (utf8Size(text) < 1023) text += L'.';
  return text;
}

void AddStrings(Harness& harness, BenchContext& context) {
  // Static storage lets the lambdas below use the text and the buffers without capturing them, and
  // keeps both valid when the harness runs later.
  static const std::wstring text = KibText();
  static char native[2048];
  // The length -1 includes the terminator, so bytes is 1024. This call also prepares the input of
  // utf8-decode and StrGet; utf8-encode later rewrites the buffer with the same bytes, so the
  // order of the cases does not matter.
  const int bytes = WideCharToMultiByte(CP_UTF8, 0, text.c_str(), -1, native, sizeof native, nullptr, nullptr);

  harness.Add("utf8-encode", [](uint64_t n, std::string*) {
    for (uint64_t i = 0; i < n; ++i) {
      WideCharToMultiByte(CP_UTF8, 0, text.c_str(), -1, native, sizeof native, nullptr, nullptr);
    }
    return S_OK;
  });
  harness.Add("utf8-decode", [](uint64_t n, std::string*) {
    for (uint64_t i = 0; i < n; ++i) {
      // The first call only measures. Its length counts the terminator, 720 here, so 719 is passed
      // to SysAllocStringLen, which adds room for the terminator itself.
      int length = MultiByteToWideChar(CP_UTF8, 0, native, -1, nullptr, 0);
      BSTR copy = SysAllocStringLen(nullptr, static_cast<UINT>(length - 1));
      MultiByteToWideChar(CP_UTF8, 0, native, -1, copy, length);
      SysFreeString(copy);
    }
    return S_OK;
  });

  // Both names are resolved before either case is added, so if one is missing, both rows become
  // unavailable.
  DISPID putId, getId;
  HRESULT hr = DispIdOf(context.bridge, L"StrPut", &putId);
  if (hr == S_OK) hr = DispIdOf(context.bridge, L"StrGet", &getId);
  if (hr != S_OK) {
    harness.AddUnavailable("StrPut", MemberFailed(hr, "not found"));
    return harness.AddUnavailable("StrGet", MemberFailed(hr, "not found"));
  }
  static char target[2048];
  // The Invoker does not own its arguments, so the two strings made here stay allocated until the
  // process ends, as the later runs need.
  auto put = std::make_shared<Invoker>(context.bridge, putId,
                                       std::vector<VARIANT>{Str(text.c_str()), Ptr(target), Str(L"utf-8")});
  std::string note;
  hr = put->Once(&note);
  // StrPut must return the address after the terminator, target + 1024, and all 1024 bytes must
  // equal what WideCharToMultiByte produced.
  uint64_t end = 0;
  if (hr != S_OK) {
    harness.AddUnavailable("StrPut", MemberFailed(hr, note));
  } else if (!VariantToU64(put->result, &end) || end != reinterpret_cast<uintptr_t>(target) + bytes ||
             memcmp(target, native, static_cast<size_t>(bytes)) != 0) {
    harness.AddUnavailable("StrPut", "n/a (wrong result)");
  } else {
    harness.Add("StrPut", Repeat(put, false));
  }

  // Checked independently of StrPut: it reads the buffer filled by Windows, so a failed StrPut
  // does not affect it.
  auto get = std::make_shared<Invoker>(context.bridge, getId, std::vector<VARIANT>{Ptr(native), Str(L"utf-8")});
  hr = get->Once(&note);
  if (hr != S_OK) {
    harness.AddUnavailable("StrGet", MemberFailed(hr, note));
  } else if (get->result.vt != VT_BSTR || text != get->result.bstrVal) {
    harness.AddUnavailable("StrGet", "n/a (wrong result)");
  } else {
    // Releases the string from the check, because Repeat only clears after its own calls.
    VariantClear(&get->result);
    harness.Add("StrGet", Repeat(get, true));
  }
}

}  // namespace

// The blocks are static because the bodies added here run only after this function has returned.
void AddMemoryCases(Harness& harness, BenchContext& context) {
  static const Blocks blocks = MakeBlocks();
  AddMemCopy(harness, context, blocks);
  AddMemZero(harness, context, blocks);
  AddStrings(harness, context);
}

}  // namespace bench
