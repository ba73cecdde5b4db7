// The one-letter native types: b c d f h l m n p q s t u v w y z, upper case for outputs.
#pragma once
#include <stdint.h>
#include "object/failure.h"

enum LetterClass : int { ParameterClass, InputClass, ResultClass };

Status ValidateTypeLetter(wchar_t codeUnit, LetterClass letterClass);

inline char LowerLetter(char letter) { return (letter >= 'A' && letter <= 'Z') ? static_cast<char>(letter + 32) : letter; }
inline bool IsOutputLetter(char letter) { return letter >= 'A' && letter <= 'Z'; }
// W, S, Z and Y lend the script string's own memory instead of an output cell.
inline bool IsOutputStringLetter(char letter) {
  return letter == 'W' || letter == 'S' || letter == 'Z' || letter == 'Y';
}
