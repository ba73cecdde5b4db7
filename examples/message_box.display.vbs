' A message box that closes itself: MessageBoxW shows it, and a timer callback clicks its OK button
' after 3 seconds, so the script also runs unattended (as in the tests).
' Run it with: cscript //nologo examples\message_box.display.vbs (it shows windows: it needs a desktop).
' user32's MessageBoxTimeoutW would be the obvious choice, but Wine's ignores the timeout.
Dim gate, caption, closer, answer
Set gate = CreateObject("Halberdcallgate.2")
caption = "halbgate example"

gate.Register "user32.dll", "MessageBoxW", "i=pwwu", "r=l"   ' (owner, text, caption, type)
gate.Register "user32.dll", "SetTimer", "i=pupp", "r=p"      ' (window, id, milliseconds, proc)
gate.Register "user32.dll", "KillTimer", "i=pp", "r=l"
gate.Register "user32.dll", "FindWindowW", "i=ww", "r=p"     ' (class name, window title)
gate.Register "user32.dll", "PostMessageW", "i=pupp", "r=l"

' VOID CALLBACK TimerProc(HWND, UINT message, UINT_PTR id, DWORD time). A thread timer fires only
' while a message loop runs on this thread: here, the loop of the message box.
Class BoxCloser
  Public ClosedBy
  Public Default Function OnTimer(window, message, id, time)
    Dim box
    box = gate.FindWindowW("#32770", caption)   ' #32770 is the class of dialog boxes
    If box <> 0 Then                            ' else try again at the next tick
      gate.KillTimer 0, id
      ClosedBy = "the timer"
      gate.PostMessageW box, &H111, 1, 0         ' WM_COMMAND with IDOK: as if OK were clicked
    End If
  End Function
End Class

Set closer = New BoxCloser
closer.ClosedBy = "the user"
gate.SetTimer 0, 0, 3000, gate.RegisterCallback(closer, "i=pupu")

answer = gate.MessageBoxW(0, "Hello from VBScript through halbgate." & vbLf & _
                          "This box closes itself in 3 seconds.", caption, vbOKOnly Or vbInformation)
WScript.Echo "MessageBoxW returned " & answer & " (1 is IDOK), closed by " & closer.ClosedBy
If answer <> 1 Then Err.Raise 5, , "the message box did not show (no display?)"
