// A wrong address or faulting machine code ends the call with an error the script catches, and the
// script goes on: message 1039 names the exception and the member.
var passed = 0, failed = 0;
function check(name, actual, expected) {
  if (actual === expected) passed++;
  else { failed++; WScript.Echo("FAIL " + name + ": got " + actual + ", expected " + expected); }
}
var gate = new ActiveXObject("Halberdcallgate.2");
var x64 = gate.Bitness == 64;
var zeros = x64 ? "0000000000000000" : "00000000";
var sixteen = x64 ? "0000000000000010" : "00000010";
function failure(call) {
  try { call(); return "no error"; } catch (e) { return e.message; }
}
gate.Register("kernel32.dll", "GetCurrentThreadId", "r=u");
var thread = gate.GetCurrentThreadId();

for (var round = 0; round < 2; round++) {
  check("NumGet(0), round " + round, failure(function () { return gate.NumGet(0); }),
        "Exception 0xC0000005 (access violation reading 0x" + zeros + ") in NumGet");
  check("NumPut(1, 16), round " + round, failure(function () { gate.NumPut(1, 16); }),
        "Exception 0xC0000005 (access violation writing 0x" + sixteen + ") in NumPut");
}
gate.RegisterCode("0F 0B", "Undefined", "r=l");   // ud2
check("ud2", failure(function () { gate.Undefined(); }), "Exception 0xC000001D (illegal instruction) in Undefined");
gate.RegisterCode("E8 FB FF FF FF", "Recurse");    // call itself until the stack is gone
for (var round = 0; round < 2; round++) {
  check("recursion, round " + round, failure(function () { gate.Recurse(); }),
        "Exception 0xC00000FD (stack overflow) in Recurse");
}
check("RegisterCallback(true)", failure(function () { gate.RegisterCallback(true, "r=l"); }),
      "Argument type can't be coerced into the parameter type: argument 1 of RegisterCallback");
check("RegisterCallback(\"abc\")", failure(function () { gate.RegisterCallback("abc", "r=l"); }),
      "Argument type can't be coerced into the parameter type: argument 1 of RegisterCallback");
check("RegisterCallback(16)", failure(function () { gate.RegisterCallback(16, "r=l"); }),
      "Exception 0xC0000005 (access violation reading 0x" + sixteen + ") in RegisterCallback");
check("a call after the faults", gate.GetCurrentThreadId(), thread);

WScript.Echo(passed + " passed, " + failed + " failed");
