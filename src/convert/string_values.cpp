#include "convert/string_values.h"
#include <string.h>
#include "convert/type_letters.h"
#include "convert/utf16_swap.h"
#include "module/module_state.h"

namespace {

constexpr Failure kNoMemory = {0, E_OUTOFMEMORY};
// Longest text (in units, terminator included) handed to the system's conversion functions.
constexpr size_t kMaxConvertedUnits = 0x3FFFFFFF;

// Bytes of a BSTR's memory beyond its text: the length prefix and the terminator.
constexpr size_t kStringFrameBytes = sizeof(uint32_t) + sizeof(wchar_t);

// Units of a BSTR's memory before its terminator, from its own length prefix.
inline size_t PrefixUnits(BSTR text) { return SysStringByteLen(text) / sizeof(wchar_t); }

// Units before the first zero unit, or limit when none lies within limit units (not looked past).
inline size_t LengthCutAt(const wchar_t* text, size_t limit) {
  size_t length = 0;
  while (length < limit && text[length] != 0) ++length;
  return length;
}

// Memory for a multibyte copy: a byte temporary of the call, or a heap block the native side keeps.
Result<void*> CopyBlock(size_t size, bool temporary, CallScratch* scratch) {
  if (temporary) return AllocTemporary(kByteTemporary, nullptr, size, scratch);
  void* block = HeapAlloc(g_module.processHeap, HEAP_ZERO_MEMORY, size);
  if (block == nullptr) return kNoMemory;
  return block;
}

struct MultibyteCopy {
  unsigned char* bytes;
  size_t size;  // bytes, the terminator included
};

// The text (units units and a terminator) in code page codePage, zero-terminated, in a block with
// reserve more bytes after the copy.
Result<MultibyteCopy> MakeMultibyteCopy(const wchar_t* text, size_t units, uint32_t codePage, bool temporary,
                                        CallScratch* scratch, size_t reserve = 0) {
  const size_t count = units + 1;
  if (count > kMaxConvertedUnits) return kNoMemory;
  if (codePage == kCodePageUtf16BigEndian) {
    if (reserve > SIZE_MAX - count * sizeof(wchar_t)) return kNoMemory;
    Result<void*> memory = CopyBlock(count * sizeof(wchar_t) + reserve, temporary, scratch);
    if (!memory.ok()) return memory.failure();
    wchar_t* swapped = static_cast<wchar_t*>(memory.value());
    SwapUnits(swapped, text, units);
    swapped[units] = 0;
    return MultibyteCopy{static_cast<unsigned char*>(memory.value()), count * sizeof(wchar_t)};
  }
  // The units are converted without their terminator, which the zero-filled copy supplies: a text
  // whose terminator was overwritten is then cut at its length instead of read past its end.
  const int needed =
      units != 0 ? WideCharToMultiByte(codePage, 0, text, static_cast<int>(units), nullptr, 0, nullptr, nullptr) : 0;
  const size_t converted = needed > 0 ? static_cast<size_t>(needed) : 0;
  const size_t size = converted + 1;
  if (reserve > SIZE_MAX - size) return kNoMemory;
  Result<void*> memory = CopyBlock(size + reserve, temporary, scratch);
  if (!memory.ok()) return memory.failure();
  unsigned char* bytes = static_cast<unsigned char*>(memory.value());
  if (converted != 0) {
    WideCharToMultiByte(codePage, 0, text, static_cast<int>(units), reinterpret_cast<char*>(bytes), needed, nullptr,
                        nullptr);
  }
  bytes[converted] = 0;
  return MultibyteCopy{bytes, size};
}

constexpr int kTerminated = -1;

// Multibyte text into a new BSTR; null when out of memory. length is kTerminated for a text that
// ends at its zero byte, which the system then decides on as a whole; only a text that a buffer
// cuts is given by its length, without a terminator.
BSTR DecodeMultibyte(const char* text, int length, uint32_t codePage) {
  if (length == 0 || (length == kTerminated && text[0] == 0)) return SysAllocStringLen(nullptr, 0);
  const int units = MultiByteToWideChar(codePage, 0, text, length, nullptr, 0);
  // With kTerminated the count includes the terminator, which SysAllocStringLen adds by itself.
  const int textUnits = length == kTerminated ? units - 1 : units;
  if (textUnits <= 0) return SysAllocStringLen(nullptr, 0);
  BSTR decoded = SysAllocStringLen(nullptr, static_cast<UINT>(textUnits));
  if (decoded != nullptr) MultiByteToWideChar(codePage, 0, text, length, decoded, units);
  return decoded;
}

// Sets the text of an output string to its first units units, in place.
inline void SetLength(BSTR text, size_t units) {
  text[units] = 0;
  reinterpret_cast<uint32_t*>(text)[-1] = static_cast<uint32_t>(units * sizeof(wchar_t));
}

}  // namespace

uint32_t CodePageOfLetter(char lowerLetter, const CallScratch* scratch) {
  switch (lowerLetter) {
    case 's': return CP_ACP;
    case 'z': return CP_OEMCP;
    case 'y': return scratch != nullptr ? scratch->codePage : CP_ACP;
    default: return kCodePageUtf16;
  }
}

