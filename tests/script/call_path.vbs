' Registered Windows functions called from VBScript as a user writes them. VBScript passes its
' variables by reference, so output strings (W, S) come back into them.
Option Explicit
Dim passed, failed
passed = 0 : failed = 0
Sub Check(name, actual, expected)
  ' Strings must stay strings; numbers of any width compare by value.
  If (VarType(actual) = vbString) = (VarType(expected) = vbString) And actual = expected Then
    passed = passed + 1
  Else
    failed = failed + 1
    WScript.Echo "FAIL " & name & ": got " & actual & " (" & TypeName(actual) & "), expected " & expected & " (" & TypeName(expected) & ")"
  End If
End Sub

Dim gate
Set gate = CreateObject("Halberdcallgate.2")
' The host's own width, from its environment (a 32-bit process under WoW64 sees "x86").
Dim hostBitness
hostBitness = 64
If CreateObject("WScript.Shell").Environment("Process")("PROCESSOR_ARCHITECTURE") = "x86" Then hostBitness = 32

gate.Register "kernel32.dll", "lstrlenW", "i=w", "r=l"
gate.Register "kernel32.dll:lstrlenA", "lstrlenA", "i=s", "r=l"
Check "lstrlenW", gate.lstrlenW("hello, world"), 12
Check "lstrlenA", gate.lstrlenA("hello"), 5

gate.Register "kernel32.dll", "MulDiv", "i=lll", "r=l"
Check "MulDiv", gate.MulDiv(10, 20, 4), 50
Check "MulDiv by zero", gate.MulDiv(1, 1, 0), -1

gate.Register "kernel32.dll", "GetCurrentProcessId", "r=u"
Dim pid
pid = gate.GetCurrentProcessId()
Check "process id positive", pid > 0, True
Check "process id stable", gate.GetCurrentProcessId(), pid

gate.Register "kernel32.dll", "SetLastError", "i=u", "f=l"
Check "no error yet", gate.LastError(), 0
gate.SetLastError 2
Check "LastError(0)", gate.LastError(0), 2
Check "LastError(1) ends with a line break", Right(gate.LastError(1), 2), vbCrLf
Check "LastError(1) has text", Len(gate.LastError(1)) > 2, True

' An output string: lstrcpyW writes into the variable's own memory, and the variable takes the
' text's length afterwards.
Dim text
text = gate.Space(20)
gate.Register "kernel32.dll", "lstrcpyW", "i=Ww", "r=p"
gate.lstrcpyW text, "copied"
Check "lstrcpyW output", text, "copied"

Dim formatted
formatted = gate.Space(100)
gate.Register "user32.dll", "wsprintfW", "i=Wwlw", "r=l"
Check "wsprintfW count", gate.wsprintfW(formatted, "%d and %s", 42, "text"), 11
Check "wsprintfW text", formatted, "42 and text"

' A double among the first four parameters of a variadic callee is read from the integer register;
' the ANSI text is written into the string's own memory and read back as text.
Dim ansi
ansi = gate.Space(40)
gate.Register "msvcrt.dll", "sprintf", "i=Ssd", "r=l"
Check "sprintf count", gate.sprintf(ansi, "%.3f", 3.14159), 5
Check "sprintf double", ansi, "3.142"
ansi = gate.Space(40)
gate.Register "msvcrt.dll:sprintf", "sprintf2", "i=Ssdl", "r=l"
gate.sprintf2 ansi, "%g/%d", -0.5, 9
Check "sprintf double then int", ansi, "-0.5/9"

Check "Version()", gate.Version(), "2.1.1.0"
Check "Version(5)", gate.Version(5), 131073
Check "Bitness", gate.Bitness, hostBitness
Check "default value", "" & gate, "Halberdcallgate.2"

' An error as the script sees it: the description and the source.
On Error Resume Next
gate.Register "kernel32.dll", "NoSuchFunctionHere"
Check "error description", Err.Description, "Function not found: NoSuchFunctionHere in kernel32.dll"
Check "error source", Err.Source, "Halberdcallgate.2"
Err.Clear
gate.Register "no-such-library.dll", "Func"
Check "missing library", Err.Description, "Could not find or load the DLL: no-such-library.dll (system error 126: the DLL, or one it needs, was not found)"
Err.Clear
gate.Register "kernel32.dll", "MulDiv", "i=lll", "r=L"
Check "bad result letter", Err.Description, "Unsupported return value type: 'L' at position 3 of ""r=L"""
Err.Clear
gate.MulDiv 1, 2
Check "too few arguments", Err.Number <> 0, True
Err.Clear

' A call that fails gives its variables back as they were: an output string keeps its text and
' length, an output cell the string it held.
gate.RegisterAddr 0, "NeverCalledS", "i=lS"
gate.RegisterAddr 0, "NeverCalledL", "i=lL"
Dim kept, cell
kept = "abcd"
cell = "text"
gate.NeverCalledS "notanumber", kept
Check "failed call's error", Err.Description, "Argument type can't be coerced into the parameter type: argument 1 of NeverCalledS"
Err.Clear
gate.NeverCalledL "notanumber", cell
Check "failed call's error again", Err.Description, "Argument type can't be coerced into the parameter type: argument 1 of NeverCalledL"
Err.Clear
Check "output string kept", kept, "abcd"
Check "output string's length kept", Len(kept), 4
Check "output cell kept", cell, "text"
Check "output cell still a string", TypeName(cell), "String"
On Error GoTo 0

WScript.Echo passed & " passed, " & failed & " failed"
