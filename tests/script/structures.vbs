' Native structures read and written field by field with NumGet and NumPut, as a script would.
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

Dim gate, shell, info, block, x
Set gate = CreateObject("Halberdcallgate.2")
Set shell = CreateObject("WScript.Shell")

' SYSTEM_INFO: architecture (t) at 0, page size (u) at 4 in both hosts; the pointer-sized fields
' before the processor count move the rest: processor count (u) at 32 and allocation granularity
' at 40 in a 64-bit host, at 20 and 28 in a 32-bit one, where the system also describes the
' processor as the 32-bit process sees it (x86, 0).
Dim architecture, processorsAt, granularityAt
If gate.Bitness = 64 Then
  architecture = 9 : processorsAt = 32 : granularityAt = 40
Else
  architecture = 0 : processorsAt = 20 : granularityAt = 28
End If
gate.Register "kernel32.dll", "GetSystemInfo", "i=p"
info = gate.MemAlloc(64, 1)
gate.GetSystemInfo info
check "architecture (AMD64 or x86)", gate.NumGet(info, "t"), architecture
check "page size", gate.NumGet(info, 4, "u"), 4096
check "processor count", gate.NumGet(info, processorsAt, "u"), CLng(shell.Environment("PROCESS")("NUMBER_OF_PROCESSORS"))
check "allocation granularity", gate.NumGet(info, granularityAt, "u"), 65536
gate.MemFree info

' A variable holding the type text arrives by reference and is read through.
Dim letter, offset
block = gate.MemAlloc(16, 1)
letter = "t" : offset = 2
check "NumPut t", gate.NumPut(&HBEEF&, block, offset, letter), block + 4
check "t through variables", gate.NumGet(block, offset, letter), &HBEEF&
check "n", gate.NumGet(block, 2, "n"), &HBEEF& - 65536
check "NumPut d", gate.NumPut(2.25, block, 8, "d"), block + 16
check "d", gate.NumGet(block, 8, "d"), 2.25
check "b of a VBScript Byte", gate.NumPut(CByte(200), block, "b"), block + 1
check "b", gate.NumGet(block, "b"), 200

' Failures: the description carries the message text (Wine leaves Err.Number 0).
On Error Resume Next
x = gate.NumGet(block, "L")
check "uppercase type", Err.Description, "Unsupported parameter type: 'L' at position 1 of ""L"""
Err.Clear
gate.NumPut 300, block, "b"
check "300 for b", Err.Description, "Argument value out of range for the parameter type: argument 1 of NumPut"
Err.Clear
x = gate.NumGet(block, 0, Null)
check "full form with Null type", Err.Description, "Invalid argument value: argument 3 of NumGet"
Err.Clear
On Error GoTo 0
check "byte kept", gate.NumGet(block, "b"), 200
gate.MemFree block

WScript.Echo passed & " passed, " & failed & " failed"
