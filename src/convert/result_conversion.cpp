#include "convert/result_conversion.h"
#include <math.h>
#include <string.h>
#include "convert/argument_matrix.h"
#include "convert/letter_info.h"
#include "native_arch.h"
#include "convert/scalar_copy.h"
#include "convert/string_values.h"
#include "convert/type_letters.h"
#include "resources/message_ids.h"

namespace {

// Both powers of two are exact as doubles and serve as exclusive upper bounds: a double that
// reaches them no longer fits the integer type, and casting it back would be undefined.
constexpr double kTwoTo63 = 9223372036854775808.0;
constexpr double kTwoTo64 = 18446744073709551616.0;

using ResultRoutine = void (*)(const NativeResult& value, VARIANT* destination);

inline void SetInteger(VARIANT* destination, int32_t value) {
  destination->vt = VT_I4;
  // Going through uint32_t zero-extends, so the whole 8-byte field is written: -1 is stored as
  // 0x00000000FFFFFFFF and no old bytes stay in the upper half.
  destination->llVal = static_cast<uint32_t>(value);
}

inline void SetDouble(VARIANT* destination, double value) {
  destination->vt = VT_R8;
  destination->dblVal = value;
}

// The narrow routines cut the slot to the letter's width before widening, so whatever the upper
// bits hold is dropped: a low byte of 0xFF becomes 255 here and -1 in the signed routine.
void ResultUnsigned8(const NativeResult& value, VARIANT* destination) {
  SetInteger(destination, static_cast<uint8_t>(value.integer));
}
void ResultSigned8(const NativeResult& value, VARIANT* destination) {
  SetInteger(destination, static_cast<int8_t>(value.integer));
}
void ResultUnsigned16(const NativeResult& value, VARIANT* destination) {
  SetInteger(destination, static_cast<uint16_t>(value.integer));
}
void ResultSigned16(const NativeResult& value, VARIANT* destination) {
  SetInteger(destination, static_cast<int16_t>(value.integer));
}
void ResultSigned32(const NativeResult& value, VARIANT* destination) {
  SetInteger(destination, static_cast<int32_t>(value.integer));
}
void ResultUnsigned32(const NativeResult& value, VARIANT* destination) {
  const uint32_t bits = static_cast<uint32_t>(value.integer);
  // VT_I4 is signed, so values from 0x80000000 up go out as a double, which holds any 32-bit
  // integer exactly: 0x80000000 becomes 2147483648.0.
  if (bits <= 0x7FFFFFFFu) {
    SetInteger(destination, static_cast<int32_t>(bits));
  } else {
    SetDouble(destination, static_cast<double>(bits));
  }
}

// A 32-bit integer when it fits, else a double when that loses nothing, else the 64 bits.
void ResultSigned64(const NativeResult& value, VARIANT* destination) {
  const int64_t signedValue = static_cast<int64_t>(value.integer);
  if (signedValue >= INT32_MIN && signedValue <= INT32_MAX) {
    SetInteger(destination, static_cast<int32_t>(signedValue));
    return;
  }
  const double converted = RoundedReal(static_cast<double>(signedValue));
  // The bound must be tested before the cast: INT64_MAX rounds up to 2^63, which int64_t cannot
  // hold. The round trip then shows any loss: 9007199254740993 (2^53 + 1) has no exact double, so
  // it stays VT_I8.
  if (converted < kTwoTo63 && static_cast<int64_t>(converted) == signedValue) {
    SetDouble(destination, converted);
    return;
  }
  destination->vt = VT_I8;
  destination->llVal = signedValue;
}

void ResultUnsigned64(const NativeResult& value, VARIANT* destination) {
  // Below 2^63 the signed and unsigned readings agree, so the signed routine decides; from here on
  // the top bit is set and a 32-bit result is impossible.
  if (value.integer < (uint64_t{1} << 63)) {
    ResultSigned64(value, destination);
    return;
  }
  const double converted = RoundedReal(static_cast<double>(value.integer));
  // UINT64_MAX rounds up to 2^64 and fails the bound, ending as VT_UI8, while 2^63 itself is exact
  // and becomes a double.
  if (converted < kTwoTo64 && static_cast<uint64_t>(converted) == value.integer) {
    SetDouble(destination, converted);
    return;
  }
  destination->vt = VT_UI8;
  destination->ullVal = value.integer;
}

// Widening a float is exact, so its own rounding becomes visible: 0.1f arrives as
// 0.10000000149011612.
void ResultFloat(const NativeResult& value, VARIANT* destination) {
  SetDouble(destination, static_cast<double>(SlotToFloat(value.floating)));
}
void ResultDouble(const NativeResult& value, VARIANT* destination) {
  SetDouble(destination, SlotToDouble(value.floating));
}

// A bitwise copy of the VARIANT at the address; a null address gives an empty variant.
void ResultVariant(const NativeResult& value, VARIANT* destination) {
  const void* source = reinterpret_cast<const void*>(static_cast<uintptr_t>(value.integer));
  if (source == nullptr) {
    memset(destination, 0, sizeof(VARIANT));
    return;
  }
  memcpy(destination, source, sizeof(VARIANT));
}

// h and p convert as the integers of the pointer's width (see kPointerLetter).
constexpr ResultRoutine kResultSignedPointer = kPointerBits == 64 ? ResultSigned64 : ResultSigned32;
constexpr ResultRoutine kResultUnsignedPointer = kPointerBits == 64 ? ResultUnsigned64 : ResultUnsigned32;

// Indexed by lower-case letter - 'a'; null for no type letter and for the string letters.
constexpr ResultRoutine kResultRoutines[26] = {
    nullptr,          ResultUnsigned8,  ResultSigned8,    ResultDouble,      // a b c d
    nullptr,          ResultFloat,      nullptr,          kResultSignedPointer,    // e f g h
    nullptr,          nullptr,          nullptr,          ResultSigned32,    // i j k l
    ResultSigned64,   ResultSigned16,   nullptr,          kResultUnsignedPointer,  // m n o p
    ResultUnsigned64, nullptr,          nullptr,          ResultUnsigned16,  // q r s t
    ResultUnsigned32, ResultVariant,    nullptr,          nullptr,           // u v w x
    nullptr,          nullptr,                                               // y z
};

// A value that its variant owns and VariantClear releases: a string, an object, an array, a record.
inline bool HoldsOwnedValue(VARTYPE type) {
  return type == VT_BSTR || type == VT_DISPATCH || type == VT_UNKNOWN || type == VT_RECORD || (type & VT_ARRAY) != 0;
}

// What an output through a typed reference becomes in the reference's own type, which it keeps.
enum ReferenceKind : uint8_t {
  kKeepsCopy,        // no conversion: the output stays in the private copy (a type no host sends)
  kSignedTarget,     // a whole number within the type's range
  kUnsignedTarget,
  kSingleTarget,     // as f takes a number: an exact integer, a double within the float's range
  kDoubleTarget,     // an exact integer or a double
  kDateTarget,       // a double within the dates the type can show
  kCurrencyTarget,   // a number of exactly four decimals or fewer, scaled by 10000
  kBooleanTarget,    // 0 is False, any other number True
  kPointerTarget,    // a string or an object: only the pointer that an in/out cell carried
};

struct ReferenceTarget {
  ReferenceKind kind;
  uint8_t width;  // bytes written to the reference's storage
};

constexpr uint8_t kPointerBytes = kPointerBits / 8;

// Indexed by VARTYPE: EMPTY NULL I2 I4 R4 R8 CY DATE BSTR DISPATCH ERROR BOOL VARIANT UNKNOWN DECIMAL
// 15 I1 UI1 UI2 UI4 I8 UI8 INT UINT.
constexpr ReferenceTarget kReferenceTargets[VT_UINT + 1] = {
    {kKeepsCopy, 0},        {kKeepsCopy, 0},     {kSignedTarget, 2},     {kSignedTarget, 4},
    {kSingleTarget, 4},     {kDoubleTarget, 8},  {kCurrencyTarget, 8},   {kDateTarget, 8},
    {kPointerTarget, kPointerBytes}, {kPointerTarget, kPointerBytes}, {kKeepsCopy, 0}, {kBooleanTarget, 2},
    {kKeepsCopy, 0},        {kPointerTarget, kPointerBytes}, {kKeepsCopy, 0}, {kKeepsCopy, 0},
    {kSignedTarget, 1},     {kUnsignedTarget, 1}, {kUnsignedTarget, 2},  {kUnsignedTarget, 4},
    {kSignedTarget, 8},     {kUnsignedTarget, 8}, {kSignedTarget, 4},    {kUnsignedTarget, 4},
};

constexpr Failure kOutOfRange = {MSG_OUT_OF_RANGE, DISP_E_OVERFLOW};
constexpr int64_t kLargestCurrencyUnits = INT64_MAX / 10000;
// The first and the day after the last date a DATE shows (1 January 100, 31 December 9999).
constexpr double kFirstDate = -657434.0;
constexpr double kPastLastDate = 2958466.0;

// A number as a result rule gives it: a double, or an integer whose bits are unsigned when above.
struct OutputNumber {
  bool real;
  bool above;  // an unsigned value beyond the signed 64-bit range (VT_UI8)
  int64_t integer;
  double floating;
};

OutputNumber NumberOf(const VARIANT& value) {
  switch (value.vt) {
    case VT_R8: return {true, false, 0, value.dblVal};
    case VT_I8: return {false, false, value.llVal, 0};
    case VT_UI8: return {false, true, static_cast<int64_t>(value.ullVal), 0};
    default: return {false, false, value.lVal, 0};
  }
}

// Whole numbers only, compared exactly: a fraction is never rounded into an integer type.
Result<uint64_t> IntegerForReference(const OutputNumber& number, bool isSigned, unsigned width) {
  const int bits = static_cast<int>(width) * 8;
  if (number.real) {
    const double value = number.floating;
    const double lowest = isSigned ? -ldexp(1.0, bits - 1) : 0.0;
    const double beyond = ldexp(1.0, isSigned ? bits - 1 : bits);
    if (!(value >= lowest && value < beyond) || value != trunc(value)) return kOutOfRange;
    if (value < kTwoTo63) return static_cast<uint64_t>(static_cast<int64_t>(value));
    return static_cast<uint64_t>(value);
  }
  const uint64_t bitsOf = static_cast<uint64_t>(number.integer);
  if (number.above) {
    if (isSigned || bits != 64) return kOutOfRange;
    return bitsOf;
  }
  if (bits == 64) {
    if (!isSigned && number.integer < 0) return kOutOfRange;
    return bitsOf;
  }
  const int64_t lowest = isSigned ? -(int64_t{1} << (bits - 1)) : 0;
  const int64_t highest = isSigned ? (int64_t{1} << (bits - 1)) - 1 : (int64_t{1} << bits) - 1;
  if (number.integer < lowest || number.integer > highest) return kOutOfRange;
  return bitsOf;
}

// The double an integer is, when it is one exactly; doubles as they are.
Result<double> RealForReference(const OutputNumber& number) {
  if (number.real) return number.floating;
  if (number.above) {
    const double converted = RoundedReal(static_cast<double>(static_cast<uint64_t>(number.integer)));
    if (!(converted < kTwoTo64 && static_cast<uint64_t>(converted) == static_cast<uint64_t>(number.integer))) {
      return kOutOfRange;
    }
    return converted;
  }
  const double converted = RoundedReal(static_cast<double>(number.integer));
  if (!(converted < kTwoTo63 && static_cast<int64_t>(converted) == number.integer)) return kOutOfRange;
  return converted;
}

Result<uint64_t> SingleForReference(const OutputNumber& number) {
  if (!number.real) {
    Result<double> exact = RealForReference(number);
    if (!exact.ok()) return exact.failure();
    const float converted = RoundedReal(static_cast<float>(exact.value()));
    if (static_cast<double>(converted) != exact.value()) return kOutOfRange;
    return FloatToSlot(converted);
  }
  // As f takes a double (the rule lives with the conversion matrix).
  return NarrowToFloat(number.floating);
}

Result<uint64_t> CurrencyForReference(const OutputNumber& number) {
  if (!number.real) {
    if (number.above || number.integer > kLargestCurrencyUnits || number.integer < -kLargestCurrencyUnits) {
      return kOutOfRange;
    }
    return static_cast<uint64_t>(number.integer * 10000);
  }
  const double scaled = number.floating * 10000.0;
  if (!(scaled >= -kTwoTo63 && scaled < kTwoTo63) || scaled != trunc(scaled)) return kOutOfRange;
  return static_cast<uint64_t>(static_cast<int64_t>(scaled));
}

// The value of one output for its typed reference, from the cell the native function left.
Result<uint64_t> ValueForReference(const OutputSlot& output, uint64_t cell, CallScratch* scratch) {
  const ReferenceTarget target = kReferenceTargets[output.referenceType];
  if (target.kind == kPointerTarget) {
    // The pointer the function left where it was given one (a BSTR*, an IDispatch**); a number the
    // cell made of the value is nothing a string or an object can hold.
    if (!output.handsOver) return kOutOfRange;
    return static_cast<uint64_t>(static_cast<uintptr_t>(cell));
  }
  const char lower = LowerLetter(output.letter);
  if ((lower == 'p' || lower == 'h') && target.width == kPointerBytes &&
      (target.kind == kSignedTarget || target.kind == kUnsignedTarget)) {
    return cell;  // a pointer into an integer as wide as a pointer (LongPtr): its bits, by width
  }
  VARIANT converted;
  converted.vt = VT_EMPTY;
  HALB_TRY(ConvertResult(LoadNativeResult(&cell, output.letter), output.letter, &converted, scratch));
  const OutputNumber number = NumberOf(converted);
  switch (target.kind) {
    case kSignedTarget: return IntegerForReference(number, true, target.width);
    case kUnsignedTarget: return IntegerForReference(number, false, target.width);
    case kSingleTarget: return SingleForReference(number);
    case kCurrencyTarget: return CurrencyForReference(number);
    case kBooleanTarget: {
      const bool set = number.real ? number.floating != 0 : number.integer != 0;
      return static_cast<uint64_t>(static_cast<uint16_t>(set ? VARIANT_TRUE : VARIANT_FALSE));
    }
    default: break;
  }
  Result<double> real = RealForReference(number);
  if (!real.ok()) return real.failure();
  if (target.kind == kDateTarget && !(real.value() >= kFirstDate && real.value() < kPastLastDate)) return kOutOfRange;
  return DoubleToSlot(real.value());
}

}  // namespace

