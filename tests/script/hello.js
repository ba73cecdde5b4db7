// The object is created by its ProgIDs and answers its information members and its default value.
var passed = 0, failed = 0;
function check(name, actual, expected) {
  if (actual === expected) { passed++; } else { failed++; WScript.Echo("FAIL " + name + ": got " + actual + ", expected " + expected); }
}
var gate = new ActiveXObject("Halberdcallgate.2");
// The host's own width, from its environment (a 32-bit process under WoW64 sees "x86").
var hostBitness = new ActiveXObject("WScript.Shell").Environment("Process")("PROCESSOR_ARCHITECTURE") == "x86" ? 32 : 64;
check("Bitness", gate.Bitness, hostBitness);
check("typeof Bitness", typeof gate.Bitness, "number");
check("Default member", gate.Default, "Halberdcallgate.2");
check("default value", "" + gate, "Halberdcallgate.2");
check("member names ignore case", gate.bitness, hostBitness);
var unknown = "none";
try { gate.NoSuchMember(); } catch (e) { unknown = (e.number >>> 0).toString(16); }
check("unknown member", unknown, "800a01b6");
// The version-independent ProgID names the same class.
var plain = new ActiveXObject("Halberdcallgate");
check("independent ProgID", plain.Bitness, hostBitness);
check("independent default value", "" + plain, "Halberdcallgate.2");
WScript.Echo(passed + " passed, " + failed + " failed");
