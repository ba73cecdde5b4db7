/*
 * Turns text into a 64-bit pattern digit by digit, a leading minus giving the two's complement;
 * the 32-bit form runs the same parse and then narrows the result. Null or empty text, a lone sign
 * and a bare 0x all give 0.
 */
#include "convert/number_text.h"
#include "resources/message_ids.h"

namespace {

constexpr unsigned kNoDigit = 255;

unsigned DigitValue(wchar_t unit) {
  if (unit >= L'0' && unit <= L'9') return unit - L'0';
  if (unit >= L'a' && unit <= L'f') return unit - L'a' + 10;
  if (unit >= L'A' && unit <= L'F') return unit - L'A' + 10;
  return kNoDigit;
}

}  // namespace

Result<uint64_t> ParseInteger(const wchar_t* text, uint64_t* output) {
  const wchar_t* unit = text != nullptr ? text : L"";
  bool negative = false;
  if (*unit == L'-') {
    negative = true;
    ++unit;
  } else if (*unit == L'+') {
    ++unit;
  }
  unsigned base = 10;
  if (unit[0] == L'0' && (unit[1] == L'x' || unit[1] == L'X')) {
    base = 16;
    unit += 2;
  }
  uint64_t value = 0;
  for (; *unit != 0; ++unit) {
    unsigned digit = DigitValue(*unit);
    if (digit >= base) return Fail(MSG_INVALID_ARGUMENT, E_INVALIDARG);
    // Tested before multiplying, since the product could wrap: in base 10, 1844674407370955161
    // still takes the digit 5 but not 6.
    if (value > (UINT64_MAX - digit) / base) return Fail(MSG_OUT_OF_RANGE, DISP_E_OVERFLOW);
    value = value * base + digit;
  }
  if (negative) {
    // A magnitude of exactly 2^63 passes, so the lowest signed value can be written.
    if (value > (uint64_t{1} << 63)) return Fail(MSG_OUT_OF_RANGE, DISP_E_OVERFLOW);
    value = 0 - value;
  }
  if (output != nullptr) *output = value;
  return value;
}

Result<uint32_t> ParseInteger32(const wchar_t* text, uint32_t* output) {
  Result<uint64_t> parsed = ParseInteger(text, nullptr);
  if (!parsed.ok()) return parsed.failure();
  const uint64_t value = parsed.value();
  // -1 has all upper bits and bit 31 set and passes; -2147483649 has bit 31 clear and is refused.
  const uint32_t upper = static_cast<uint32_t>(value >> 32);
  // The union of the signed and the unsigned 32-bit range.
  if (!(upper == 0 || (upper == 0xFFFFFFFFu && (value & 0x80000000u) != 0))) {
    return Fail(MSG_OUT_OF_RANGE, DISP_E_OVERFLOW);
  }
  const uint32_t low = static_cast<uint32_t>(value);
  if (output != nullptr) *output = low;
  return low;
}
