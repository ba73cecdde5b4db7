' Creates the object by its ProgID and shows what it is.
Dim gate
Set gate = CreateObject("Halberdcallgate.2")
WScript.Echo "Created " & gate & ", version " & gate.Version() & ", " & gate.Bitness & "-bit"
