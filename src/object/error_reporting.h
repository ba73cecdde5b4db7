// Turns a failure into what the script or the user sees.
#pragma once
#include <windows.h>
#include <oaidl.h>
#include <stdint.h>
#include "convert/native_fault.h"
#include "object/failure_detail.h"

// The module's caption and ProgID.
extern const wchar_t kProgId[];

// With excepInfo: fills wCode, bstrDescription and bstrSource. Without: formats the message with
// hresult and detail and shows it in a message box on this thread, or, where the process's window
// station is not visible, sends the text to the debugger.
void ReportError(uint16_t messageId, HRESULT hresult, EXCEPINFO* excepInfo, const wchar_t* detail);

// Fills excepInfo with the text of messageId formatted with the arguments that its placeholders read.
void ReportFormatted(uint16_t messageId, EXCEPINFO* excepInfo, ...);

// Fills excepInfo for a call of the member named where that the guard of native calls ended with
// fault: message 1039 naming the exception, with its address where it has one.
void ReportFault(const NativeFault& fault, const wchar_t* where, EXCEPINFO* excepInfo);

// Fills excepInfo for a failed call of the member memberName: the text of messageId, then what
// detail names (the argument, the DLL, the function, the letter or the count at fault), as one
// line of at most about 220 units; what the script passed is cut with an ellipsis.
void ReportDetailed(uint16_t messageId, const FailureDetail& detail, const wchar_t* memberName, EXCEPINFO* excepInfo);

// A callback that failed, where no caller can take an exception: the text of messageId formatted
// as ReportError formats it for "Callback", then the script function's own description when it
// gave one, then the callback's thunk address and its parameter letters; shown as ReportError
// shows a text without EXCEPINFO.
void ReportCallbackFailure(uint16_t messageId, HRESULT hresult, const wchar_t* scriptDescription,
                           const void* thunk, const char* paramLetters, uint32_t paramCount);

// Loads a message of the string table into a buffer of 88 units; returns its length.
int LoadMessage(uint16_t messageId, wchar_t (&buffer)[88]);
