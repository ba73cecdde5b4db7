#include "convert/argument_conversion.h"
#include <string.h>
#include "convert/argument_matrix.h"
#include "convert/result_conversion.h"
#include "convert/scalar_copy.h"
#include "convert/string_values.h"
#include "convert/type_letters.h"
#include "resources/message_ids.h"

namespace {

constexpr Failure kMismatch = {MSG_TYPE_MISMATCH, DISP_E_TYPEMISMATCH};
// A chain of references longer than this can only be a cycle.
constexpr int kMaxReferenceDepth = 1024;
constexpr VARTYPE kVariantReference = VT_BYREF | VT_VARIANT;

// Failures that an output cell swallows: the native function is expected to overwrite the cell.
inline bool OutputCellDrops(Failure failure) {
  return failure.messageId == MSG_TYPE_MISMATCH || failure.messageId == MSG_OUT_OF_RANGE ||
         failure.messageId == MSG_INVALID_ARGUMENT;
}

// Bytes of the referenced value that a by-value copy takes, by VARTYPE; 0: no copy.
constexpr uint8_t kReferencedWidth[VT_UINT + 1] = {
    0, 8, 2, 4, 4, 8, 8, 8,  // EMPTY NULL I2 I4 R4 R8 CY DATE
    8, 8, 4, 2, 0, 8, 0, 0,  // BSTR DISPATCH ERROR BOOL VARIANT UNKNOWN DECIMAL 15
    1, 1, 2, 4, 8, 8, 4, 4,  // I1 UI1 UI2 UI4 I8 UI8 INT UINT
};

// Follows VT_BYREF|VT_VARIANT to the VARIANT that is converted: for v one level, else any depth.
// Null when a reference is null or the chain never ends.
VARIANT* FollowReferences(VARIANT* variant, char lower) {
  for (int depth = 0; variant->vt == kVariantReference; ++depth) {
    if (variant->pvarVal == nullptr || depth == kMaxReferenceDepth) return nullptr;
    variant = variant->pvarVal;
    if (lower == 'v') break;
  }
  return variant;
}

}  // namespace

namespace {

// One value through its matrix cell (or the address of the variant for v beyond the columns) into
// *target; nothing is stored on failure.
inline Status ConvertValue(VARIANT* variant, char letter, ConversionRow row, bool hasSlot, CallScratch* scratch,
                           uint64_t* target) {
  const VARTYPE type = variant->vt;
  if (type < kMatrixColumns) return kConversionMatrix[row][type](variant, letter, hasSlot, scratch, target);
  if (row != kRowVariant) return kMismatch;
  *target = static_cast<uint64_t>(reinterpret_cast<uintptr_t>(variant));
  return Ok();
}

// Puts one output's variant back as it was before its conversion.
inline void RestoreOutput(VARIANT* variant, const VARIANT& before, const void* savedString) {
  *variant = before;
  if (savedString != nullptr) RestoreLentString(before.bstrVal, savedString);
}

// An in/out pointer: a cell of an integer letter as wide as a pointer that still holds the pointer
// of its variable's string, object or array gave the native function that pointer's address, and
// the function may have freed or replaced the value (SysReAllocString does). The value is the
// function's then, never the bridge's to release. Narrower cells cannot carry a pointer.
inline bool HandsOverPointer(const VARIANT& before, char letter, uint64_t cell) {
  if (LookupLetter(static_cast<unsigned char>(LowerLetter(letter))).row != kPointerLetter.row) return false;
  return static_cast<uintptr_t>(cell) == reinterpret_cast<uintptr_t>(before.byref);
}

// An output letter: a string lends its memory; an output cell keeps its bits unconverted when the
// value does not convert, and is typed VT_I4. Then the variant is registered with its state before
// the conversion, which a failure here or later in the call puts back.
Status ConvertOutput(VARIANT* variant, char letter, ConversionRow row, CallScratch* scratch, uint64_t* target,
                     bool callerOwns) {
  const VARIANT before = *variant;
  const void* savedString = nullptr;
  if (IsOutputStringLetter(letter)) {
    if (variant->vt == VT_BSTR) {
      Result<uint64_t> lent = LendOutputString(variant->bstrVal, letter, scratch, &savedString);
      if (!lent.ok()) return lent.failure();
      *target = lent.value();
    } else {
      HALB_TRY(ConvertValue(variant, letter, row, true, scratch, target));
    }
  } else {
    uint64_t value = 0;
    Status converted = ConvertValue(variant, letter, row, true, scratch, &value);
    if (!converted.ok() && !OutputCellDrops(converted.failure())) return converted;
    if (converted.ok()) *target = value;
    variant->vt = VT_I4;  // the value field now holds native bits
  }
  Status registered = RegisterOutput(scratch, variant, letter);
  if (!registered.ok()) {
    RestoreOutput(variant, before, savedString);
    return registered;
  }
  OutputSlot& output = scratch->outputs[scratch->outputCount - 1];
  output.before = before;
  output.savedString = savedString;
  // The one place where a successful call's release of the replaced value is decided.
  output.handsOver = !IsOutputStringLetter(letter) && HandsOverPointer(before, letter, *target);
  output.releasesBefore = callerOwns && !IsOutputStringLetter(letter) && !output.handsOver;
  return Ok();
}

// One argument into *target; nothing is stored on failure, and an output variant is left as it was.
// callerOwns: the variant is the caller's (a variable or an entry of its DISPPARAMS), not a private
// copy whose value is borrowed from a typed reference.
inline Status ConvertInto(VARIANT* variant, char letter, bool hasSlot, CallScratch* scratch, uint64_t* target,
                          bool callerOwns) {
  const ConversionRow row = LookupLetter(static_cast<unsigned char>(LowerLetter(letter))).row;
  if (row == kRowNone) return Fail(MSG_BAD_PARAMETER_TYPE, E_INVALIDARG);
  if (IsOutputLetter(letter)) return ConvertOutput(variant, letter, row, scratch, target, callerOwns);
  return ConvertValue(variant, letter, row, hasSlot, scratch, target);
}

}  // namespace

