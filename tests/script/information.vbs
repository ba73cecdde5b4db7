' The information members and the native call frame as VBScript reaches them: versions, the
' default value, doubles printed by a variadic system function, output variables, the last error.
Option Explicit
Dim passed, failed
passed = 0 : failed = 0
Sub Check(name, actual, expected)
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

Check "Version", gate.Version, "2.1.1.0"
Check "Version(0)", gate.Version(0), "2.1.1.0"
Check "Version(1)", gate.Version(1), 2
Check "Version(5)", gate.Version(5), 131073
Check "Version(6)", gate.Version(6), 65536
Check "Version(7)", gate.Version(7), 562954248454144
Check "Version(7) is a double", TypeName(gate.Version(7)), "Double"
Check "Bitness", gate.Bitness, hostBitness
Check "default value", CStr(gate), "Halberdcallgate.2"

Dim message
On Error Resume Next
message = gate.Version(8)
Check "Version(8) fails", Err.Description, "Invalid argument value: argument 1 of Version"
Err.Clear
message = gate.LastError(2)
Check "LastError(2) fails", Err.Description, "Invalid argument value: argument 1 of LastError"
Err.Clear
gate.LastError 2
Check "LastError 2 as a statement", Err.Description, ""
Err.Clear
On Error GoTo 0

' Doubles in register positions and on the stack reach a function with a variable argument list.
gate.Register "msvcrt.dll", "swprintf", "i=Wwddd", "r=l"
Dim buffer, length
buffer = Space(64)
length = gate.swprintf(buffer, "%f|%.3f|%.1f", 1.5, -2.25, 1e10)
Check "swprintf length", length, 29
Check "swprintf text", Left(buffer, length), "1.500000|-2.250|10000000000.0"

' Output parameters come back into VBScript's variables.
gate.Register "halbgate_fixture.dll", "FixtureWriteOutputs", "i=LD", "r=l"
Dim integer, real
integer = 0 : real = 0
Check "outputs result", gate.FixtureWriteOutputs(integer, real), 40
Check "integer output", integer, 7
Check "real output", real, 2.5
Check "real output type", TypeName(real), "Double"

' The last error of a flagged call, and its description.
gate.Register "kernel32.dll", "GetFileAttributesW", "i=w", "r=l", "f=l"
Check "no error yet", gate.LastError, 0
Check "missing file", gate.GetFileAttributesW("C:\windows\halbgate no such file.txt"), -1
Check "LastError", gate.LastError, 2
Check "LastError(1) ends with a line break", Right(gate.LastError(1), 2), vbCrLf
gate.UseLastError 1
Check "UseLastError changes nothing", gate.LastError, 2

WScript.Echo passed & " passed, " & failed & " failed"
