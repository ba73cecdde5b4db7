// Registered Windows functions called from JScript as a user writes them: strings in and out,
// integers, variadic functions with integers, strings and a double, the saved last error, the
// information members, and an error as the script sees it.
var passed = 0, failed = 0;
function check(name, actual, expected) {
  if (actual === expected) { passed++; } else { failed++; WScript.Echo("FAIL " + name + ": got " + actual + ", expected " + expected); }
}
var gate = new ActiveXObject("Halberdcallgate.2");
// The host's own width, from its environment (a 32-bit process under WoW64 sees "x86").
var hostBitness = new ActiveXObject("WScript.Shell").Environment("Process")("PROCESSOR_ARCHITECTURE") == "x86" ? 32 : 64;

gate.Register("kernel32.dll", "lstrlenW", "i=w", "r=l");
gate.Register("kernel32.dll:lstrlenA", "lstrlenA", "i=s", "r=l");
check("lstrlenW", gate.lstrlenW("hello, world"), 12);
check("lstrlenW empty", gate.lstrlenW(""), 0);
check("lstrlenA", gate.lstrlenA("hello"), 5);
// Registered under the name without 'A': found through the ANSI form.
gate.Register("kernel32.dll", "lstrlen", "i=s", "r=l");
check("lstrlen finds lstrlenA", gate.lstrlen("four"), 4);

gate.Register("kernel32.dll", "MulDiv", "i=lll", "r=l");
check("MulDiv", gate.MulDiv(10, 20, 4), 50);
check("MulDiv negative", gate.MulDiv(-6, 7, 3), -14);
check("MulDiv by zero", gate.MulDiv(1, 1, 0), -1);

gate.Register("kernel32.dll", "GetCurrentProcessId", "r=u");
var pid = gate.GetCurrentProcessId();
check("process id is a number", typeof pid, "number");
check("process id positive", pid > 0, true);
check("process id stable", gate.GetCurrentProcessId(), pid);

// The last error: saved for flagged members only, cleared before each flagged call.
gate.Register("kernel32.dll", "SetLastError", "i=u", "f=l");
gate.Register("kernel32.dll:SetLastError", "SetLastErrorPlain", "i=u");
gate.Register("kernel32.dll:GetCurrentProcessId", "FlaggedPid", "r=u", "f=l");
check("no error yet", gate.LastError(), 0);
gate.SetLastError(5);
check("LastError()", gate.LastError(), 5);
check("LastError(0)", gate.LastError(0), 5);
var description = gate.LastError(1);
check("LastError(1) is text", typeof description, "string");
check("LastError(1) ends with a line break", /\S\r\n$/.test(description), true);
gate.SetLastErrorPlain(7);
check("unflagged member leaves the saved value", gate.LastError(), 5);
gate.FlaggedPid();
check("flagged member clears the saved value", gate.LastError(), 0);

// JScript hands over fresh string copies, so text comes back through memory the script owns.
var buffer = gate.MemAlloc(512, 1);
gate.Register("kernel32.dll", "lstrcpyW", "i=pw", "r=p");
check("lstrcpyW returns its destination", gate.lstrcpyW(buffer, "copied text"), buffer);
check("lstrcpyW text", gate.StrGet(buffer), "copied text");

gate.Register("user32.dll", "wsprintfW", "i=pwlw", "r=l");
gate.Register("user32.dll:wsprintfW", "Format3", "i=pwllw", "r=l");
check("wsprintfW count", gate.wsprintfW(buffer, "%d and %s", 42, "text"), 11);
check("wsprintfW text", gate.StrGet(buffer), "42 and text");
gate.Format3(buffer, "<%05d|%x|%s>", -17, 255, "ok");
check("wsprintfW more", gate.StrGet(buffer), "<-0017|ff|ok>");

// A double among the first four parameters of a variadic callee is read from the integer register.
gate.Register("msvcrt.dll", "sprintf", "i=psd", "r=l");
gate.Register("msvcrt.dll:sprintf", "sprintf2", "i=psdl", "r=l");
check("sprintf count", gate.sprintf(buffer, "%.3f", 3.14159), 5);
check("sprintf double", gate.StrGet(buffer, "s"), "3.142");
gate.sprintf2(buffer, "%g/%d", -0.5, 9);
check("sprintf double then int", gate.StrGet(buffer, "s"), "-0.5/9");
gate.MemFree(buffer);

check("Version()", gate.Version(), "2.1.1.0");
check("Version(1)", gate.Version(1), 2);
check("Bitness", gate.Bitness, hostBitness);
check("default value", "" + gate, "Halberdcallgate.2");

function messageOf(action) {
  try { action(); } catch (e) { return e.message; }
  return "no error";
}
check("missing function", messageOf(function () { gate.Register("kernel32.dll", "NoSuchFunctionHere"); }), "Function not found: NoSuchFunctionHere in kernel32.dll");
check("missing library", messageOf(function () { gate.Register("no-such-library.dll", "Func"); }), "Could not find or load the DLL: no-such-library.dll (system error 126: the DLL, or one it needs, was not found)");
check("bad signature", messageOf(function () { gate.Register("kernel32.dll", "MulDiv", "i=l l"); }), "Unsupported parameter type: ' ' at position 4 of \"i=l l\"");
check("bad prefix", messageOf(function () { gate.Register("kernel32.dll", "MulDiv", "R=l"); }), "Unsupported prefix, or syntax error: 'R' at position 1 of \"R=l\"");
check("ordinal 0", messageOf(function () { gate.Register("kernel32.dll:0", "Zero"); }), "Invalid argument value: argument 1 of Register");
check("too few arguments", messageOf(function () { gate.MulDiv(1, 2); }) !== "no error", true);

WScript.Echo(passed + " passed, " + failed + " failed");
