// Machine code from JScript: small routines given as hexadecimal text, called as members.
var passed = 0, failed = 0;
function check(name, actual, expected) {
  if (actual === expected) { passed++; } else { failed++; WScript.Echo("FAIL " + name + ": got " + actual + ", expected " + expected); }
}
function failure(action) {
  try { action(); } catch (e) { return e.description; }
  return "no failure";
}
var gate = new ActiveXObject("Halberdcallgate.2");

// mov eax, 42; ret
var answer = gate.RegisterCode("B8 2A 00 00 00 C3", "Answer", "r=l");
check("constant routine", gate.Answer(), 42);
check("its bytes", gate.MemRead(answer, 6, 1), "B8 2A 00 00 00 C3");

// Parameters arrive in registers in a 64-bit host and on the stack in a 32-bit one, so the code
// of a routine with parameters depends on the host.
var x64 = gate.Bitness == 64;
// lea eax, [rcx + rdx]; ret -- or mov eax, [esp + 4]; add eax, [esp + 8]; ret
gate.RegisterCode(x64 ? "8D 04 11 C3" : "8B 44 24 04 03 44 24 08 C3", "Add", "i=ll", "r=l");
check("Add", gate.Add(2, 40), 42);
check("Add negative", gate.Add(-5, 3), -2);

// A listing with comments: mov [rcx], edx; ret -- or the same from the stack
var listing = x64 ? "; stores a 32-bit value at an address\r\n" +
                    "89 11   ; mov [rcx], edx\r\n" +
                    "C3      ; ret\r\n"
                  : "; stores a 32-bit value at an address\r\n" +
                    "8B 4C 24 04   ; mov ecx, [esp + 4]\r\n" +
                    "8B 54 24 08   ; mov edx, [esp + 8]\r\n" +
                    "89 11         ; mov [ecx], edx\r\n" +
                    "C3            ; ret\r\n";
gate.RegisterCode(listing, "Store", "i=pl");
var block = gate.MemAlloc(8, 1);
gate.Store(block, 0x12345678);
check("stored through native code", gate.MemRead(block, 4), "78563412");
gate.MemFree(block);

// Code without a name is only placed; blocks follow each other at multiples of 16 bytes.
var first = gate.RegisterCode("C3");
var second = gate.RegisterCode("90 C3");
check("next block 16 bytes on", second, first + 16);
check("placed bytes", gate.MemRead(first, 1) + gate.MemRead(second, 2), "C390C3");

check("empty text", failure(function () { gate.RegisterCode(""); }), "Invalid argument value: argument 1 of RegisterCode");
check("only a comment", failure(function () { gate.RegisterCode("; nothing"); }), "Invalid argument value: argument 1 of RegisterCode");
check("one digit", failure(function () { gate.RegisterCode("4"); }), "Invalid argument value: argument 1 of RegisterCode");
check("bad prefix", failure(function () { gate.RegisterCode("C3", "Bad", "x=1"); }), "Unsupported prefix, or syntax error: 'x' at position 1 of \"x=1\"");
check("no member after a refused signature", failure(function () { gate.Bad(); }) !== "no failure", true);
// The address returned runs but is never writable: a write there is a fault the call reports.
var placed = gate.RegisterCode("31 C0 C3", "Cleared", "r=l");
check("code at the returned address", gate.NumGet(placed, 0, "b"), 0x31);
check("written at the returned address", failure(function () { gate.NumPut(0x90, placed, 0, "b"); }).indexOf("access violation writing") >= 0, true);
check("code unchanged", gate.Cleared(), 0);
WScript.Echo(passed + " passed, " + failed + " failed");