bool ReferenceTakesOutputs(VARTYPE type) {
  return type <= VT_UINT && kReferenceTargets[type].kind != kKeepsCopy;
}

Status ConvertReferencedOutputs(CallScratch* scratch) {
  for (uint32_t i = 0; i < scratch->outputCount; ++i) {
    OutputSlot& output = scratch->outputs[i];
    if (output.reference == nullptr) continue;
    uint64_t cell;
    memcpy(&cell, &output.variant->llVal, sizeof cell);
    Result<uint64_t> value = ValueForReference(output, cell, scratch);
    if (!value.ok()) return ArgumentFailure(&scratch->detail, output.argumentPosition, value.failure());
    // The private copy's cell is read: it keeps the value until the write-back.
    const uint64_t converted = value.value();
    memcpy(&output.variant->llVal, &converted, sizeof converted);
  }
  return Ok();
}

// The half of the result that is not loaded stays 0. Integer letters take eight bytes whatever
// their width, so source must have that many readable; the routine chosen later cuts the value
// down.
NativeResult LoadNativeResult(const void* source, char letter) {
  NativeResult value{0, 0};
  switch (LowerLetter(letter)) {
    case 'f': memcpy(&value.floating, source, sizeof(float)); break;
    case 'd': memcpy(&value.floating, source, sizeof(double)); break;
    default: memcpy(&value.integer, source, sizeof(uint64_t)); break;
  }
  return value;
}

