// Callbacks outliving their object: the owner dropped inside its own callback while another
// object's native call runs it, and a timer that fires after the owner is gone.
var passed = 0, failed = 0;
function check(name, actual, expected) {
  if (actual === expected) { passed++; } else { failed++; WScript.Echo("FAIL " + name + ": got " + actual + ", expected " + expected); }
}
var caller = new ActiveXObject("Halberdcallgate.2");
caller.Register("kernel32.dll", "EnumSystemCodePagesW", "i=pl", "r=l");
caller.Register("msvcrt.dll", "qsort", "i=pppp");
caller.Register("kernel32.dll", "CreateTimerQueue", "r=p");
caller.Register("kernel32.dll", "CreateTimerQueueTimer", "i=pppplll", "r=l");
caller.Register("kernel32.dll", "DeleteTimerQueueEx", "i=pp", "r=l");
caller.Register("kernel32.dll", "Sleep", "i=l");

// The first call drops the only reference on the owner; it lives until that call returns, and
// the native function's later calls find the thunk retired: 0 (which ends the enumeration), and
// no script run.
var owner = new ActiveXObject("Halberdcallgate.2");
var calls = 0;
function dropOwner() {
  calls++;
  owner = null;
  CollectGarbage();
  return 1;
}
check("enumeration done", caller.EnumSystemCodePagesW(owner.RegisterCallback(dropOwner, "i=p", "r=l"), 1) != 0, true);
check("calls of the enumeration", calls, 1);

owner = new ActiveXObject("Halberdcallgate.2");
var block = caller.MemAlloc(4 * 6, 1);
for (var i = 0; i < 6; i++) caller.NumPut(6 - i, block, 4 * i, "l");
calls = 0;
caller.qsort(block, 6, 4, owner.RegisterCallback(dropOwner, "i=pp", "r=l", "f=c"));
check("calls of qsort", calls, 1);
caller.MemFree(block);

// A timer due after the owner is gone: the timer thread calls the retired thunk.
owner = new ActiveXObject("Halberdcallgate.2");
var fired = 0;
var thunk = owner.RegisterCallback(function () { fired++; }, "i=pb");
var queue = caller.CreateTimerQueue();
var timer = caller.MemAlloc(8, 1);
check("timer made", caller.CreateTimerQueueTimer(timer, queue, thunk, 0, 100, 0, 0) != 0, true);
owner = null;
CollectGarbage();
caller.Sleep(400);
// INVALID_HANDLE_VALUE: waits for every callback of the queue to end.
check("queue deleted", caller.DeleteTimerQueueEx(queue, -1) != 0, true);
check("script runs of the late timer", fired, 0);
caller.MemFree(timer);
WScript.Echo(passed + " passed, " + failed + " failed");
