// The built-in members as the hostile-input driver sees them: counts, the failures each may
// report, the messages with their texts and HRESULTs, and small oracles of results.
#pragma once
#include <windows.h>
#include <oleauto.h>
#include <stdio.h>
#include <map>
#include <set>
#include <string>
#include <vector>
#include "com/hostile_values.h"
#include "unit/escaped_text.h"

namespace hostile {

// ---------------------------------------------------------------------------------------------
// The members, with what each may answer.

enum class Result { None, Number, Text, Object, NumberOrText };

// One row of the table against which the driver judges calls. Both argument limits are inclusive,
// and a count outside them must be refused before anything else is reported.
struct Member {
  const wchar_t* name;
  DISPID id;
  uint8_t minArgs;
  uint8_t maxArgs;
  std::set<uint16_t> messages;  // message ids it may fail with
  std::set<HRESULT> bare;       // HRESULTs without a message it may fail with
  Result result;
};

// The table is built on first use and lives until the process ends, so references to its rows stay
// valid. The driver picks members by position, so adding or moving a row changes which calls a
// seed replays. The driver also names the identifiers 244, 245 and 246 directly, and these must
// match the rows here.
const std::vector<Member>& Members() {
  static const std::vector<Member> members = {
      {L"NumGet", 255, 1, 3, {1028, 1030, 1033, 1037}, {}, Result::Number},
      {L"NumPut", 254, 2, 4, {1028, 1030, 1033, 1037}, {E_OUTOFMEMORY}, Result::Number},
      {L"StrGet", 253, 1, 3, {1030, 1033, 1037}, {E_OUTOFMEMORY}, Result::Text},
      {L"StrPut", 252, 2, 4, {1030, 1033, 1037}, {}, Result::Number},
      {L"StrPtr", 251, 1, 2, {1030, 1033, 1037}, {E_OUTOFMEMORY}, Result::Number},
      {L"Space", 250, 1, 2, {1030, 1033}, {E_OUTOFMEMORY}, Result::Text},
      {L"ObjGet", 249, 1, 1, {1030, 1033}, {}, Result::Object},
      {L"ObjPtr", 248, 1, 1, {1030}, {}, Result::Number},
      {L"ArrPtr", 247, 1, 1, {1030}, {}, Result::Number},
      {L"VarPtr", 246, 1, 1, {}, {}, Result::Number},
      {L"MemAlloc", 245, 1, 2, {1030, 1033, 1037}, {E_OUTOFMEMORY}, Result::Number},
      {L"MemFree", 244, 1, 1, {1030, 1033}, {}, Result::None},
      {L"MemCopy", 243, 3, 3, {1030, 1033}, {}, Result::Number},
      {L"MemRead", 242, 2, 4, {1030, 1033}, {E_OUTOFMEMORY}, Result::Text},
      {L"MemWrite", 241, 2, 3, {1030, 1033, 1037}, {E_OUTOFMEMORY}, Result::Number},
      {L"MemZero", 240, 2, 2, {1030, 1033}, {}, Result::None},
      {L"Register", 15, 2, 5, {1025, 1026, 1027, 1028, 1029, 1030, 1033, 1037}, {E_OUTOFMEMORY}, Result::Number},
      {L"RegisterCallback", 14, 1, 4, {1027, 1028, 1029, 1030, 1033, 1037}, {E_OUTOFMEMORY, E_NOINTERFACE},
       Result::Number},
      {L"RegisterAddr", 13, 2, 5, {1027, 1028, 1029, 1030, 1033, 1037}, {E_OUTOFMEMORY}, Result::Number},
      {L"RegisterCode", 12, 1, 5, {1027, 1028, 1029, 1030, 1033, 1037}, {E_OUTOFMEMORY}, Result::Number},
      {L"UseLastError", 4, 1, 1, {1030, 1033}, {}, Result::None},
      {L"LastError", 3, 0, 1, {1030, 1033, 1037}, {}, Result::NumberOrText},
      {L"Bitness", 2, 0, 0, {}, {}, Result::Number},
      {L"Version", 1, 0, 1, {1030, 1033, 1037}, {}, Result::NumberOrText},
      {L"Default", 0, 0, 0, {}, {}, Result::Text},
  };
  return members;
}

// The HRESULT that goes with each message id.
HRESULT PairedHresult(uint16_t id) {
  // Several ids share one HRESULT, so the mapping cannot be reversed. An id not listed also gives
  // E_INVALIDARG; it is the member's own message set that rejects unknown ids.
  switch (id) {
    case 1025: return TYPE_E_CANTLOADLIBRARY;
    case 1026: return TYPE_E_DLLFUNCTIONNOTFOUND;
    case 1030: return DISP_E_TYPEMISMATCH;
    case 1033: return DISP_E_OVERFLOW;
    case 1036: return E_OUTOFMEMORY;
    default: return E_INVALIDARG;  // 1027, 1028, 1029, 1037
  }
}

// A failure's description: the message's own text, then what it names after ": ", on one line of
// at most 220 units. A failure of an argument's value names the argument, within the count the
// call passed, and the member.
bool IsMessageText(uint16_t id, const std::wstring& text, const std::wstring& member, size_t argumentCount) {
  static const std::map<uint16_t, std::pair<std::wstring, std::wstring>> texts = {
      {1025, {L"Could not find or load the DLL", L"Не удалось найти или загрузить DLL"}},
      {1026, {L"Function not found", L"Функция не найдена"}},
      {1027, {L"Unsupported prefix, or syntax error", L"Неподдерживаемый префикс или ошибка в синтаксисе"}},
      {1028, {L"Unsupported parameter type", L"Неподдерживаемый тип параметра"}},
      {1029, {L"Unsupported return value type", L"Неподдерживаемый тип возвращаемого значения"}},
      {1030, {L"Argument type can't be coerced into the parameter type", L"Тип аргумента неприводим к типу параметра"}},
      {1033,
       {L"Argument value out of range for the parameter type", L"Значение аргумента вне диапазона для типа параметра"}},
      {1036, {L"Too many output parameters", L"Слишком много выходных параметров"}},
      {1037, {L"Invalid argument value", L"Недопустимое значение аргумента"}},
  };
  auto it = texts.find(id);
  if (it == texts.end() || text.size() > 220 || text.find_first_of(L"\r\n") != std::wstring::npos) return false;
  const std::wstring& base = text.compare(0, it->second.first.size(), it->second.first) == 0 ? it->second.first
                                                                                               : it->second.second;
  if (text.compare(0, base.size(), base) != 0) return false;
  const std::wstring detail = text.substr(base.size());
  if (id != 1030 && id != 1033 && id != 1037) return detail.empty() || detail.compare(0, 2, L": ") == 0;
  for (size_t position = 1; position <= argumentCount; ++position) {
    if (detail == L": argument " + std::to_wstring(position) + L" of " + member) return true;
  }
  return false;
}

// ---------------------------------------------------------------------------------------------
// Reading results.

uint64_t ResultNumber(const VARIANT& v) {
  switch (v.vt) {
    // Sign extension makes a negative 32-bit result equal to the same 64-bit value: -1 becomes
    // 0xFFFFFFFFFFFFFFFF.
    case VT_I4: return static_cast<uint64_t>(static_cast<int64_t>(v.lVal));
    // Converting a negative double straight to an unsigned type is undefined in C++, so it goes
    // through int64_t: -2.0 becomes 0xFFFFFFFFFFFFFFFE. Other values convert directly, which keeps
    // those from 2^63 upwards that int64_t could not hold.
    case VT_R8: return v.dblVal < 0 ? static_cast<uint64_t>(static_cast<int64_t>(v.dblVal)) : static_cast<uint64_t>(v.dblVal);
    case VT_I8: return static_cast<uint64_t>(v.llVal);
    case VT_UI8: return v.ullVal;
    // Returned for a type that is no number. Zero would not do, because it is a plausible result.
    default: return 0xDEADDEADDEADDEADull;
  }
}

std::string Describe(const VARIANT& v, int depth = 0) {
  char text[96];
  snprintf(text, sizeof text, "vt=0x%04X", v.vt);
  std::string out = text;
  // The depth limit ends the description of a VARIANT that refers to itself, directly or in a
  // circle, after four steps.
  if (v.vt == (VT_BYREF | VT_VARIANT) && v.pvarVal != nullptr && depth < 4) {
    return out + "->{" + Describe(*v.pvarVal, depth + 1) + "}";
  }
  if (v.vt == VT_BSTR) {
    // The length comes from the BSTR, so text after an embedded zero is shown too. The cut to 60
    // characters is made after escaping.
    return out + " \"" + (v.bstrVal ? testsupport::EscapedText(std::wstring(v.bstrVal, SysStringLen(v.bstrVal))).substr(0, 60) : "(null)") + "\"";
  }
  // References and arrays show only their type. For the rest all 64 bits of the value are printed,
  // including any that a narrower type does not use.
  if ((v.vt & VT_BYREF) == 0 && (v.vt & VT_ARRAY) == 0) {
    snprintf(text, sizeof text, " bits=0x%llX", static_cast<unsigned long long>(v.ullVal));
    out += text;
  }
  return out;
}

// The hexadecimal layout of MemRead, written from its rules.
std::string ExpectedHexLayout(const uint8_t* bytes, uint32_t count, uint32_t groupSize, uint32_t groupsPerLine) {
  static const char digits[] = "0123456789ABCDEF";
  std::string text;
  for (uint32_t i = 0; i < count; ++i) {
    text += digits[bytes[i] >> 4];
    text += digits[bytes[i] & 15];
    const uint32_t done = i + 1;
    // Testing groupSize for 0 first also protects the remainder from a division by zero; such a
    // dump has no separators. None follows the last byte either.
    if (groupSize == 0 || done == count || done % groupSize != 0) continue;
    const uint32_t groups = done / groupSize;
    // With bytes 0A FF 10, groups of 1 and 2 groups per line, a space follows 0A (group 1), a line
    // break follows FF (group 2), and nothing follows 10, giving "0A FF\r\n10". With groupsPerLine
    // 0 every separator is a space.
    text += (groupsPerLine != 0 && groups % groupsPerLine == 0) ? "\r\n" : " ";
  }
  return text;
}

}  // namespace hostile
