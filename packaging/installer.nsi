; The setup program of the Windows client. Built by `makensis` from the Windows build folder (the
; `brenvelt_installer` target), which generates the include file named by RELEASE_NSH: product
; name, version, identifier, the payload's File commands and its file list.
;
; Options besides NSIS's own (/S silent, /D=folder):
;   /P        passive: progress only, no questions
;   /UPDATE   replace the installed version in place, in the folder it was installed to
;   /R        start the client when done
;   /ARGS ... everything after it is the client's arguments, passed on unchanged
; The client's update starts this program with "/P /UPDATE /R /ARGS <its arguments>".

Unicode true
Target amd64-unicode
ManifestDPIAware true
RequestExecutionLevel user
SetCompressor /SOLID lzma
CRCCheck on

!include "${RELEASE_NSH}"
; A signed release: the uninstaller, which the installer carries inside, is signed while it is
; built, then the installer itself; a failed signature fails the build.
!ifdef SIGN_COMMAND
  !uninstfinalize '"${SIGN_COMMAND}" "%1"' = 0
  !finalize '"${SIGN_COMMAND}" "%1"' = 0
!endif
!include LogicLib.nsh
!include FileFunc.nsh
!include MUI2.nsh

!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\${IDENTIFIER}"
!define FILE_LIST "installed-files.txt"
!define UNINSTALLER "uninstall.exe"
; How long the old client may take to exit after starting us, in steps of 100 ms.
!define CLIENT_EXIT_STEPS 600

Name "${PRODUCT_NAME}"
OutFile "${OUTFILE}"
InstallDir "$LOCALAPPDATA\Programs\${PRODUCT_NAME}"
BrandingText "${PRODUCT_NAME} ${VERSION}"
ShowInstDetails show
AllowSkipFiles off
SetOverwrite on

VIProductVersion "${VERSION_QUAD}"
VIFileVersion "${VERSION_QUAD}"
VIAddVersionKey /LANG=1049 "ProductName" "${PRODUCT_NAME}"
VIAddVersionKey /LANG=1049 "ProductVersion" "${VERSION}"
VIAddVersionKey /LANG=1049 "FileVersion" "${VERSION}"
VIAddVersionKey /LANG=1049 "FileDescription" "${DESCRIPTION}"
VIAddVersionKey /LANG=1049 "CompanyName" "${PUBLISHER}"
VIAddVersionKey /LANG=1049 "LegalCopyright" "${PUBLISHER}"

Var Passive
Var Update
Var Restart
Var ClientArgs
Var ArgsTooLong

!define MUI_ICON "${ICON}"
!define MUI_UNICON "${ICON}"
!define MUI_ABORTWARNING

!define MUI_PAGE_CUSTOMFUNCTION_PRE SkipFolderPage
!insertmacro MUI_PAGE_DIRECTORY
!insertmacro MUI_PAGE_INSTFILES
; Offers to start the client, with its arguments, unless /R starts it anyway.
!define MUI_PAGE_CUSTOMFUNCTION_PRE SkipFinishPage
!define MUI_FINISHPAGE_RUN "$INSTDIR\${EXE_NAME}"
!define MUI_FINISHPAGE_RUN_PARAMETERS "$ClientArgs"
!insertmacro MUI_PAGE_FINISH

!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_INSTFILES

!insertmacro MUI_LANGUAGE "Russian"

