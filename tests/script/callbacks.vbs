' Script functions as native callbacks from VBScript: an object with a default function (GetRef
' is a stub in Wine 8) as msvcrt's qsort comparison, and thunks called back through RegisterAddr.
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

Dim gate
Set gate = CreateObject("Halberdcallgate.2")

Class Comparison
  Public Count
  Public Default Function Compare(a, b)
    Count = Count + 1
    Dim x, y
    x = gate.NumGet(a, "l") : y = gate.NumGet(b, "l")
    If x < y Then
      Compare = -1
    ElseIf x > y Then
      Compare = 1
    Else
      Compare = 0
    End If
  End Function
End Class

Dim values, block, i, cmp, comparer, text
values = Array(31, -4, 8, 8, 0, 1000000, -1000000, 2)
block = gate.MemAlloc(4 * (UBound(values) + 1), 1)
For i = 0 To UBound(values)
  gate.NumPut values(i), block, 4 * i, "l"
Next
Set comparer = New Comparison
comparer.Count = 0
cmp = gate.RegisterCallback(comparer, "i=pp", "r=l", "f=c")
gate.Register "msvcrt.dll", "qsort", "i=pppp"
gate.qsort block, UBound(values) + 1, 4, cmp
text = ""
For i = 0 To UBound(values)
  text = text & gate.NumGet(block, 4 * i, "l") & " "
Next
Check "qsort order", text, "-1000000 -4 0 2 8 8 31 1000000 "
Check "comparisons made", comparer.Count > 0, True
gate.MemFree block

Class Doubler
  Public Default Function Run(n)
    Run = 2 * n
  End Function
End Class
gate.RegisterAddr gate.RegisterCallback(New Doubler, "i=l", "r=l"), "Twice", "i=l", "r=l"
Check "round trip", gate.Twice(21), 42

Class Greeter
  Public Default Function Run(name)
    Run = "Hello, " & name
  End Function
End Class
gate.RegisterAddr gate.RegisterCallback(New Greeter, "i=w", "r=w"), "Greet", "i=w", "r=w"
Check "string round trip", gate.Greet("world"), "Hello, world"

WScript.Echo passed & " passed, " & failed & " failed"
