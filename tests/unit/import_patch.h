// Swaps one entry of a module's import table (this program's by default) for the time of a test,
// so that a test can see or steer what the server's code asks of the system.
#pragma once
#include <windows.h>
#include <string.h>

// Finds the slot through which a loaded module calls an imported function, puts a replacement
// pointer there, and restores the old pointer on destruction. Only calls through that module's
// slot are diverted; other modules keep their own slots. If the search finds nothing, slot_ stays
// null, active() returns false and the destructor leaves everything alone, so a test has to check
// active() before relying on the replacement.
class ImportPatch {
 public:
  ImportPatch(const char* dllName, const char* functionName, void* replacement, HMODULE module = nullptr) {
    slot_ = FindSlot(module != nullptr ? module : GetModuleHandleW(nullptr), dllName, functionName);
    if (slot_ == nullptr) return;
    original_ = Swap(replacement);
  }
  ~ImportPatch() {
    if (slot_ != nullptr) Swap(original_);
  }
  ImportPatch(const ImportPatch&) = delete;
  ImportPatch& operator=(const ImportPatch&) = delete;

  bool active() const { return slot_ != nullptr; }
  template <typename F>
  F original() const {
    return reinterpret_cast<F>(original_);
  }

 private:
  static void** FindSlot(HMODULE module, const char* dllName, const char* functionName) {
    auto* base = reinterpret_cast<BYTE*>(module);
    auto* dos = reinterpret_cast<IMAGE_DOS_HEADER*>(base);
    auto* nt = reinterpret_cast<IMAGE_NT_HEADERS*>(base + dos->e_lfanew);
    const IMAGE_DATA_DIRECTORY& directory = nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
    auto* descriptor = reinterpret_cast<IMAGE_IMPORT_DESCRIPTOR*>(base + directory.VirtualAddress);
    for (; descriptor->Name != 0; ++descriptor) {
      if (_stricmp(reinterpret_cast<const char*>(base + descriptor->Name), dllName) != 0) continue;
      // The two tables run in parallel. Loading overwrites the FirstThunk entries with addresses,
      // so the name is matched in OriginalFirstThunk and the slot at the same position is
      // returned.
      auto* names = reinterpret_cast<IMAGE_THUNK_DATA*>(base + descriptor->OriginalFirstThunk);
      auto* slots = reinterpret_cast<IMAGE_THUNK_DATA*>(base + descriptor->FirstThunk);
      for (; names->u1.AddressOfData != 0; ++names, ++slots) {
        if (IMAGE_SNAP_BY_ORDINAL(names->u1.Ordinal)) continue;
        auto* byName = reinterpret_cast<IMAGE_IMPORT_BY_NAME*>(base + names->u1.AddressOfData);
        if (strcmp(reinterpret_cast<const char*>(byName->Name), functionName) == 0) {
          return reinterpret_cast<void**>(&slots->u1.Function);
        }
      }
    }
    return nullptr;
  }
  void* Swap(void* value) {
    DWORD old;
    // The import table may lie in a read-only page; the old protection is put back after the
    // exchange.
    VirtualProtect(slot_, sizeof(void*), PAGE_READWRITE, &old);
    void* previous = *slot_;
    *slot_ = value;
    VirtualProtect(slot_, sizeof(void*), old, &old);
    FlushInstructionCache(GetCurrentProcess(), nullptr, 0);
    return previous;
  }

  void** slot_ = nullptr;
  void* original_ = nullptr;
};
