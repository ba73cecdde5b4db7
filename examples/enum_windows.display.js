// Callbacks from Windows: EnumWindows calls a JScript function once for every top-level window.
// Run it with: cscript //nologo examples\enum_windows.display.js (it shows windows: it needs a desktop).
var gate = new ActiveXObject("Halberdcallgate.2");

// BOOL EnumWindows(WNDENUMPROC proc, LPARAM lParam);  int GetClassNameW(HWND, LPWSTR, int)
gate.Register("user32.dll", "EnumWindows", "i=pp", "r=l");
gate.Register("user32.dll", "GetClassNameW", "i=ppl", "r=l");
var buffer = gate.MemAlloc(2 * 256, 1);   // JScript never sees outputs: the class name goes here

var count = 0, names = [];
// BOOL CALLBACK EnumWindowsProc(HWND window, LPARAM lParam): return 1 to go on, 0 to stop.
function visit(window, lParam) {
  count++;
  if (names.length < 5 && gate.GetClassNameW(window, buffer, 256) > 0) names.push(gate.StrGet(buffer));
  return 1;
}
var proc = gate.RegisterCallback(visit, "i=pp", "r=l");
var ok = gate.EnumWindows(proc, 0);
WScript.Echo("EnumWindows returned " + ok + " after visiting " + count + " top-level windows");
WScript.Echo("The first class names: " + names.join(", "));
gate.MemFree(buffer);
// Wine's desktop shell always owns windows of its own, so an empty list means the calls failed.
if (ok != 1 || count == 0 || names.length == 0) throw new Error("no windows were enumerated");
