' Raw memory from VBScript: heap blocks, hexadecimal text written and read back in groups and
' lines, zeroing and overlapping copies.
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

Dim gate, block, other, text, laidOut, i, listing
Set gate = CreateObject("Halberdcallgate.2")

Function Failure(description)
  Failure = "no failure"
  If Err.Number <> 0 Or Err.Description <> "" Then Failure = Err.Description
  Err.Clear
End Function

block = gate.MemAlloc(32, 1)
check "zero-filled block", gate.MemRead(block, 8), "0000000000000000"

check "MemWrite end", gate.MemWrite("0A 1B 2C 3D 4E 5F 6A 7B 8C 9D", block), block + 10
check "MemRead plain", gate.MemRead(block, 10), "0A1B2C3D4E5F6A7B8C9D"
check "MemRead pairs", gate.MemRead(block, 10, 2), "0A1B 2C3D 4E5F 6A7B 8C9D"
check "MemRead lines", gate.MemRead(block, 10, 4, 2), "0A1B2C3D 4E5F6A7B" & vbCrLf & "8C9D"
check "MemRead threes", gate.MemRead(block, 10, 3, 0), "0A1B2C 3D4E5F 6A7B8C 9D"
check "MemRead of nothing is empty", gate.MemRead(block, 0) = "", True

listing = "de ad ; first word" & vbCrLf & "be ef (second word)" & vbLf
check "MemWrite listing", gate.MemWrite(listing, block + 16), block + 20
check "listing read back", gate.MemRead(block + 16, 4, 1), "DE AD BE EF"
check "byte count only", gate.MemWrite(listing, 0), 4

check "counted write", gate.MemWrite("0102ZZ", block, 1), block + 1
check "counted bytes", gate.MemRead(block, 2), "011B"
On Error Resume Next
gate.MemWrite "0102", block, 3
check "short text", Failure(""), "Invalid argument value: argument 3 of MemWrite"
gate.MemWrite "0A0", block
check "odd digits", Failure(""), "Invalid argument value: argument 1 of MemWrite"
gate.MemAlloc 16, 2
check "zeroFill 2", Failure(""), "Invalid argument value: argument 2 of MemAlloc"
On Error GoTo 0
check "failed writes leave the bytes", gate.MemRead(block, 2), "011B"

gate.MemWrite "01020304050607", block
check "copy up", gate.MemCopy(block, block + 1, 6), block + 7
check "after copy up", gate.MemRead(block, 7, 1), "01 01 02 03 04 05 06"
check "copy down", gate.MemCopy(block + 1, block, 6), block + 6
check "after copy down", gate.MemRead(block, 7, 1), "01 02 03 04 05 06 06"
gate.MemZero block + 2, 3
check "zeroed", gate.MemRead(block, 7), "01020000000606"

other = gate.MemAlloc(256)
text = ""
For i = 0 To 255
  text = text & Right("0" & Hex(i), 2)
Next
gate.MemWrite text, other
laidOut = gate.MemRead(other, 256, 16, 1)
check "sixteen lines", UBound(Split(laidOut, vbCrLf)) + 1, 16
Dim back
back = gate.MemAlloc(256, 1)
check "laid-out text reads back", gate.MemWrite(laidOut, back), back + 256
check "round trip", gate.MemRead(back, 256), text

gate.MemFree back
gate.MemFree other
gate.MemFree block
gate.MemFree 0
WScript.Echo passed & " passed, " & failed & " failed"