; Quotes the argument on the stack so that the Windows command-line rules (CommandLineToArgvW,
; which the client reads its arguments with) give it back unchanged: enclosed in double quotes
; when empty or holding a space, a tab or a slash; a run of backslashes before a double quote,
; and before the closing quote, doubled; a double quote itself escaped by a backslash.
Function QuoteArgument
  Exch $0
  Push $1
  Push $2
  Push $3
  Push $4
  Push $5
  Push $6
  StrLen $6 $0
  StrCpy $5 0
  ${If} $6 = 0
    StrCpy $5 1
  ${EndIf}
  StrCpy $2 0
  ${DoWhile} $2 < $6
    StrCpy $3 $0 1 $2
    ${If} $3 == " "
    ${OrIf} $3 == "$\t"
    ${OrIf} $3 == "/"
      StrCpy $5 1
      ${Break}
    ${EndIf}
    IntOp $2 $2 + 1
  ${Loop}

  StrCpy $1 ""
  ${If} $5 = 1
    StrCpy $1 '"'
  ${EndIf}
  StrCpy $4 0
  StrCpy $2 0
  ${DoWhile} $2 < $6
    StrCpy $3 $0 1 $2
    ${If} $3 == "\"
      IntOp $4 $4 + 1
    ${Else}
      ${If} $3 == '"'
        IntOp $4 $4 * 2
        IntOp $4 $4 + 1
      ${EndIf}
      ${DoWhile} $4 > 0
        StrCpy $1 "$1\"
        IntOp $4 $4 - 1
      ${Loop}
      StrCpy $1 "$1$3"
    ${EndIf}
    IntOp $2 $2 + 1
  ${Loop}
  ${If} $5 = 1
    IntOp $4 $4 * 2
  ${EndIf}
  ${DoWhile} $4 > 0
    StrCpy $1 "$1\"
    IntOp $4 $4 - 1
  ${Loop}
  ${If} $5 = 1
    StrCpy $1 '$1"'
  ${EndIf}

  StrCpy $0 $1
  Pop $6
  Pop $5
  Pop $4
  Pop $3
  Pop $2
  Pop $1
  Exch $0
FunctionEnd

; Reads our options and the client's arguments from the command line, split by the same rules as
; the client splits its own (CommandLineToArgvW); the first "/ARGS" ends the options.
Function ReadCommandLine
  StrCpy $Passive 0
  StrCpy $Update 0
  StrCpy $Restart 0
  StrCpy $ClientArgs ""
  StrCpy $ArgsTooLong 0
  System::Call 'kernel32::GetCommandLineW() p .r0'
  System::Call 'shell32::CommandLineToArgvW(p r0, *i .r1) p .r2'
  ${If} $2 P= 0
    Return
  ${EndIf}
  StrCpy $3 1  ; the program itself comes first
  StrCpy $4 0  ; 1 once "/ARGS" was seen
  StrCpy $8 0  ; length of the client's arguments so far
  ${DoWhile} $3 < $1
    IntPtrOp $5 $3 * ${NSIS_PTR_SIZE}
    IntPtrOp $5 $2 + $5
    System::Call '*$5(p .r6)'
    ; NSIS strings hold ${NSIS_MAX_STRLEN} characters; a longer argument cannot be passed on.
    System::Call 'kernel32::lstrlenW(p r6) i .r7'
    ${If} $7 >= ${NSIS_MAX_STRLEN}
      StrCpy $ArgsTooLong 1
    ${EndIf}
    System::Call 'kernel32::lstrcpynW(w .r6, p r6, i ${NSIS_MAX_STRLEN})'
    ${If} $4 = 1
      Push $6
      Call QuoteArgument
      Pop $6
      StrLen $7 $6
      IntOp $8 $8 + $7
      IntOp $8 $8 + 1
      ${If} $8 >= 900
        StrCpy $ArgsTooLong 1
      ${ElseIf} $3 = $9
        StrCpy $ClientArgs "$6"
      ${Else}
        StrCpy $ClientArgs "$ClientArgs $6"
      ${EndIf}
    ${ElseIf} $6 S== "/ARGS"
      StrCpy $4 1
      IntOp $9 $3 + 1  ; index of the first client argument
    ${ElseIf} $6 S== "/P"
      StrCpy $Passive 1
    ${ElseIf} $6 S== "/UPDATE"
      StrCpy $Update 1
    ${ElseIf} $6 S== "/R"
      StrCpy $Restart 1
    ${EndIf}
    IntOp $3 $3 + 1
  ${Loop}
  System::Call 'kernel32::LocalFree(p r2)'
  ${If} $ArgsTooLong = 1
    StrCpy $ClientArgs ""
  ${EndIf}
