// Plans of hostile calls: for each built-in member, arguments of a random count in which every
// address lies in the driver's arena (or is 0 where 0 is allowed), and what must come of them.
#pragma once
#include <functional>
#include <string>
#include <vector>
#include "com/hostile_members.h"
#include "com/hostile_values.h"

namespace hostile {

// Plans one random call at a time to a server member and predicts what the call has to do. A count
// is chosen first, then Build draws that many arguments from the borrowed Generator and records in
// a Plan whether refusal is certain and which checks a success must pass. Addresses returned by
// MemAlloc enter a shared list through afterSuccess, and MemFree plans draw from that list, so the
// hooks have to run in call order. A plan's arguments point into the generator's store and are
// usable only until that store is cleared.
constexpr size_t kMaxCopyCount = 1024;
// Most bytes StrPut may write for one text: eight per unit and its terminator, with room to spare.
constexpr size_t kStrPutRoom = 8 * (kMaxTextUnits + 1) + 16;
// Room kept at MemWrite's target. A planned byte count stays below half of it, at most 199, and a
// generated text has at most 300 units, which is 150 bytes at two digits each.
constexpr size_t kMemWriteRoom = 400;

// ---------------------------------------------------------------------------------------------
// One planned call.

struct Plan {
  // Index into Members(), not the member id that Build switches on.
  size_t member = 0;
  // Shallow VARIANTs: their strings, arrays and cells belong to the generator's store, so they
  // must not be passed to VariantClear.
  std::vector<VARIANT> args;  // script order
  // False does not promise success: arguments of unknown fate, such as those from AnyVariant,
  // leave it unset.
  bool mustFail = false;      // an argument the server must refuse is present
  // Set by the kind of member alone, even when the call is expected to fail or its address is 0.
  bool writesArena = false;
  // Gives a complaint, or nothing, about the result of a call that succeeded.
  std::function<std::string(const VARIANT& result)> checkSuccess;
  // Keeps the list of live blocks in step. The hooks set here capture the Planner, which therefore
  // has to outlive the plan.
  std::function<void(const VARIANT& result)> afterSuccess;
};

class Planner {
 public:
  // Keeps references only, so the generator and the list have to outlive the planner.
  Planner(Generator& gen, std::vector<uint64_t>& liveBlocks) : gen_(gen), liveBlocks_(liveBlocks) {}

  uint32_t ChooseCount(const Member& member) {
    SeededRandom& rng = gen_.rng();
    // Mostly a legal count. The other draws run from 0 to maxArgs + 3, so with maxArgs 4 they give
    // 0 to 7 and can still be legal by chance.
    if (rng.Chance(88)) return static_cast<uint32_t>(rng.Between(member.minArgs, member.maxArgs));
    return rng.Below(member.maxArgs + 4);
  }

  // Address argument for a target: the encoded address minus the offset that will be added.
  Numeric AddressFor(uint64_t target, const Numeric& offset, int64_t offsetValue) {
    // Unsigned wrap makes this hold for both signs: target 0x1000 with offset -16 gives 0x1010,
    // and adding -16 leads back to 0x1000. Target 0 with offset 5 wraps the same way. An offset
    // that must be refused has no value to subtract.
    const uint64_t address = offset.outcome == Outcome::Fails ? target : target - static_cast<uint64_t>(offsetValue);
    return gen_.rng().Chance(8) ? gen_.Failing(Letter::P, false) : gen_.Exact(address, Letter::P);
  }

  void Add(Plan& plan, const Numeric& number, bool convertedByInvoke = true) {
    // The flag is only ever raised, so one refused argument decides the whole plan. An outcome of
    // Either does not raise it.
    plan.args.push_back(number.v);
    if (convertedByInvoke && number.outcome == Outcome::Fails) plan.mustFail = true;
  }

