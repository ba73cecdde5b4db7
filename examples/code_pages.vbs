' Text in native code pages: StrPut writes a string into memory in a code page, StrGet reads it
' back, MemRead shows the bytes; StrPtr converts a VBScript string in place.
Dim gate, word, pages, page, size, block, back, s, p
Set gate = CreateObject("Halberdcallgate.2")

' Script files are read in the ANSI code page and Wine 8's VBScript has no ChrW, so the Cyrillic
' word "Privet" is made from its UTF-8 bytes: MemWrite puts them into memory, StrGet decodes them.
block = gate.MemAlloc(16, 1)
gate.MemWrite "D0 9F D1 80 D0 B8 D0 B2 D0 B5 D1 82 00", block
word = gate.StrGet(block, "utf-8")
gate.MemFree block
WScript.Echo "The word has " & Len(word) & " characters"

pages = Array("utf-8", "cp1251", "koi8-r", "UTF-16 BE")
For Each page In pages
  size = gate.StrPut(word, 0, page)        ' address 0: the bytes needed, terminator included
  block = gate.MemAlloc(size, 1)
  gate.StrPut word, block, page
  back = gate.StrGet(block, page)
  WScript.Echo Left(page & "          ", 10) & size & " bytes: " & gate.MemRead(block, size, 1)
  If back <> word Then Err.Raise 5, , page & " did not round-trip"
  gate.MemFree block
Next

' StrPtr(s, codePage) rewrites the string's own memory in the code page and returns its address:
' VBScript passes the variable itself, so native code could now read s as a UTF-8 C string
' (the console cannot show Cyrillic letters, so bytes are printed).
s = word
p = gate.StrPtr(s, "utf-8")
WScript.Echo "s in place as UTF-8: " & gate.MemRead(p, 13, 1)
If gate.StrGet(p, "utf-8") <> word Then Err.Raise 5, , "StrPtr did not convert in place"
' With no code page (or "w") StrPtr only gives the address of the UTF-16 characters.
s = "plain"
WScript.Echo "StrGet(StrPtr(s)) = " & gate.StrGet(gate.StrPtr(s))
