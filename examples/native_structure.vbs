' Reads native structures field by field: a Windows function fills a block of memory that the
' script allocated, and NumGet takes each field at its offset by its type letter.
Dim gate, info, time, fileTime, nextField, i
Set gate = CreateObject("Halberdcallgate.2")

' SYSTEM_INFO holds pointer-sized fields, so every offset after the first pointer depends on the
' host: a script that runs in 64-bit and 32-bit hosts picks them by Bitness (and reads pointers
' with p, which has the host's pointer width).
'                                      64-bit  32-bit
'   t wProcessorArchitecture              0       0
'   u dwPageSize                          4       4
'   p lpMinimumApplicationAddress         8       8
'   u dwNumberOfProcessors               32      20
'   u dwAllocationGranularity            40      28
'     size                               48      36
Dim processorsAt, granularityAt, infoSize
If gate.Bitness = 64 Then
  processorsAt = 32 : granularityAt = 40 : infoSize = 48
Else
  processorsAt = 20 : granularityAt = 28 : infoSize = 36
End If
gate.Register "kernel32.dll", "GetSystemInfo", "i=p"
info = gate.MemAlloc(infoSize, 1)
gate.GetSystemInfo info
WScript.Echo "Processors:             " & gate.NumGet(info, processorsAt, "u")
WScript.Echo "Page size:              " & gate.NumGet(info, 4, "u") & " bytes"
WScript.Echo "Allocation granularity: " & gate.NumGet(info, granularityAt, "u") & " bytes"
WScript.Echo "Lowest app address:     &H" & Hex(gate.NumGet(info, 8, "p"))
If gate.NumGet(info, granularityAt, "u") <> 65536 Then Err.Raise 5, , "the layout does not fit this host"
gate.MemFree info

' SYSTEMTIME: eight 16-bit fields (year, month, day of week, day, hour, minute, second, ms).
gate.Register "kernel32.dll", "GetLocalTime", "i=p"
time = gate.MemAlloc(16, 1)
gate.GetLocalTime time
WScript.Echo "Local time:             " & gate.NumGet(time, 0, "t") & "-" & Right("0" & gate.NumGet(time, 2, "t"), 2) & _
             "-" & Right("0" & gate.NumGet(time, 6, "t"), 2) & " " & Right("0" & gate.NumGet(time, 8, "t"), 2) & _
             ":" & Right("0" & gate.NumGet(time, 10, "t"), 2)

' Writing works the same way; NumPut gives back the address after the field, so fields chain.
gate.Register "kernel32.dll", "SystemTimeToFileTime", "i=pp", "r=l"
nextField = gate.NumPut(2000, time, "t")   ' wYear
nextField = gate.NumPut(1, nextField, "t") ' wMonth
nextField = gate.NumPut(6, nextField, "t") ' wDayOfWeek
nextField = gate.NumPut(1, nextField, "t") ' wDay
For i = 1 To 4
  nextField = gate.NumPut(0, nextField, "t")
Next
fileTime = gate.MemAlloc(8, 1)
gate.SystemTimeToFileTime time, fileTime
' FILETIME counts 100-nanosecond steps since 1601-01-01; a day has 864000000000 of them.
WScript.Echo "2000-01-01 is day " & gate.NumGet(fileTime, "q") / 864000000000 & " after 1601-01-01"
gate.MemFree fileTime
gate.MemFree time
