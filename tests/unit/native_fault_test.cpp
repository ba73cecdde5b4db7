// Which exceptions the guard of calls takes, the HRESULT a caught one gives, and which text names it.
#include <gtest/gtest.h>
#include "convert/native_fault.h"
#include "resources/message_ids.h"

namespace {

TEST(NativeFault, OnlyFaultsAreCaughtNotDebuggerEventsOrUnknownCodes) {
  for (DWORD code : {EXCEPTION_ACCESS_VIOLATION, EXCEPTION_STACK_OVERFLOW, EXCEPTION_ILLEGAL_INSTRUCTION,
                     EXCEPTION_INT_DIVIDE_BY_ZERO, EXCEPTION_FLT_INEXACT_RESULT, 0xC00002B5ul, 0xE06D7363ul,
                     0x20474343ul}) {
    EXPECT_TRUE(GuardCatches(code)) << std::hex << code;
  }
  // Breakpoints and single steps belong to a debugger; a guard page outside a stack, GCC's own
  // resumption of an unwind, a debug text and a thread name are no faults; other codes are the
  // raiser's business.
  for (DWORD code : {EXCEPTION_BREAKPOINT, EXCEPTION_SINGLE_STEP, EXCEPTION_GUARD_PAGE, 0x21474343ul, 0x40010006ul,
                     0x406D1388ul, 0xE0434352ul, 0xE0001234ul, 0ul}) {
    EXPECT_FALSE(GuardCatches(code)) << std::hex << code;
  }
}

TEST(NativeFault, CaughtCodesGiveFailingHresults) {
  EXPECT_EQ(FaultHresult(EXCEPTION_ACCESS_VIOLATION), static_cast<HRESULT>(0xD0000005));
  EXPECT_EQ(FaultHresult(EXCEPTION_DATATYPE_MISALIGNMENT), static_cast<HRESULT>(0x90000002));
  EXPECT_EQ(FaultHresult(0xE06D7363), static_cast<HRESULT>(0xF06D7363));
  // A code of success severity would make a success of the failed call.
  EXPECT_EQ(FaultHresult(0x20474343), static_cast<HRESULT>(0xB0474343));
  EXPECT_EQ(FaultHresult(0x0EEFFACE), static_cast<HRESULT>(0x9EEFFACE));
}

TEST(NativeFault, AnAccessIsNamedByWhatItTried) {
  struct Case {
    DWORD code;
    uintptr_t operation;
    uint16_t nameId;
  };
  const Case cases[] = {
      {EXCEPTION_ACCESS_VIOLATION, 0, MSG_FAULT_ACCESS_VIOLATION},
      {EXCEPTION_ACCESS_VIOLATION, 1, MSG_FAULT_ACCESS_VIOLATION + 1},
      {EXCEPTION_ACCESS_VIOLATION, 8, MSG_FAULT_ACCESS_VIOLATION + 2},
      {EXCEPTION_IN_PAGE_ERROR, 1, MSG_FAULT_IN_PAGE_ERROR + 1},
      {EXCEPTION_STACK_OVERFLOW, 1, MSG_FAULT_STACK_OVERFLOW},
      {0x20474343, 0, MSG_FAULT_CPP_EXCEPTION},
  };
  for (const Case& c : cases) {
    const NativeFault fault = {c.code, nullptr, c.operation, 0x10};
    EXPECT_EQ(FaultNameId(fault), c.nameId) << std::hex << c.code << " " << c.operation;
  }
}

TEST(NativeFault, RecordKeepsTheAccessOfAccessFaultsOnly) {
  EXCEPTION_RECORD record = {};
  record.ExceptionCode = EXCEPTION_ACCESS_VIOLATION;
  record.ExceptionAddress = &record;
  record.NumberParameters = 2;
  record.ExceptionInformation[0] = 1;
  record.ExceptionInformation[1] = 0x1234;
  NativeFault fault;
  RecordFault(record, &fault);
  EXPECT_EQ(fault.code, static_cast<DWORD>(EXCEPTION_ACCESS_VIOLATION));
  EXPECT_EQ(fault.address, &record);
  EXPECT_EQ(fault.operation, 1u);
  EXPECT_EQ(fault.target, 0x1234u);
  record.ExceptionCode = 0xE06D7363;  // its information words are the thrown object's, no address
  RecordFault(record, &fault);
  EXPECT_EQ(fault.operation, 0u);
  EXPECT_EQ(fault.target, 0u);
}

}  // namespace
