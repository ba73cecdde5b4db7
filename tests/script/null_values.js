// JScript null (VT_NULL) converts as 0, 0.0 or the null pointer for every letter, in arguments of
// registered functions and in the offsets and values of NumPut/NumGet/StrPut/StrGet.
var passed = 0, failed = 0;
function check(name, actual, expected) {
  if (actual === expected) passed++;
  else { failed++; WScript.Echo("FAIL " + name + ": got " + actual + ", expected " + expected); }
}
var gate = new ActiveXObject("Halberdcallgate.2");

// Windows functions whose results show the value they received.
gate.Register("kernel32.dll", "MulDiv", "i=lll", "r=l");
gate.Register("kernel32.dll", "lstrlenW", "i=w", "r=l");
gate.Register("kernel32.dll", "lstrlenA", "i=s", "r=l");
gate.Register("msvcrt.dll", "cos", "i=d", "r=d");
gate.Register("msvcrt.dll", "sqrt", "i=d", "r=d");
check("MulDiv(null, 5, 1)", gate.MulDiv(null, 5, 1), 0);
check("MulDiv(6, null, 2)", gate.MulDiv(6, null, 2), 0);
check("MulDiv(6, 1, null): a zero divisor gives -1", gate.MulDiv(6, 1, null), -1);
check("lstrlenW(null)", gate.lstrlenW(null), 0);
check("lstrlenA(null)", gate.lstrlenA(null), 0);
check("cos(null) is cos(0.0)", gate.cos(null), 1);
check("sqrt(null)", gate.sqrt(null), 0);

// Echo functions in machine code: the argument comes back as it reached the native side.
// A 64-bit host passes them in registers, a 32-bit one on the stack and takes a floating result
// from the x87 stack.
var x64 = gate.Bitness == 64;
var echoInteger = x64 ? "48 89 C8 C3"       // mov rax, rcx ; ret
                      : "8B 44 24 04 C3";   // mov eax, [esp + 4] ; ret
var echoDouble = x64 ? "C3"                 // ret: xmm0 holds the first floating argument
                     : "DD 44 24 04 C3";    // fld qword [esp + 4] ; ret
var echoFloat = x64 ? "C3" : "D9 44 24 04 C3";   // ret, or fld dword [esp + 4] ; ret
var integerLetters = ["b", "c", "t", "n", "u", "l", "h", "m", "p", "q", "w", "s", "z"];
for (var i = 0; i < integerLetters.length; i++) {
  var letter = integerLetters[i];
  gate.RegisterCode(echoInteger, "Echo_" + letter, "i=" + letter, "r=p");
  check("letter " + letter + " of null", gate["Echo_" + letter](null), 0);
  check("letter " + letter + " of 0", gate["Echo_" + letter](0), 0);
}
gate.RegisterCode(echoDouble, "EchoD", "i=d", "r=d");
gate.RegisterCode(echoFloat, "EchoF", "i=f", "r=f");
check("letter d of null", gate.EchoD(null), 0);
check("letter d of 2.5 (the echo works)", gate.EchoD(2.5), 2.5);
check("letter f of null", gate.EchoF(null), 0);
// The second of two parameters, so that null is not merely the register's old content.
// mov rax, rdx ; ret -- or mov eax, [esp + 8] ; ret
gate.RegisterCode(x64 ? "48 89 D0 C3" : "8B 44 24 08 C3", "EchoSecond", "i=ll", "r=l");
check("second parameter null", gate.EchoSecond(77, null), 0);

// Offsets and values of the memory members.
var block = gate.MemAlloc(32, 1);
gate.MemWrite("FF FF FF FF FF FF FF FF", block);
check("NumPut(null, block): the value null writes 0", gate.NumPut(null, block, "l") - block, 4);
check("... read back", gate.NumGet(block, "l"), 0);
check("NumPut with a null offset writes at offset 0", gate.NumPut(5, block, null, "l") - block, 4);
check("NumGet with a null offset", gate.NumGet(block, null, "l"), 5);
check("NumGet at null offset, default type", gate.NumGet(block, null), 5);
check("StrPut with a null offset", gate.StrPut("ab", block, null, "utf-8") - block, 3);
check("StrGet with a null offset", gate.StrGet(block, null, "utf-8"), "ab");
check("StrGet of a null address", gate.StrGet(null), "");
check("StrPut to a null address counts the bytes", gate.StrPut("abc", null, "utf-8"), 4);
check("MemRead of null bytes", gate.MemRead(block, null), "");
gate.MemFree(block);
check("MemFree(null) does nothing", gate.MemFree(null), undefined);
check("ObjGet(null)", gate.ObjGet(null), null);

WScript.Echo(passed + " passed, " + failed + " failed");
