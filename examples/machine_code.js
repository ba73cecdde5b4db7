// Machine code of your own: routines given as hexadecimal text become members of the object.
// Machine code belongs to one processor mode, so a script that runs in both hosts picks its code
// by Bitness. A 64-bit host follows the Windows x64 convention: the first parameters arrive in
// RCX, RDX, R8, R9, the result leaves in RAX. A 32-bit host passes every parameter on the stack,
// the first at [esp + 4] on entry, and takes the result from EAX; the routine may return with a
// plain ret, whatever it was declared as.
var gate = new ActiveXObject("Halberdcallgate.2");
var x64 = gate.Bitness == 64;

// Adds two 32-bit numbers.
var addCode = x64 ? "8D 04 11                 ; lea eax, [rcx + rdx]\r\n" +
                    "C3                       ; ret\r\n"
                  : "8B 44 24 04              ; mov eax, [esp + 4]\r\n" +
                    "03 44 24 08              ; add eax, [esp + 8]\r\n" +
                    "C3                       ; ret\r\n";
gate.RegisterCode(addCode, "Add", "i=ll", "r=l");
WScript.Echo("Add(19, 23) = " + gate.Add(19, 23));

// Writes the processor's vendor text to a buffer. Comments and line breaks may stand anywhere.
// cpuid overwrites EBX, which belongs to the caller in both modes, so the routine saves it.
var vendorCode = x64 ?
    "53          ; push rbx\r\n" +
    "49 89 C8    ; mov r8, rcx      (the buffer)\r\n" +
    "31 C0       ; xor eax, eax     (leaf 0: the vendor)\r\n" +
    "0F A2       ; cpuid\r\n" +
    "41 89 18    ; mov [r8], ebx\r\n" +
    "41 89 50 04 ; mov [r8 + 4], edx\r\n" +
    "41 89 48 08 ; mov [r8 + 8], ecx\r\n" +
    "5B          ; pop rbx\r\n" +
    "C3          ; ret\r\n" :
    "53          ; push ebx\r\n" +
    "56          ; push esi         (the caller's too)\r\n" +
    "8B 74 24 0C ; mov esi, [esp + 12]  (the buffer, above the two saved registers)\r\n" +
    "31 C0       ; xor eax, eax     (leaf 0: the vendor)\r\n" +
    "0F A2       ; cpuid\r\n" +
    "89 1E       ; mov [esi], ebx\r\n" +
    "89 56 04    ; mov [esi + 4], edx\r\n" +
    "89 4E 08    ; mov [esi + 8], ecx\r\n" +
    "5E          ; pop esi\r\n" +
    "5B          ; pop ebx\r\n" +
    "C3          ; ret\r\n";
var code = gate.RegisterCode(vendorCode, "CpuVendor", "i=p");
WScript.Echo("The " + gate.Bitness + "-bit routine lies at " + code + ": " + gate.MemRead(code, 21, 1));

var buffer = gate.MemAlloc(16, 1);
gate.CpuVendor(buffer);
WScript.Echo("Processor vendor: " + gate.StrGet(buffer, "utf-8"));
WScript.Echo("As bytes: " + gate.MemRead(buffer, 12, 4));
gate.MemFree(buffer);