Status ConvertResult(const NativeResult& value, char letter, VARIANT* destination, CallScratch* scratch) {
  const char lower = LowerLetter(letter);
  const unsigned index = static_cast<unsigned char>(lower) - 'a';
  // A character below 'a' wraps to a large unsigned index, so this one comparison refuses both
  // sides of the range.
  if (index < 26 && kResultRoutines[index] != nullptr) {
    kResultRoutines[index](value, destination);
    return Ok();
  }
  if (LookupLetter(static_cast<unsigned char>(lower)).row != kRowString) return Fail(MSG_BAD_RETURN_TYPE, E_INVALIDARG);
  // The original letter is tested because lowering it loses the output mark. An output string
  // ignores value and works on the string already in destination.
  if (IsOutputStringLetter(letter)) {
    WriteBackString(destination, letter, scratch);
    return Ok();
  }
  return ConvertStringResult(reinterpret_cast<const void*>(static_cast<uintptr_t>(value.integer)), lower, destination,
                             scratch);
}

Status WriteBackOutputs(CallScratch* scratch) {
  for (uint32_t i = 0; i < scratch->outputCount; ++i) {
    const OutputSlot& output = scratch->outputs[i];
    if (output.reference != nullptr) {
      // Converted already; the caller's storage changes only now that nothing can fail.
      CopyScalar(output.reference, &output.variant->llVal, kReferenceTargets[output.referenceType].width);
      continue;
    }
    Status converted = ConvertResult(LoadNativeResult(&output.variant->llVal, output.letter), output.letter,
                                     output.variant, scratch);
    if (!converted.ok()) return ArgumentFailure(&scratch->detail, output.argumentPosition, converted.failure());
  }
  // Every output is in place: what the output cells held before is the variants' no more.
  for (uint32_t i = 0; i < scratch->outputCount; ++i) {
    const OutputSlot& output = scratch->outputs[i];
    if (output.releasesBefore && HoldsOwnedValue(output.before.vt)) {
      VARIANT replaced = output.before;
      VariantClear(&replaced);
    }
  }
  return Ok();
}

