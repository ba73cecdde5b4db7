// What the conversion code needs to know of each lower-case type letter: its row of the argument
// matrix and its width in memory. Indexed by the letter, so a lookup is one table access.
#pragma once
#include <stdint.h>

enum ConversionRow : uint8_t {
  kRow64,       // h m p q
  kRow32,       // l u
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

inline constexpr LetterInfo kLetterTable[26] = {
    {kRowNone, 0},    {kRow8, 1},      {kRow8, 1},      {kRowDouble, 8},  // a b c d
    {kRowNone, 0},    {kRowFloat, 4},  {kRowNone, 0},   {kRow64, 8},      // e f g h
    {kRowNone, 0},    {kRowNone, 0},   {kRowNone, 0},   {kRow32, 4},      // i j k l
    {kRow64, 8},      {kRow16, 2},     {kRowNone, 0},   {kRow64, 8},      // m n o p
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
