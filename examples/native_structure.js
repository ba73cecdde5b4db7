// Reads native structures field by field: a Windows function fills a block of memory that the
// script allocated, and NumGet takes each field at its offset by its type letter.
var gate = new ActiveXObject("Halberdcallgate.2");

// SYSTEM_INFO holds pointer-sized fields, so every offset after the first pointer depends on the
// host: a script that runs in 64-bit and 32-bit hosts picks them by Bitness (and reads pointers
// with p, which has the host's pointer width).
//                                     64-bit  32-bit
//   t wProcessorArchitecture             0       0
//   u dwPageSize                         4       4
//   p lpMinimumApplicationAddress        8       8
//   p lpMaximumApplicationAddress       16      12
//   p dwActiveProcessorMask             24      16
//   u dwNumberOfProcessors              32      20
//   u dwProcessorType                   36      24
//   u dwAllocationGranularity           40      28
//     size                              48      36
var at = gate.Bitness == 64 ? { highest: 16, processors: 32, granularity: 40, size: 48 }
                            : { highest: 12, processors: 20, granularity: 28, size: 36 };
gate.Register("kernel32.dll", "GetSystemInfo", "i=p");
var info = gate.MemAlloc(at.size, 1);
gate.GetSystemInfo(info);
// A 32-bit process is told of an x86 processor (0) even on 64-bit Windows, 64-bit ones of x64 (9).
var architecture = gate.NumGet(info, "t");
WScript.Echo("Processors:             " + gate.NumGet(info, at.processors, "u"));
WScript.Echo("Page size:              " + gate.NumGet(info, 4, "u") + " bytes");
WScript.Echo("Allocation granularity: " + gate.NumGet(info, at.granularity, "u") + " bytes");
WScript.Echo("Architecture:           " + (architecture == 9 ? "x64" : architecture == 0 ? "x86" : architecture));
WScript.Echo("Highest app address:    0x" + gate.NumGet(info, at.highest, "p").toString(16));
if (gate.NumGet(info, at.granularity, "u") != 65536) throw new Error("the layout does not fit this host");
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
