/*
 * Carries values between raw 64-bit slots and VARIANTs, steered by a type letter. ConvertResult
 * looks up a routine by the lower-cased letter; the integer routines pick the VARIANT type by
 * whether the value fits, and string letters go on to the string conversion. WriteBackOutputs
 * sends the output variants of a call through the same path, converting them in place, and
 * releases what they held before once that is done. ReadNative and WriteNative involve no VARIANT
 * and move as many bytes as the letter is wide.
 */
#include "convert/result_conversion.h"
#include <string.h>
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

}  // namespace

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
    // The raw value lies in the variant's own value field, so it is copied out first; the
    // conversion then overwrites the type and field of that same variant.
    HALB_TRY(ConvertResult(LoadNativeResult(&output.variant->llVal, output.letter), output.letter, output.variant,
                           scratch));
  }
  // Every output is in place: what the output cells held before is the variants' no more.
  for (uint32_t i = 0; i < scratch->outputCount; ++i) {
    const OutputSlot& output = scratch->outputs[i];
    if (output.releasesBefore && HoldsOwnedValue(output.before.vt)) {
      // VariantClear resets the type of what it is given, so it works on a local copy and the
      // recorded slot keeps its contents.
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