Result<uint64_t> ConvertStringArgument(BSTR text, char letter, bool hasSlot, CallScratch* scratch) {
  const char lower = LowerLetter(letter);
  const uint32_t codePage = CodePageOfLetter(lower, scratch);
  // w (and UTF-16 little-endian) hands over the script's own characters.
  if (lower == 'w' || codePage == kCodePageUtf16) return static_cast<uint64_t>(reinterpret_cast<uintptr_t>(text));
  const size_t units = text != nullptr ? LengthCutAt(text, PrefixUnits(text)) : 0;
  Result<MultibyteCopy> copy = MakeMultibyteCopy(text, units, codePage, hasSlot && scratch != nullptr, scratch);
  if (!copy.ok()) return copy.failure();
  return static_cast<uint64_t>(reinterpret_cast<uintptr_t>(copy.value().bytes));
}

Result<uint64_t> LendOutputString(BSTR text, char letter, CallScratch* scratch, const void** saved) {
  *saved = nullptr;
  const uint32_t codePage = CodePageOfLetter(LowerLetter(letter), scratch);
  // W hands over the characters unchanged; a null string lends nothing.
  if (letter == 'W' || codePage == kCodePageUtf16 || text == nullptr) {
    return static_cast<uint64_t>(reinterpret_cast<uintptr_t>(text));
  }
  if (scratch == nullptr) return Fail(0, E_POINTER);  // the copies live in the call's temporaries
  // The whole string as it is, length prefix and terminator included, goes into the copy's block:
  // a failed call puts it back.
  const size_t prefixBytes = SysStringByteLen(text);
  if (prefixBytes > SIZE_MAX - kStringFrameBytes) return kNoMemory;
  const size_t savedBytes = prefixBytes + kStringFrameBytes;
  const size_t units = LengthCutAt(text, PrefixUnits(text));
  Result<MultibyteCopy> copy = MakeMultibyteCopy(text, units, codePage, true, scratch, savedBytes);
  if (!copy.ok()) return copy.failure();
  unsigned char* memory = reinterpret_cast<unsigned char*>(text);
  unsigned char* keep = copy.value().bytes + copy.value().size;
  memcpy(keep, memory - sizeof(uint32_t), savedBytes);
  *saved = keep;
  const size_t lent = (units + 1) * sizeof(wchar_t);
  const size_t copied = copy.value().size < lent - 1 ? copy.value().size : lent - 1;
  memcpy(memory, copy.value().bytes, copied);
  memory[lent - 1] = 0;
  return static_cast<uint64_t>(reinterpret_cast<uintptr_t>(text));
}

void RestoreLentString(BSTR text, const void* saved) {
  uint32_t prefixBytes;
  memcpy(&prefixBytes, saved, sizeof prefixBytes);
  memcpy(reinterpret_cast<unsigned char*>(text) - sizeof(uint32_t), saved, prefixBytes + kStringFrameBytes);
}

Status ConvertStringResult(const void* pointer, char lowerLetter, VARIANT* destination, CallScratch* scratch) {
  BSTR made = nullptr;
  if (pointer != nullptr) {
    const uint32_t codePage = CodePageOfLetter(lowerLetter, scratch);
    if (codePage == kCodePageUtf16) {
      made = SysAllocString(static_cast<const wchar_t*>(pointer));
    } else if (codePage == kCodePageUtf16BigEndian) {
      const wchar_t* units = static_cast<const wchar_t*>(pointer);
      const size_t length = wcslen(units);
      if (length > kMaxConvertedUnits) return kNoMemory;
      made = SysAllocStringLen(nullptr, static_cast<UINT>(length));
      if (made != nullptr) SwapUnits(made, units, length);
    } else {
      made = DecodeMultibyte(static_cast<const char*>(pointer), kTerminated, codePage);
    }
    if (made == nullptr) return kNoMemory;
  }
  destination->vt = VT_BSTR;
  destination->bstrVal = made;
  return Ok();
}

void WriteBackString(VARIANT* variant, char letter, CallScratch* scratch) {
  // Only a string that lent its memory has anything to take back.
  if (variant->vt != VT_BSTR || variant->bstrVal == nullptr) return;
  BSTR text = variant->bstrVal;
  const size_t capacity = PrefixUnits(text);  // units before the terminator; nothing past it is touched
  const uint32_t codePage = CodePageOfLetter(LowerLetter(letter), scratch);
  if (codePage == kCodePageUtf16) {
    SetLength(text, LengthCutAt(text, capacity));
    return;
  }
  if (codePage == kCodePageUtf16BigEndian) {
    const size_t units = LengthCutAt(text, capacity);
    SwapUnits(text, text, units);
    SetLength(text, units);
    return;
  }
  const char* bytes = reinterpret_cast<const char*>(text);
  const size_t memoryBytes = SysStringByteLen(text) + sizeof(wchar_t);
  const size_t length = strnlen(bytes, memoryBytes);
  // A text that ends inside the string's memory is terminated; one that fills it is cut there.
  const bool cut = length == memoryBytes;
  if (cut && length > kMaxConvertedUnits) {
    SetLength(text, 0);
    return;
  }
  BSTR decoded = DecodeMultibyte(bytes, cut ? static_cast<int>(length) : kTerminated, codePage);
  if (decoded == nullptr) {
    SetLength(text, 0);
    return;
  }
  size_t units = SysStringLen(decoded);
  if (units > capacity) units = capacity;
  memmove(text, decoded, units * sizeof(wchar_t));
  SetLength(text, units);
  SysFreeString(decoded);
}
