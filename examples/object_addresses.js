// Addresses of objects: ObjPtr turns an object into a number (its interface pointer, with no new
// reference) and ObjGet turns the number back into an object, with a reference of its own.
var gate = new ActiveXObject("Halberdcallgate.2");

var d = new ActiveXObject("Scripting.Dictionary");
d.Add("colour", "green");
var p = gate.ObjPtr(d);
var again = gate.ObjGet(p);
again.Add("shape", "round");          // the same dictionary, reached through the number
WScript.Echo("Dictionary at 0x" + p.toString(16) + " holds " + d.Count + " items: " +
             d.Item("colour") + ", " + d.Item("shape"));
if (d.Count != 2 || gate.ObjPtr(again) != p) throw new Error("ObjGet gave another object");
WScript.Echo("ObjGet(0) is " + gate.ObjGet(0));      // null: address 0 names no object

// An address can travel through native memory like any number, and come back as the object.
var cell = gate.MemAlloc(8, 1);
gate.NumPut(p, cell, "p");
var fromMemory = gate.ObjGet(gate.NumGet(cell, "p"));
WScript.Echo("Read back from memory: " + fromMemory.Count + " items, exists(\"shape\") = " + fromMemory.Exists("shape"));
gate.MemFree(cell);

// VarPtr and ArrPtr are of use from VBScript (see object_addresses.vbs): JScript passes a copy of
// every argument, so VarPtr would give the address of that copy, gone when the call returns.
