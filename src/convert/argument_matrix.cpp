// The cells of the argument conversion matrix. Integer rows are instantiated per width, so each
// cell is one short routine: read the value field as the column's type, check, hand back the bits.
#include "convert/argument_matrix.h"
#include <math.h>
#include <string.h>
#include "convert/call_native.h"
#include "convert/number_text.h"
#include "convert/string_values.h"
#include "native_arch.h"
#include "resources/message_ids.h"

namespace {

constexpr Failure kMismatch = {MSG_TYPE_MISMATCH, DISP_E_TYPEMISMATCH};
constexpr Failure kOutOfRange = {MSG_OUT_OF_RANGE, DISP_E_OVERFLOW};
constexpr double kTwoTo63 = 9223372036854775808.0;
constexpr double kTwoTo64 = 18446744073709551616.0;
constexpr double kLargestFloat = 3.40282346638528859811704183484516925e+38;
constexpr double kSmallestNormalFloat = 1.17549435082228750796873653722224568e-38;

// Hands a converted value back; cells write nothing when they fail.
inline Status Store(uint64_t* out, uint64_t value) {
  *out = value;
  return Ok();
}

inline Status FromResult(const Result<uint64_t>& result, uint64_t* out) {
  if (!result.ok()) return result.failure();
  return Store(out, result.value());
}

template <typename T>
inline T FieldAs(const VARIANT* variant) {
  T value;
  memcpy(&value, &variant->llVal, sizeof value);
  return value;
}

Status Refused(VARIANT*, char, bool, CallScratch*, uint64_t*) { return kMismatch; }

// Script engines leave garbage in the value field of a Null, so it is never read: Null is 0 for
// every letter (0.0 and the null pointer have all bits clear as well).
Status NullIsZero(VARIANT*, char, bool, CallScratch*, uint64_t* out) { return Store(out, 0); }

Status AddressOfVariant(VARIANT* variant, char, bool, CallScratch*, uint64_t* out) {
  return Store(out, static_cast<uint64_t>(reinterpret_cast<uintptr_t>(variant)));
}

// ---- integer letters: the union of the signed and unsigned range of Bits ----

template <int Bits>
inline bool SignedFits(int64_t value) {
  if (Bits == 64) return true;
  return value >= -(int64_t{1} << ((Bits - 1) & 63)) && value <= static_cast<int64_t>((uint64_t{1} << (Bits & 63)) - 1);
}

template <int Bits>
inline bool UnsignedFits(uint64_t value) {
  return Bits == 64 || value <= (uint64_t{1} << (Bits & 63)) - 1;
}

template <int Bits, typename Source>
Status IntegerFromSigned(VARIANT* variant, char, bool, CallScratch*, uint64_t* out) {
  const int64_t value = FieldAs<Source>(variant);
  if (!SignedFits<Bits>(value)) return kOutOfRange;
  return Store(out, static_cast<uint64_t>(value));
}

template <int Bits, typename Source>
Status IntegerFromUnsigned(VARIANT* variant, char, bool, CallScratch*, uint64_t* out) {
  const uint64_t value = FieldAs<Source>(variant);
  if (!UnsignedFits<Bits>(value)) return kOutOfRange;
  return Store(out, value);
}

// A whole number within the limits, compared exactly; NaN fails every comparison.
template <int Bits>
inline Status WholeNumber(double value, uint64_t* out) {
  const double lowest = Bits == 64 ? -kTwoTo63 : -static_cast<double>(int64_t{1} << ((Bits - 1) & 63));
  if (Bits == 64) {
    if (!(value >= lowest && value < kTwoTo64)) return kOutOfRange;
  } else {
    const double highest = static_cast<double>((uint64_t{1} << (Bits & 63)) - 1);
    if (!(value >= lowest && value <= highest)) return kOutOfRange;
  }
  if (value != trunc(value)) return kOutOfRange;
  if (value < kTwoTo63) return Store(out, static_cast<uint64_t>(static_cast<int64_t>(value)));
  return Store(out, static_cast<uint64_t>(value));
}

template <int Bits, typename Source>
Status IntegerFromReal(VARIANT* variant, char, bool, CallScratch*, uint64_t* out) {
  return WholeNumber<Bits>(FieldAs<Source>(variant), out);
}

// m and q read numeric text, p takes the characters' address, h takes no text. Also the text cell
// of the 32-bit row on x86, where p lives: l and u take no text either.
Status Integer64FromText(VARIANT* variant, char letter, bool, CallScratch*, uint64_t* out) {
  const char lower = letter | 0x20;
  const BSTR text = variant->bstrVal;
  if (lower == 'p') return Store(out, static_cast<uint64_t>(reinterpret_cast<uintptr_t>(text)));
  if (lower == 'm' || lower == 'q') return FromResult(ParseInteger(text != nullptr ? text : L""), out);
  return kMismatch;
}

// Only p takes an object: its interface pointer, without a reference (in whichever row p is).
Status Integer64FromObject(VARIANT* variant, char letter, bool, CallScratch*, uint64_t* out) {
  if ((letter | 0x20) != 'p') return kMismatch;
  return Store(out, static_cast<uint64_t>(reinterpret_cast<uintptr_t>(variant->punkVal)));
}

// ---- d: integers only when a double holds them exactly ----

template <typename Source>
Status DoubleFromSigned(VARIANT* variant, char, bool, CallScratch*, uint64_t* out) {
  const int64_t value = FieldAs<Source>(variant);
  const double converted = RoundedReal(static_cast<double>(value));
  if (sizeof(Source) == 8 && !(converted < kTwoTo63 && static_cast<int64_t>(converted) == value)) return kOutOfRange;
  return Store(out, DoubleToSlot(converted));
}

template <typename Source>
Status DoubleFromUnsigned(VARIANT* variant, char, bool, CallScratch*, uint64_t* out) {
  const uint64_t value = FieldAs<Source>(variant);
  const double converted = RoundedReal(static_cast<double>(value));
  if (sizeof(Source) == 8 && !(converted < kTwoTo64 && static_cast<uint64_t>(converted) == value)) return kOutOfRange;
  return Store(out, DoubleToSlot(converted));
}

template <typename Source>
Status DoubleFromReal(VARIANT* variant, char, bool, CallScratch*, uint64_t* out) {
  return Store(out, DoubleToSlot(static_cast<double>(FieldAs<Source>(variant))));
}

// ---- f: integers only when a float holds them exactly; doubles within the float's range ----

template <typename Source>
Status FloatFromSigned(VARIANT* variant, char, bool, CallScratch*, uint64_t* out) {
  const int64_t value = FieldAs<Source>(variant);
  const float converted = RoundedReal(static_cast<float>(value));
  if (sizeof(Source) >= 4 && !(converted < kTwoTo63 && static_cast<int64_t>(converted) == value)) return kOutOfRange;
  return Store(out, FloatToSlot(converted));
}

template <typename Source>
Status FloatFromUnsigned(VARIANT* variant, char, bool, CallScratch*, uint64_t* out) {
  const uint64_t value = FieldAs<Source>(variant);
  const float converted = RoundedReal(static_cast<float>(value));
  if (sizeof(Source) >= 4 && !(converted < kTwoTo64 && static_cast<uint64_t>(converted) == value)) return kOutOfRange;
  return Store(out, FloatToSlot(converted));
}

Status FloatFromFloat(VARIANT* variant, char, bool, CallScratch*, uint64_t* out) {
  return Store(out, FloatToSlot(FieldAs<float>(variant)));
}

Status FloatFromDouble(VARIANT* variant, char, bool, CallScratch*, uint64_t* out) {
  Result<uint64_t> narrowed = NarrowToFloat(FieldAs<double>(variant));
  if (!narrowed.ok()) return narrowed.failure();
  return Store(out, narrowed.value());
}

// ---- string letters: a number equal to 0 is the null pointer ----

template <typename Source>
Status ZeroOnlyInteger(VARIANT* variant, char, bool, CallScratch*, uint64_t* out) {
  if (FieldAs<Source>(variant) != 0) return kOutOfRange;
  return Store(out, uint64_t{0});
}

template <typename Source>
Status ZeroOnlyReal(VARIANT* variant, char, bool, CallScratch*, uint64_t* out) {
  if (!(FieldAs<Source>(variant) == 0)) return kOutOfRange;
  return Store(out, uint64_t{0});
}

Status StringFromText(VARIANT* variant, char letter, bool hasSlot, CallScratch* scratch, uint64_t* out) {
  return FromResult(ConvertStringArgument(variant->bstrVal, letter, hasSlot, scratch), out);
}

}  // namespace