FunctionEnd

Function .onInit
  SetShellVarContext current
  Call ReadCommandLine
  ; Replacing in place means the folder the installed version is in; an installer started by
  ; hand suggests that folder too.
  ReadRegStr $0 HKCU "${UNINSTALL_KEY}" "InstallLocation"
  ${If} $0 != ""
    ${If} $Update = 1
      StrCpy $INSTDIR $0
    ${Else}
      ${GetParameters} $1
      ${GetOptions} "$1" "/D=" $2
      ${If} ${Errors}
        StrCpy $INSTDIR $0
      ${EndIf}
    ${EndIf}
  ${EndIf}
FunctionEnd

; An update goes where the installed version is; passive asks nothing.
Function SkipFolderPage
  ${If} $Passive = 1
  ${OrIf} $Update = 1
    Abort
  ${EndIf}
FunctionEnd

Function SkipFinishPage
  ${If} $Passive = 1
  ${OrIf} $Restart = 1
    Abort
  ${EndIf}
FunctionEnd

; The old client exits right after starting us but may take a moment. While its program is
; running, Windows refuses to open the file for writing; that is what we wait for, so that any
; running copy of the client, not only the one that started us, keeps its files.
Function WaitForClient
  StrCpy $R9 0
  ${DoWhile} ${FileExists} "$INSTDIR\${EXE_NAME}"
    ClearErrors
    FileOpen $R8 "$INSTDIR\${EXE_NAME}" a
    ${IfNot} ${Errors}
      FileClose $R8
      ${Break}
    ${EndIf}
    ${If} $R9 = 0
      DetailPrint "Ожидание завершения ${PRODUCT_NAME}…"
    ${EndIf}
    IntOp $R9 $R9 + 1
    ${If} $R9 > ${CLIENT_EXIT_STEPS}
      ${If} $Passive = 0
        MessageBox MB_RETRYCANCEL|MB_ICONEXCLAMATION \
          "${PRODUCT_NAME} всё ещё запущена. Закройте программу и нажмите «Повтор»." \
          /SD IDCANCEL IDRETRY retry
      ${EndIf}
      DetailPrint "${PRODUCT_NAME} всё ещё запущена; установка отменена."
      SetErrorLevel 2
      Abort
      retry:
      StrCpy $R9 1
    ${EndIf}
    Sleep 100
  ${Loop}
FunctionEnd

; Removes the files that the installed version put there, as its list names them, and the
; folders among them once empty: whatever the user made in the folder stays.
!macro REMOVE_LISTED_FILES un
; 1 on the stack for a name made only of letters, digits, ".", "_", "-", spaces and "\" that
; does not begin with "\" and has no "..": a plain name below the folder, never a way out.
Function ${un}IsPlainName
  Exch $0
  Push $1
  Push $2
  Push $3
  StrLen $2 $0
  StrCpy $1 1
  StrCpy $3 $0 1
  ${If} $2 = 0
  ${OrIf} $3 == "\"
    StrCpy $1 0
  ${EndIf}
  StrCpy $3 0
  ${DoWhile} $3 < $2
    ${If} $1 = 0
      ${Break}
    ${EndIf}
    StrCpy $R3 $0 2 $3
    ${If} $R3 == ".."
      StrCpy $1 0
    ${EndIf}
    StrCpy $R3 $0 1 $3
    StrCpy $R4 "abcdefghijklmnopqrstuvwxyz0123456789._- \"
    StrLen $R5 $R4
    ${DoWhile} $R5 > 0
      IntOp $R5 $R5 - 1
      StrCpy $R6 $R4 1 $R5
      ${If} $R6 == $R3
        ${Break}
      ${EndIf}
      StrCpy $R6 ""
    ${Loop}
    ${If} $R6 == ""
      StrCpy $1 0
    ${EndIf}
    IntOp $3 $3 + 1
  ${Loop}
  StrCpy $0 $1
  Pop $3
  Pop $2
  Pop $1
  Exch $0