Result<uint64_t> ConvertArgument(VARIANT* variant, char letter, Slot* slot, CallScratch* scratch) {
  uint64_t value = 0;
  HALB_TRY(ConvertInto(variant, letter, slot != nullptr, scratch, slot != nullptr ? slot : &value, true));
  return slot != nullptr ? *slot : value;
}

namespace {

// The rows of lower-case input letters other than v, by byte: the letters whose value goes through
// one matrix cell straight into its slot. Everything else (outputs, v, no letter) is kRowNone here.
struct DirectRows {
  ConversionRow byLetter[128] = {};
  constexpr DirectRows() {
    for (int i = 0; i < 128; ++i) byLetter[i] = kRowNone;
    for (int i = 0; i < 26; ++i) {
      if (kLetterTable[i].row != kRowVariant) byLetter['a' + i] = kLetterTable[i].row;
    }
  }
};
constexpr DirectRows kDirectRows;

}  // namespace

namespace {

// A failed argument, as its description names it: by its position in the script's order, or for
// one output too many, by how many outputs the call asks for.
__attribute__((noinline, cold)) Failure ArgumentFailed(CallScratch* scratch, uint32_t count, const char* argLetters,
                                                       uint32_t letterIndex, Failure failure) {
  if (failure.messageId == MSG_TOO_MANY_OUTPUTS) {
    uint32_t asked = 0;
    for (uint32_t i = 0; i < count; ++i) asked += IsOutputLetter(argLetters[i]) ? 1 : 0;
    return OutputsFailure(&scratch->detail, asked, failure);
  }
  return ArgumentFailure(&scratch->detail, letterIndex + 1, failure);
}

}  // namespace

