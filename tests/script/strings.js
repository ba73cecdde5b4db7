// Text written into memory with StrPut and read back with StrGet in several code pages, bytes
// checked with NumGet.
var passed = 0, failed = 0;
function check(name, actual, expected) {
  if (actual === expected) { passed++; } else { failed++; WScript.Echo("FAIL " + name + ": got " + actual + ", expected " + expected); }
}
function failure(action) {
  try { action(); } catch (e) { return e.description; }
  return "no failure";
}
var gate = new ActiveXObject("Halberdcallgate.2");

function bytesAt(address, count) {
  var list = [];
  for (var i = 0; i < count; i++) list.push(gate.NumGet(address, i, "b"));
  return list.join(" ");
}

var privet = "\u041f\u0440\u0438\u0432\u0435\u0442";  // «Привет»
var block = gate.MemAlloc(64, 1);

// UTF-8: the size first, then the text, then the bytes.
check("UTF-8 size", gate.StrPut(privet, 0, "utf-8"), 13);
check("UTF-8 end", gate.StrPut(privet, block, "utf-8"), block + 13);
check("UTF-8 bytes", bytesAt(block, 13), "208 159 209 128 208 184 208 178 208 181 209 130 0");
check("UTF-8 back", gate.StrGet(block, "utf-8"), privet);
check("UTF-8 from the second letter", gate.StrGet(block, 2, "UTF-8"), privet.substr(1));

// CP1251, by number and by charset names of the registry.
var cp1251 = "207 240 232 226 229 242 0";
var names = ["cp1251", "CP1251", "windows-1251", "x-cp1251"];
for (var i = 0; i < names.length; i++) {
  gate.MemZero(block, 64);
  check(names[i] + " end", gate.StrPut(privet, block, names[i]), block + 7);
  check(names[i] + " bytes", bytesAt(block, 7), cp1251);
  check(names[i] + " back", gate.StrGet(block, names[i]), privet);
}
check("koi8-r end", gate.StrPut(privet, block, 8, "koi8-r"), block + 15);
check("koi8-r bytes", bytesAt(block + 8, 7), "240 210 201 215 197 212 0");
check("koi8-r back", gate.StrGet(block, 8, "koi8-r"), privet);

// UTF-16 as it is, and big-endian.
check("UTF-16 size", gate.StrPut("Hi", 0), 6);
check("UTF-16 end", gate.StrPut("Hi", block), block + 6);
check("UTF-16 bytes", bytesAt(block, 6), "72 0 105 0 0 0");
check("UTF-16 back", gate.StrGet(block), "Hi");
check("UTF-16 BE end", gate.StrPut("Hi", block, 1, "UTF-16 BE"), block + 7);
check("UTF-16 BE bytes", bytesAt(block + 1, 6), "0 72 0 105 0 0");
check("UTF-16 BE back", gate.StrGet(block, 1, "utf-16 be"), "Hi");

// Space makes buffers; address 0 reads as the empty string.
check("Space", gate.Space(4), "    ");
check("Space with fill", gate.Space(3, "xyz"), "xxx");
check("StrGet of 0", gate.StrGet(0, "utf-8"), "");

// Code pages that cannot be resolved fail and write nothing.
gate.MemZero(block, 64);
var tooLong = new Array(240).join("x");  // 239 characters
check("unknown charset", failure(function () { gate.StrPut(privet, block, "foo-bar"); }), "Invalid argument value: argument 3 of StrPut");
check("no such code page", failure(function () { gate.StrPut(privet, block, "cp7"); }), "Invalid argument value: argument 3 of StrPut");
check("Cp is no number prefix", failure(function () { var s = gate.StrGet(block, "Cp1251"); }), "Invalid argument value: argument 2 of StrGet");
check("name too long", failure(function () { var s = gate.StrGet(block, 0, tooLong); }), "Invalid argument value: argument 3 of StrGet");
check("nothing written", bytesAt(block, 4), "0 0 0 0");
gate.MemFree(block);

WScript.Echo(passed + " passed, " + failed + " failed");