// Columns: EMPTY NULL I2 I4 R4 R8 CY DATE BSTR DISPATCH ERROR BOOL VARIANT UNKNOWN DECIMAL 15
//          I1 UI1 UI2 UI4 I8 UI8 INT UINT
#define HALB_INTEGER_ROW(B)                                                                                 \
  {                                                                                                         \
    Refused, NullIsZero, IntegerFromSigned<B, int16_t>, IntegerFromSigned<B, int32_t>,                      \
        IntegerFromReal<B, float>, IntegerFromReal<B, double>, Refused, IntegerFromReal<B, double>,         \
        (B == 64 || B == kPointerBits ? Integer64FromText : Refused),                                       \
        (B == 64 || B == kPointerBits ? Integer64FromObject : Refused),                                     \
        IntegerFromUnsigned<B, uint32_t>, IntegerFromSigned<B, int16_t>, Refused,                           \
        (B == 64 || B == kPointerBits ? Integer64FromObject : Refused), Refused, Refused,                   \
        IntegerFromSigned<B, int8_t>,                                                                       \
        IntegerFromUnsigned<B, uint8_t>, IntegerFromUnsigned<B, uint16_t>, IntegerFromUnsigned<B, uint32_t>, \
        IntegerFromSigned<B, int64_t>, IntegerFromUnsigned<B, uint64_t>, IntegerFromSigned<B, int32_t>,     \
        IntegerFromUnsigned<B, uint32_t>                                                                    \
  }

