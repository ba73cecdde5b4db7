// Thunk slots cut from dual-mapped sections, one after the other, never reused.
#include "register/thunk_pool.h"
#include "module/module_state.h"
#include "register/callbacks.h"
#include "register/code_store.h"

namespace {

// The section slots are being cut from; its record is this static, never inside the section.
DualView g_poolSection = {};
uint64_t g_poolCursor = 0;

}  // namespace

Result<ThunkSlot> TakeThunkSlot() {
  ModuleLockGuard lock;
  if (g_poolSection.exec == nullptr || g_poolCursor + kThunkSlotSize > g_poolSection.bytes) {
    Result<DualView> view = MapDualView(kCodeSectionBytes);
    if (!view.ok()) return view.failure();
    // Whatever the architecture puts in front of the slots (the x64 unwind data) comes first.
    g_poolCursor = PrepareThunkSection(view.value());
    g_poolSection = view.value();
  }
  ThunkSlot slot = {g_poolSection.write + g_poolCursor, g_poolSection.exec + g_poolCursor};
  g_poolCursor += kThunkSlotSize;
  return slot;
}
