; zarn's installer: per user, without administrator rights, into %LOCALAPPDATA%\Programs\zarn.
; scripts/release.sh runs makensis with:
;   VERSION  the program's version          STAGE    the folder with zarn.exe and zarn-licenses.txt
;   OUT      the installer to write         LAID_OUT_KB  what zarn lays out beside itself (KiB)
;   ICON     the program's icon             SIGN     (optional) the script that signs an executable
Unicode true
Target amd64-unicode
RequestExecutionLevel user
; No file times in the installer: the same inputs give the same bytes.
SetDateSave off
SetCompressor /SOLID lzma

!include MUI2.nsh
!include LogicLib.nsh

!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\zarn"
; zarn's hidden tray window: closing it starts zarn's own orderly shutdown.
!define TRAY_CLASS "zarnTrayWindow"
!define WAIT_SECONDS 20

Name "zarn"
OutFile "${OUT}"
InstallDir "$LOCALAPPDATA\Programs\zarn"
; An upgrade goes where the installed version is.
InstallDirRegKey HKCU "${UNINSTALL_KEY}" "InstallLocation"
BrandingText "zarn ${VERSION}"
!ifdef SIGN
  !uninstfinalize '"${SIGN}" "%1"'
  !finalize '"${SIGN}" "%1"'
!endif

!define MUI_ICON "${ICON}"
!define MUI_UNICON "${ICON}"
!define MUI_ABORTWARNING
!define MUI_FINISHPAGE_RUN "$INSTDIR\zarn.exe"
!define MUI_FINISHPAGE_RUN_TEXT "Запустить zarn"
!insertmacro MUI_PAGE_DIRECTORY
!insertmacro MUI_PAGE_INSTFILES
!insertmacro MUI_PAGE_FINISH
!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_INSTFILES
!insertmacro MUI_LANGUAGE "Russian"

VIProductVersion "${VERSION}.0"
VIAddVersionKey /LANG=${LANG_RUSSIAN} "ProductName" "zarn"
VIAddVersionKey /LANG=${LANG_RUSSIAN} "ProductVersion" "${VERSION}"
VIAddVersionKey /LANG=${LANG_RUSSIAN} "FileDescription" "Установка zarn"
VIAddVersionKey /LANG=${LANG_RUSSIAN} "FileVersion" "${VERSION}"
VIAddVersionKey /LANG=${LANG_RUSSIAN} "LegalCopyright" "zarn"

; Asks every running zarn of this desktop to end the way its own "Выйти" does (the system proxy
; given back, the core stopped) and waits for its process to end. zarn is never killed: one that
; is still running after the wait leaves $0 at 0, so that the caller changes nothing.
!macro END_RUNNING_ZARN un
Function ${un}endRunningZarn
  StrCpy $0 1
  next:
    FindWindow $1 "${TRAY_CLASS}"
    StrCmp $1 0 done
    System::Call 'user32::GetWindowThreadProcessId(p r1, *i .r2) i'
    ; SYNCHRONIZE: enough to wait for the process, nothing more.
    System::Call 'kernel32::OpenProcess(i 0x00100000, i 0, i r2) p .r3'
    System::Call 'user32::PostMessageW(p r1, i 16, p 0, p 0) i'
    StrCmp $3 0 watch_window
    System::Call 'kernel32::WaitForSingleObject(p r3, i ${WAIT_SECONDS}000) i .r4'
    System::Call 'kernel32::CloseHandle(p r3)'
    StrCmp $4 0 next still_running
  ; A process that cannot be waited for: its window must at least be gone.
  watch_window:
    StrCpy $5 0
  poll:
    IsWindow $1 0 next
    IntOp $5 $5 + 1
    IntCmp $5 ${WAIT_SECONDS}0 still_running
    Sleep 100
    Goto poll
  still_running:
    StrCpy $0 0
  done:
FunctionEnd
!macroend
!insertmacro END_RUNNING_ZARN ""
!insertmacro END_RUNNING_ZARN "un."

Section "zarn"
  Call endRunningZarn
  ${If} $0 = 0
    MessageBox MB_OK|MB_ICONSTOP "zarn не закрылся за ${WAIT_SECONDS} секунд. Закройте его («Выйти» в меню значка в трее) и запустите установку снова." /SD IDOK
    SetErrorLevel 2
    Quit
  ${EndIf}

  ; The core and its data, which zarn lays out at its first start, count as installed.
  AddSize ${LAID_OUT_KB}
  SetOutPath "$INSTDIR"
  File "${STAGE}\zarn.exe"
  File "${STAGE}\zarn-licenses.txt"
  WriteUninstaller "$INSTDIR\uninstall.exe"

  SetShellVarContext current
  CreateShortcut "$SMPROGRAMS\zarn.lnk" "$INSTDIR\zarn.exe"

  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayName" "zarn"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "Publisher" "zarn"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\zarn.exe,0"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\uninstall.exe"'
  WriteRegStr HKCU "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\uninstall.exe" /S'
  SectionGetSize 0 $0
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "EstimatedSize" $0
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoRepair" 1
SectionEnd

Section "Uninstall"
  Call un.endRunningZarn
  ${If} $0 = 0
    MessageBox MB_OK|MB_ICONSTOP "zarn не закрылся за ${WAIT_SECONDS} секунд. Закройте его («Выйти» в меню значка в трее) и запустите удаление снова." /SD IDOK
    SetErrorLevel 2
    Quit
  ${EndIf}

  ; The program's own files and those zarn lays out beside itself; the folder goes once it is
  ; empty, so a folder the user chose keeps whatever else it holds. The data folder
  ; (%AppData%\zarn: sign-in, servers, choices) stays.
  Delete "$INSTDIR\zarn.exe"
  Delete "$INSTDIR\zarn-licenses.txt"
  Delete "$INSTDIR\xray.exe"
  Delete "$INSTDIR\xray-licenses.txt"
  Delete "$INSTDIR\geoip.dat"
  Delete "$INSTDIR\geosite.dat"
  Delete "$INSTDIR\uninstall.exe"
  RMDir "$INSTDIR"

  SetShellVarContext current
  Delete "$SMPROGRAMS\zarn.lnk"
  DeleteRegKey HKCU "${UNINSTALL_KEY}"
SectionEnd
