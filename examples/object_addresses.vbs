' Addresses of script values: ObjPtr and ObjGet turn an object into a number and back, VarPtr
' gives the address of a variable's VARIANT, ArrPtr that of an array's SAFEARRAY.
Dim gate, d, p, again, x, v, numbers, sa
Set gate = CreateObject("Halberdcallgate.2")

' ObjPtr gives the interface pointer (no reference is added); ObjGet makes an object of it again.
Set d = CreateObject("Scripting.Dictionary")
d.Add "colour", "green"
p = gate.ObjPtr(d)
Set again = gate.ObjGet(p)
again.Add "shape", "round"           ' the same dictionary, reached through the number
WScript.Echo "Dictionary at &H" & Hex(p) & " holds " & d.Count & " items: " & d("colour") & ", " & d("shape")
If d.Count <> 2 Or gate.ObjPtr(again) <> p Then Err.Raise 5, , "ObjGet gave another object"
WScript.Echo "ObjPtr(Nothing) = " & gate.ObjPtr(Nothing) & ", IsNull(ObjGet(0)) = " & IsNull(gate.ObjGet(0))

' VarPtr: VBScript passes the variable itself, so this is x's own VARIANT (24 bytes in a 64-bit
' host, 16 in a 32-bit one): the type at offset 0, the value at offset 8 in both. VBScript keeps
' whole numbers up to 32767 as VT_I2 (type 2), larger ones as VT_I4 (type 3).
Dim variantSize
If gate.Bitness = 64 Then variantSize = 24 Else variantSize = 16
x = 123456
v = gate.VarPtr(x)
WScript.Echo "x: VARIANT type " & gate.NumGet(v, 0, "t") & " (VT_I4), value " & gate.NumGet(v, 8, "l")
gate.NumPut 654321, v, 8, "l"        ' write into the variable from "native" memory
WScript.Echo "after NumPut into its value field x = " & x
If x <> 654321 Then Err.Raise 5, , "VarPtr is not the variable"

' ArrPtr: the SAFEARRAY of an array. cDims (t) at 0 and cbElements (u) at 4 in both hosts; the
' pointer pvData (p) moves what follows it: 64-bit layout pvData at 16, then per dimension
' cElements (u) at 24 and lLbound (l) at 28; 32-bit layout pvData at 12, cElements at 16 and
' lLbound at 20.
Dim dataAt, countAt
If gate.Bitness = 64 Then
  dataAt = 16 : countAt = 24
Else
  dataAt = 12 : countAt = 16
End If
numbers = Array(100000, 200000, 300000, 400000)
sa = gate.ArrPtr(numbers)
WScript.Echo "SAFEARRAY: " & gate.NumGet(sa, 0, "t") & " dimension, " & gate.NumGet(sa, countAt, "u") & _
             " elements of " & gate.NumGet(sa, 4, "u") & " bytes (VARIANTs), lower bound " & gate.NumGet(sa, countAt + 4, "l")
' The third element is the VARIANT at pvData + 2 * its size; its value lies 8 bytes in.
WScript.Echo "numbers(2) read from memory: " & gate.NumGet(gate.NumGet(sa, dataAt, "p"), 2 * variantSize + 8, "l")
If gate.NumGet(sa, countAt, "u") <> 4 Or gate.NumGet(sa, 4, "u") <> variantSize Then Err.Raise 5, , "unexpected SAFEARRAY"
If gate.NumGet(gate.NumGet(sa, dataAt, "p"), 2 * variantSize + 8, "l") <> 300000 Then Err.Raise 5, , "unexpected element"