  // NumGet, NumPut, StrGet, StrPut: [value or string,] address, then an offset and a type or code
  // page text by the count. room: bytes the access may touch at the target.
  void AddressedForms(Plan& plan, uint32_t count, uint32_t lead, size_t room, bool allowZero, bool resultWanted,
                      bool memberAlwaysReads, std::function<std::wstring()> textOf) {
    SeededRandom& rng = gen_.rng();
    // The room is reserved at the final target, not at the base address passed. With offsets of at
    // most 64 either way, the base of a nonzero target still falls within the Arena struct, in its
    // front guard or its zero bytes at worst.
    const uint64_t target = (allowZero && rng.Chance(10)) ? 0 : gen_.Spot(room);
    // lead is the number of arguments the caller has already pushed. The subtraction is unsigned,
    // so count must not be smaller.
    const uint32_t rest = count - lead;  // address and what follows
    if (rest == 0) return;
    // Stands for an absent offset: it converts and counts as 0, so the address passed equals the
    // target.
    Numeric offset{Typed(VT_EMPTY), Outcome::Converts};
    int64_t offsetValue = 0;
    bool textSecond = false;
    // With two arguments left, the second may be either an offset or a text. With three, the order
    // is fixed: address, offset, text.
    if (rest == 2) textSecond = rng.Chance(50);
    if (rest >= 2 && !textSecond) {
      offsetValue = rng.Between(-64, 64);
      // A string counts as a refused offset only when a text follows it. As the last argument it
      // would be taken for the type or code page itself, so Failing may not choose one there.
      offset = rng.Chance(12) ? gen_.Failing(Letter::H, rest == 3) : gen_.Exact(static_cast<uint64_t>(offsetValue), Letter::H);
    }
    Numeric address = AddressFor(target, offset, offsetValue);
    Add(plan, address);
    if (rest == 1) return;
    if (textSecond) {
      // The member tells text from offset by reading this argument itself, hence the limit to one
      // reference level.
      plan.args.push_back(gen_.StringArgument(textOf(), true));
      return;
    }
    plan.args.push_back(offset.v);
    // The offset bypasses Add because its refusal is certain only if the member reads it: NumPut
    // and StrPut on each call, NumGet and StrGet when a result is wanted.
    if (offset.outcome == Outcome::Fails && (memberAlwaysReads || resultWanted)) plan.mustFail = true;
    if (rest == 3) plan.args.push_back(gen_.StringArgument(textOf()));
  }

