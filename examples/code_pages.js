// Text in native code pages: StrPut writes a string into memory in a code page, StrGet reads it
// back, MemRead shows the bytes. Script files are read in the ANSI code page, so the Cyrillic word
// is spelt with \u escapes.
var gate = new ActiveXObject("Halberdcallgate.2");
var word = "\u041f\u0440\u0438\u0432\u0435\u0442";   // "Privet" in Cyrillic letters

var pages = ["utf-8", "cp1251", "koi8-r", "UTF-16 BE", "w"];
for (var i = 0; i < pages.length; i++) {
  var page = pages[i];
  var size = gate.StrPut(word, 0, page);          // address 0: the bytes needed, terminator included
  var block = gate.MemAlloc(size, 1);
  var end = gate.StrPut(word, block, page);       // returns the address just past the terminator
  var back = gate.StrGet(block, page);
  WScript.Echo((page + "          ").substring(0, 10) + size + " bytes: " + gate.MemRead(block, size, 1) +
               (back == word ? "  (reads back equal)" : "  (reads back DIFFERENT)"));
  if (back != word || end - block != size) throw new Error(page + " did not round-trip");
  gate.MemFree(block);
}

// StrPut and StrGet also take an offset into the block, before the code page.
var two = gate.MemAlloc(64, 1);
gate.StrPut("first", two, 0, "utf-8");
gate.StrPut("second", two, 16, "utf-8");
WScript.Echo("At offset 16: " + gate.StrGet(two, 16, "utf-8"));
gate.MemFree(two);
// StrPtr(string, codePage) converts a string in place; JScript passes a copy of the string, so that
// is only of use from VBScript (see code_pages.vbs).
