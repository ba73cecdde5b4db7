// Version: the server's version as text or as one of its numeric parts, chosen by a selector.
#include "convert/result_conversion.h"
#include "object/builtin_members.h"
#include "resources/message_ids.h"

namespace {

// 2.1.1.0: major in the highest 16-bit word, revision in the lowest.
constexpr uint64_t kVersionValue = 0x0002000100010000ull;
const wchar_t kVersionText[] = L"2.1.1.0";

struct VersionAnswer {
  char letter;          // 'w' for the text, 'q' for the numbers
  const wchar_t* text;  // the text for 'w'
  uint64_t number;      // the number for 'q'
};

// Indexed by the selector.
const VersionAnswer kVersionAnswers[] = {
    {'w', kVersionText, 0},
    {'q', nullptr, (kVersionValue >> 48) & 0xFFFF},
    {'q', nullptr, (kVersionValue >> 32) & 0xFFFF},
    {'q', nullptr, (kVersionValue >> 16) & 0xFFFF},
    {'q', nullptr, kVersionValue & 0xFFFF},
    {'q', nullptr, kVersionValue >> 32},
    {'q', nullptr, kVersionValue & 0xFFFFFFFFu},
    {'q', nullptr, kVersionValue},
};
constexpr uint32_t kVersionSelectors = sizeof kVersionAnswers / sizeof kVersionAnswers[0];

}  // namespace

Result<NativeResult> VersionMember(BridgeObject*, CallScratch* scratch, VARIANT* result, const Slot* area) {
  // Compared unsigned, so negative selectors are refused with the large ones.
  uint32_t selector = static_cast<uint32_t>(area[0]);
  if (selector >= kVersionSelectors) return ArgumentFailure(&scratch->detail, 1, Fail(MSG_INVALID_ARGUMENT, E_INVALIDARG));
  if (result == nullptr) return NativeValue(0);
  const VersionAnswer& answer = kVersionAnswers[selector];
  uint64_t value = answer.text != nullptr ? reinterpret_cast<uint64_t>(answer.text) : answer.number;
  HALB_TRY(ConvertResult(NativeResult{value, 0}, answer.letter, result, scratch));
  return NativeValue(0);
}
