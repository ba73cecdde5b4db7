// Raw memory from JScript: blocks of the process heap, bytes written from hexadecimal text and
// read back as text in groups and lines, zeroing and overlapping copies.
var passed = 0, failed = 0;
function check(name, actual, expected) {
  if (actual === expected) { passed++; } else { failed++; WScript.Echo("FAIL " + name + ": got " + actual + ", expected " + expected); }
}
function failure(action) {
  try { action(); } catch (e) { return e.description; }
  return "no failure";
}
var gate = new ActiveXObject("Halberdcallgate.2");

var block = gate.MemAlloc(32, 1);
check("zero-filled block", gate.MemRead(block, 8), "0000000000000000");

// Text to bytes and back.
check("MemWrite end", gate.MemWrite("0A 1B 2C 3D 4E 5F 6A 7B 8C 9D", block), block + 10);
check("MemRead plain", gate.MemRead(block, 10), "0A1B2C3D4E5F6A7B8C9D");
check("MemRead pairs", gate.MemRead(block, 10, 2), "0A1B 2C3D 4E5F 6A7B 8C9D");
check("MemRead lines", gate.MemRead(block, 10, 4, 2), "0A1B2C3D 4E5F6A7B\r\n8C9D");
check("MemRead threes", gate.MemRead(block, 10, 3, 0), "0A1B2C 3D4E5F 6A7B8C 9D");
check("MemRead nothing", gate.MemRead(block, 0), "");
check("bytes one by one", gate.NumGet(block, 1, "b"), 0x1B);

// A listing with comments, in lower case.
var listing = "de ad ; first word\r\n" +
              "be ef (second word)\r\n";
check("MemWrite listing", gate.MemWrite(listing, block + 16), block + 20);
check("listing read back", gate.MemRead(block + 16, 4, 1), "DE AD BE EF");
check("byte count only", gate.MemWrite(listing, 0), 4);

// Counts: the text may go on past the count; it may not stop short of it.
check("counted write", gate.MemWrite("0102ZZ", block, 1), block + 1);
check("counted bytes", gate.MemRead(block, 2), "011B");
check("short text", failure(function () { gate.MemWrite("0102", block, 3); }), "Invalid argument value: argument 3 of MemWrite");
check("odd digits", failure(function () { gate.MemWrite("0A0", block); }), "Invalid argument value: argument 1 of MemWrite");
check("0x prefix", failure(function () { gate.MemWrite("0x0A", block); }), "Invalid argument value: argument 1 of MemWrite");
check("failed writes leave the bytes", gate.MemRead(block, 2), "011B");

// Copies overlapping both ways, and zeroing.
gate.MemWrite("01020304050607", block);
check("copy up", gate.MemCopy(block, block + 1, 6), block + 7);
check("after copy up", gate.MemRead(block, 7, 1), "01 01 02 03 04 05 06");
check("copy down", gate.MemCopy(block + 1, block, 6), block + 6);
check("after copy down", gate.MemRead(block, 7, 1), "01 02 03 04 05 06 06");
gate.MemZero(block + 2, 3);
check("zeroed", gate.MemRead(block, 7), "01020000000606");

// A larger round trip between two blocks.
var other = gate.MemAlloc(256);
var text = "";
for (var i = 0; i < 256; i++) text += (i < 16 ? "0" : "") + i.toString(16);
gate.MemWrite(text, other);
var laidOut = gate.MemRead(other, 256, 16, 1);
check("sixteen lines", laidOut.split("\r\n").length, 16);
var back = gate.MemAlloc(256, 1);
check("laid-out text reads back", gate.MemWrite(laidOut, back), back + 256);
check("round trip", gate.MemRead(back, 256), text.toUpperCase());

check("zeroFill 2", failure(function () { gate.MemAlloc(16, 2); }), "Invalid argument value: argument 2 of MemAlloc");
gate.MemFree(back);
gate.MemFree(other);
gate.MemFree(block);
gate.MemFree(0);
check("MemFree returns nothing", typeof gate.MemFree(0), "undefined");
WScript.Echo(passed + " passed, " + failed + " failed");
