' Sorts numbers in native memory with msvcrt's qsort, comparing them in VBScript.
' The comparison is an object whose class has a Public Default Function: the server calls the
' default member of objects that are no script functions (and Wine 8's GetRef is a stub).
Dim gate
Set gate = CreateObject("Halberdcallgate.2")

' The difference of the two numbers would not do: 2147483647 - (-2147483648) does not fit the
' 32-bit result, qsort gets a wrong answer and the order comes out wrong. Compare instead.
Class Ascending
  Public Default Function Compare(a, b)
    Dim x, y
    x = gate.NumGet(a)
    y = gate.NumGet(b)
    If x < y Then
      Compare = -1
    ElseIf x > y Then
      Compare = 1
    Else
      Compare = 0
    End If
  End Function
End Class

Dim numbers, block, i, cmp, text
numbers = Array(2147483647, 42, -7, 19, 3, 0, 256, -2147483648)
block = gate.MemAlloc(4 * (UBound(numbers) + 1), 1)
For i = 0 To UBound(numbers)
  gate.NumPut numbers(i), block, 4 * i
Next
'' qsort is a C runtime function and calls the comparison the C way, the caller taking the
' parameters off the stack: "f=c" says so. A 32-bit host needs it (the default there is the
' convention of Windows callbacks, the callee taking them off); a 64-bit host ignores it.
cmp = gate.RegisterCallback(New Ascending, "i=pp", "r=l", "f=c")
gate.Register "msvcrt.dll", "qsort", "i=pppp"
gate.qsort block, UBound(numbers) + 1, 4, cmp
text = "Sorted:"
For i = 0 To UBound(numbers)
  text = text & " " & gate.NumGet(block, 4 * i)
Next
WScript.Echo text
For i = 1 To UBound(numbers)
  If gate.NumGet(block, 4 * (i - 1)) > gate.NumGet(block, 4 * i) Then Err.Raise 5, , "not in order:" & text
Next
gate.MemFree block