Status FillArgumentSlots(uint32_t count, VARIANT* arguments, const char* argLetters, Slot* area, VARIANT* copies,
                         CallScratch* scratch) {
  for (uint32_t i = 0; i < count; ++i) {
    const uint32_t k = count - 1 - i;
    const char letter = argLetters[k];
    // The common case first: an input letter and a by-value variant, one cell and no more.
    const ConversionRow direct = kDirectRows.byLetter[static_cast<unsigned char>(letter) & 0x7F];
    const VARTYPE type = arguments[i].vt;
    if (type == VT_I4 && (direct == kRow32 || direct == kRow64)) {
      // What the cell does for VT_I4 in these rows, where every value fits: sign-extend it.
      area[k] = static_cast<Slot>(static_cast<int64_t>(arguments[i].lVal));
      continue;
    }
    if (direct != kRowNone && type < kMatrixColumns) {
      Status converted = kConversionMatrix[direct][type](&arguments[i], letter, true, scratch, &area[k]);
      if (!converted.ok()) return ArgumentFailed(scratch, count, argLetters, k, converted.failure());
      continue;
    }
    const char lower = LowerLetter(letter);
    VARIANT* variant = &arguments[i];
    if (variant->vt == kVariantReference) {
      variant = FollowReferences(variant, lower);
      if (variant == nullptr) return ArgumentFailed(scratch, count, argLetters, k, kMismatch);
    }
    bool callerOwns = true;
    const VARIANT* typed = nullptr;
    if ((variant->vt & VT_BYREF) != 0 && lower != 'v') {
      // A typed reference converts from a private by-value copy; the caller's entry stays as it is.
      Status copied = DerefVariant(variant, &copies[k]);
      if (!copied.ok()) return ArgumentFailed(scratch, count, argLetters, k, copied.failure());
      typed = variant;
      variant = &copies[k];
      callerOwns = false;
    }
    if (!IsOutputLetter(letter) || IsOutputStringLetter(letter)) {
      Status converted = ConvertInto(variant, letter, true, scratch, &area[k], callerOwns);
      if (!converted.ok()) return ArgumentFailed(scratch, count, argLetters, k, converted.failure());
      if (IsOutputLetter(letter)) scratch->outputs[scratch->outputCount - 1].argumentPosition = k + 1;
    } else {
      Slot* cell = static_cast<Slot*>(static_cast<void*>(&variant->llVal));
      area[k] = static_cast<Slot>(reinterpret_cast<uintptr_t>(cell));
      Status converted = ConvertInto(variant, letter, true, scratch, cell, callerOwns);
      if (!converted.ok()) return ArgumentFailed(scratch, count, argLetters, k, converted.failure());
      scratch->outputs[scratch->outputCount - 1].argumentPosition = k + 1;
      // The cell lies in the copy (a reference may be narrower than the cell); a successful call
      // writes its value back to the caller's storage, in the reference's own type.
      const VARTYPE referenced = typed != nullptr ? static_cast<VARTYPE>(typed->vt & ~VT_BYREF) : VARTYPE{VT_EMPTY};
      if (typed != nullptr && ReferenceTakesOutputs(referenced)) {
        OutputSlot& output = scratch->outputs[scratch->outputCount - 1];
        output.referenceType = referenced;
        output.reference = typed->byref;
        ++scratch->referenceCount;
      }
    }
  }
  return Ok();
}

Status RegisterOutput(CallScratch* scratch, VARIANT* variant, char letter) {
  if (scratch == nullptr) return Fail(0, E_POINTER);
  if (scratch->outputCount >= kMaxOutputs) return Fail(MSG_TOO_MANY_OUTPUTS, E_OUTOFMEMORY);
  OutputSlot& output = scratch->outputs[scratch->outputCount++];
  output.variant = variant;
  output.letter = letter;
  output.releasesBefore = false;
  output.handsOver = false;
  output.reference = nullptr;
  output.before = *variant;
  output.savedString = nullptr;
  output.argumentPosition = 0;
  return Ok();
}

void RestoreOutputs(CallScratch* scratch) {
  // Latest first, so a variable passed twice ends as it was before the first of its conversions.
  for (uint32_t i = scratch->outputCount; i-- != 0;) {
    const OutputSlot& output = scratch->outputs[i];
    RestoreOutput(output.variant, output.before, output.savedString);
  }
}

Status DerefVariant(const VARIANT* source, VARIANT* destination) {
  const VARTYPE type = source->vt & ~VT_BYREF;
  if (type > VT_UINT || source->byref == nullptr) return kMismatch;
  destination->vt = type;
  if (type == VT_DECIMAL) {
    // A DECIMAL fills the VARIANT from its start; its first (reserved) word would be the type.
    unsigned char* target = reinterpret_cast<unsigned char*>(destination);
    memcpy(target + sizeof(VARTYPE), static_cast<const unsigned char*>(source->byref) + sizeof(VARTYPE),
           sizeof(DECIMAL) - sizeof(VARTYPE));
    return Ok();
  }
  const uint8_t width = kReferencedWidth[type];
  if (width == 0) return kMismatch;
  destination->llVal = 0;
  CopyScalar(&destination->llVal, source->byref, width);
  return Ok();
}
