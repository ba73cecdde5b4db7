// Callbacks from other threads run in the turn of the script's thread: only while it waits in a
// registered native call, one at a time. Four native threads count exactly through one callback,
// and a timer firing every millisecond while the script loops never runs beside it.
var passed = 0, failed = 0;
function check(name, actual, expected) {
  if (actual === expected) passed++;
  else { failed++; WScript.Echo("FAIL " + name + ": got " + actual + ", expected " + expected); }
}
var gate = new ActiveXObject("Halberdcallgate.2");

var count = 0;
var counter = gate.RegisterCallback(function (i) { count = count + 1; return i; }, "i=l", "r=l");
gate.Register("halbgate_fixture.dll", "FixtureCallFromThreads", "i=pll", "r=l");
for (var round = 0; round < 2; round++) {
  count = 0;
  check("calls made by four threads, round " + round, gate.FixtureCallFromThreads(counter, 4, 10000), 40000);
  check("counted by the script, round " + round, count, 40000);
}

// The timer fires every millisecond for 3 s; the script works 2 ms at a time and waits 1 ms in a
// registered Sleep, where the firings take their turns. None may run while the script works.
var fired = 0, working = false, overlapped = 0;
var onTimer = gate.RegisterCallback(function (parameter, timedOut) {
  if (working) overlapped++;
  fired++;
}, "i=pb");
gate.Register("kernel32.dll", "CreateTimerQueueTimer", "i=pppplll", "r=l");
gate.Register("kernel32.dll", "DeleteTimerQueueTimer", "i=pph", "r=l");
gate.Register("kernel32.dll", "Sleep", "i=l");
var cell = gate.MemAlloc(16, 1);
check("timer made", gate.CreateTimerQueueTimer(cell, 0, onTimer, 0, 1, 1, 0) != 0, true);
var timer = gate.NumGet(cell, "p");
var rounds = 0, end = new Date().getTime() + 3000;
while (new Date().getTime() < end) {
  working = true;
  for (var stop = new Date().getTime() + 2; new Date().getTime() < stop;) {}
  working = false;
  gate.Sleep(1);
  rounds++;
}
// Waits in a registered call for the firings still running or waiting: they take their turns.
check("timer deleted", gate.DeleteTimerQueueTimer(0, timer, -1) != 0, true);
check("no firing ran beside the script's own work", overlapped, 0);
check("firings ran while the script waited", fired > 0, true);
check("the script went on looping", rounds > 100, true);
gate.MemFree(cell);

WScript.Echo(passed + " passed, " + failed + " failed");
