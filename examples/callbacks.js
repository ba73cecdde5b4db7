// Sorts numbers in native memory with msvcrt's qsort, comparing them in a JScript function.
var gate = new ActiveXObject("Halberdcallgate.2");
var numbers = [2147483647, 42, -7, 19, 3, 0, 256, -2147483648];
var block = gate.MemAlloc(4 * numbers.length, 1);
for (var i = 0; i < numbers.length; i++) gate.NumPut(numbers[i], block, 4 * i);

// qsort hands the comparison two pointers and expects an int back. The difference of the two
// numbers would not do: 2147483647 - (-2147483648) does not fit the 32-bit result, qsort gets a
// wrong answer and the order comes out wrong. Compare instead.
function compare(a, b) {
  var x = gate.NumGet(a), y = gate.NumGet(b);
  return x < y ? -1 : x > y ? 1 : 0;
}
// qsort is a C runtime function and calls the comparison the C way, the caller taking the
// parameters off the stack: "f=c" says so. A 32-bit host needs it (the default there is the
// convention of Windows callbacks, the callee taking them off); a 64-bit host ignores it.
var cmp = gate.RegisterCallback(compare, "i=pp", "r=l", "f=c");
gate.Register("msvcrt.dll", "qsort", "i=pppp");
gate.qsort(block, numbers.length, 4, cmp);

var sorted = [];
for (var i = 0; i < numbers.length; i++) sorted.push(gate.NumGet(block, 4 * i));
WScript.Echo("Sorted: " + sorted.join(" "));
for (var i = 1; i < sorted.length; i++) {
  if (sorted[i - 1] > sorted[i]) throw new Error("not in order: " + sorted.join(" "));
}
gate.MemFree(block);

// A callback is a plain native function pointer: it can even be registered as a member.
gate.RegisterAddr(gate.RegisterCallback(function (s) { return "<" + s + ">"; }, "i=w", "r=w"), "Wrap", "i=w", "r=w");
WScript.Echo("Wrapped: " + gate.Wrap("text"));
