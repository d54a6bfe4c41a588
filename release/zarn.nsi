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
!include FileFunc.nsh
!include Sections.nsh

!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\zarn"
; zarn started when the user logs on to Windows: a value of the user's own Run key.
!define RUN_KEY "Software\Microsoft\Windows\CurrentVersion\Run"
; Where Task Manager keeps a Run entry that the user switched off there.
!define RUN_APPROVED_KEY "Software\Microsoft\Windows\CurrentVersion\Explorer\StartupApproved\Run"
!define SETTINGS_KEY "Software\Microsoft\Windows\CurrentVersion\Internet Settings"
; The system proxy address zarn sets while connected (its core's HTTP port).
!define OWN_PROXY "127.0.0.1:10832"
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
!define MUI_COMPONENTSPAGE_NODESC
!insertmacro MUI_PAGE_COMPONENTS
!define MUI_PAGE_CUSTOMFUNCTION_LEAVE leaveDirectory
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
    Return
  ; A zarn without its tray window (it then ends after its own window instead) holds its file
  ; open all the same: it is asked to end through its interface, as its window's "Выйти" would.
  done:
    Call ${un}zarnFileInUse
    StrCmp $1 0 gone
    Call ${un}askZarnToQuit
    StrCpy $5 0
  wait_file:
    Call ${un}zarnFileInUse
    StrCmp $1 0 gone
    IntOp $5 $5 + 1
    IntCmp $5 ${WAIT_SECONDS}0 still_running
    Sleep 100
    Goto wait_file
  gone:
FunctionEnd

; $1: 1 while a running program's image is $INSTDIR\zarn.exe, which Windows then keeps from
; being opened for writing; 0 otherwise (also when there is no such file).
Function ${un}zarnFileInUse
  StrCpy $1 0
  IfFileExists "$INSTDIR\zarn.exe" 0 free
  ; GENERIC_WRITE, no sharing, OPEN_EXISTING.
  System::Call 'kernel32::CreateFileW(w "$INSTDIR\zarn.exe", i 0x40000000, i 0, p 0, i 3, i 0x80, p 0) p .r2 ?e'
  Pop $3
  ${If} $2 = -1
    ${If} $3 = 32  ; ERROR_SHARING_VIOLATION
      StrCpy $1 1
    ${EndIf}
  ${Else}
    System::Call 'kernel32::CloseHandle(p r2)'
  ${EndIf}
  free:
FunctionEnd

; GET /api/quit from zarn's interface on 127.0.0.1:48713, which serves processes of its user.
Function ${un}askZarnToQuit
  System::Call '*(&i408) p .r6'  ; WSADATA
  System::Call 'ws2_32::WSAStartup(i 0x202, p r6) i'
  System::Call 'ws2_32::socket(i 2, i 1, i 6) p .r1'  ; AF_INET, SOCK_STREAM, IPPROTO_TCP
  ${If} $1 <> -1
    ; sockaddr_in: AF_INET, the port in network byte order (48713 = 0xBE49), 127.0.0.1.
    System::Call '*(&i2 2, &i2 0x49BE, i 0x0100007F, l 0) p .r2'
    ; SO_RCVTIMEO: an answer that does not come holds the wait below for 5 s at most.
    System::Call '*(i 5000) p .r3'
    System::Call 'ws2_32::setsockopt(p r1, i 0xffff, i 0x1006, p r3, i 4) i'
    System::Call 'ws2_32::connect(p r1, p r2, i 16) i .r4'
    ${If} $4 = 0
      StrCpy $5 "GET /api/quit HTTP/1.1$\r$\nHost: 127.0.0.1:48713$\r$\nConnection: close$\r$\n$\r$\n"
      StrLen $4 $5
      System::Call 'ws2_32::send(p r1, m r5, i r4, i 0) i'
      System::Call '*(&i64) p .r5'
      System::Call 'ws2_32::recv(p r1, p r5, i 64, i 0) i'
      System::Free $5
    ${EndIf}
    System::Call 'ws2_32::closesocket(p r1)'
    System::Free $2
    System::Free $3
  ${EndIf}
  System::Call 'ws2_32::WSACleanup()'
  System::Free $6
FunctionEnd
!macroend
!insertmacro END_RUNNING_ZARN ""
!insertmacro END_RUNNING_ZARN "un."

; A folder that holds files of the names we write or zarn lays out, and is not zarn's own, belongs
; to another program: installing there would replace its files and uninstalling would delete them.
; $0: 1 when $INSTDIR may take zarn, else 0 with $1 naming a file in the way.
!macro FILE_IN_THE_WAY name
  IfFileExists "$INSTDIR\${name}" 0 +3
    StrCpy $0 0
    StrCpy $1 "${name}"
!macroend
Function checkFolder
  StrCpy $0 1
  ReadRegStr $1 HKCU "${UNINSTALL_KEY}" "InstallLocation"
  StrCmp $1 $INSTDIR ours
  ; zarn laid its files out beside itself there: they are its own.
  IfFileExists "$INSTDIR\zarn.exe" ours
  !insertmacro FILE_IN_THE_WAY "uninstall.exe"
  !insertmacro FILE_IN_THE_WAY "zarn-licenses.txt"
  !insertmacro FILE_IN_THE_WAY "xray.exe"
  !insertmacro FILE_IN_THE_WAY "xray-licenses.txt"
  !insertmacro FILE_IN_THE_WAY "geoip.dat"
  !insertmacro FILE_IN_THE_WAY "geosite.dat"
  ours:
FunctionEnd

!define FOREIGN_FOLDER_TEXT "В папке $INSTDIR уже есть $1 другой программы. Выберите для zarn другую папку."

Function leaveDirectory
  Call checkFolder
  ${If} $0 = 0
    MessageBox MB_OK|MB_ICONEXCLAMATION "${FOREIGN_FOLDER_TEXT}"
    Abort
  ${EndIf}
FunctionEnd


Section "zarn" SEC_PROGRAM
  SectionIn RO
  ; A silent install names its folder with /D=, past the folder page's check.
  Call checkFolder
  ${If} $0 = 0
    MessageBox MB_OK|MB_ICONSTOP "${FOREIGN_FOLDER_TEXT}" /SD IDOK
    SetErrorLevel 3
    Quit
  ${EndIf}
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
  ; An upgrade then takes the Run entry's absence for the user's choice.
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "LogonStartOffered" 1
SectionEnd

; After a power cut or a crash while connected, zarn's start at logon gives the internet back at
; once: it heals the system proxy left pointing at its port.
Section "Запускать zarn при входе в Windows" SEC_LOGON
  WriteRegStr HKCU "${RUN_KEY}" "zarn" '"$INSTDIR\zarn.exe"'
SectionEnd

; Left off (by the user, the switch, or at the last install): an entry still there goes.
Section "-"
  ${IfNot} ${SectionIsSelected} ${SEC_LOGON}
    DeleteRegValue HKCU "${RUN_KEY}" "zarn"
  ${EndIf}
SectionEnd

Function .onInit
  ; /NOAUTOSTART: zarn is not started at logon. Otherwise an upgrade keeps what the user chose
  ; at the last install (the Run entry is there or not); a first install starts it at logon.
  ${GetParameters} $0
  ClearErrors
  ${GetOptions} $0 "/NOAUTOSTART" $1
  ${IfNot} ${Errors}
    !insertmacro UnselectSection ${SEC_LOGON}
  ${Else}
    ReadRegDWORD $1 HKCU "${UNINSTALL_KEY}" "LogonStartOffered"
    ReadRegStr $2 HKCU "${RUN_KEY}" "zarn"
    ${If} $1 = 1
    ${AndIf} $2 == ""
      !insertmacro UnselectSection ${SEC_LOGON}
    ${EndIf}
  ${EndIf}
FunctionEnd

; The system proxy still pointing at zarn's port while no zarn runs: zarn crashed, or the power
; went, while connected. Only zarn's next start would set it right, and after an uninstall that
; start never comes: so, as that start would, the user's own settings that zarn saved are given
; back (when the record reads plainly), else the system proxy is switched off; WinINet reloads.
Function un.healProxy
  ReadRegDWORD $1 HKCU "${SETTINGS_KEY}" "ProxyEnable"
  ReadRegStr $2 HKCU "${SETTINGS_KEY}" "ProxyServer"
  ${If} $1 <> 1
  ${OrIf} $2 S!= "${OWN_PROXY}"
    Return
  ${EndIf}
  Call un.savedProxy
  ${If} $6 = 1
  ${AndIf} $3 == "true"
  ${AndIf} $4 != ""
    WriteRegStr HKCU "${SETTINGS_KEY}" "ProxyServer" $4
    ${If} $5 != ""
      WriteRegStr HKCU "${SETTINGS_KEY}" "ProxyOverride" $5
    ${EndIf}
    WriteRegDWORD HKCU "${SETTINGS_KEY}" "ProxyEnable" 1
  ${Else}
    WriteRegDWORD HKCU "${SETTINGS_KEY}" "ProxyEnable" 0
  ${EndIf}
  ; INTERNET_OPTION_SETTINGS_CHANGED, then INTERNET_OPTION_REFRESH.
  System::Call '$SYSDIR\wininet.dll::InternetSetOptionW(p 0, i 39, p 0, i 0) i'
  System::Call '$SYSDIR\wininet.dll::InternetSetOptionW(p 0, i 37, p 0, i 0) i'
FunctionEnd

; The record of the user's own proxy settings in zarn's state file, "prev_proxy", as zarn writes
; it: a top-level key on a line of its own, one field a line, indented by two spaces a level. $6 is
; 1 when it was found and read whole, with $3 "enabled" (true or false), $4 "server" and $5
; "override"; 0 when it is absent, or written otherwise, or holds a character that a proxy address
; is not written with (the file is UTF-8, read here in the system's code page), and then nothing
; is given back.
Function un.savedProxy
  StrCpy $3 ""
  StrCpy $4 ""
  StrCpy $5 ""
  StrCpy $6 0
  ReadEnvStr $R0 APPDATA
  ${If} $R0 == ""
    ReadEnvStr $R0 USERPROFILE
  ${EndIf}
  ClearErrors
  FileOpen $R1 "$R0\zarn\state.json" r
  IfErrors done
  StrCpy $R2 1  ; the last read ended its line
  StrCpy $R3 0  ; 1 within the record
  read:
    ClearErrors
    FileRead $R1 $R4
    IfErrors close
    ; A read takes at most one line: a longer line comes in parts.
    StrCpy $R5 $R2
    StrCpy $R2 0
    StrCpy $R6 $R4 1 -1
    ${If} $R6 == "$\n"
      StrCpy $R2 1
      StrCpy $R4 $R4 -1
      StrCpy $R6 $R4 1 -1
      ${If} $R6 == "$\r"
        StrCpy $R4 $R4 -1
      ${EndIf}
    ${EndIf}
    ${If} $R3 = 0
      ${If} $R5 = 1
      ${AndIf} $R2 = 1
      ${AndIf} $R4 S== '  "prev_proxy": {'
        StrCpy $R3 1
      ${EndIf}
      Goto read
    ${EndIf}
    ${If} $R5 = 0
    ${OrIf} $R2 = 0
      Goto close
    ${EndIf}
    ${If} $R4 S== "  }"
    ${OrIf} $R4 S== "  },"
      StrCpy $6 1
      Goto close
    ${EndIf}
    StrCpy $R6 $R4 5
    StrCmpS $R6 '    "' 0 close
    StrCpy $R7 $R4 "" 5
    StrCpy $R6 $R7 1 -1
    ${If} $R6 == ","
      StrCpy $R7 $R7 -1
    ${EndIf}
    StrCpy $R6 $R7 10
    ${If} $R6 S== 'enabled": '
      StrCpy $3 $R7 "" 10
      StrCmpS $3 "true" read
      StrCmpS $3 "false" read close
    ${EndIf}
    StrCpy $R6 $R7 9
    ${If} $R6 S== 'server": '
      StrCpy $R9 $R7 "" 9
      Call un.quotedText
      StrCmp $R8 0 close
      StrCpy $4 $R9
      Goto read
    ${EndIf}
    StrCpy $R6 $R7 11
    ${If} $R6 S== 'override": '
      StrCpy $R9 $R7 "" 11
      Call un.quotedText
      StrCmp $R8 0 close
      StrCpy $5 $R9
      Goto read
    ${EndIf}
  close:
    ${If} $6 = 0
      StrCpy $3 ""
    ${EndIf}
    FileClose $R1
  done:
FunctionEnd

; The characters a proxy address ("host:port", "http=host:port;https=...") and a bypass list
; ("<local>;*.example.com;10.*") are written with; zarn writes <, > and & as \u003c, \u003e, \u0026.
!define PLAIN_CHARACTERS "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789.:;*-_=[]/"

; $R9, a JSON text in double quotes, read into its characters; $R8 1 when it held only plain ones.
Function un.quotedText
  StrCpy $R8 0
  StrCpy $7 $R9 1
  StrCmpS $7 '"' 0 done
  StrCpy $7 $R9 1 -1
  StrCmpS $7 '"' 0 done
  StrLen $7 $R9
  IntCmp $7 2 0 done
  StrCpy $R7 $R9 -1 1
  StrCpy $R9 ""
  StrCpy $7 0
  next_character:
    StrCpy $8 $R7 1 $7
    StrCmp $8 "" plain
    IntOp $7 $7 + 1
    ${If} $8 == "\"
      StrCpy $8 $R7 5 $7
      IntOp $7 $7 + 5
      ${If} $8 S== "u003c"
        StrCpy $R9 "$R9<"
      ${ElseIf} $8 S== "u003e"
        StrCpy $R9 "$R9>"
      ${ElseIf} $8 S== "u0026"
        StrCpy $R9 "$R9&"
      ${Else}
        Goto done
      ${EndIf}
      Goto next_character
    ${EndIf}
    StrCpy $9 0
    find:
      StrCpy $R6 "${PLAIN_CHARACTERS}" 1 $9
      StrCmp $R6 "" done
      StrCmpS $R6 $8 found
      IntOp $9 $9 + 1
      Goto find
    found:
    StrCpy $R9 "$R9$8"
    Goto next_character
  plain:
    StrCpy $R8 1
  done:
FunctionEnd

Section "Uninstall"
  Call un.endRunningZarn
  ${If} $0 = 0
    MessageBox MB_OK|MB_ICONSTOP "zarn не закрылся за ${WAIT_SECONDS} секунд. Закройте его («Выйти» в меню значка в трее) и запустите удаление снова." /SD IDOK
    SetErrorLevel 2
    Quit
  ${EndIf}

  Call un.healProxy

  ; The program's own files and those zarn lays out beside itself (the installer goes into no
  ; folder where another program keeps files of these names); the folder goes once it is empty,
  ; so a folder the user chose keeps whatever else it holds. The data folder (%AppData%\zarn:
  ; sign-in, servers, choices) stays.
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
  ; Only our own entry: another zarn the user starts at logon keeps its own.
  ReadRegStr $1 HKCU "${RUN_KEY}" "zarn"
  ${If} $1 == '"$INSTDIR\zarn.exe"'
    DeleteRegValue HKCU "${RUN_KEY}" "zarn"
    DeleteRegValue HKCU "${RUN_APPROVED_KEY}" "zarn"
  ${EndIf}
SectionEnd
