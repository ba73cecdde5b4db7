' Recursion through callbacks ends in an error the script catches, never in a dead host.
' CallWindowProcW calls a plain function pointer directly, so a window procedure that calls
' CallWindowProcW again recurses through Invoke, native code and the callback on one stack. The
' procedure is an instance of a class with a default function (GetRef is a stub in Wine 8).
Dim passed, failed
passed = 0 : failed = 0
Sub Check(name, actual, expected)
  If actual = expected Then
    passed = passed + 1
  Else
    failed = failed + 1
    WScript.Echo "FAIL " & name & ": got " & actual & ", expected " & expected
  End If
End Sub

Dim gate
Set gate = CreateObject("Halberdcallgate.2")
gate.Register "user32.dll", "CallWindowProcW", "i=phupp", "r=h"
gate.Register "kernel32.dll", "MulDiv", "i=lll", "r=l"
' The stack pointer at the call: mov rax, rsp / mov eax, esp; ret.
If gate.Bitness = 64 Then
  gate.RegisterCode "48 89 E0 C3", "StackPointer", "r=h"
Else
  gate.RegisterCode "89 E0 C3", "StackPointer", "r=h"
End If

' The state of one recursion.
Dim target, errorText, innermost, firstPointer, secondPointer, procedure

' The depth travels as wParam; every level goes on after an error, so the innermost level that got
' one records it and the levels above return its -1 as a plain value.
Class WindowProcedure
  Public Default Function Run(window, message, depth, unused)
    If depth >= target Then
      Run = depth
      Exit Function
    End If
    Dim here
    On Error Resume Next
    here = gate.StackPointer()
    If depth = 1 Then firstPointer = here
    If depth = 2 Then secondPointer = here
    Run = gate.CallWindowProcW(procedure, 0, 0, depth + 1, 0)
    If Err.Description <> "" Then
      errorText = Err.Description
      innermost = depth
      Run = -1
      Err.Clear
    End If
  End Function
End Class
procedure = gate.RegisterCallback(New WindowProcedure, "i=hupp", "r=h")

Function Recurse(levels)
  target = levels : errorText = "none" : innermost = 0
  Recurse = gate.CallWindowProcW(procedure, 0, 0, 1, 0)
End Function

' Twice each: the second run in the same process must end the same way.
Dim cases, i, name
cases = Array(1000, 100000, 1000, 100000)
For i = 0 To UBound(cases)
  name = cases(i) & " levels, run " & (i \ 2 + 1)
  Check name & ": result", Recurse(cases(i)), -1
  Check name & ": error", errorText, "Out of stack space"
  Check name & ": stopped short", innermost > 1 And innermost < cases(i), True
Next
WScript.Echo "one level of the CallWindowProcW recursion: " & (firstPointer - secondPointer) & _
             " bytes of stack; stopped at level " & innermost

' Shallow recursion and plain calls still work afterwards.
Check "50 levels", Recurse(50), 50
Check "no error at 50 levels", errorText, "none"
Check "plain call", gate.MulDiv(10, 20, 4), 50
WScript.Echo passed & " passed, " & failed & " failed"