FunctionEnd

Function ${un}RemoveListedFiles
  ClearErrors
  FileOpen $R0 "$INSTDIR\${FILE_LIST}" r
  ${If} ${Errors}
    Return
  ${EndIf}
  ${Do}
    ClearErrors
    FileRead $R0 $R1
    ${If} ${Errors}
      ${Break}
    ${EndIf}
    ${Do}
      StrCpy $R2 $R1 1 -1
      ${If} $R2 == "$\r"
      ${OrIf} $R2 == "$\n"
        StrCpy $R1 $R1 -1
      ${Else}
        ${Break}
      ${EndIf}
    ${Loop}
    Push $R1
    Call ${un}IsPlainName
    Pop $R2
    ${If} $R2 = 1
      StrCpy $R2 $R1 1 -1
      ${If} $R2 == "\"
        RMDir "$INSTDIR\$R1"
      ${Else}
        Delete "$INSTDIR\$R1"
      ${EndIf}
    ${EndIf}
  ${Loop}
  FileClose $R0
  Delete "$INSTDIR\${FILE_LIST}"
FunctionEnd
!macroend
!insertmacro REMOVE_LISTED_FILES ""
!insertmacro REMOVE_LISTED_FILES "un."

!include "webview2-runtime.nsh"

Section "${PRODUCT_NAME}"
  ${If} $Passive = 1
    SetAutoClose true
  ${EndIf}
  Call EnsureWebView2Runtime
  SetOutPath "$INSTDIR"
  Call WaitForClient
  Call RemoveListedFiles

  !include "${PAYLOAD_NSH}"
  SetOutPath "$INSTDIR"
  File "/oname=${FILE_LIST}" "${PAYLOAD_LIST}"
  WriteUninstaller "$INSTDIR\${UNINSTALLER}"

  CreateShortcut "$SMPROGRAMS\${PRODUCT_NAME}.lnk" "$INSTDIR\${EXE_NAME}" "" \
    "$INSTDIR\${EXE_NAME}" 0

  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayName" "${PRODUCT_NAME}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "Publisher" "${PUBLISHER}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayIcon" '"$INSTDIR\${EXE_NAME}",0'
  WriteRegStr HKCU "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\${UNINSTALLER}"'
  WriteRegStr HKCU "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\${UNINSTALLER}" /S'
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoRepair" 1
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "VersionMajor" ${VERSION_MAJOR}
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "VersionMinor" ${VERSION_MINOR}
  ${GetSize} "$INSTDIR" "/S=0K" $0 $1 $2
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "EstimatedSize" $0
SectionEnd

Function .onInstSuccess
  ${If} $Restart = 1
    ${If} $ArgsTooLong = 1
      ; Starting the client with some of its arguments cut off would be worse than not at all.
      DetailPrint "Аргументы ${PRODUCT_NAME} слишком длинные; программа не запущена."
      Return
    ${EndIf}
    SetOutPath "$INSTDIR"
    Exec '"$INSTDIR\${EXE_NAME}" $ClientArgs'
  ${EndIf}
FunctionEnd

Function un.onInit
  SetShellVarContext current
FunctionEnd

Section "Uninstall"
  Call un.RemoveListedFiles
  Delete "$INSTDIR\${UNINSTALLER}"
  Delete "$SMPROGRAMS\${PRODUCT_NAME}.lnk"
  DeleteRegKey HKCU "${UNINSTALL_KEY}"
  RMDir "$INSTDIR"
SectionEnd
