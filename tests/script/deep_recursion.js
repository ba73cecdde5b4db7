// Recursion through callbacks ends in an error the script catches, never in a dead host.
// CallWindowProcW calls a plain function pointer directly, so a window procedure that calls
// CallWindowProcW again recurses through Invoke, native code and the callback on one stack.
var passed = 0, failed = 0;
function check(name, actual, expected) {
  if (actual === expected) { passed++; } else { failed++; WScript.Echo("FAIL " + name + ": got " + actual + ", expected " + expected); }
}
var gate = new ActiveXObject("Halberdcallgate.2");
gate.Register("user32.dll", "CallWindowProcW", "i=phupp", "r=h");
gate.Register("kernel32.dll", "MulDiv", "i=lll", "r=l");
// The stack pointer at the call: mov rax, rsp / mov eax, esp; ret.
gate.RegisterCode(gate.Bitness == 64 ? "48 89 E0 C3" : "89 E0 C3", "StackPointer", "r=h");

// The depth travels as wParam; every level catches what the level below raised, so the innermost
// level that got an error records it and the levels above return its -1 as a plain value.
var run;
function level(window, message, depth, unused) {
  if (depth >= run.target) return depth;
  try {
    run.pointers[depth] = gate.StackPointer();
    return gate.CallWindowProcW(procedure, 0, 0, depth + 1, 0);
  } catch (e) {
    run.message = e.message;
    run.innermost = depth;
    return -1;
  }
}
var procedure = gate.RegisterCallback(level, "i=hupp", "r=h");

function recurse(target) {
  run = {target: target, message: "none", innermost: 0, pointers: {}};
  return gate.CallWindowProcW(procedure, 0, 0, 1, 0);
}

// Twice each: the second run in the same process must end the same way.
var cases = [1000, 100000, 1000, 100000];
for (var i = 0; i < cases.length; i++) {
  var name = cases[i] + " levels, run " + (i < 2 ? 1 : 2);
  check(name + ": result", recurse(cases[i]), -1);
  check(name + ": error", run.message, "Out of stack space");
  check(name + ": stopped short", run.innermost > 1 && run.innermost < cases[i], true);
}
WScript.Echo("one level of the CallWindowProcW recursion: " + (run.pointers[1] - run.pointers[2]) +
             " bytes of stack; stopped at level " + run.innermost);

// Shallow recursion and plain calls still work afterwards.
check("50 levels", recurse(50), 50);
check("no error at 50 levels", run.message, "none");
check("plain call", gate.MulDiv(10, 20, 4), 50);
WScript.Echo(passed + " passed, " + failed + " failed");
