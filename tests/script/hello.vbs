' The object is created by its ProgIDs and answers Bitness and its default value.
Dim passed, failed
passed = 0
failed = 0
Sub check(name, actual, expected)
  If actual = expected And TypeName(actual) = TypeName(expected) Then
    passed = passed + 1
  Else
    failed = failed + 1
    WScript.Echo "FAIL " & name & ": got " & actual & " (" & TypeName(actual) & "), expected " & expected
  End If
End Sub

Dim gate
Set gate = CreateObject("Halberdcallgate.2")
' The host's own width, from its environment (a 32-bit process under WoW64 sees "x86").
Dim hostBitness
hostBitness = 64
If CreateObject("WScript.Shell").Environment("Process")("PROCESSOR_ARCHITECTURE") = "x86" Then hostBitness = 32
check "TypeName", TypeName(gate) <> "", True
check "Bitness", gate.Bitness, CLng(hostBitness)
check "Default member", gate.Default, "Halberdcallgate.2"
check "default value", CStr(gate), "Halberdcallgate.2"
check "default value joined", "" & gate, "Halberdcallgate.2"
check "member names ignore case", gate.BITNESS, CLng(hostBitness)

Dim plain
Set plain = CreateObject("Halberdcallgate")
check "independent ProgID", plain.Bitness, CLng(hostBitness)

WScript.Echo passed & " passed, " & failed & " failed"
