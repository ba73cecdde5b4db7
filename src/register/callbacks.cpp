#include "register/callbacks.h"
#include "object/bridge_object.h"

void ReleaseCallbacks(BridgeObject* object) {
  for (CallbackRecord* record = object->callbacks; record != nullptr; record = record->next) {
    record->scriptFunction->Release();
  }
}
