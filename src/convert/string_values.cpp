#include "convert/string_values.h"
#include <string.h>
#include "convert/type_letters.h"
#include "module/module_state.h"

namespace {

constexpr Failure kNoMemory = {0, E_OUTOFMEMORY};
// Longest text (in units, terminator included) handed to the system's conversion functions.
constexpr size_t kMaxConvertedUnits = 0x3FFFFFFF;

// Units of a BSTR's memory before its terminator, from its own length prefix.
inline size_t PrefixUnits(BSTR text) { return SysStringByteLen(text) / sizeof(wchar_t); }

// Units before the first zero unit, never looking past limit units.
inline size_t BoundedLength(const wchar_t* text, size_t limit) {
  size_t length = 0;
  while (length < limit && text[length] != 0) ++length;
  return length;
}

inline void SwapUnits(wchar_t* target, const wchar_t* source, size_t count) {
  for (size_t i = 0; i < count; ++i) {
    const uint16_t unit = source[i];
    target[i] = static_cast<wchar_t>((unit << 8 | unit >> 8) & 0xFFFF);
  }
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

// The text (units units and a terminator) in code page codePage, zero-terminated.
Result<MultibyteCopy> MakeMultibyteCopy(const wchar_t* text, size_t units, uint32_t codePage, bool temporary,
                                        CallScratch* scratch) {
  const size_t count = units + 1;
  if (count > kMaxConvertedUnits) return kNoMemory;
  if (codePage == kCodePageUtf16BigEndian) {
    Result<void*> memory = CopyBlock(count * sizeof(wchar_t), temporary, scratch);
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
  Result<void*> memory = CopyBlock(size, temporary, scratch);
  if (!memory.ok()) return memory.failure();
  unsigned char* bytes = static_cast<unsigned char*>(memory.value());
  if (converted != 0) {
    WideCharToMultiByte(codePage, 0, text, static_cast<int>(units), reinterpret_cast<char*>(bytes), needed, nullptr,
                        nullptr);
  }
  bytes[converted] = 0;
  return MultibyteCopy{bytes, size};
}

// Multibyte text of at most length bytes into a new BSTR; null when out of memory.
BSTR DecodeMultibyte(const char* text, size_t length, uint32_t codePage) {
  if (length == 0 || length > kMaxConvertedUnits) return SysAllocStringLen(nullptr, 0);
  const int units = MultiByteToWideChar(codePage, 0, text, static_cast<int>(length), nullptr, 0);
  if (units <= 0) return SysAllocStringLen(nullptr, 0);
  BSTR decoded = SysAllocStringLen(nullptr, static_cast<UINT>(units));
  if (decoded != nullptr) MultiByteToWideChar(codePage, 0, text, static_cast<int>(length), decoded, units);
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
  const bool temporary = hasSlot && scratch != nullptr;
  if (!IsOutputLetter(letter)) {
    const size_t units = text != nullptr ? BoundedLength(text, PrefixUnits(text)) : 0;
    Result<MultibyteCopy> copy = MakeMultibyteCopy(text, units, codePage, temporary, scratch);
    if (!copy.ok()) return copy.failure();
    return static_cast<uint64_t>(reinterpret_cast<uintptr_t>(copy.value().bytes));
  }
  // S, Z, Y: the script string lends its own memory; a null string lends none.
  if (text == nullptr) return uint64_t{0};
  const size_t units = BoundedLength(text, PrefixUnits(text));
  // The copy is needed only until it lies in the string: a temporary whenever there is a call.
  Result<MultibyteCopy> copy = MakeMultibyteCopy(text, units, codePage, scratch != nullptr, scratch);
  if (!copy.ok()) return copy.failure();
  const size_t lent = (units + 1) * sizeof(wchar_t);
  const size_t copied = copy.value().size < lent - 1 ? copy.value().size : lent - 1;
  unsigned char* memory = reinterpret_cast<unsigned char*>(text);
  memcpy(memory, copy.value().bytes, copied);
  memory[lent - 1] = 0;
  return static_cast<uint64_t>(reinterpret_cast<uintptr_t>(text));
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
      const char* bytes = static_cast<const char*>(pointer);
      made = DecodeMultibyte(bytes, strlen(bytes), codePage);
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
    SetLength(text, BoundedLength(text, capacity));
    return;
  }
  if (codePage == kCodePageUtf16BigEndian) {
    const size_t units = BoundedLength(text, capacity);
    SwapUnits(text, text, units);
    SetLength(text, units);
    return;
  }
  const char* bytes = reinterpret_cast<const char*>(text);
  const size_t memoryBytes = SysStringByteLen(text) + sizeof(wchar_t);
  const size_t length = strnlen(bytes, memoryBytes);
  BSTR decoded = DecodeMultibyte(bytes, length, codePage);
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
