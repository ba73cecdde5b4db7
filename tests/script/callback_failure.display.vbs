' A VBScript callback that raises an error while native code calls it: the box that reports it
' names the callback by its address and letters, and shows the script's own description where the
' engine hands it over (Windows' engines do; Wine 8's give only their status). A timer callback
' reads the box's text and closes it, inside the box's own message loop.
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

Dim gate, text, closer, failing, thunk
Set gate = CreateObject("Halberdcallgate.2")
gate.Register "user32.dll", "SetTimer", "i=pupp", "r=p"
gate.Register "user32.dll", "KillTimer", "i=pp", "r=l"
gate.Register "user32.dll", "FindWindowW", "i=ww", "r=p"
gate.Register "user32.dll", "GetDlgItemTextW", "i=pupu", "r=u"
gate.Register "user32.dll", "PostMessageW", "i=pupp", "r=l"
text = gate.MemAlloc(2048, 1)

Class BoxReader
  Public Shown
  Public Default Function OnTimer(window, message, id, time)
    Dim box
    box = gate.FindWindowW("#32770", "Halberdcallgate.2")
    If box <> 0 Then
      gate.KillTimer 0, id
      gate.GetDlgItemTextW box, &HFFFF&, text, 1024
      Shown = gate.StrGet(text)
      gate.PostMessageW box, &H111, 1, 0   ' WM_COMMAND with IDOK
    End If
  End Function
End Class

Class Failing
  Public Default Function Run(n)
    Err.Raise 5000, "test", "my callback failed on " & n
  End Function
End Class

' The address as the box writes it: upper-case hexadecimal, as many digits as a pointer has (Hex
' takes no number beyond a Long).
Function HexAddress(address)
  Dim rest, digit
  rest = CDbl(address)
  HexAddress = ""
  Do While Len(HexAddress) < gate.Bitness / 4
    digit = rest - 16 * Fix(rest / 16)
    HexAddress = Mid("0123456789ABCDEF", digit + 1, 1) & HexAddress
    rest = Fix(rest / 16)
  Loop
End Function

Set closer = New BoxReader
gate.SetTimer 0, 0, 200, gate.RegisterCallback(closer, "i=pupu")
Set failing = New Failing
thunk = gate.RegisterCallback(failing, "i=l", "r=l")
gate.RegisterAddr thunk, "CallFails", "i=l", "r=l"
Check "the native caller gets 0", gate.CallFails(37), 0
Dim named, shown, start, told
named = " (callback 0x" & HexAddress(thunk) & ", ""i=l"")"
shown = closer.Shown
start = InStr(shown, " in function Callback")
Check "the box's text starts with the message", Left(shown, 8) = "Error 0x" And start > 0, True
told = ""
If start > 0 Then told = Mid(shown, start + Len(" in function Callback"))
Check "the box's text", told = ": my callback failed on 37" & named Or told = named, True
WScript.Echo "the box said: " & shown
gate.MemFree text
WScript.Echo passed & " passed, " & failed & " failed"
