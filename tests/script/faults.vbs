' A wrong address or faulting machine code ends the call with an error the script catches with
' On Error Resume Next, and the script goes on: message 1039 names the exception and the member.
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
Set gate = CreateObject("Halberdcallgate.2")
If gate.Bitness = 64 Then zeros = "0000000000000000" Else zeros = "00000000"
gate.Register "kernel32.dll", "GetCurrentThreadId", "r=u"
thread = gate.GetCurrentThreadId()

On Error Resume Next
For round = 1 To 2
  Err.Clear
  value = gate.NumGet(0)
  Check "NumGet(0), round " & round, Err.Description, _
        "Exception 0xC0000005 (access violation reading 0x" & zeros & ") in NumGet"
Next
gate.RegisterCode "31 C9 99 F7 F9 C3", "DivideByZero", "r=l"   ' xor ecx, ecx; cdq; idiv ecx; ret
Err.Clear
value = gate.DivideByZero()
Check "division by zero", Err.Description, "Exception 0xC0000094 (integer division by zero) in DivideByZero"
Err.Clear
gate.RegisterCallback "abc", "r=l"
Check "RegisterCallback of a string", Err.Description, "Argument type can't be coerced into the parameter type: argument 1 of RegisterCallback"
Err.Clear
On Error GoTo 0
Check "a call after the faults", gate.GetCurrentThreadId(), thread

WScript.Echo passed & " passed, " & failed & " failed"
