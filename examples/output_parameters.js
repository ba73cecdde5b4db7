// Output parameters from JScript. JScript hands every argument over as a copy, so an output letter
// ("W", "L", ...) would change only that copy. Lend the native function a block of memory instead
// and read the results out of it with StrGet and NumGet.
var gate = new ActiveXObject("Halberdcallgate.2");

// BOOL GetComputerNameW(LPWSTR buffer, LPDWORD size): both are plain pointers here ("p").
gate.Register("kernel32.dll", "GetComputerNameW", "i=pp", "r=l");
var buffer = gate.MemAlloc(2 * 64, 1);   // room for 64 UTF-16 characters
var size = gate.MemAlloc(4);             // one DWORD, in: the room, out: the length
gate.NumPut(64, size, "u");
var ok = gate.GetComputerNameW(buffer, size);
var name = gate.StrGet(buffer), length = gate.NumGet(size, "u");
WScript.Echo("GetComputerNameW returned " + ok + ": the name is \"" + name + "\", " + length + " characters");
if (!ok || length != name.length) throw new Error("the outputs did not arrive");

// The same function registered with output letters: the call works, but the JScript variables
// keep their values, because the native function wrote into copies of them.
// The function after the colon; the second argument then names the member.
gate.Register("kernel32.dll:GetComputerNameW", "GetComputerNameOut", "i=WL", "r=l");
var text = gate.Space(64), room = 64;
gate.GetComputerNameOut(text, room);
WScript.Echo("With output letters JScript still sees " + room + " and " + text.length + " spaces");

gate.MemFree(buffer);
gate.MemFree(size);
