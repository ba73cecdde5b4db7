' Creates the object by its ProgID, shows what it is, and calls two Windows functions through it.
Dim gate
Set gate = CreateObject("Halberdcallgate.2")
WScript.Echo "Created " & gate & ", version " & gate.Version() & ", " & gate.Bitness & "-bit"

' Register(library, function, parameters, result): "i=" lists the parameter letters, "r=" the result.
gate.Register "kernel32.dll", "GetCurrentProcessId", "r=u"
gate.Register "kernel32.dll", "lstrlenW", "i=w", "r=l"
WScript.Echo "This process has the id " & gate.GetCurrentProcessId()
WScript.Echo "lstrlenW counts " & gate.lstrlenW("Hello, world") & " characters in ""Hello, world"""
