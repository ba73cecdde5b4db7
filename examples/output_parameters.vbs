' Output parameters: an upper-case letter makes the native function write into the script's own
' variable. VBScript passes variables by reference, so the new values reach them.
Dim gate, name, size, ok
Set gate = CreateObject("Halberdcallgate.2")

' BOOL GetComputerNameW(LPWSTR buffer, LPDWORD size): "W" lends the string's own memory, "L" the
' variable's value cell (it goes in holding the buffer size and comes back holding the length).
gate.Register "kernel32.dll", "GetComputerNameW", "i=WL", "r=l"
name = gate.Space(64)           ' the native function may write at most this many characters
size = 64
ok = gate.GetComputerNameW(name, size)
WScript.Echo "GetComputerNameW returned " & ok & ": the name is """ & name & """, " & size & " characters"
If ok = 0 Or size <> Len(name) Then Err.Raise 5, , "the outputs did not arrive"

' BOOL FileTimeToDosDateTime(FILETIME*, LPWORD date, LPWORD time): two 16-bit outputs ("T").
Dim ft, dosDate, dosTime
gate.Register "kernel32.dll", "FileTimeToDosDateTime", "i=pTT", "r=l"
ft = gate.MemAlloc(8, 1)
gate.NumPut 132223104000000000, ft, "m"      ' 2020-01-01 00:00 UTC in 100 ns units since 1601
dosDate = 0 : dosTime = 0
gate.FileTimeToDosDateTime ft, dosDate, dosTime
gate.MemFree ft
' The DOS date packs (year - 1980) << 9 | month << 5 | day.
WScript.Echo "DOS date &H" & Hex(dosDate) & ": year " & (dosDate \ 512 + 1980) & _
             ", month " & ((dosDate \ 32) And 15) & ", day " & (dosDate And 31) & "; DOS time " & dosTime
If dosDate <> &H5021 Then Err.Raise 5, , "unexpected DOS date"