Result<NativeResult> ReadNative(const void* address, char letter) {
  const LetterInfo& info = LookupLetter(static_cast<unsigned char>(LowerLetter(letter)));
  // Width 0 covers the string and variant letters as well as characters that are no type letter.
  if (info.width == 0) return Fail(MSG_BAD_PARAMETER_TYPE, E_INVALIDARG);
  NativeResult value{0, 0};
  // Reals go into the half that the float and double routines read. As value starts at zero, the
  // bytes above a narrow value are 0, not sign-extended.
  uint64_t* part = (info.row == kRowFloat || info.row == kRowDouble) ? &value.floating : &value.integer;
  CopyScalar(part, address, info.width);
  return value;
}

// Stores the low bytes of value, so excess upper bits are dropped without an error: 0x12345678
// with t writes 0x5678 and returns address + 2, where a following value can go. The address needs
// no alignment, as the copy is a memcpy.
Result<uint8_t*> WriteNative(void* address, char letter, uint64_t value) {
  const LetterInfo& info = LookupLetter(static_cast<unsigned char>(LowerLetter(letter)));
  if (info.width == 0) return Fail(MSG_BAD_PARAMETER_TYPE, E_INVALIDARG);
  CopyScalar(address, &value, info.width);
  return static_cast<uint8_t*>(address) + info.width;
}
