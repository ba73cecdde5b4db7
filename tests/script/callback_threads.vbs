' Callbacks from other threads run in the turn of the script's thread, one at a time, while it waits
' in a registered native call: four native threads count exactly through one callback.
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

Dim count
Class Counter
  Public Default Function Run(i)
    count = count + 1
    Run = i
  End Function
End Class

Set gate = CreateObject("Halberdcallgate.2")
Set counting = New Counter
callback = gate.RegisterCallback(counting, "i=l", "r=l")
gate.Register "halbgate_fixture.dll", "FixtureCallFromThreads", "i=pll", "r=l"
For pass = 1 To 2
  count = 0
  Check "calls made by four threads, round " & pass, gate.FixtureCallFromThreads(callback, 4, 10000), 40000
  Check "counted by the script, round " & pass, count, 40000
Next

WScript.Echo passed & " passed, " & failed & " failed"
