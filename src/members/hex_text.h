// The hexadecimal byte text: pairs of hexadecimal digits with optional white space and comments,
// read by MemWrite and RegisterCode, written by MemRead.
#pragma once
#include <stdint.h>
#include "object/failure.h"

// Reads text (null counts as empty) and gathers each digit, as an uppercase ASCII character, into
// buffer, then a terminating zero byte; returns digits / 2. byteCount 0 reads the whole text;
// otherwise reading stops once 2 * byteCount digits are stored. buffer must hold the digits that
// may be stored plus one: 2 * byteCount + 1, or (text length) + 1 for byteCount 0. Every refusal
// is MSG_INVALID_ARGUMENT with E_INVALIDARG.
Result<uint32_t> ScanHexText(const wchar_t* text, uint32_t byteCount, char* buffer);

// Turns the first 2 * byteCount digits of a buffer filled by ScanHexText into byteCount bytes,
// first digit of each pair high.
void PackHexDigits(const char* buffer, uint8_t* destination, uint32_t byteCount);

// Writes 2 * byteCount uppercase digits (no terminator): high then low four bits of each byte.
void UnpackToHexDigits(const uint8_t* source, uint32_t byteCount, char* buffer);
