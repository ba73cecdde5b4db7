// The object is created by its ProgID and answers its information members.
var passed = 0, failed = 0;
function check(name, actual, expected) {
  if (actual === expected) { passed++; } else { failed++; WScript.Echo("FAIL " + name + ": got " + actual + ", expected " + expected); }
}
var gate = new ActiveXObject("Halberdcallgate.2");
check("Bitness", gate.Bitness, 64);
WScript.Echo(passed + " passed, " + failed + " failed");
