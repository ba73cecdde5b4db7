@echo off
rem Removes the registrations that install.cmd made of halbgate.dll (64-bit) and halbgate32.dll
rem (32-bit) in this folder.
rem   uninstall.cmd         the whole machine's: needs a prompt run as administrator
rem   uninstall.cmd /user   the current user's
rem Exits with 1 when anything failed. Messages with the folder in them stay outside parenthesised
rem blocks, where a ")" in a folder name would end the block, and show it through a FOR variable,
rem which is expanded after the line is parsed: an "&" or "^" in the name stays text.
setlocal EnableExtensions
set "here=%~dp0"
if "%here:~-1%"=="\" set "here=%here:~0,-1%"
set "peruser="
set "scope=the whole machine"
if /i "%~1"=="/user" goto :per_user
if "%~1"=="" goto :check_elevation
echo usage: uninstall.cmd [/user]
exit /b 2
:per_user
set "peruser=yes"
set "scope=the current user"
goto :find_regsvr32
:check_elevation
rem fltmc answers only an elevated prompt; where there is no fltmc (9009: no such command, as
rem under Wine), net session answers instead. Refused, fltmc exits with a negative HRESULT, which
rem "if errorlevel 1" takes for success: the status is compared with 0 as text.
fltmc >nul 2>&1
if "%errorlevel%"=="0" goto :find_regsvr32
if not "%errorlevel%"=="9009" goto :not_elevated
net session >nul 2>&1
if "%errorlevel%"=="0" goto :find_regsvr32
:not_elevated
echo uninstall.cmd: removing the whole machine's registration needs a prompt run as administrator (or "uninstall.cmd /user" for the current user's)
exit /b 1

:find_regsvr32
set "regsvr64="
set "regsvr32=%SystemRoot%\System32\regsvr32.exe"
if not exist "%SystemRoot%\SysWOW64\regsvr32.exe" goto :run
set "regsvr64=%SystemRoot%\System32\regsvr32.exe"
if exist "%SystemRoot%\Sysnative\regsvr32.exe" set "regsvr64=%SystemRoot%\Sysnative\regsvr32.exe"
set "regsvr32=%SystemRoot%\SysWOW64\regsvr32.exe"

:run
set "failed=0"
for %%f in ("%here%") do echo Removing the registration for %scope% of the DLLs in %%~f
if defined regsvr64 call :unregister "%regsvr64%" halbgate.dll 64-bit x64 x86
call :unregister "%regsvr32%" halbgate32.dll 32-bit x86 x64
if "%failed%"=="0" goto :done
echo uninstall.cmd: removal failed
exit /b 1
:done
echo Uninstalled.
exit /b 0

rem :unregister REGSVR32 DLL BITNESS OWN_MARKER OTHER_MARKER
:unregister
if exist "%here%\%~2" goto :unregister_file
for %%f in ("%here%") do echo   %~2 (%~3): missing from %%~f
set "failed=1"
exit /b 0
:unregister_file
if defined peruser goto :unregister_user
"%~1" /s /u "%here%\%~2"
if errorlevel 1 goto :unregister_failed
echo   %~2 (%~3): removed with %~1
exit /b 0
:unregister_user
"%~1" /s /u /i "%here%\%~2"
set "status=%errorlevel%"
rem Wine's regsvr32 loads the DLL anew for each step, so the per-user choice that DllInstall makes
rem does not reach DllUnregisterServer: what is left goes the way DllUnregisterServer takes it,
rem through the reg.exe beside that regsvr32, which sees the same registry view.
set "reg=%~dp1reg.exe"
set "class=HKCU\Software\Classes\CLSID\{5D1C7A3E-0B94-4F62-8E17-2C6A9F0B4D83}"
call :remove_user_keys "%reg%" %4 %5
"%reg%" query "%class%\InProcServer32" /ve >nul 2>&1
if not errorlevel 1 goto :unregister_failed
if "%status%"=="0" goto :unregister_user_done
if not defined removed_by_reg goto :unregister_failed
:unregister_user_done
echo   %~2 (%~3): removed with %~1
exit /b 0
:unregister_failed
echo   %~2 (%~3): FAILED, %~1 could not remove it (was it registered for %scope%?)
set "failed=1"
exit /b 0

rem :remove_user_keys REG OWN_MARKER OTHER_MARKER: sets removed_by_reg when it removed anything.
:remove_user_keys
set "removed_by_reg="
set "progid=HKCU\Software\Classes\Halberdcallgate.2"
set "independent=HKCU\Software\Classes\Halberdcallgate"
"%~1" query "%class%\InProcServer32" /ve >nul 2>&1
if errorlevel 1 goto :remove_marker
"%~1" delete "%class%" /f >nul 2>&1
if not errorlevel 1 set "removed_by_reg=yes"
:remove_marker
rem (/ve: Wine's reg.exe fails on listing a key that holds an empty marker value)
"%~1" query "%progid%\CLSID" /ve >nul 2>&1
if errorlevel 1 exit /b 0
set "removed_by_reg=yes"
rem While the other build is registered, the ProgIDs stay and only this build's marker goes.
"%~1" query "%progid%\CLSID" /v %3 >nul 2>&1
if errorlevel 1 goto :remove_progids
"%~1" delete "%progid%\CLSID" /v %2 /f >nul 2>&1
exit /b 0
:remove_progids
"%~1" delete "%progid%" /f >nul 2>&1
rem The version-independent ProgID goes only while it names this class. The class is looked for
rem in the whole line: reg.exe names the default value in the language of the system, in one
rem word or in several.
"%~1" query "%independent%\CLSID" /ve 2>nul | "%~dp1find.exe" "{5D1C7A3E-0B94-4F62-8E17-2C6A9F0B4D83}" >nul
if errorlevel 1 exit /b 0
"%~1" delete "%independent%" /f >nul 2>&1
exit /b 0