const ConversionCell kConversionMatrix[kConversionRows][kMatrixColumns] = {
    HALB_INTEGER_ROW(64),
    HALB_INTEGER_ROW(32),
    HALB_INTEGER_ROW(16),
    HALB_INTEGER_ROW(8),
    // d
    {Refused, NullIsZero, DoubleFromSigned<int16_t>, DoubleFromSigned<int32_t>, DoubleFromReal<float>,
     DoubleFromReal<double>, Refused, DoubleFromReal<double>, Refused, Refused, DoubleFromUnsigned<uint32_t>, Refused,
     Refused, Refused, Refused, Refused, DoubleFromSigned<int8_t>, DoubleFromUnsigned<uint8_t>,
     DoubleFromUnsigned<uint16_t>, DoubleFromUnsigned<uint32_t>, DoubleFromSigned<int64_t>,
     DoubleFromUnsigned<uint64_t>, DoubleFromSigned<int32_t>, DoubleFromUnsigned<uint32_t>},
    // f
    {Refused, NullIsZero, FloatFromSigned<int16_t>, FloatFromSigned<int32_t>, FloatFromFloat, FloatFromDouble,
     Refused, FloatFromDouble, Refused, Refused, FloatFromUnsigned<uint32_t>, Refused, Refused, Refused, Refused,
     Refused, FloatFromSigned<int8_t>, FloatFromUnsigned<uint8_t>, FloatFromUnsigned<uint16_t>,
     FloatFromUnsigned<uint32_t>, FloatFromSigned<int64_t>, FloatFromUnsigned<uint64_t>, FloatFromSigned<int32_t>,
     FloatFromUnsigned<uint32_t>},
    // w s z y
    {Refused, NullIsZero, ZeroOnlyInteger<int16_t>, ZeroOnlyInteger<int32_t>, ZeroOnlyReal<float>,
     ZeroOnlyReal<double>, Refused, Refused, StringFromText, Refused, Refused, Refused, Refused, Refused, Refused,
     Refused, ZeroOnlyInteger<int8_t>, ZeroOnlyInteger<uint8_t>, ZeroOnlyInteger<uint16_t>,
     ZeroOnlyInteger<uint32_t>, ZeroOnlyInteger<int64_t>, ZeroOnlyInteger<uint64_t>, ZeroOnlyInteger<int32_t>,
     ZeroOnlyInteger<uint32_t>},
    // v
    {AddressOfVariant, AddressOfVariant, AddressOfVariant, AddressOfVariant, AddressOfVariant, AddressOfVariant,
     AddressOfVariant, AddressOfVariant, AddressOfVariant, AddressOfVariant, AddressOfVariant, AddressOfVariant,
     AddressOfVariant, AddressOfVariant, AddressOfVariant, AddressOfVariant, AddressOfVariant, AddressOfVariant,
     AddressOfVariant, AddressOfVariant, AddressOfVariant, AddressOfVariant, AddressOfVariant, AddressOfVariant},
};

Result<uint64_t> NarrowToFloat(double value) {
  const double magnitude = fabs(value);
  const float converted = static_cast<float>(value);
  if (isfinite(value)) {
    if (magnitude > kLargestFloat) return kOutOfRange;
    if (magnitude != 0 && magnitude < kSmallestNormalFloat && static_cast<double>(converted) != value) {
      return kOutOfRange;
    }
  }
  return FloatToSlot(converted);
}
