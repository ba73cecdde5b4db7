// Script loops of the benchmark, run by halbgate_bench.exe under cscript:
//   cscript //nologo script_loops.js BENCH_DLL ITERATIONS ROUNDS
// Each round times every loop once, so that the loops share the machine's noisy moments.
// Prints "run NAME MILLISECONDS" per loop and round, or "fail NAME HRESULT TEXT" once.
var dll = WScript.Arguments(0);
var iterations = parseInt(WScript.Arguments(1), 10);
var rounds = parseInt(WScript.Arguments(2), 10);

function hex(number) {
  return "0x" + (number < 0 ? number + 0x100000000 : number).toString(16).toUpperCase();
}
function fail(name, e) {
  WScript.Echo("fail " + name + " " + hex(e.number) + " " + e.description);
}

var halb = new ActiveXObject("Halberdcallgate.2");
var minimal = new ActiveXObject("HalbgateBench.Minimal");
var buffer = minimal.Buffer();

// Objects with 25 and with 10,000 registered members; the first registered is the one called.
function objectWithMembers(count) {
  var object = new ActiveXObject("Halberdcallgate.2");
  object.Register(dll, "Add4", "i=llll", "r=l");
  for (var i = 1; i < count; i++) object.Register(dll + ":Add4", "Add4n" + i, "i=llll", "r=l");
  return object;
}
var members = {};

// Each loop: a name, a check made once, and the timed loop itself.
var loops = [
  { name: "add4-minimal",
    check: function () { return minimal.Add4(1, 2, 3, 4) === 10; },
    run: function (n) { var s; for (var i = 0; i < n; i++) s = minimal.Add4(i, 1, 2, 3); return s; } },
  { name: "add4-halbgate",
    prepare: function () { halb.Register(dll, "Add4", "i=llll", "r=l"); },
    check: function () { return halb.Add4(1, 2, 3, 4) === 10; },
    run: function (n) { var s; for (var i = 0; i < n; i++) s = halb.Add4(i, 1, 2, 3); return s; } },
  { name: "numget-minimal",
    check: function () { return minimal.NumGet(buffer) === 42; },
    run: function (n) { var s; for (var i = 0; i < n; i++) s = minimal.NumGet(buffer); return s; } },
  { name: "numget-halbgate",
    check: function () { return halb.NumGet(buffer) === 42; },
    run: function (n) { var s; for (var i = 0; i < n; i++) s = halb.NumGet(buffer); return s; } },
  { name: "old-25",
    prepare: function () { members[25] = objectWithMembers(25); },
    check: function () { return members[25].Add4(1, 2, 3, 4) === 10; },
    run: function (n) { var o = members[25], s; for (var i = 0; i < n; i++) s = o.Add4(i, 1, 2, 3); return s; } },
  { name: "old-10000",
    prepare: function () { members[10000] = objectWithMembers(10000); },
    check: function () { return members[10000].Add4(1, 2, 3, 4) === 10; },
    run: function (n) { var o = members[10000], s; for (var i = 0; i < n; i++) s = o.Add4(i, 1, 2, 3); return s; } },
  { name: "numget-25",
    check: function () { return members[25].NumGet(buffer) === 42; },
    run: function (n) { var o = members[25], s; for (var i = 0; i < n; i++) s = o.NumGet(buffer); return s; } },
  { name: "numget-10000",
    check: function () { return members[10000].NumGet(buffer) === 42; },
    run: function (n) { var o = members[10000], s; for (var i = 0; i < n; i++) s = o.NumGet(buffer); return s; } }
];

var ready = [];
for (var k = 0; k < loops.length; k++) {
  var loop = loops[k];
  try {
    if (loop.prepare) loop.prepare();
    if (!loop.check()) { WScript.Echo("fail " + loop.name + " 0x00000000 wrong result"); continue; }
    ready.push(loop);
  } catch (e) {
    fail(loop.name, e);
  }
}
for (var r = 0; r < rounds; r++) {
  for (var k = 0; k < ready.length; k++) {
    var start = new Date().getTime();
    ready[k].run(iterations);
    WScript.Echo("run " + ready[k].name + " " + (new Date().getTime() - start));
  }
}
WScript.Echo("done");
