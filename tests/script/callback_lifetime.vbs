' Callbacks outliving their object: the owner dropped inside its own callback while another
' object's native call runs it, and a timer that fires after the owner is gone.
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
Dim caller, owner, calls, fired
Set caller = CreateObject("Halberdcallgate.2")
caller.Register "kernel32.dll", "EnumSystemCodePagesW", "i=pl", "r=l"
caller.Register "kernel32.dll", "CreateTimerQueue", "r=p"
caller.Register "kernel32.dll", "CreateTimerQueueTimer", "i=pppplll", "r=l"
caller.Register "kernel32.dll", "DeleteTimerQueueEx", "i=pp", "r=l"
caller.Register "kernel32.dll", "Sleep", "i=l"

' The first call drops the only reference on the owner; it lives until that call returns, and the
' enumeration's later calls find the thunk retired: 0, which ends it, and no script run.
Class OwnerDropper
  Public Default Function Run(name)
    calls = calls + 1
    Set owner = Nothing
    Run = 1
  End Function
End Class
Set owner = CreateObject("Halberdcallgate.2")
calls = 0
Check "enumeration done", caller.EnumSystemCodePagesW(owner.RegisterCallback(New OwnerDropper, "i=p", "r=l"), 1) <> 0, True
Check "calls of the enumeration", calls, 1

' A timer due after the owner is gone: the timer thread calls the retired thunk.
Class TimerCount
  Public Default Function Run(parameter, fired_)
    fired = fired + 1
  End Function
End Class
Set owner = CreateObject("Halberdcallgate.2")
fired = 0
Dim thunk, queue, timer
thunk = owner.RegisterCallback(New TimerCount, "i=pb")
queue = caller.CreateTimerQueue()
timer = caller.MemAlloc(8, 1)
Check "timer made", caller.CreateTimerQueueTimer(timer, queue, thunk, 0, 100, 0, 0) <> 0, True
Set owner = Nothing
caller.Sleep 400
' INVALID_HANDLE_VALUE: waits for every callback of the queue to end.
Check "queue deleted", caller.DeleteTimerQueueEx(queue, -1) <> 0, True
Check "script runs of the late timer", fired, 0
caller.MemFree timer
WScript.Echo passed & " passed, " & failed & " failed"
