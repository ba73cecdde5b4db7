// The server's text readers against reference readers written from their rules, on random texts
// and on valid texts with random damage: hexadecimal byte text, signature strings, integers
// written as text, code page names and the library text of Register. Each must accept exactly
// what its rules accept, give the same value, fail with the rule's message and HRESULT, write
// nothing on failure and never write past the buffer its caller sized.
// Fixed seed by default; HALBGATE_FUZZ_SEED and HALBGATE_FUZZ_CALLS (inputs per reader) for more.
#include <gtest/gtest.h>
#include <windows.h>
#include <stdio.h>
#include <string>
#include <vector>
#include "convert/number_text.h"
#include "members/code_page.h"
#include "members/hex_text.h"
#include "register/register.h"
#include "register/signature.h"
#include "unit/escaped_text.h"
#include "unit/seeded_random.h"
#include "unit/text_oracles.h"

namespace {

// The tests add 0 to 4 to the seed, one number each, so a single setting gives every reader its
// own sequence.
constexpr uint64_t kDefaultSeed = 0x54657874536565ull;
constexpr uint64_t kDefaultInputs = 100000;

// Message 1033 is the one that goes with DISP_E_OVERFLOW; the other failures of the integer
// readers go with E_INVALIDARG. Comparing the pair catches a right message with a wrong HRESULT.
HRESULT PairedHresult(uint16_t id) { return id == 1033 ? DISP_E_OVERFLOW : E_INVALIDARG; }

// Cuts to 120 units before escaping, so that a long signature does not fill the log; the dots mark
// a cut text.
std::string Show(const std::wstring& text) {
  return '"' + testsupport::EscapedText(text.substr(0, 120)) + (text.size() > 120 ? "...\"" : "\"");
}

// Random texts from an alphabet, and damage done to valid ones.
class Texts {
 public:
  explicit Texts(uint64_t seed) : rng_(seed) {}
  // The tests draw from the same generator as From and Damage. The order of draws is therefore
  // part of what a seed means: one draw more or less changes every input after it.
  SeededRandom& rng() { return rng_; }
  // The length runs from 0 to maxLength, both included, so empty texts occur too. The blanks only
  // reserve the room and are all overwritten.
  std::wstring From(const std::wstring& alphabet, size_t maxLength) {
    std::wstring text(rng_.Below(static_cast<uint32_t>(maxLength + 1)), L' ');
    for (wchar_t& unit : text) unit = Unit(alphabet);
    return text;
  }
  // Makes 0 to 3 edits. About one text in four comes back as it was, which keeps wholly valid
  // inputs in the mix.
  std::wstring Damage(std::wstring text, const std::wstring& alphabet) {
    for (uint32_t n = rng_.Below(4); n != 0; --n) {
      // Drawn anew for each edit, because the one before may have changed the length. An empty
      // text gives 0, which is still a valid place for the insertion and for substr; the other
      // edits check for emptiness themselves.
      const size_t at = text.empty() ? 0 : rng_.Below(static_cast<uint32_t>(text.size()));
      switch (rng_.Below(5)) {
        case 0: text.insert(text.begin() + at, Unit(alphabet)); break;
        case 1: if (!text.empty()) text.erase(at, 1); break;
        case 2: if (!text.empty()) text[at] = Unit(alphabet); break;
        // Appends a copy of up to five units found at the chosen place, which gives doubled
        // digits, prefixes or separators.
        case 3: text += text.substr(at, rng_.Below(6)); break;
        // Flips one bit: A (0x41) becomes a (0x61), but the digit 0 (0x30) becomes the control
        // character 0x10.
        default: if (!text.empty()) text[at] = static_cast<wchar_t>(text[at] ^ 0x20); break;
      }
    }
    return text;
  }

