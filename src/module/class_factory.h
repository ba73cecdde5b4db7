// The class identifier, the one class factory, and the apartment test made at creation.
#pragma once
#include <windows.h>
#include <objbase.h>
#include "object/failure.h"

extern const CLSID CLSID_BridgeObject;
extern const wchar_t kClassIdText[];

Result<APTTYPE> DetectApartmentType();
