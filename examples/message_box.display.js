// A message box that closes itself: MessageBoxW shows it, and a timer callback clicks its OK button
// after 3 seconds, so the script also runs unattended (as in the tests).
// Run it with: cscript //nologo examples\message_box.display.js (it shows windows: it needs a desktop).
// user32's MessageBoxTimeoutW would be the obvious choice, but Wine's ignores the timeout.
var gate = new ActiveXObject("Halberdcallgate.2");
var caption = "halbgate example";

gate.Register("user32.dll", "MessageBoxW", "i=pwwu", "r=l");   // (owner, text, caption, type)
gate.Register("user32.dll", "SetTimer", "i=pupp", "r=p");      // (window, id, milliseconds, proc)
gate.Register("user32.dll", "KillTimer", "i=pp", "r=l");
gate.Register("user32.dll", "FindWindowW", "i=ww", "r=p");     // (class name, window title)
gate.Register("user32.dll", "PostMessageW", "i=pupp", "r=l");

// VOID CALLBACK TimerProc(HWND, UINT message, UINT_PTR id, DWORD time). A thread timer fires only
// while a message loop runs on this thread: here, the loop of the message box.
var closedBy = "the user";
function onTimer(window, message, id, time) {
  var box = gate.FindWindowW("#32770", caption);   // #32770 is the class of dialog boxes
  if (box != 0) {                                  // else try again at the next tick
    gate.KillTimer(0, id);
    closedBy = "the timer";
    gate.PostMessageW(box, 0x0111, 1, 0);          // WM_COMMAND with IDOK: as if OK were clicked
  }
}
var timer = gate.SetTimer(0, 0, 3000, gate.RegisterCallback(onTimer, "i=pupu"));

var MB_OK = 0, MB_ICONINFORMATION = 0x40;
var answer = gate.MessageBoxW(0, "Hello from JScript through halbgate.\nThis box closes itself in 3 seconds.",
                              caption, MB_OK | MB_ICONINFORMATION);
WScript.Echo("MessageBoxW returned " + answer + " (1 is IDOK), closed by " + closedBy);
if (answer != 1) throw new Error("the message box did not show (no display?)");
