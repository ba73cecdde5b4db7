' Callbacks from Windows: EnumWindows calls back once for every top-level window.
' Run it with: cscript //nologo examples\enum_windows.display.vbs (it shows windows: it needs a desktop).
' The callback is an instance of a class with a Public Default Function (Wine 8's GetRef is a stub).
Dim gate, visitor, proc, ok
Set gate = CreateObject("Halberdcallgate.2")

' BOOL EnumWindows(WNDENUMPROC proc, LPARAM lParam);  int GetClassNameW(HWND, LPWSTR, int)
gate.Register "user32.dll", "EnumWindows", "i=pp", "r=l"
gate.Register "user32.dll", "GetClassNameW", "i=pWl", "r=l"   ' "W": VBScript sees the output

Class WindowVisitor
  Public Count   ' one field a line: Wine 8's VBScript cannot parse "Public Count, Names"
  Public Names
  ' BOOL CALLBACK EnumWindowsProc(HWND window, LPARAM lParam): 1 goes on, 0 stops.
  Public Default Function Visit(window, lParam)
    Dim name
    Count = Count + 1
    If Count <= 5 Then
      name = gate.Space(256)
      If gate.GetClassNameW(window, name, 256) > 0 Then Names = Names & " " & name
    End If
    Visit = 1
  End Function
End Class

Set visitor = New WindowVisitor
visitor.Count = 0 : visitor.Names = ""
proc = gate.RegisterCallback(visitor, "i=pp", "r=l")
ok = gate.EnumWindows(proc, 0)
WScript.Echo "EnumWindows returned " & ok & " after visiting " & visitor.Count & " top-level windows"
WScript.Echo "The first class names:" & visitor.Names
' Wine's desktop shell always owns windows of its own, so an empty list means the calls failed.
If ok <> 1 Or visitor.Count = 0 Or visitor.Names = "" Then Err.Raise 5, , "no windows were enumerated"
