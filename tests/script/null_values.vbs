' VBScript Null (VT_NULL), given directly or in a variable passed by reference, converts as 0, 0.0
' or the null pointer for every letter, in arguments of registered functions and in the offsets and
' values of NumPut/NumGet/StrPut/StrGet.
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

Dim gate, nothingHere, letters, letter, block
Set gate = CreateObject("Halberdcallgate.2")
nothingHere = Null

gate.Register "kernel32.dll", "MulDiv", "i=lll", "r=l"
gate.Register "kernel32.dll", "lstrlenW", "i=w", "r=l"
gate.Register "kernel32.dll", "lstrlenA", "i=s", "r=l"
gate.Register "msvcrt.dll", "cos", "i=d", "r=d"
Check "MulDiv(Null, 5, 1)", gate.MulDiv(Null, 5, 1), 0
Check "MulDiv(6, variable holding Null, 2)", gate.MulDiv(6, nothingHere, 2), 0
Check "MulDiv(6, 1, Null): a zero divisor gives -1", gate.MulDiv(6, 1, Null), -1
Check "lstrlenW(Null)", gate.lstrlenW(Null), 0
Check "lstrlenW(variable holding Null)", gate.lstrlenW(nothingHere), 0
Check "lstrlenA(Null)", gate.lstrlenA(Null), 0
Check "cos(Null) is cos(0.0)", gate.cos(Null), 1
Check "cos(variable holding Null)", gate.cos(nothingHere), 1

' Echo functions in machine code: the argument comes back as it reached the native side.
' A 64-bit host passes them in registers, a 32-bit one on the stack and takes a floating result
' from the x87 stack.
Dim echoInteger, echoDouble, echoFloat, echoSecond, setTo42
If gate.Bitness = 64 Then
  echoInteger = "48 89 C8 C3  ; mov rax, rcx ; ret"
  echoDouble = "C3  ; ret: xmm0 holds the argument"
  echoFloat = "C3"
  echoSecond = "48 89 D0 C3  ; mov rax, rdx ; ret"
  setTo42 = "C7 01 2A 00 00 00 C3  ; mov dword [rcx], 42 ; ret"
Else
  echoInteger = "8B 44 24 04 C3  ; mov eax, [esp + 4] ; ret"
  echoDouble = "DD 44 24 04 C3  ; fld qword [esp + 4] ; ret"
  echoFloat = "D9 44 24 04 C3  ; fld dword [esp + 4] ; ret"
  echoSecond = "8B 44 24 08 C3  ; mov eax, [esp + 8] ; ret"
  setTo42 = "8B 44 24 04 C7 00 2A 00 00 00 C3  ; mov eax, [esp + 4] ; mov dword [eax], 42 ; ret"
End If
letters = Array("b", "c", "t", "n", "u", "l", "h", "m", "p", "q", "w", "s", "z")
For Each letter In letters
  gate.RegisterCode echoInteger, "Echo" & letter, "i=" & letter, "r=p"
Next
' Members are called by name, so each is called here once with Null and once with a variable.
Check "b", gate.Echob(Null), 0 : Check "c", gate.Echoc(nothingHere), 0
Check "t", gate.Echot(Null), 0 : Check "n", gate.Echon(nothingHere), 0
Check "u", gate.Echou(Null), 0 : Check "l", gate.Echol(nothingHere), 0
Check "h", gate.Echoh(Null), 0 : Check "m", gate.Echom(nothingHere), 0
Check "p", gate.Echop(Null), 0 : Check "q", gate.Echoq(nothingHere), 0
Check "w", gate.Echow(Null), 0 : Check "s", gate.Echos(nothingHere), 0
Check "z", gate.Echoz(Null), 0 : Check "w of a variable", gate.Echow(nothingHere), 0
gate.RegisterCode echoDouble, "EchoD", "i=d", "r=d"
gate.RegisterCode echoFloat, "EchoF", "i=f", "r=f"
Check "d of Null", gate.EchoD(Null), 0
Check "d of 2.5 (the echo works)", gate.EchoD(2.5), 2.5
Check "f of a variable holding Null", gate.EchoF(nothingHere), 0
gate.RegisterCode echoSecond, "EchoSecond", "i=ll", "r=l"
Check "second parameter Null", gate.EchoSecond(77, Null), 0

' Output letters: a variable holding Null goes in as 0 and receives the native value.
gate.RegisterCode setTo42, "SetTo42", "i=L"
gate.SetTo42 nothingHere
Check "output L into a Null variable", nothingHere, 42
nothingHere = Null

block = gate.MemAlloc(32, 1)
gate.MemWrite "FF FF FF FF FF FF FF FF", block
Check "NumPut(Null, block): writes 0", gate.NumPut(Null, block, "l") - block, 4
Check "... read back", gate.NumGet(block, "l"), 0
Check "NumPut with a Null offset writes at offset 0", gate.NumPut(5, block, Null, "l") - block, 4
Check "NumGet with a Null offset", gate.NumGet(block, nothingHere, "l"), 5
Check "StrPut with a Null offset", gate.StrPut("ab", block, Null, "utf-8") - block, 3
Check "StrGet with a Null offset", gate.StrGet(block, nothingHere, "utf-8"), "ab"
Check "StrGet of a Null address", gate.StrGet(Null), ""
Check "StrPut to a Null address counts the bytes", gate.StrPut("abc", Null, "utf-8"), 4
gate.MemFree block
Check "ObjGet(Null) is Null", IsNull(gate.ObjGet(Null)), True

WScript.Echo passed & " passed, " & failed & " failed"
