' Addresses of VBScript variables, arrays and objects, and an object taken back from its address.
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

Dim gate, number, address, x
Set gate = CreateObject("Halberdcallgate.2")

' VarPtr: the variable's own VARIANT (type at 0, value at 8), the same address every time.
number = CLng(5)
address = gate.VarPtr(number)
check "VarPtr is stable", gate.VarPtr(number), address
check "VARIANT type is vbLong", gate.NumGet(address, 0, "t"), vbLong
check "VARIANT value", gate.NumGet(address, 8), 5
gate.NumPut 7, address, 8
check "written through VarPtr", number, 7

' ArrPtr: the SAFEARRAY of a Dim array. Its layout follows the pointer width: dimensions at 0 and
' element size at 4 in both, then data at 16 and count at 24 (64-bit) or at 12 and 16 (32-bit);
' a VARIANT takes 24 bytes or 16, its value at 8 in both.
Dim list(2), descriptor, data, dataAt, countAt, variantSize
If gate.Bitness = 64 Then
  dataAt = 16 : countAt = 24 : variantSize = 24
Else
  dataAt = 12 : countAt = 16 : variantSize = 16
End If
list(0) = CLng(42)
list(2) = "three"
descriptor = gate.ArrPtr(list)
check "one dimension", gate.NumGet(descriptor, 0, "t"), 1
check "elements are VARIANTs", gate.NumGet(descriptor, 4, "u"), variantSize
check "three elements", gate.NumGet(descriptor, countAt, "u"), 3
data = gate.NumGet(descriptor, dataAt, "p")
check "first element type", gate.NumGet(data, 0, "t"), vbLong
check "first element value", gate.NumGet(data, 8), 42
check "third element is a string", gate.NumGet(data, 2 * variantSize, "t"), vbString
check "its text", gate.StrGet(gate.NumGet(data, 2 * variantSize + 8, "p")), "three"

' ObjPtr and ObjGet: a Dictionary through its address and back.
Dim dictionary, again
Set dictionary = CreateObject("Scripting.Dictionary")
dictionary.Add "key", "value"
address = gate.ObjPtr(dictionary)
check "ObjPtr is stable", gate.ObjPtr(dictionary), address
Set again = gate.ObjGet(address)
check "same object", again Is dictionary, True
check "its contents", again("key"), "value"
again.Add "second", 2
check "changes seen through both", dictionary.Count, 2
check "ObjPtr of the copy", gate.ObjPtr(again), address
Set again = Nothing
check "still usable after the copy went", dictionary("key"), "value"
check "ObjPtr of Nothing", gate.ObjPtr(Nothing), 0
check "ObjGet of 0", IsNull(gate.ObjGet(0)), True

' Failures.
On Error Resume Next
x = gate.ArrPtr(number)
check "ArrPtr of a number", Err.Description, "Argument type can't be coerced into the parameter type: argument 1 of ArrPtr"
Err.Clear
x = gate.ObjPtr("text")
check "ObjPtr of a string", Err.Description, "Argument type can't be coerced into the parameter type: argument 1 of ObjPtr"
Err.Clear
x = gate.ObjPtr(list)
check "ObjPtr of an array", Err.Description, "Argument type can't be coerced into the parameter type: argument 1 of ObjPtr"
Err.Clear
On Error GoTo 0

WScript.Echo passed & " passed, " & failed & " failed"
