// Objects through their addresses in JScript: ObjPtr and ObjGet, and what ArrPtr refuses.
var passed = 0, failed = 0;
function check(name, actual, expected) {
  if (actual === expected) { passed++; } else { failed++; WScript.Echo("FAIL " + name + ": got " + actual + ", expected " + expected); }
}
function failure(action) {
  try { action(); } catch (e) { return e.description; }
  return "no failure";
}
var gate = new ActiveXObject("Halberdcallgate.2");
// The host's own width, from its environment (a 32-bit process under WoW64 sees "x86").
var hostBitness = new ActiveXObject("WScript.Shell").Environment("Process")("PROCESSOR_ARCHITECTURE") == "x86" ? 32 : 64;

var dictionary = new ActiveXObject("Scripting.Dictionary");
dictionary.Add("key", "value");
var address = gate.ObjPtr(dictionary);
check("ObjPtr is an address", address > 0, true);
check("ObjPtr is stable", gate.ObjPtr(dictionary), address);
var again = gate.ObjGet(address);
check("contents through the copy", again.Item("key"), "value");
again.Add("second", 2);
check("changes seen through both", dictionary.Count, 2);
check("ObjPtr of the copy", gate.ObjPtr(again), address);
check("ObjGet of 0", gate.ObjGet(0), null);

// A JScript object is an object too; the bridge itself round-trips and answers.
var point = { x: 3 };
check("JScript object round trip", gate.ObjGet(gate.ObjPtr(point)).x, 3);
check("the bridge round trip", gate.ObjGet(gate.ObjPtr(gate)).Bitness, hostBitness);

// A JScript array is an object, not a SAFEARRAY.
check("ArrPtr of a JScript array", failure(function () { var p = gate.ArrPtr([1, 2]); }), "Argument type can't be coerced into the parameter type: argument 1 of ArrPtr");
check("ObjPtr of a number", failure(function () { var p = gate.ObjPtr(5); }), "Argument type can't be coerced into the parameter type: argument 1 of ObjPtr");

WScript.Echo(passed + " passed, " + failed + " failed");