 private:
  // About 3 in 100 units are any value from 1 to 0xFFFF, lone surrogates included, and about 1 in
  // 100 is zero. A zero ends the text early for a reader that takes a C string, while the
  // std::wstring goes on behind it.
  wchar_t Unit(const std::wstring& alphabet) {
    if (rng_.Chance(3)) return static_cast<wchar_t>(rng_.Between(1, 0xFFFF));
    if (rng_.Chance(1)) return 0;
    return alphabet[rng_.Below(static_cast<uint32_t>(alphabet.size()))];
  }
  SeededRandom rng_;
};

struct FuzzRun {
  uint64_t seed = FuzzSeed(kDefaultSeed);
  uint64_t inputs = FuzzCount(kDefaultInputs);
  int mismatches = 0;
  // Stops a run after about twenty mismatches, so that one broken rule does not print a failure
  // for each of the many inputs.
  bool Go() const { return mismatches < 20; }
};

// Prints the seed before the test adds its own number. This is the value to put into
// HALBGATE_FUZZ_SEED to repeat the run.
void Announce(const char* reader, const FuzzRun& run) {
  printf("%s: seed 0x%llX, %llu inputs (HALBGATE_FUZZ_SEED, HALBGATE_FUZZ_CALLS)\n", reader,
         static_cast<unsigned long long>(run.seed), static_cast<unsigned long long>(run.inputs));
}

// ---- hexadecimal byte text -------------------------------------------------------------------

std::wstring ValidHex(Texts& texts) {
  // The single digits a and B leave an odd number of digits unless another one evens it out, and
  // "4(x)8" puts a note between the two digits of one byte. So even an undamaged text need not
  // consist of whole bytes.
  static const wchar_t* const pieces[] = {L"0A", L"ff", L"C3", L"4883EC28", L" ", L"\t", L"\r\n", L"(note)",
                                          L"; rest of line\n", L"; to the end", L"4(x)8", L"a", L"B"};
  std::wstring text;
  for (uint32_t n = texts.rng().Below(10); n != 0; --n) text += texts.rng().Pick(pieces);
  return text;
}

TEST(TextReadersFuzz, HexTextMatchesItsRules) {
  FuzzRun run;
  Announce("hex text", run);
  Texts texts(run.seed);
  const std::wstring alphabet = L"0123456789abcdefABCDEFgxZ \t\r\n();,+-\x00e9";
  for (uint64_t i = 0; i < run.inputs && run.Go(); ++i) {
    std::wstring text = texts.rng().Chance(50) ? texts.Damage(ValidHex(texts), alphabet) : texts.From(alphabet, 40);
    // A count of 0 leaves the length to the text. It comes up in a little over half of the inputs,
    // as Below(12) can give 0 too.
    const uint32_t count = texts.rng().Chance(50) ? 0 : texts.rng().Below(12);
    // wcslen and not size(), because a drawn zero ends the text that the reader sees.
    const size_t length = wcslen(text.c_str());
    // Two digits for each byte and a terminator: a count of 3 needs 7 characters. Without a count
    // each unit of the text can give at most one digit, so its length is enough.
    const size_t capacity = (count != 0 ? 2 * size_t{count} : length) + 1;
    // The 16 characters past the capacity are guards. The filler is the letter Z, which is no
    // hexadecimal digit, so a stray digit or terminator shows.
    std::vector<char> buffer(capacity + 16, '\x5A');
    const Result<uint32_t> got = ScanHexText(text.c_str(), count, buffer.data());
    const oracle::Hex expected = oracle::ReadHex(text, count);
    bool guards = true;
    // Checked before the answers are compared, so that a refused text that wrote too far is
    // reported as well.
    for (size_t k = capacity; k < buffer.size(); ++k) guards &= buffer[k] == '\x5A';
    const std::string where = Show(text) + " count " + std::to_string(count);
    if (!guards) {
      ++run.mismatches;
      ADD_FAILURE() << where << ": wrote past the buffer of " << capacity << " bytes";
    }
    if (got.ok() != expected.ok) {
      ++run.mismatches;
      ADD_FAILURE() << where << ": reader " << (got.ok() ? "accepts" : "refuses") << ", rules say otherwise";
      continue;
    }
    if (!got.ok()) {
      if (got.failure().messageId != 1037 || got.failure().hresult != E_INVALIDARG) {
        ++run.mismatches;
        ADD_FAILURE() << where << ": refused with " << got.failure().messageId;
      }
      continue;
    }
    // strnlen stops at the capacity in case the terminator is missing. The index stored.size()
    // then falls on the first guard, which is not 0, and the check below reports it.
    const std::string stored(buffer.data(), strnlen(buffer.data(), capacity));
    if (got.value() != expected.digits.size() / 2 || stored != expected.digits || buffer[stored.size()] != 0) {
      ++run.mismatches;
      ADD_FAILURE() << where << ": gave " << got.value() << " bytes, digits \"" << stored << "\", rules \""
                    << expected.digits << "\"";
      continue;
    }
    // One byte more than needed serves as a guard. It also keeps the vector from being empty when
    // the text holds no bytes.
    std::vector<uint8_t> bytes(got.value() + 1, 0xEE);
    PackHexDigits(buffer.data(), bytes.data(), got.value());
    for (uint32_t k = 0; k < got.value(); ++k) {
      // Byte k comes from the digits at 2k and 2k + 1: in "4883" byte 1 is "83", which is 131.
      const int value = std::stoi(expected.digits.substr(2 * k, 2), nullptr, 16);
      if (bytes[k] != value) {
        ++run.mismatches;
        ADD_FAILURE() << where << ": byte " << k << " packed wrong";
        break;
      }
    }
    if (bytes.back() != 0xEE) {
      ++run.mismatches;
      ADD_FAILURE() << where << ": packed past the byte count";
    }
  }
}

// ---- signature strings -----------------------------------------------------------------------

std::wstring SignatureText(Texts& texts) {
  // Only the first three are good prefixes. The rest have the wrong case, an unknown letter, a
  // leading blank or no equals sign, or lack the letter.
  static const wchar_t* const prefixes[] = {L"i=", L"r=", L"f=", L"I=", L"R=", L"x=", L" i=", L"i", L"", L"=", L"f"};
  const std::wstring letters = L"bcdfhlmnpqstuvwyzBCDFHLMNPQSTUVWYZaegijkorxAEGX019 ,";
  std::wstring text = texts.rng().Pick(prefixes);
  // About 4 in 100 texts get 250 to 262 letters, around the limit of 255; the others stay at 0 to
  // 6.
  const uint32_t length = texts.rng().Chance(4) ? static_cast<uint32_t>(texts.rng().Between(250, 262)) : texts.rng().Below(7);
  for (uint32_t k = 0; k < length; ++k) text += letters[texts.rng().Below(static_cast<uint32_t>(letters.size()))];
  // Among some 250 random letters a bad one is nearly certain, and the limit would hardly be
  // tested. So most long texts are rewritten as "i=" followed by valid letters only, and their
  // length alone decides.
  if (length > 200 && texts.rng().Chance(70)) {
    for (wchar_t& unit : text.replace(0, 2, L"i=")) {
      // Units 0 and 1 are the prefix and stay. Comparing addresses works because the loop runs
      // over text itself, to which replace returns a reference.
      if (&unit >= &text[2]) unit = L"lwdpu"[texts.rng().Below(5)];
    }
  }
  // The added characters let the damage hit or rebuild a prefix, not just the letters.
  return texts.rng().Chance(20) ? texts.Damage(text, letters + L"=irf") : text;
}

TEST(TextReadersFuzz, SignatureStringsMatchTheirRules) {
  FuzzRun run;
  Announce("signature strings", run);
  Texts texts(run.seed + 1);
  for (uint64_t i = 0; i < run.inputs && run.Go(); ++i) {
    // Owns the texts for the whole round: strings points into them, and so do the letters of the
    // parsed signature.
    std::wstring owned[3];
    const wchar_t* strings[3] = {nullptr, nullptr, nullptr};
    const uint32_t given = texts.rng().Below(4);
    for (uint32_t k = 0; k < given; ++k) {
      owned[k] = SignatureText(texts);
      // A null in the first or second place ends the list, so the strings after it must have no
      // effect, however bad they are.
      strings[k] = texts.rng().Chance(5) ? nullptr : owned[k].c_str();
    }
    const bool callback = texts.rng().Chance(30);
    const Result<Signature> got = ParseSignature(callback ? InputClass : ParameterClass, strings[0], strings[1], strings[2], nullptr, 0);
    // The rules give a set of messages, empty for a good signature. When several things are wrong
    // any message of the set will do, so the parser is free in the order of its checks.
    const oracle::Signature expected = oracle::ReadSignature(callback ? oracle::Input : oracle::Parameter, strings);
    std::string where = callback ? "callback" : "function";
    for (uint32_t k = 0; k < 3; ++k) where += " " + (strings[k] ? Show(strings[k]) : std::string("null"));
    if (got.ok() != expected.failures.empty()) {
      ++run.mismatches;
      ADD_FAILURE() << where << ": parser " << (got.ok() ? "accepts" : "refuses with " + std::to_string(got.failure().messageId))
                    << ", rules say otherwise";
      continue;
    }
    if (!got.ok()) {
      const Failure failure = got.failure();
      if (expected.failures.count(failure.messageId) == 0 || failure.hresult != E_INVALIDARG) {
        ++run.mismatches;
        ADD_FAILURE() << where << ": refused with " << failure.messageId << " / 0x" << std::hex << failure.hresult;
      }
      continue;
    }
    const Signature& signature = got.value();
    // A std::wstring must not be built from a null pointer, even with a count of 0, hence the
    // empty text in its place.
    const std::wstring letters(signature.paramLetters != nullptr ? signature.paramLetters : L"", signature.paramCount);
    // Equal letters are not enough: they must also lie where the rules found them in the caller's
    // string. Without such a place there is no address to compare.
    const bool sameLetters = letters == expected.params &&
                             (expected.paramsAt == nullptr || signature.paramLetters == expected.paramsAt);
    if (!sameLetters || signature.returnLetter != expected.result || signature.flags != expected.flags) {
      ++run.mismatches;
      ADD_FAILURE() << where << ": letters " << Show(letters) << " result " << int(signature.returnLetter) << " flags "
                    << int(signature.flags) << "; rules " << Show(expected.params) << " " << int(expected.result)
                    << " " << int(expected.flags);
    }
  }
}

// ---- integers written as text ----------------------------------------------------------------

std::wstring NumberText(Texts& texts) {
  // Mostly values at and just past the limits of 32 and 64 bits, signed and unsigned, such as
  // 18446744073709551615 and the number after it. Some have a sign or 0x but no digits, so not all
  // of them are numbers.
  static const wchar_t* const valid[] = {L"0", L"12", L"-1", L"+7", L"0x1f", L"0X7fffffffffffffff", L"-0x8000000000000000",
                                         L"18446744073709551615", L"18446744073709551616", L"-9223372036854775808",
                                         L"-9223372036854775809", L"4294967295", L"4294967296", L"-2147483648",
                                         L"-2147483649", L"0xFFFFFFFFFFFFFFFF", L"0x10000000000000000", L"", L"-", L"0x",
                                         L"99999999999999999999", L"-0"};
  const std::wstring alphabet = L"0123456789abcdefABCDEFxX+- .g";
  if (texts.rng().Chance(40)) return texts.Damage(texts.rng().Pick(valid), alphabet);
  std::wstring text = texts.From(alphabet, 24);
  // Up to 22 hexadecimal digits follow the prefix. 16 fill 64 bits, so this reaches overflow
  // often, which the mixed alphabet above seldom does.
  if (texts.rng().Chance(30)) text = std::wstring(texts.rng().Pick({L"", L"-", L"+", L"0x", L"-0x"})) + texts.From(L"0123456789abcdefABCDEF", 22);
  return text;
}

TEST(TextReadersFuzz, IntegersMatchTheirRules) {
  FuzzRun run;
  Announce("integers", run);
  Texts texts(run.seed + 2);
  // Put into the output before each call. Finding it unchanged after a failure shows that the
  // reader wrote nothing.
  constexpr uint64_t kUntouched = 0x5EED5EED5EED5EEDull;
  for (uint64_t i = 0; i < run.inputs && run.Go(); ++i) {
    const std::wstring text = NumberText(texts);
    const std::string where = Show(text);
    uint64_t output = kUntouched;
    const Result<uint64_t> wide = ParseInteger(text.c_str(), &output);
    const oracle::Integer expected = oracle::ReadInteger(text);
    // On success the returned value and the output must both equal the expected one. On failure
    // the message, its HRESULT and the untouched output all count.
    const bool same = wide.ok() ? (expected.failure == 0 && wide.value() == expected.value && output == expected.value)
                                : (wide.failure().messageId == expected.failure &&
                                   wide.failure().hresult == PairedHresult(expected.failure) && output == kUntouched);
    if (!same) {
      ++run.mismatches;
      ADD_FAILURE() << where << ": ParseInteger " << (wide.ok() ? std::to_string(wide.value()) : "fails " + std::to_string(wide.failure().messageId))
                    << ", rules " << (expected.failure == 0 ? std::to_string(expected.value) : "fail " + std::to_string(expected.failure))
                    << (output != kUntouched && !wide.ok() ? ", output written on failure" : "");
    }
    // The same text goes to the 32-bit reader, which has rules of its own: 4294967296 needs 33
    // bits, so the two readers need not agree on it.
    uint32_t output32 = 0x5EED5EED;
    const Result<uint32_t> narrow = ParseInteger32(text.c_str(), &output32);
    const oracle::Integer expected32 = oracle::ReadInteger32(text);
    const bool same32 = narrow.ok() ? (expected32.failure == 0 && narrow.value() == expected32.value && output32 == expected32.value)
                                    : (narrow.failure().messageId == expected32.failure &&
                                       narrow.failure().hresult == PairedHresult(expected32.failure) && output32 == 0x5EED5EED);
    if (!same32) {
      ++run.mismatches;
      ADD_FAILURE() << where << ": ParseInteger32 " << (narrow.ok() ? std::to_string(narrow.value()) : "fails " + std::to_string(narrow.failure().messageId))
                    << ", rules " << (expected32.failure == 0 ? std::to_string(expected32.value) : "fail " + std::to_string(expected32.failure));
    }
  }
}

// ---- code page names -------------------------------------------------------------------------

std::vector<std::wstring> RegisteredCharsets() {
  std::vector<std::wstring> names;
  HKEY root;
  // Without the key the list stays empty, and the test then draws from its fixed forms instead of
  // failing.
  if (RegOpenKeyExW(HKEY_CLASSES_ROOT, L"MIME\\Database\\Charset", 0, KEY_READ, &root) != ERROR_SUCCESS) return names;
  for (DWORD k = 0;; ++k) {
    wchar_t name[256];
    // Set again in each round, because RegEnumKeyExW replaces it with the length of the name
    // found. That length leaves out the terminator, as the string built below needs.
    DWORD length = 256;
    // Any error ends the list, the normal end of the keys included.
    if (RegEnumKeyExW(root, k, name, &length, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) break;
    names.emplace_back(name, length);
  }
  RegCloseKey(root);
  return names;
}

TEST(TextReadersFuzz, CodePageNamesMatchTheirRules) {
  FuzzRun run;
  // The 1 keeps at least one input when a small count is set; the default of 100000 gives 5001.
  run.inputs = run.inputs / 20 + 1;  // many of them read the registry
  Announce("code page names", run);
  Texts texts(run.seed + 3);
  std::vector<std::wstring> known = RegisteredCharsets();
  printf("code page names: %zu charsets in the registry\n", known.size());
  static const wchar_t* const forms[] = {L"w", L"s", L"z", L"W", L"S", L"cp1252", L"CP1251", L"Cp1251", L"cP437", L"cp",
                                         L"cpabc", L"cp1", L"cp0", L"cp-5", L"cp+1252", L"cp 437", L"cp7", L"cp1200",
                                         L"CP1201", L"cp65001", L"cp4294967295", L"UTF-8", L"utf-16 be", L"UTF-16LE",
                                         L"Utf-7", L"utf-16", L"UTF-16 le", L""};
  for (uint64_t i = 0; i < run.inputs && run.Go(); ++i) {
    std::wstring text;
    const uint32_t pick = texts.rng().Below(10);
    // With charsets in the registry, 4 in 10 names are fixed forms, 3 registered ones, 1 a long
    // run of x and 2 random. Without any, this branch takes every draw: Pick would otherwise index
    // an empty vector.
    if (pick < 4 || known.empty()) {
      text = texts.rng().Pick(forms);
    } else if (pick < 7) {
      text = texts.rng().Pick(known);
    } else if (pick < 8) {
      text = std::wstring(static_cast<size_t>(texts.rng().Between(230, 245)), L'x');
    } else {
      text = texts.From(L"abcdefghijklmnopqrstuvwxyz-_0123456789 ", 14);
    }
    if (texts.rng().Chance(25)) text = texts.Damage(text, L"abcXYZ-_089 \\");
    // Reader and rules both take a C string. Cutting at the first zero makes a failure show just
    // what they saw.
    text = oracle::UpToZero(text);
    // The charset database is shared with the other tests of the prefix, which add and remove
    // names of their own for a moment (the 32-bit and 64-bit trees run at once): the rules are
    // read before and after, and an answer that either reading gives is right.
    const oracle::CodePage before = oracle::ResolveName(text.c_str());
    const Result<uint32_t> got = ResolveCodePage(text.c_str());
    const oracle::CodePage expected = oracle::ResolveName(text.c_str());
    // A refusal agrees only if the rules refuse too and the failure is message 1037 with
    // E_INVALIDARG.
    auto agrees = [&got](const oracle::CodePage& rules) {
      return got.ok() ? (rules.ok && got.value() == rules.value)
                      : (!rules.ok && got.failure().messageId == 1037 && got.failure().hresult == E_INVALIDARG);
    };
    const bool same = agrees(expected) || agrees(before);
    if (!same) {
      ++run.mismatches;
      ADD_FAILURE() << Show(text) << ": resolves " << (got.ok() ? std::to_string(got.value()) : "to nothing")
                    << ", rules " << (expected.ok ? std::to_string(expected.value) : "refuse");
    }
  }
}

// ---- library texts of Register ---------------------------------------------------------------

std::wstring LibraryText(Texts& texts) {
  // Some of these bring a colon of their own. With a function added, D:\dir\lib.dll:Func holds
  // two, and the split has to pick the right one.
  static const wchar_t* const libraries[] = {L"lib.dll", L"D:\\dir\\lib.dll", L"D:lib.dll", L"D:/dir/lib.dll", L"", L"\\\\server\\share\\x.dll", L":"};
  // 65535 is the largest ordinal that fits 16 bits and 65536 the first that does not. 4294967297
  // would turn into 1 if it were cut to 32 bits. 12 and 0x0C write the same number in two ways.
  static const wchar_t* const functions[] = {L"Func", L"12", L"0x0C", L"0", L"65535", L"65536", L"12abc", L"", L"0x",
                                             L"-1", L"4294967297", L"007", L"9Lives", L"A:B", L"a\\b"};
  std::wstring text = texts.rng().Pick(libraries);
  if (texts.rng().Chance(80)) text += std::wstring(L":") + texts.rng().Pick(functions);
  if (texts.rng().Chance(30)) text = texts.Damage(text, L":\\/0123456789xA.");
  return text;
}

TEST(TextReadersFuzz, LibraryTextsMatchTheirRules) {
  FuzzRun run;
  Announce("library texts", run);
  Texts texts(run.seed + 4);
  for (uint64_t i = 0; i < run.inputs && run.Go(); ++i) {
    // Kept apart, because SplitFunctionSpec works in the buffer it is given and puts a zero in
    // place of the colon.
    const std::wstring original = oracle::UpToZero(LibraryText(texts));
    std::wstring text = original;
    // A terminator inside the string's own length, so that &text[0] is a writable buffer even for
    // an empty text.
    text.push_back(L'\0');
    const Result<FunctionSpec> got = SplitFunctionSpec(&text[0]);
    const oracle::Split expected = oracle::SplitLibrary(original);
    const std::string where = Show(original);
    // When either side refuses, both must, and with message 1037 and E_INVALIDARG. Past this block
    // both have accepted the text.
    if (!got.ok() || expected.failure != 0) {
      if (got.ok() || expected.failure == 0 || got.failure().messageId != 1037 || got.failure().hresult != E_INVALIDARG) {
        ++run.mismatches;
        ADD_FAILURE() << where << ": split " << (got.ok() ? "succeeds" : "fails " + std::to_string(got.failure().messageId))
                      << ", rules " << (expected.failure ? "fail" : "split");
      }
      continue;
    }
    const FunctionSpec& parsed = got.value();
    bool same = false;
    switch (expected.part) {
      case oracle::Part::None:
        // Without a function part the buffer must come back unchanged, any colon of a drive
        // included.
        same = parsed.kind == FunctionKind::kNone && text.substr(0, original.size()) == original;
        break;
      case oracle::Part::Name:
        // In "lib.dll:Func" the colon is at 7: unit 7 must now be 0, the name must point at unit 8
        // of the same buffer, and the library part before it must be untouched.
        same = parsed.kind == FunctionKind::kName && text[expected.colon] == 0 && parsed.name == &text[expected.colon + 1] &&
               text.compare(0, expected.colon, original, 0, expected.colon) == 0;
        break;
      case oracle::Part::Ordinal:
        same = parsed.kind == FunctionKind::kOrdinal && parsed.ordinal == expected.ordinal && text[expected.colon] == 0;
        break;
    }
    if (!same) {
      ++run.mismatches;
      ADD_FAILURE() << where << ": kind " << static_cast<int>(parsed.kind) << " ordinal " << parsed.ordinal
                    << "; rules part " << static_cast<int>(expected.part) << " at " << expected.colon << " ordinal "
                    << expected.ordinal;
    }
  }
}

}  // namespace
