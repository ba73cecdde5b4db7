' Machine code from VBScript: small routines given as hexadecimal text, called as members.
Dim passed, failed
passed = 0 : failed = 0
Sub check(name, actual, expected)
  If actual = expected And VarType(actual) <> vbEmpty Then
    passed = passed + 1
  Else
    failed = failed + 1
    WScript.Echo "FAIL " & name & ": got " & actual & ", expected " & expected
  End If
End Sub

Function Failure()
  Failure = "no failure"
  If Err.Number <> 0 Or Err.Description <> "" Then Failure = Err.Description
  Err.Clear
End Function

Dim gate, answer, block, first, second, listing, a, b
Set gate = CreateObject("Halberdcallgate.2")

' mov eax, 42; ret
answer = gate.RegisterCode("B8 2A 00 00 00 C3", "Answer", "r=l")
check "constant routine", gate.Answer(), 42
check "its bytes", gate.MemRead(answer, 6, 1), "B8 2A 00 00 00 C3"

' Parameters arrive in registers in a 64-bit host and on the stack in a 32-bit one, so the code
' of a routine with parameters depends on the host.
Dim x64
x64 = (gate.Bitness = 64)
' lea eax, [rcx + rdx]; ret -- or mov eax, [esp + 4]; add eax, [esp + 8]; ret
' Arguments from variables, as VBScript passes them.
If x64 Then
  gate.RegisterCode "8D 04 11 C3", "Add", "i=ll", "r=l"
Else
  gate.RegisterCode "8B 44 24 04 03 44 24 08 C3", "Add", "i=ll", "r=l"
End If
a = 2 : b = 40
check "Add", gate.Add(a, b), 42
check "Add negative", gate.Add(-5, 3), -2

If x64 Then
  listing = "; stores a 32-bit value at an address" & vbCrLf & _
            "89 11   ; mov [rcx], edx" & vbCrLf & _
            "C3      ; ret" & vbCrLf
Else
  listing = "; stores a 32-bit value at an address" & vbCrLf & _
            "8B 4C 24 04   ; mov ecx, [esp + 4]" & vbCrLf & _
            "8B 54 24 08   ; mov edx, [esp + 8]" & vbCrLf & _
            "89 11         ; mov [ecx], edx" & vbCrLf & _
            "C3            ; ret" & vbCrLf
End If
gate.RegisterCode listing, "Store", "i=pl"
block = gate.MemAlloc(8, 1)
gate.Store block, &H12345678
check "stored through native code", gate.MemRead(block, 4), "78563412"
gate.MemFree block

first = gate.RegisterCode("C3")
second = gate.RegisterCode("90 C3")
check "next block 16 bytes on", second, first + 16
check "placed bytes", gate.MemRead(first, 1) & gate.MemRead(second, 2), "C390C3"

On Error Resume Next
gate.RegisterCode ""
check "empty text", Failure(), "Invalid argument value: argument 1 of RegisterCode"
gate.RegisterCode "(open comment"
check "open comment", Failure(), "Invalid argument value: argument 1 of RegisterCode"
gate.RegisterCode "C3", "Bad", "x=1"
check "bad prefix", Failure(), "Unsupported prefix, or syntax error: 'x' at position 1 of ""x=1"""
gate.Bad
check "no member after a refused signature", Failure() <> "no failure", True
On Error GoTo 0
WScript.Echo passed & " passed, " & failed & " failed"
