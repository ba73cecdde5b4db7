// Native structures read and written field by field with NumGet and NumPut, as a script would.
var passed = 0, failed = 0;
function check(name, actual, expected) {
  if (actual === expected) { passed++; } else { failed++; WScript.Echo("FAIL " + name + ": got " + actual + ", expected " + expected); }
}
function failure(action) {
  try { action(); } catch (e) { return e.description; }
  return "no failure";
}
var gate = new ActiveXObject("Halberdcallgate.2");
var shell = new ActiveXObject("WScript.Shell");

// SYSTEM_INFO: architecture (t) at 0, page size (u) at 4, the lowest application address (p) at 8
// in both hosts; the pointer-sized fields before the processor count move the rest: processor
// count (u) at 32 and allocation granularity at 40 in a 64-bit host, at 20 and 28 in a 32-bit one,
// where the system also describes the processor as the 32-bit process sees it.
var layout = gate.Bitness == 64 ? { architecture: 9, processors: 32, granularity: 40 }
                                : { architecture: 0, processors: 20, granularity: 28 };
gate.Register("kernel32.dll", "GetSystemInfo", "i=p");
var info = gate.MemAlloc(64, 1);
gate.GetSystemInfo(info);
check("architecture (AMD64 or x86)", gate.NumGet(info, "t"), layout.architecture);
check("page size", gate.NumGet(info, 4, "u"), 4096);
check("page size, type by full name", gate.NumGet(info, 4, "unsigned"), 4096);
check("processor count", gate.NumGet(info, layout.processors, "u"), parseInt(shell.ExpandEnvironmentStrings("%NUMBER_OF_PROCESSORS%"), 10));
check("allocation granularity", gate.NumGet(info + layout.granularity + 4, -4, "u"), 65536);
check("lowest application address", gate.NumGet(info, 8, "p"), 65536);
gate.MemFree(info);

// Every width written and read back; NumPut gives the address after the value.
var block = gate.MemAlloc(32, 1);
check("NumPut b returns the next address", gate.NumPut(255, block, "b"), block + 1);
check("b reads unsigned", gate.NumGet(block, "b"), 255);
check("c reads signed", gate.NumGet(block, "c"), -1);
check("NumPut t", gate.NumPut(0xBEEF, block, 2, "t"), block + 4);
check("t at offset 2", gate.NumGet(block, 2, "t"), 0xBEEF);
check("n at offset 2", gate.NumGet(block, 2, "n"), 0xBEEF - 65536);
check("NumPut l by default", gate.NumPut(-2, block, 4), block + 8);
check("l by default", gate.NumGet(block, 4), -2);
check("u of the same bits", gate.NumGet(block, 4, "u"), 4294967294);
check("NumPut d", gate.NumPut(-0.125, block, 8, "d"), block + 16);
check("d", gate.NumGet(block, 8, "d"), -0.125);
check("NumPut f", gate.NumPut(1.5, block, 16, "f"), block + 20);
check("f", gate.NumGet(block, 16, "f"), 1.5);
// m is 8 bytes in both hosts; h is pointer-sized, 8 bytes in a 64-bit host and 4 in a 32-bit one.
var pointerSize = gate.Bitness / 8;
var wide = pointerSize == 8 ? ["m", "h"] : ["m"];
for (var w = 0; w < wide.length; w++) {
  check("NumPut " + wide[w], gate.NumPut(1099511627776, block, 24, wide[w]), block + 32);
  check(wide[w] + " beyond 32 bits", gate.NumGet(block, 24, wide[w]), 1099511627776);
  check("low half of it", gate.NumGet(block, 24, "u"), 0);
  check("high half of it", gate.NumGet(block, 28, "u"), 256);
}
check("NumPut h is pointer-sized", gate.NumPut(-2, block, 24, "h"), block + 24 + pointerSize);
check("h reads signed", gate.NumGet(block, 24, "h"), -2);
check("p reads the same bits unsigned", gate.NumGet(block, 24, "p"), pointerSize == 8 ? 18446744073709551614 : 4294967294);

// Failures reach the script as exceptions with the message text; nothing is written.
check("uppercase type", failure(function () { var x = gate.NumGet(block, "L"); }), "Unsupported parameter type: 'L' at position 1 of \"L\"");
check("digit is no type", failure(function () { var x = gate.NumGet(block, "8"); }), "Unsupported parameter type: '8' at position 1 of \"8\"");
check("string offset", failure(function () { var x = gate.NumGet(block, "4", "l"); }), "Argument type can't be coerced into the parameter type: argument 2 of NumGet");
check("300 for b", failure(function () { gate.NumPut(300, block, "b"); }), "Argument value out of range for the parameter type: argument 1 of NumPut");
check("byte kept after the failure", gate.NumGet(block, "b"), 255);
check("string for s", failure(function () { gate.NumPut("abc", block, "s"); }), "Unsupported parameter type");
check("fraction for l", failure(function () { gate.NumPut(2.5, block); }), "Argument value out of range for the parameter type: argument 1 of NumPut");
check("l kept", gate.NumGet(block, 4), -2);
gate.MemFree(block);

WScript.Echo(passed + " passed, " + failed + " failed");
