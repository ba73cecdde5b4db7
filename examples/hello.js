// Creates the object by its ProgID and shows what it is.
var gate = new ActiveXObject("Halberdcallgate.2");
WScript.Echo("Created " + gate + ", version " + gate.Version() + ", " + gate.Bitness + "-bit");
