@echo off
rem Registers halbgate.dll (64-bit) and halbgate32.dll (32-bit) where this folder is.
rem   install.cmd         for every user of the machine: needs a prompt run as administrator
rem   install.cmd /user   for the current user only, no administrator needed
rem Exits with 1 when anything failed. Moving the folder later needs a new install.
rem Messages with the folder in them stay outside parenthesised blocks, where a ")" in a folder
rem name such as "Program Files (x86)" would end the block, and show it through a FOR variable,
rem which is expanded after the line is parsed: an "&" or "^" in the name stays text.
setlocal EnableExtensions
set "here=%~dp0"
if "%here:~-1%"=="\" set "here=%here:~0,-1%"
set "peruser="
set "scope=the whole machine"
if /i "%~1"=="/user" goto :per_user
if "%~1"=="" goto :check_elevation
echo usage: install.cmd [/user]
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
echo install.cmd: registering for the whole machine needs a prompt run as administrator (or "install.cmd /user" for the current user only)
exit /b 1

:find_regsvr32
rem 64-bit Windows has SysWOW64 with the 32-bit regsvr32; a 32-bit prompt there sees the 64-bit
rem System32 as Sysnative. 32-bit Windows has only its own System32, where only the 32-bit build fits.
set "regsvr64="
set "regsvr32=%SystemRoot%\System32\regsvr32.exe"
if not exist "%SystemRoot%\SysWOW64\regsvr32.exe" goto :run
set "regsvr64=%SystemRoot%\System32\regsvr32.exe"
if exist "%SystemRoot%\Sysnative\regsvr32.exe" set "regsvr64=%SystemRoot%\Sysnative\regsvr32.exe"
set "regsvr32=%SystemRoot%\SysWOW64\regsvr32.exe"

:run
set "failed=0"
for %%f in ("%here%") do echo Registering for %scope% from %%~f
if defined regsvr64 call :register "%regsvr64%" halbgate.dll 64-bit
if not defined regsvr64 echo   halbgate.dll (64-bit): skipped, this Windows is 32-bit
call :register "%regsvr32%" halbgate32.dll 32-bit
if "%failed%"=="0" goto :done
echo install.cmd: registration failed
exit /b 1
:done
echo Installed. Try: cscript //nologo "%here%\examples\hello.js"
exit /b 0

rem :register REGSVR32 DLL BITNESS
:register
if exist "%here%\%~2" goto :register_file
for %%f in ("%here%") do echo   %~2 (%~3): missing from %%~f
set "failed=1"
exit /b 0
:register_file
rem " /i " with a space on either side is what selects the current user.
if defined peruser goto :register_user
"%~1" /s "%here%\%~2"
goto :register_result
:register_user
"%~1" /s /i "%here%\%~2"
:register_result
if errorlevel 1 goto :register_failed
echo   %~2 (%~3): registered with %~1
exit /b 0
:register_failed
echo   %~2 (%~3): FAILED, %~1 exited with %errorlevel%
set "failed=1"
exit /b 0
