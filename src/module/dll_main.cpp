// The DLL entry point; kept out of the static library so that test programs can link the rest.
#include "module/module_state.h"

extern "C" BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID reserved) {
  if (reason == DLL_PROCESS_ATTACH) {
    // Thread notifications stay on: a script thread that ends lets the callbacks waiting for its
    // turn go.
    return InitializeModuleState(instance) ? TRUE : FALSE;
  }
  if (reason == DLL_THREAD_DETACH) EndModuleThread();
  // At process exit other threads are already gone; the lock is left alone then.
  if (reason == DLL_PROCESS_DETACH && reserved == nullptr) ShutdownModuleState();
  return TRUE;
}
