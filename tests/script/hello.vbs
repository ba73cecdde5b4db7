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
check "TypeName", TypeName(gate) <> "", True
check "Bitness", gate.Bitness, CLng(64)
check "Default member", gate.Default, "Halberdcallgate.2"
check "default value", CStr(gate), "Halberdcallgate.2"
check "default value joined", "" & gate, "Halberdcallgate.2"
check "member names ignore case", gate.BITNESS, CLng(64)

Dim plain
Set plain = CreateObject("Halberdcallgate")
check "independent ProgID", plain.Bitness, CLng(64)

WScript.Echo passed & " passed, " & failed & " failed"
