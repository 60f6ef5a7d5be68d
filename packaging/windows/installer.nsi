; The launcher's Windows installer, built by scripts/package-windows with
; Debian's makensis:
;
;   makensis -DVERSION=1.2.3 -DVERSION_QUAD=1.2.3.0 -DAPP_FOLDER=<folder>
;            -DPROGRAM=kestrin-launcher.exe -DENTRY_PROGRAM=<entry.exe>
;            -DOUT_FILE=<setup.exe> installer.nsi
;
; A per-user install: no administrator, nothing outside the user's profile.
; It lays the program out the way the self-update expects an installation:
;
;   %LOCALAPPDATA%\KestrinLauncher\kestrin-launcher.exe  the entry program
;   %LOCALAPPDATA%\KestrinLauncher\current\     the program and its files
;   %LOCALAPPDATA%\KestrinLauncher\packages\    the update's downloads
;   %LOCALAPPDATA%\KestrinLauncher\uninstall.exe
;
; The shortcut starts the entry program, under the program's own name at the
; root: it starts current\kestrin-launcher.exe and, when an update was cut
; short between its renames, puts the previous version back first, so the
; shortcut always finds a launcher. The entry program and the uninstaller sit
; beside the update's folders, never in current\, which an update replaces
; whole; only an installer replaces them. Silent with /S (both); a silent
; uninstall keeps the downloaded game data.

; A 64-bit installer for a 64-bit program (it also runs under a Wine without
; 32-bit support).
Target amd64-unicode
RequestExecutionLevel user
SetCompressor /SOLID lzma
ManifestDPIAware true

!include "MUI2.nsh"
!include "FileFunc.nsh"

!define APP_NAME "Kestrin Launcher"
!define APP_KEY "KestrinLauncher"
!define PUBLISHER "Kestrin Online"
!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\${APP_KEY}"
; The launcher's own folder for settings and downloads (config/app_folders.h).
!define DATA_FOLDER "$APPDATA\dunmere"

Name "${APP_NAME}"
OutFile "${OUT_FILE}"
InstallDir "$LOCALAPPDATA\${APP_KEY}"
InstallDirRegKey HKCU "${UNINSTALL_KEY}" "InstallLocation"
BrandingText "${APP_NAME} ${VERSION}"

VIProductVersion "${VERSION_QUAD}"
VIFileVersion "${VERSION_QUAD}"
VIAddVersionKey /LANG=0 "ProductName" "${APP_NAME}"
VIAddVersionKey /LANG=0 "ProductVersion" "${VERSION}"
VIAddVersionKey /LANG=0 "FileVersion" "${VERSION}"
VIAddVersionKey /LANG=0 "CompanyName" "${PUBLISHER}"
VIAddVersionKey /LANG=0 "FileDescription" "${APP_NAME} ${VERSION}"
VIAddVersionKey /LANG=0 "LegalCopyright" "${PUBLISHER}"

; With a certificate, scripts/package-windows signs the uninstaller as well,
; before it goes into the installer.
!ifdef SIGN_UNINSTALLER
  !uninstfinalize '"${SIGN_UNINSTALLER}" "%1"'
!endif

!define MUI_ABORTWARNING
!define MUI_FINISHPAGE_RUN "$INSTDIR\${PROGRAM}"
!insertmacro MUI_PAGE_DIRECTORY
!insertmacro MUI_PAGE_INSTFILES
!insertmacro MUI_PAGE_FINISH
!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_INSTFILES
!insertmacro MUI_LANGUAGE "Spanish"

Section "Install"
  SetShellVarContext current
  ; A second install replaces the program whole, as an update would; the
  ; launcher must not be running meanwhile.
  IfFileExists "$INSTDIR\current\*.*" 0 fresh
    RMDir /r "$INSTDIR\current"
    IfFileExists "$INSTDIR\current\*.*" 0 fresh
      MessageBox MB_OK|MB_ICONSTOP "No se puede reemplazar $INSTDIR\current: cierra ${APP_NAME} y vuelve a intentarlo." /SD IDOK
      Abort
  fresh:
  SetOutPath "$INSTDIR\current"
  File /r "${APP_FOLDER}\*.*"
  CreateDirectory "$INSTDIR\packages"
  SetOutPath "$INSTDIR"
  File "/oname=${PROGRAM}" "${ENTRY_PROGRAM}"
  WriteUninstaller "$INSTDIR\uninstall.exe"

  ; The icon is the launcher's own; the entry program has none.
  CreateShortcut "$SMPROGRAMS\${APP_NAME}.lnk" "$INSTDIR\${PROGRAM}" "" "$INSTDIR\current\${PROGRAM}" 0

  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayName" "${APP_NAME}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "Publisher" "${PUBLISHER}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\current\${PROGRAM}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\uninstall.exe"'
  WriteRegStr HKCU "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\uninstall.exe" /S'
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoRepair" 1
  ${GetSize} "$INSTDIR" "/S=0K" $0 $1 $2
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "EstimatedSize" $0
SectionEnd

Section "Uninstall"
  SetShellVarContext current
  Delete "$SMPROGRAMS\${APP_NAME}.lnk"
  ; The whole installation: the entry program, the program, the one an update
  ; may have left, the update's downloads, the installation's staging id, the
  ; swap's lock file and the entry program's note.
  Delete "$INSTDIR\${PROGRAM}"
  RMDir /r "$INSTDIR\current"
  RMDir /r "$INSTDIR\previous"
  RMDir /r "$INSTDIR\packages"
  Delete "$INSTDIR\staging-id"
  Delete "$INSTDIR\swap.lock"
  Delete "$INSTDIR\entry.log"
  Delete "$INSTDIR\uninstall.exe"
  RMDir "$INSTDIR"
  DeleteRegKey HKCU "${UNINSTALL_KEY}"

  ; The downloaded game and the settings are the player's: asked for, and kept
  ; by a silent uninstall.
  IfFileExists "${DATA_FOLDER}\*.*" 0 done
    MessageBox MB_YESNO|MB_ICONQUESTION|MB_DEFBUTTON2 \
      "¿Borrar también el juego descargado y la configuración (${DATA_FOLDER})?" \
      /SD IDNO IDNO done
    RMDir /r "${DATA_FOLDER}"
  done:
SectionEnd
