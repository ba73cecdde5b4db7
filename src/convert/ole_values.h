// Layouts of the OLE Automation types that scripts and native code see by address.
#pragma once
#include <windows.h>
#include <oaidl.h>
#include <stddef.h>

static_assert(sizeof(VARIANT) == 8 + 2 * sizeof(void*), "a VARIANT is 24 bytes on 64-bit Windows, 16 on 32-bit");
static_assert(offsetof(VARIANT, llVal) == 8, "the value field follows the type and three reserved words");
static_assert(sizeof(VARTYPE) == 2, "VARTYPE is 16 bits");
static_assert(sizeof(DECIMAL) == 16, "a DECIMAL fills the first 16 bytes of a VARIANT");

// The 8-byte value field of a VARIANT.
inline void* VariantValueField(VARIANT* variant) { return &variant->llVal; }
