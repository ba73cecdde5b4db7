' Sorts numbers in native memory with msvcrt's qsort, comparing them in VBScript.
' The comparison is an object whose class has a Public Default Function: the server calls the
' default member of objects that are no script functions (and Wine 8's GetRef is a stub).
Dim gate
Set gate = CreateObject("Halberdcallgate.2")

Class Ascending
  Public Default Function Compare(a, b)
    Compare = gate.NumGet(a) - gate.NumGet(b)
  End Function
End Class

Dim numbers, block, i, cmp, text
numbers = Array(42, -7, 19, 3, 0, 256)
block = gate.MemAlloc(4 * (UBound(numbers) + 1), 1)
For i = 0 To UBound(numbers)
  gate.NumPut numbers(i), block, 4 * i
Next
cmp = gate.RegisterCallback(New Ascending, "i=pp", "r=l")
gate.Register "msvcrt.dll", "qsort", "i=pppp"
gate.qsort block, UBound(numbers) + 1, 4, cmp
text = "Sorted:"
For i = 0 To UBound(numbers)
  text = text & " " & gate.NumGet(block, 4 * i)
Next
WScript.Echo text
gate.MemFree block
