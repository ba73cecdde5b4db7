// Which exceptions end a native call as a failure, what is kept of them, and the guard page that a
// stack overflow used up.
#include "convert/native_fault.h"
#include "module/module_state.h"
#include "native_arch.h"
#include "resources/message_ids.h"

namespace {

// C++ exceptions as their compilers' runtimes raise them: "msc", "GCC" and C++Builder's.
constexpr DWORD kMsvcCppException = 0xE06D7363;
constexpr DWORD kGccCppException = 0x20474343;
constexpr DWORD kBuilderCppException = 0x0EEFFACE;
constexpr DWORD kFloatMultipleFaults = 0xC00002B4;
constexpr DWORD kFloatMultipleTraps = 0xC00002B5;

struct CaughtException {
  DWORD code;
  uint16_t nameId;
};
// The one list of what the guard catches; an access fault's name is the first of three.
constexpr CaughtException kCaughtExceptions[] = {
    {EXCEPTION_ACCESS_VIOLATION, MSG_FAULT_ACCESS_VIOLATION},
    {EXCEPTION_IN_PAGE_ERROR, MSG_FAULT_IN_PAGE_ERROR},
    {EXCEPTION_ILLEGAL_INSTRUCTION, MSG_FAULT_ILLEGAL_INSTRUCTION},
    {EXCEPTION_PRIV_INSTRUCTION, MSG_FAULT_PRIVILEGED_INSTRUCTION},
    {EXCEPTION_INT_DIVIDE_BY_ZERO, MSG_FAULT_INTEGER_DIVISION},
    {EXCEPTION_INT_OVERFLOW, MSG_FAULT_INTEGER_OVERFLOW},
    {EXCEPTION_DATATYPE_MISALIGNMENT, MSG_FAULT_MISALIGNED_DATA},
    {EXCEPTION_ARRAY_BOUNDS_EXCEEDED, MSG_FAULT_ARRAY_BOUNDS},
    {EXCEPTION_FLT_DIVIDE_BY_ZERO, MSG_FAULT_FLOAT_DIVISION},
    {EXCEPTION_FLT_OVERFLOW, MSG_FAULT_FLOAT_OVERFLOW},
    {EXCEPTION_FLT_UNDERFLOW, MSG_FAULT_FLOAT_UNDERFLOW},
    {EXCEPTION_FLT_INEXACT_RESULT, MSG_FAULT_FLOAT_INEXACT},
    {EXCEPTION_FLT_INVALID_OPERATION, MSG_FAULT_FLOAT_INVALID},
    {EXCEPTION_FLT_DENORMAL_OPERAND, MSG_FAULT_FLOAT_DENORMAL},
    {EXCEPTION_FLT_STACK_CHECK, MSG_FAULT_FLOAT_STACK},
    {kFloatMultipleFaults, MSG_FAULT_FLOAT_TRAPS},
    {kFloatMultipleTraps, MSG_FAULT_FLOAT_TRAPS},
    {EXCEPTION_STACK_OVERFLOW, MSG_FAULT_STACK_OVERFLOW},
    {kMsvcCppException, MSG_FAULT_CPP_EXCEPTION},
    {kGccCppException, MSG_FAULT_CPP_EXCEPTION},
    {kBuilderCppException, MSG_FAULT_CPP_EXCEPTION},
};

const CaughtException* FindCaught(DWORD code) {
  for (const CaughtException& entry : kCaughtExceptions) {
    if (entry.code == code) return &entry;
  }
  return nullptr;
}

bool NamesAnAccess(DWORD code) { return code == EXCEPTION_ACCESS_VIOLATION || code == EXCEPTION_IN_PAGE_ERROR; }

}  // namespace

bool GuardCatches(DWORD code) { return FindCaught(code) != nullptr; }

// Runs on the thread's stack while the exception is dispatched, possibly in the little room a stack
// overflow leaves: no calls, no locals of size.
void RecordFault(const EXCEPTION_RECORD& record, NativeFault* fault) {
  fault->code = record.ExceptionCode;
  fault->address = record.ExceptionAddress;
  const bool access = NamesAnAccess(record.ExceptionCode) && record.NumberParameters >= 2;
  fault->operation = access ? record.ExceptionInformation[0] : 0;
  fault->target = access ? record.ExceptionInformation[1] : 0;
}

HRESULT FaultHresult(DWORD code) {
  // A code of no error severity (GCC's is one) would make a success HRESULT of a failed call.
  const HRESULT hresult = HRESULT_FROM_NT(code);
  return FAILED(hresult) ? hresult : static_cast<HRESULT>(static_cast<DWORD>(hresult) | 0x80000000u);
}

uint16_t FaultNameId(const NativeFault& fault) {
  const CaughtException* entry = FindCaught(fault.code);
  if (entry == nullptr) return MSG_FAULT_ACCESS_VIOLATION;
  if (!NamesAnAccess(fault.code)) return entry->nameId;
  // Reading, writing, executing (data execution prevention reports 8).
  const uint16_t step = fault.operation == 1 ? 1 : fault.operation == 8 ? 2 : 0;
  return static_cast<uint16_t>(entry->nameId + step);
}

void RestoreStackGuard() {
  const uintptr_t page = g_module.systemInfo.dwPageSize;
  ULONG_PTR low = 0, high = 0;
  g_module.stackLimits(&low, &high);
  const uintptr_t stackPointer = CurrentStackPointer();
  MEMORY_BASIC_INFORMATION info;
  // Below the guard the system keeps room to raise the overflow and run its handlers.
  ULONG guarantee = 0;
  SetThreadStackGuarantee(&guarantee);
  const uintptr_t room = guarantee > kStackOverflowRoom ? guarantee : kStackOverflowRoom;
  uintptr_t candidate = (low + page + room + page - 1) & ~(page - 1);
  while (candidate + page <= stackPointer - page) {
    if (VirtualQuery(reinterpret_cast<void*>(candidate), &info, sizeof info) != sizeof info) return;
    const uintptr_t regionEnd = reinterpret_cast<uintptr_t>(info.BaseAddress) + info.RegionSize;
    if (info.State != MEM_COMMIT) {
      candidate = regionEnd;  // reserved: the system commits it as the guard comes down
      continue;
    }
    if ((info.Protect & PAGE_GUARD) != 0) return;  // the stack still has its guard
    if ((info.Protect & 0xFF) == PAGE_READWRITE) {
      DWORD old;
      VirtualProtect(reinterpret_cast<void*>(candidate), page, PAGE_READWRITE | PAGE_GUARD, &old);
    }
    return;
  }
}