  // Draws everything from the generator's single random stream, so adding or moving a draw changes
  // the later plans of the same seed.
  Plan Build(size_t memberIndex, uint32_t count, bool resultWanted) {
    const Member& member = Members()[memberIndex];
    Plan plan;
    plan.member = memberIndex;
    SeededRandom& rng = gen_.rng();
    // A wrong count gets arbitrary arguments and returns without mustFail or any check, so this
    // plan itself demands nothing of the outcome.
    if (count < member.minArgs || count > member.maxArgs) {
      for (uint32_t i = 0; i < count; ++i) plan.args.push_back(gen_.AnyVariant());
      return plan;
    }
    switch (member.id) {
      case 255:  // NumGet
        AddressedForms(plan, count, 0, 8, false, resultWanted, false, [this] { return gen_.TypeText(); });
        break;
      case 254:  // NumPut
        // The value to store comes first, which is why lead is 1 below.
        plan.args.push_back(gen_.AnyVariant());
        plan.writesArena = true;
        AddressedForms(plan, count, 1, 8, false, resultWanted, true, [this] { return gen_.TypeText(); });
        break;
      case 253:  // StrGet
        // One byte of room is enough, since the zero bytes after the data end a text that starts
        // at the very last writable byte.
        AddressedForms(plan, count, 0, 1, true, resultWanted, false, [this] { return gen_.CodePageText(); });
        break;
      case 252:  // StrPut
        // Mutate cuts its result to kMaxTextUnits and random strings keep to the same limit, so
        // kStrPutRoom, 8 * 301 + 16 = 2424 bytes, covers either choice.
        plan.args.push_back(rng.Chance(90) ? gen_.StringArgument(gen_.Mutate(gen_.RandomUnits(kMaxTextUnits)))
                                           : gen_.AnyVariant());
        plan.writesArena = true;
        AddressedForms(plan, count, 1, kStrPutRoom, true, resultWanted, true,
                       [this] { return gen_.CodePageText(); });
        break;
      case 251:  // StrPtr
        plan.args.push_back(rng.Chance(90) ? gen_.StringArgument(gen_.RandomUnits(40)) : gen_.AnyVariant());
        if (count == 2) plan.args.push_back(gen_.StringArgument(gen_.CodePageText()));
        break;
      case 250: {  // Space
        // One call in a hundred asks for at least 2^31 characters. The rest ask for 0 to 299.
        const bool huge = rng.Chance(1);
        const uint64_t characters = huge ? rng.Between(0x80000000ll, 0xFFFFFFFFll) : rng.Below(300);
        Numeric number = gen_.Maybe(characters, Letter::U);
        Add(plan, number);
        std::wstring fill = gen_.RandomUnits(3);
        // Remembers whether the fill is known. If it is not, only the length of the result can be
        // checked.
        const bool plainFill = count == 2 && rng.Chance(70);
        if (count == 2) {
          VARIANT v = Typed(VT_BSTR);
          v.bstrVal = gen_.store().Text(fill, false);
          plan.args.push_back(plainFill ? v : gen_.AnyVariant());
        }
        if (number.outcome == Outcome::Converts) {
          // One argument means spaces. Of a longer fill only the first unit counts, and an empty
          // fill is expected to give NUL units.
          const wchar_t unit = count == 1 ? L' ' : (fill.empty() ? L'\0' : fill[0]);
          // Captures by value, because it runs after Build has returned and its locals are gone.
          plan.checkSuccess = [characters, unit, plainFill, count](const VARIANT& result) -> std::string {
            if (result.vt != VT_BSTR) return "";
            if (SysStringLen(result.bstrVal) != characters) {
              return "Space gave " + std::to_string(SysStringLen(result.bstrVal)) + " characters, not " +
                     std::to_string(characters);
            }
            if (count == 2 && !plainFill) return "";
            // Counts units instead of looking for a terminator, since the fill may be NUL. With 0
            // characters it does not touch bstrVal.
            for (uint64_t i = 0; i < characters; ++i) {
              if (result.bstrVal[i] != unit) return "Space filled with the wrong character";
            }
            return "";
          };
        }
        break;
      }
      case 249: {  // ObjGet
        const uint32_t pick = rng.Below(10);
        // The two objects differ in whether they offer IDispatch, which decides the type expected
        // of the result.
        IDispatch* own = rng.Chance(50) ? &g_dispatchObject : static_cast<IDispatch*>(&g_unknownObject);
        if (pick < 5) {
          Add(plan, gen_.Exact(reinterpret_cast<uint64_t>(own), Letter::P));
        } else if (pick < 7) {
          // VT_DISPATCH is used only with the object that offers IDispatch.
          VARIANT v = Typed(own == &g_dispatchObject && rng.Chance(50) ? VT_DISPATCH : VT_UNKNOWN);
          v.pdispVal = own;
          plan.args.push_back(rng.Chance(30) ? gen_.RefTo(v) : v);
        } else if (pick < 8) {
          Add(plan, gen_.Exact(0, Letter::P));
          // Switches the identity check off, since address 0 names no object to compare with.
          own = nullptr;
        } else {
          Add(plan, gen_.Failing(Letter::P, false));
        }
        plan.checkSuccess = [own](const VARIANT& result) -> std::string {
          if (own == nullptr) return "";
          const bool same = (result.vt == VT_DISPATCH || result.vt == VT_UNKNOWN) && result.pdispVal == own;
          // The expected type follows from what the object offers, not from how it was passed:
          // g_dispatchObject sent as VT_UNKNOWN or as a number must come back as VT_DISPATCH.
          const VARTYPE wanted = own == &g_dispatchObject ? VT_DISPATCH : VT_UNKNOWN;
          return same && result.vt == wanted ? "" : "ObjGet did not give the object back: " + Describe(result);
        };
        break;
      }
      case 248:  // ObjPtr
      case 247:  // ArrPtr
        plan.args.push_back(gen_.AnyVariant());
        break;
      case 246:  // VarPtr
        plan.args.push_back(gen_.AnyVariant());
        break;
      case 245: {  // MemAlloc
        const bool huge = rng.Chance(1);
        Add(plan, gen_.Maybe(huge ? rng.Between(0x7FFFFFFFll, 0xFFFFFFFFll) : rng.Below(4097), Letter::U));
        if (count == 2) {
          if (rng.Chance(70)) {
            Add(plan, gen_.Maybe(rng.Below(3), Letter::U));
          } else {
            plan.args.push_back(gen_.AnyVariant());
          }
        }
        plan.afterSuccess = [this](const VARIANT& result) {
          const uint64_t block = ResultNumber(result);
          // A result of 0 or of this fixed value is not recorded, so no MemFree plan can pick it
          // as a live block.
          if (block != 0 && block != 0xDEADDEADDEADDEADull) liveBlocks_.push_back(block);
        };
        break;
      }
      case 244: {  // MemFree
        const uint32_t pick = rng.Below(10);
        // With no live block, picks 0 to 5 fall through to the zero address, making 0 the choice
        // in eight draws of ten.
        if (pick < 6 && !liveBlocks_.empty()) {
          const size_t which = rng.Below(static_cast<uint32_t>(liveBlocks_.size()));
          const uint64_t block = liveBlocks_[which];
          Numeric number = gen_.Exact(block, Letter::P);
          Add(plan, number);
          // Looks the block up by value, because an index taken at planning time could be stale by
          // now. The entry goes only after success, so a failed MemFree leaves the block listed.
          plan.afterSuccess = [this, block](const VARIANT&) {
            for (size_t i = 0; i < liveBlocks_.size(); ++i) {
              if (liveBlocks_[i] == block) {
                liveBlocks_.erase(liveBlocks_.begin() + i);
                break;
              }
            }
          };
        } else if (pick < 8) {
          Add(plan, gen_.Exact(0, Letter::P));
        } else {
          Add(plan, gen_.Failing(Letter::P, false));
        }
        break;
      }
      case 243:    // MemCopy
      case 240: {  // MemZero
        const uint64_t bytes = rng.Below(kMaxCopyCount + 1);
        Numeric number = gen_.Maybe(bytes, Letter::U, 8);
        const uint64_t source = gen_.Spot(bytes);
        // Drawn independently of source, so the two ranges may overlap. Each has room for the full
        // count.
        const uint64_t destination = gen_.Spot(bytes);
        Add(plan, gen_.Address(source));
        if (member.id == 243) Add(plan, gen_.Address(destination));
        Add(plan, number);
        plan.writesArena = true;
        if (member.id == 243 && number.outcome == Outcome::Converts && !plan.mustFail) {
          // The expected result is the address just past the copy: destination 0x1000 with 16
          // bytes gives 0x1010.
          plan.checkSuccess = [destination, bytes](const VARIANT& result) -> std::string {
            return ResultNumber(result) == destination + bytes ? "" : "MemCopy result is not the end of the copy";
          };
        }
        break;
      }
      case 242: {  // MemRead
        const uint32_t bytes = rng.Below(kMaxCopyCount + 1);
        const uint64_t source = gen_.Spot(bytes);
        Numeric number = gen_.Maybe(bytes, Letter::U, 8);
        Add(plan, gen_.Address(source));
        Add(plan, number);
        // Layout numbers that are not passed count as 0 in the expected text.
        uint32_t layout[2] = {0, 0};
        bool known = number.outcome == Outcome::Converts;
        for (uint32_t i = 2; i < count; ++i) {
          if (rng.Chance(70)) {
            layout[i - 2] = rng.Chance(80) ? rng.Below(20) : static_cast<uint32_t>(rng.Next());
            Numeric part = gen_.Maybe(layout[i - 2], Letter::U, 5);
            // A single refused or arbitrary layout argument makes the text unpredictable, and then
            // no check is set.
            known &= part.outcome == Outcome::Converts;
            Add(plan, part);
          } else {
            plan.args.push_back(gen_.AnyVariant());
            known = false;
          }
        }
        if (known && !plan.mustFail) {
          const uint8_t* at = reinterpret_cast<const uint8_t*>(source);
          // Reads the arena now, before the call, so nothing may write to it between planning and
          // calling.
          const std::string expected = ExpectedHexLayout(at, bytes, layout[0], layout[1]);
          plan.checkSuccess = [expected](const VARIANT& result) -> std::string {
            const std::wstring got =
                result.vt == VT_BSTR && result.bstrVal ? std::wstring(result.bstrVal, SysStringLen(result.bstrVal)) : L"";
            if (result.vt != VT_BSTR || got != std::wstring(expected.begin(), expected.end())) {
              return "MemRead text differs: " + testsupport::EscapedText(got).substr(0, 80) + " / " + expected.substr(0, 80);
            }
            return "";
          };
        }
        break;
      }
      case 241: {  // MemWrite
        std::wstring hex = gen_.HexText();
        plan.args.push_back(rng.Chance(92) ? gen_.StringArgument(hex) : gen_.AnyVariant());
        const uint64_t bytes = rng.Below(kMemWriteRoom / 2);
        Add(plan, rng.Chance(15) ? gen_.Exact(0, Letter::P) : gen_.Address(gen_.Spot(kMemWriteRoom)));
        // Half of the counts passed are 0, so that case is met often beside the counts up to 199.
        if (count == 3) Add(plan, gen_.Maybe(rng.Chance(50) ? 0 : bytes, Letter::U, 8));
        plan.writesArena = true;
        break;
      }
      case 15:  // Register
        plan.args.push_back(gen_.StringArgument(gen_.LibraryText()));
        plan.args.push_back(rng.Chance(80) ? gen_.StringArgument(gen_.NameText()) : gen_.AnyVariant());
        for (uint32_t i = 2; i < count; ++i) {
          plan.args.push_back(rng.Chance(90) ? gen_.StringArgument(gen_.SignatureText()) : gen_.AnyVariant());
        }
        break;
      case 14: {  // RegisterCallback
        const uint32_t pick = rng.Below(10);
        if (pick < 4) {
          VARIANT v = Typed(rng.Chance(50) ? VT_DISPATCH : VT_UNKNOWN);
          v.pdispVal = rng.Chance(70) ? &g_dispatchObject : static_cast<IDispatch*>(&g_unknownObject);
          // Overrides the draw above, so that a VT_DISPATCH argument always holds the object that
          // offers IDispatch.
          if (v.vt == VT_DISPATCH) v.pdispVal = &g_dispatchObject;
          plan.args.push_back(rng.Chance(30) ? gen_.RefTo(v) : v);
        } else if (pick < 7) {
          IDispatch* own = rng.Chance(70) ? &g_dispatchObject : static_cast<IDispatch*>(&g_unknownObject);
          Add(plan, gen_.Exact(reinterpret_cast<uint64_t>(own), Letter::P));
        } else if (pick < 8) {
          Add(plan, gen_.Exact(0, Letter::P));
        } else {
          Add(plan, gen_.Failing(Letter::P, false));
        }
        for (uint32_t i = 1; i < count; ++i) {
          plan.args.push_back(rng.Chance(90) ? gen_.StringArgument(gen_.SignatureText()) : gen_.AnyVariant());
        }
        break;
      }
      case 13:  // RegisterAddr: the address is never called, so any value will do
        plan.args.push_back(gen_.AnyVariant());
        plan.args.push_back(rng.Chance(85) ? gen_.StringArgument(gen_.NameText()) : gen_.AnyVariant());
        for (uint32_t i = 2; i < count; ++i) {
          plan.args.push_back(rng.Chance(90) ? gen_.StringArgument(gen_.SignatureText()) : gen_.AnyVariant());
        }
        break;
      case 12:  // RegisterCode
        plan.args.push_back(rng.Chance(90) ? gen_.StringArgument(gen_.HexText()) : gen_.AnyVariant());
        // Unlike the two cases above, the name is pushed only if the count asks for it, or the
        // plan would hold more arguments than count.
        if (count >= 2) plan.args.push_back(rng.Chance(85) ? gen_.StringArgument(gen_.NameText()) : gen_.AnyVariant());
        for (uint32_t i = 2; i < count; ++i) {
          plan.args.push_back(rng.Chance(90) ? gen_.StringArgument(gen_.SignatureText()) : gen_.AnyVariant());
        }
        break;
      case 2:  // Bitness
        plan.checkSuccess = [](const VARIANT& result) -> std::string {
          // The driver's own pointer size gives the expected number, 4 bytes making 32 and 8
          // making 64, so the server has to run at the driver's width.
          return result.vt == VT_I4 && result.lVal == static_cast<LONG>(8 * sizeof(void*))
                     ? ""
                     : "Bitness is not the pointer width: " + Describe(result);
        };
        break;
      case 0:  // Default
        plan.checkSuccess = [](const VARIANT& result) -> std::string {
          if (result.vt != VT_BSTR || std::wstring(result.bstrVal ? result.bstrVal : L"") != L"Halberdcallgate.2") {
            return "Default is not the ProgID: " + Describe(result);
          }
          return "";
        };
        break;
      default:  // UseLastError, LastError, Version: one optional number
        for (uint32_t i = 0; i < count; ++i) {
          if (rng.Chance(60)) {
            // Mostly 0 to 9, otherwise any 32-bit value, so both small settings and extreme ones
            // occur.
            Add(plan, gen_.Maybe(rng.Chance(80) ? rng.Below(10) : static_cast<uint32_t>(rng.Next()), Letter::U));
          } else {
            plan.args.push_back(gen_.AnyVariant());
          }
        }
        break;
    }
    return plan;
  }

 private:
  Generator& gen_;
  // Shared with the owner of the list. Within this class only the afterSuccess hooks change it.
  std::vector<uint64_t>& liveBlocks_;
};

}  // namespace hostile
