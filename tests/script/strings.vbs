' Strings between VBScript and memory: StrPut and StrGet in code pages, StrPtr of a variable
' converted in place, a Space buffer filled by a native function through an output W, and a string
' handed to SysReAllocString through an in/out pointer.
Dim passed, failed
passed = 0 : failed = 0
Sub check(name, actual, expected)
  If actual = expected And VarType(actual) <> vbEmpty Then
    passed = passed + 1
  Else
    failed = failed + 1
    WScript.Echo "FAIL " & name & ": got " & actual & ", expected " & expected
  End If
End Sub

Dim gate, shell, block, privet, text, address, buffer, count, x, i
Set gate = CreateObject("Halberdcallgate.2")
Set shell = CreateObject("WScript.Shell")

Function BytesAt(address, count)
  Dim list, k
  list = ""
  For k = 0 To count - 1
    If k > 0 Then list = list & " "
    list = list & gate.NumGet(address, k, "b")
  Next
  BytesAt = list
End Function

' «Привет» from its UTF-16 code units (Wine's ChrW takes no code above 255).
block = gate.MemAlloc(64, 1)
Dim units
units = Array(&H41F, &H440, &H438, &H432, &H435, &H442, 0)
For i = 0 To 6
  gate.NumPut units(i), block, 2 * i, "t"
Next
privet = gate.StrGet(block)
check "UTF-16 text of six letters", Len(privet), 6
check "UTF-16 BE size", gate.StrPut(privet, 0, "UTF-16 BE"), 14
check "UTF-16 BE end", gate.StrPut(privet, block, "UTF-16 BE"), block + 14
check "UTF-16 BE bytes", BytesAt(block, 4), "4 31 4 64"
check "UTF-16 BE back", gate.StrGet(block, "UTF-16 BE"), privet

' UTF-8 and CP1251 written, checked byte by byte, read back.
check "UTF-8 size", gate.StrPut(privet, 0, "utf-8"), 13
check "UTF-8 end", gate.StrPut(privet, block, "utf-8"), block + 13
check "UTF-8 bytes", BytesAt(block, 13), "208 159 209 128 208 184 208 178 208 181 209 130 0"
check "UTF-8 back", gate.StrGet(block, "utf-8"), privet
check "CP1251 end", gate.StrPut(privet, block, 16, "cp1251"), block + 23
check "CP1251 bytes", BytesAt(block + 16, 7), "207 240 232 226 229 242 0"
check "CP1251 back", gate.StrGet(block, 16, "cp1251"), privet
check "alias x-cp1251 back", gate.StrGet(block + 16, "x-cp1251"), privet

' StrPtr gives the variable's own characters; a code page rewrites them in place.
text = "abc"
address = gate.StrPtr(text)
check "same address twice", gate.StrPtr(text), address
check "StrGet of StrPtr", gate.StrGet(address), "abc"
check "StrPtr utf-8 keeps the address", gate.StrPtr(text, "utf-8"), address
check "bytes now UTF-8", BytesAt(address, 4), "97 98 99 0"
check "length unchanged", Len(text), 3
check "read as UTF-8", gate.StrGet(address, "utf-8"), "abc"
text = "ab"
address = gate.StrPtr(text, "UTF-16 BE")
check "big-endian in place", BytesAt(address, 6), "0 97 0 98 0 0"

' A native function writes into a Space buffer lent as output W; the variable gets the text.
gate.Register "kernel32.dll", "GetEnvironmentVariableW", "i=wWu", "r=u"
buffer = gate.Space(260)
count = gate.GetEnvironmentVariableW("WINDIR", buffer, 260)
check "characters written", count, Len(shell.Environment("PROCESS")("WINDIR"))
check "buffer holds the value", buffer, shell.Environment("PROCESS")("WINDIR")
check "buffer length follows", Len(buffer), count

' An in/out pointer: SysReAllocString frees the string whose pointer its P cell holds and stores a
' new one there. The variable then holds the new string's address, and the script frees it.
gate.Register "oleaut32.dll", "SysReAllocString", "i=Pw", "r=l"
gate.Register "oleaut32.dll", "SysStringLen", "i=p", "r=u"
gate.Register "oleaut32.dll", "SysFreeString", "i=p"
x = "old text"
check "SysReAllocString", gate.SysReAllocString(x, "new text"), 1
check "the variable holds a number", VarType(x) <> vbString, True
check "the new text at its address", gate.StrGet(x), "new text"
check "the new string's length", gate.SysStringLen(x), 8
gate.SysFreeString x

' Failures: the description carries the message text.
On Error Resume Next
gate.StrPut privet, block, "foo-bar"
check "unknown charset", Err.Description, "Invalid argument value: argument 3 of StrPut"
Err.Clear
x = gate.StrGet(block, 0, Null)
check "full form with Null code page", Err.Description, "Invalid argument value: argument 3 of StrGet"
Err.Clear
x = gate.StrPtr(text, "cp7")
check "cp7", Err.Description, "Invalid argument value: argument 2 of StrPtr"
Err.Clear
On Error GoTo 0
gate.MemFree block

WScript.Echo passed & " passed, " & failed & " failed"
