; The Windows installer: RUVO for the user who installs it, no administrator needed.
;   makensis -DRUVO_EXE=<ruvo.exe> -DRUVO_ICON=<ruvo.ico> -DRUVO_VERSION=<x.y.z> -DOUTFILE=<setup.exe> ruvo-setup.nsi
; Installs into %LOCALAPPDATA%\Programs\RUVO with a Start-menu entry; "Start with Windows" is a
; choice (silent: /AUTOSTART). `ruvo-setup.exe /S` and `uninstall.exe /S` run without a window.
; The uninstaller removes the program, its entry and its registry values, and leaves the user's
; data (%LOCALAPPDATA%\RUVO: settings, memory, logs) where it is.
; Only NSIS's own instructions and headers are used: Debian's NSIS has no 64-bit plug-ins.

Unicode true
Target amd64-unicode
SetCompressor /SOLID lzma
RequestExecutionLevel user

!include "FileFunc.nsh"
!include "LogicLib.nsh"
!include "Sections.nsh"

!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\RUVO"
!define RUN_KEY "Software\Microsoft\Windows\CurrentVersion\Run"

Name "RUVO"
Caption "RUVO ${RUVO_VERSION} Setup"
OutFile "${OUTFILE}"
Icon "${RUVO_ICON}"
UninstallIcon "${RUVO_ICON}"
InstallDir "$LOCALAPPDATA\Programs\RUVO"
InstallDirRegKey HKCU "${UNINSTALL_KEY}" "InstallLocation"
ShowInstDetails show
ShowUninstDetails show
VIProductVersion "${RUVO_VERSION}.0"
VIAddVersionKey "ProductName" "RUVO"
VIAddVersionKey "FileDescription" "RUVO Setup"
VIAddVersionKey "ProductVersion" "${RUVO_VERSION}"
VIAddVersionKey "FileVersion" "${RUVO_VERSION}"
VIAddVersionKey "LegalCopyright" "RUVO developers"

Page components
Page directory
Page instfiles
UninstPage uninstConfirm
UninstPage instfiles

Section "RUVO" SecProgram
  SectionIn RO
  SetOutPath "$INSTDIR"
  ClearErrors
  File "/oname=ruvo.exe" "${RUVO_EXE}"
  File "/oname=ruvo.ico" "${RUVO_ICON}"
  ${If} ${Errors}
    MessageBox MB_ICONSTOP "RUVO could not be written to $INSTDIR. If RUVO is running, quit it and run the setup again." /SD IDOK
    Abort
  ${EndIf}
  WriteUninstaller "$INSTDIR\uninstall.exe"
  CreateShortcut "$SMPROGRAMS\RUVO.lnk" "$INSTDIR\ruvo.exe" "" "$INSTDIR\ruvo.ico" 0 SW_SHOWNORMAL "" "Your desktop cat with an AI agent inside"

  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayName" "RUVO"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayVersion" "${RUVO_VERSION}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "Publisher" "RUVO developers"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\ruvo.ico"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\uninstall.exe"'
  WriteRegStr HKCU "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\uninstall.exe" /S'
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoRepair" 1
  ${GetSize} "$INSTDIR" "/S=0K" $0 $1 $2
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "EstimatedSize" $0
SectionEnd

Section /o "Start with Windows" SecAutostart
  WriteRegStr HKCU "${RUN_KEY}" "RUVO" '"$INSTDIR\ruvo.exe"'
SectionEnd

Function .onInit
  ${GetParameters} $0
  ClearErrors
  ${GetOptions} $0 "/AUTOSTART" $1
  ${IfNot} ${Errors}
    !insertmacro SelectSection ${SecAutostart}
  ${EndIf}
FunctionEnd

Section "Uninstall"
  ClearErrors
  Delete "$INSTDIR\ruvo.exe"
  ${If} ${Errors}
    MessageBox MB_ICONSTOP "RUVO is still running. Quit it (right-click the cat, or end ruvo.exe) and run the uninstaller again." /SD IDOK
    Abort
  ${EndIf}
  Delete "$INSTDIR\ruvo.ico"
  Delete "$SMPROGRAMS\RUVO.lnk"
  ; Only the entry that starts this copy: another copy's own entry stays.
  ReadRegStr $0 HKCU "${RUN_KEY}" "RUVO"
  ${If} $0 == '"$INSTDIR\ruvo.exe"'
    DeleteRegValue HKCU "${RUN_KEY}" "RUVO"
  ${EndIf}
  DeleteRegKey HKCU "${UNINSTALL_KEY}"
  Delete "$INSTDIR\uninstall.exe"
  RMDir "$INSTDIR"
SectionEnd
