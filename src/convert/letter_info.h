// What the conversion code needs to know of each lower-case type letter: its row of the argument
// matrix and its width in memory. Indexed by the letter, so a lookup is one table access.
#pragma once
#include <stdint.h>
#include "native_arch.h"

enum ConversionRow : uint8_t {
  kRow64,       // m q, and h p on x64
  kRow32,       // l u, and h p on x86
  kRow16,       // n t
  kRow8,        // b c
  kRowDouble,   // d
  kRowFloat,    // f
  kRowString,   // w s z y
  kRowVariant,  // v
  kRowNone,     // no type letter
};
constexpr int kConversionRows = 8;

struct LetterInfo {
  ConversionRow row;
  uint8_t width;  // bytes in memory; 0 for the string and variant letters
};

// h and p are as wide as a pointer of the build: the row and width of m/q, or of l/u.
inline constexpr LetterInfo kPointerLetter = kPointerBits == 64 ? LetterInfo{kRow64, 8} : LetterInfo{kRow32, 4};

inline constexpr LetterInfo kLetterTable[26] = {
    {kRowNone, 0},    {kRow8, 1},      {kRow8, 1},      {kRowDouble, 8},  // a b c d
    {kRowNone, 0},    {kRowFloat, 4},  {kRowNone, 0},   kPointerLetter,   // e f g h
    {kRowNone, 0},    {kRowNone, 0},   {kRowNone, 0},   {kRow32, 4},      // i j k l
    {kRow64, 8},      {kRow16, 2},     {kRowNone, 0},   kPointerLetter,   // m n o p
    {kRow64, 8},      {kRowNone, 0},   {kRowString, 0}, {kRow16, 2},      // q r s t
    {kRow32, 4},      {kRowVariant, 0}, {kRowString, 0}, {kRowNone, 0},   // u v w x
    {kRowString, 0},  {kRowString, 0},                                    // y z
};
inline constexpr LetterInfo kNoLetter = {kRowNone, 0};

// The entry of a lower-case letter; kNoLetter for anything that is no type letter.
inline const LetterInfo& LookupLetter(unsigned lowerUnit) {
  unsigned index = lowerUnit - 'a';
  return index < 26 ? kLetterTable[index] : kNoLetter;
}
