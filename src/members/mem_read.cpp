// MemRead(address, count [, groupSize, groupsPerLine]): count bytes as hexadecimal text, a space
// after every group of groupSize bytes and a line break after every groupsPerLine groups.
#include <string.h>
#include "members/hex_text.h"
#include "object/builtin_members.h"

namespace {

// The text becomes a BSTR of as many characters; larger ones would not fit its 32-bit byte length.
constexpr uint64_t kMaxTextBytes = 0x7FFFFFF0u / sizeof(wchar_t);

const char kEmptyText[] = "";

struct Layout {
  uint64_t count;           // bytes
  uint64_t groupSize;       // bytes per group; 0: no separators
  uint64_t groupsPerLine;   // groups per line; 0: no line breaks
};

// Digits, one character per group separator, one more per line break, and the terminator.
uint64_t LayoutBytes(const Layout& layout) {
  const uint64_t groups = layout.groupSize != 0 ? layout.count / layout.groupSize : 0;
  const uint64_t lines = layout.groupsPerLine != 0 ? groups / layout.groupsPerLine : 0;
  return 2 * layout.count + groups + lines + 1;
}

// Moves the digits lying at buffer + from forward to the start while inserting the separators;
// every write lands at or before the digits still to be read. Ends the text with its terminator.
void SpreadDigits(char* buffer, uint64_t from, const Layout& layout) {
  uint64_t write = 0;
  uint64_t group = 0;
  for (uint64_t done = 0; done < layout.count;) {
    const uint64_t take = layout.count - done < layout.groupSize ? layout.count - done : layout.groupSize;
    memmove(buffer + write, buffer + from + 2 * done, 2 * take);
    write += 2 * take;
    done += take;
    if (done == layout.count) break;
    ++group;
    if (layout.groupsPerLine != 0 && group % layout.groupsPerLine == 0) {
      buffer[write++] = '\r';
      buffer[write++] = '\n';
    } else {
      buffer[write++] = ' ';
    }
  }
  buffer[write] = '\0';
}

}  // namespace

Result<NativeResult> MemReadMember(BridgeObject*, CallScratch* scratch, VARIANT*, const Slot* area) {
  const uint8_t* source = reinterpret_cast<const uint8_t*>(area[0]);
  const Layout layout{static_cast<uint32_t>(area[1]), static_cast<uint32_t>(area[2]), static_cast<uint32_t>(area[3])};
  if (layout.count == 0) return NativeValue(reinterpret_cast<uint64_t>(kEmptyText));

  const uint64_t size = LayoutBytes(layout);
  if (size > kMaxTextBytes) return Fail(0, E_OUTOFMEMORY);
  Result<void*> temporary = AllocTemporary(kByteTemporary, nullptr, static_cast<size_t>(size), scratch);
  if (!temporary.ok()) return temporary.failure();
  char* buffer = static_cast<char*>(temporary.value());

  const uint64_t from = size - 1 - 2 * layout.count;
  UnpackToHexDigits(source, static_cast<uint32_t>(layout.count), buffer + from);
  if (layout.groupSize != 0) SpreadDigits(buffer, from, layout);
  return NativeValue(reinterpret_cast<uint64_t>(buffer));
}
