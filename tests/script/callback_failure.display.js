// A JScript callback that throws while native code calls it: the box that reports it names the
// callback by its address and letters, and shows the script's own message where the engine hands
// it over (Windows' engines do; Wine 8's give only their status). A timer callback reads the box's
// text and closes it, inside the box's own message loop.
var passed = 0, failed = 0;
function check(name, actual, expected) {
  if (actual === expected) { passed++; } else { failed++; WScript.Echo("FAIL " + name + ": got " + actual + ", expected " + expected); }
}
var gate = new ActiveXObject("Halberdcallgate.2");
gate.Register("user32.dll", "SetTimer", "i=pupp", "r=p");
gate.Register("user32.dll", "KillTimer", "i=pp", "r=l");
gate.Register("user32.dll", "FindWindowW", "i=ww", "r=p");
gate.Register("user32.dll", "GetDlgItemTextW", "i=pupu", "r=u");
gate.Register("user32.dll", "PostMessageW", "i=pupp", "r=l");

// The text of the box the server shows, read by the timer; a message box's text is item 0xFFFF.
var shown = null;
var text = gate.MemAlloc(2048, 1);
function onTimer(window, message, id, time) {
  var box = gate.FindWindowW("#32770", "Halberdcallgate.2");
  if (box == 0) return;
  gate.KillTimer(0, id);
  gate.GetDlgItemTextW(box, 0xFFFF, text, 1024);
  shown = gate.StrGet(text);
  gate.PostMessageW(box, 0x0111, 1, 0);  // WM_COMMAND with IDOK
}
gate.SetTimer(0, 0, 200, gate.RegisterCallback(onTimer, "i=pupu"));

// The address as the box writes it: upper-case hexadecimal, as many digits as a pointer has.
function hex(address) {
  var digits = address.toString(16).toUpperCase();
  while (digits.length < gate.Bitness / 4) digits = "0" + digits;
  return digits;
}

function fails(n) { throw new Error("my callback failed on " + n); }
var thunk = gate.RegisterCallback(fails, "i=l", "r=l");
gate.RegisterAddr(thunk, "CallFails", "i=l", "r=l");
check("the native caller gets 0", gate.CallFails(37), 0);
var named = " (callback 0x" + hex(thunk) + ", \"i=l\")";
var start = /^Error 0x[0-9A-F]+ in function Callback/.exec(shown);
check("the box's text starts with the message", start != null, true);
var told = start != null ? shown.substring(start[0].length) : "";
check("the box's text", told == ": my callback failed on 37" + named || told == named, true);
WScript.Echo("the box said: " + shown);
gate.MemFree(text);
WScript.Echo(passed + " passed, " + failed + " failed");
