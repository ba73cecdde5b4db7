// Machine code of your own: routines given as hexadecimal text become members of the object.
// The code follows the Windows x64 convention: the first parameters arrive in RCX, RDX, R8, R9,
// the result leaves in RAX.
var gate = new ActiveXObject("Halberdcallgate.2");

// Adds two 32-bit numbers: lea eax, [rcx + rdx]; ret
gate.RegisterCode("8D 04 11 C3", "Add", "i=ll", "r=l");
WScript.Echo("Add(19, 23) = " + gate.Add(19, 23));

// Writes the processor's vendor text to a buffer. Comments and line breaks may stand anywhere.
var vendorCode =
    "53          ; push rbx (cpuid overwrites it, and it belongs to the caller)\r\n" +
    "49 89 C8    ; mov r8, rcx      (the buffer)\r\n" +
    "31 C0       ; xor eax, eax     (leaf 0: the vendor)\r\n" +
    "0F A2       ; cpuid\r\n" +
    "41 89 18    ; mov [r8], ebx\r\n" +
    "41 89 50 04 ; mov [r8 + 4], edx\r\n" +
    "41 89 48 08 ; mov [r8 + 8], ecx\r\n" +
    "5B          ; pop rbx\r\n" +
    "C3          ; ret\r\n";
var code = gate.RegisterCode(vendorCode, "CpuVendor", "i=p");
WScript.Echo("The routine lies at " + code + ": " + gate.MemRead(code, 21, 1));

var buffer = gate.MemAlloc(16, 1);
gate.CpuVendor(buffer);
WScript.Echo("Processor vendor: " + gate.StrGet(buffer, "utf-8"));
WScript.Echo("As bytes: " + gate.MemRead(buffer, 12, 4));
gate.MemFree(buffer);
