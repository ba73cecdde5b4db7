// Script functions as native callbacks: msvcrt's qsort sorting a memory block with a JScript
// comparison, and thunks called back through RegisterAddr.
var passed = 0, failed = 0;
function check(name, actual, expected) {
  if (actual === expected) { passed++; } else { failed++; WScript.Echo("FAIL " + name + ": got " + actual + ", expected " + expected); }
}
var gate = new ActiveXObject("Halberdcallgate.2");

// qsort over ten 32-bit integers; the comparison reads both values with NumGet.
var values = [5, -3, 99, 0, 42, -100, 7, 7, 2147483647, -2147483648];
var block = gate.MemAlloc(4 * values.length, 1);
for (var i = 0; i < values.length; i++) gate.NumPut(values[i], block, 4 * i, "l");
var comparisons = 0;
function compare(a, b) {
  comparisons++;
  var x = gate.NumGet(a, "l"), y = gate.NumGet(b, "l");
  return x < y ? -1 : (x > y ? 1 : 0);
}
var cmp = gate.RegisterCallback(compare, "i=pp", "r=l", "f=c");
check("thunk address", typeof cmp, "number");
gate.Register("msvcrt.dll", "qsort", "i=pppp");
gate.qsort(block, values.length, 4, cmp);
values.sort(function (a, b) { return a - b; });
var sorted = [];
for (var i = 0; i < values.length; i++) sorted.push(gate.NumGet(block, 4 * i, "l"));
check("qsort order", sorted.join(","), values.join(","));
check("comparisons made", comparisons > 0, true);
gate.MemFree(block);

// A thunk registered as a member: the script calls native code that calls the script.
function twice(n) { return 2 * n; }
gate.RegisterAddr(gate.RegisterCallback(twice, "i=l", "r=l"), "Twice", "i=l", "r=l");
check("round trip", gate.Twice(21), 42);
check("negative", gate.Twice(-8), -16);

// A double in the second position and a double result.
function scale(n, factor) { return n * factor; }
gate.RegisterAddr(gate.RegisterCallback(scale, "i=ld", "r=d"), "Scale", "i=ld", "r=d");
check("double parameter", gate.Scale(5, 2.5), 12.5);

// Strings reach the function as strings; a 'w' result comes back as text.
function shout(text) { return text.toUpperCase() + "!"; }
gate.RegisterAddr(gate.RegisterCallback(shout, "i=w", "r=w"), "Shout", "i=w", "r=w");
check("string round trip", gate.Shout("hey"), "HEY!");
function narrow(text) { return text.length; }
gate.RegisterAddr(gate.RegisterCallback(narrow, "i=s", "r=l"), "NarrowLength", "i=s", "r=l");
check("ANSI string parameter", gate.NarrowLength("abcd"), 4);

// No parameters, no result: the function still runs.
var ran = 0;
gate.RegisterAddr(gate.RegisterCallback(function () { ran++; }), "Tick");
gate.Tick(); gate.Tick();
check("no parameters", ran, 2);

// The flags string may stand anywhere among the signature strings: a 64-bit host ignores it, in a
// 32-bit one "c" makes the callback leave its parameters to the caller.
function add(a, b) { return a + b; }
gate.RegisterAddr(gate.RegisterCallback(add, "f=c", "i=ll", "r=l"), "AddFlagsFirst", "i=ll", "r=l");
check("flags before the parameters", gate.AddFlagsFirst(2, 40), 42);
if (gate.Bitness == 32) {
  // Native callers that call their argument with the parameters 1 and 2 and answer how far the
  // stack pointer is from where it was before the call: each caller pops as its convention wants
  // (add esp, 8 after the call for cdecl, nothing for stdcall).
  //   push esi; mov eax, [esp + 8]; mov esi, esp; push 2; push 1; call eax; [add esp, 8;]
  //   mov eax, esi; sub eax, esp; mov esp, esi; pop esi; ret
  gate.RegisterCode("56 8B 44 24 08 89 E6 6A 02 6A 01 FF D0 83 C4 08 89 F0 29 E0 89 F4 5E C3", "CdeclDrift", "i=p", "r=l");
  gate.RegisterCode("56 8B 44 24 08 89 E6 6A 02 6A 01 FF D0 89 F0 29 E0 89 F4 5E C3", "StdcallDrift", "i=p", "r=l");
  var stdcallAdd = gate.RegisterCallback(add, "i=ll", "r=l");
  var cdeclAdd = gate.RegisterCallback(add, "i=ll", "r=l", "f=c");
  var drifts = [
    ["the default called as stdcall", "StdcallDrift", stdcallAdd, 0],
    ["f=c called as cdecl", "CdeclDrift", cdeclAdd, 0],
    ["the default pops its parameters", "CdeclDrift", stdcallAdd, -8],
    ["f=c leaves them", "StdcallDrift", cdeclAdd, 8]];
  for (var d = 0; d < drifts.length; d++) check(drifts[d][0], gate[drifts[d][1]](drifts[d][2]), drifts[d][3]);
}

// Registration errors.
function codeOf(f) { try { f(); return "none"; } catch (e) { return e.description; } }
check("zero function", codeOf(function () { gate.RegisterCallback(0, "i=l"); }), "Invalid argument value: argument 1 of RegisterCallback");
check("output letter", codeOf(function () { gate.RegisterCallback(twice, "i=L"); }), "Unsupported parameter type: 'L' at position 3 of \"i=L\"");
WScript.Echo(passed + " passed, " + failed + " failed");
