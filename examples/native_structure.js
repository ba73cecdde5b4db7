// Reads native structures field by field: a Windows function fills a block of memory that the
// script allocated, and NumGet takes each field at its offset by its type letter.
var gate = new ActiveXObject("Halberdcallgate.2");

// SYSTEM_INFO (48 bytes on 64-bit Windows):
//   0 t wProcessorArchitecture   4 u dwPageSize           8 p lpMinimumApplicationAddress
//  16 p lpMaximumApplicationAddress   24 p dwActiveProcessorMask
//  32 u dwNumberOfProcessors    36 u dwProcessorType     40 u dwAllocationGranularity
gate.Register("kernel32.dll", "GetSystemInfo", "i=p");
var info = gate.MemAlloc(48, 1);
gate.GetSystemInfo(info);
WScript.Echo("Processors:             " + gate.NumGet(info, 32, "u"));
WScript.Echo("Page size:              " + gate.NumGet(info, 4, "u") + " bytes");
WScript.Echo("Allocation granularity: " + gate.NumGet(info, 40, "u") + " bytes");
WScript.Echo("Architecture:           " + (gate.NumGet(info, "t") == 9 ? "x64" : gate.NumGet(info, "t")));
WScript.Echo("Highest app address:    0x" + gate.NumGet(info, 16, "p").toString(16));
gate.MemFree(info);

// SYSTEMTIME: eight 16-bit fields (year, month, day of week, day, hour, minute, second, ms).
gate.Register("kernel32.dll", "GetLocalTime", "i=p");
var time = gate.MemAlloc(16, 1);
gate.GetLocalTime(time);
function two(n) { return (n < 10 ? "0" : "") + n; }
WScript.Echo("Local time:             " + gate.NumGet(time, 0, "t") + "-" + two(gate.NumGet(time, 2, "t")) + "-" +
             two(gate.NumGet(time, 6, "t")) + " " + two(gate.NumGet(time, 8, "t")) + ":" +
             two(gate.NumGet(time, 10, "t")) + ":" + two(gate.NumGet(time, 12, "t")));

// Structures are written the same way: NumPut gives back the address after the field, so
// consecutive fields can be chained. Here a SYSTEMTIME is turned into a FILETIME.
gate.Register("kernel32.dll", "SystemTimeToFileTime", "i=pp", "r=l");
var next = gate.NumPut(2000, time, "t");          // wYear
next = gate.NumPut(1, next, "t");                 // wMonth
next = gate.NumPut(6, next, "t");                 // wDayOfWeek (Saturday)
next = gate.NumPut(1, next, "t");                 // wDay
for (var i = 0; i < 4; i++) next = gate.NumPut(0, next, "t");
var fileTime = gate.MemAlloc(8, 1);
gate.SystemTimeToFileTime(time, fileTime);
// FILETIME counts 100-nanosecond steps since 1601-01-01; a day has 864000000000 of them.
WScript.Echo("2000-01-01 is day " + gate.NumGet(fileTime, "q") / 864000000000 + " after 1601-01-01");
gate.MemFree(fileTime);
gate.MemFree(time);
