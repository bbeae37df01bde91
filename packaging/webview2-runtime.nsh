; WebView2's Evergreen runtime, without which the client cannot show its page, put on the PC when
; it is missing: the helper brenvelt-webview2-runtime.exe downloads Microsoft's bootstrapper from
; WEBVIEW2_BOOTSTRAPPER_URL, checks that it is signed by WEBVIEW2_BOOTSTRAPPER_SIGNER and runs it
; silently. This runs before anything of the client is installed, so that a failure leaves the
; PC as it was. Included by installer.nsi, whose $Passive it reads.

; Where Microsoft's updater records the runtime's version, "pv".
!define WEBVIEW2_CLIENT_KEY \
  "Software\Microsoft\EdgeUpdate\Clients\{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}"
; The installer's exit code when the runtime is missing and cannot be installed.
!define WEBVIEW2_RUNTIME_ERROR_LEVEL 3

; Pushes 1 when the runtime is installed for the machine (the 32-bit view, as Microsoft's
; updater writes it) or for this user: a version other than empty or "0.0.0.0".
Function IsWebView2RuntimeInstalled
  Push $0
  Push $1
  StrCpy $1 0
  SetRegView 32
  ReadRegStr $0 HKLM "${WEBVIEW2_CLIENT_KEY}" "pv"
  SetRegView default
  ${If} $0 != ""
  ${AndIf} $0 != "0.0.0.0"
    StrCpy $1 1
  ${EndIf}
  ReadRegStr $0 HKCU "${WEBVIEW2_CLIENT_KEY}" "pv"
  ${If} $0 != ""
  ${AndIf} $0 != "0.0.0.0"
    StrCpy $1 1
  ${EndIf}
  StrCpy $0 $1
  Pop $1
  Exch $0
FunctionEnd

Function EnsureWebView2Runtime
  Call IsWebView2RuntimeInstalled
  Pop $0
  ${If} $0 = 1
    Return
  ${EndIf}
  DetailPrint "Загрузка и установка среды выполнения Microsoft Edge WebView2…"
  InitPluginsDir
  File "/oname=$PLUGINSDIR\brenvelt-webview2-runtime.exe" "${WEBVIEW2_RUNTIME_HELPER}"
  StrCpy $0 '"$PLUGINSDIR\brenvelt-webview2-runtime.exe" install'
  nsExec::ExecToLog '$0 "${WEBVIEW2_BOOTSTRAPPER_URL}" "${WEBVIEW2_BOOTSTRAPPER_SIGNER}"'
  Pop $0
  Delete "$PLUGINSDIR\brenvelt-webview2-runtime.exe"
  ${Select} $0
  ${Case} 0
    DetailPrint "Среда выполнения Microsoft Edge WebView2 установлена."
    Return
  ${Case} 3
    StrCpy $1 "не удалось загрузить установщик среды выполнения Microsoft Edge WebView2."
    StrCpy $1 "$1 Проверьте подключение к интернету и запустите установку ещё раз."
  ${Case} 4
    StrCpy $1 "подпись загруженного установщика среды выполнения Microsoft Edge WebView2"
    StrCpy $1 "$1 не подтверждена; он не был запущен."
  ${CaseElse}
    StrCpy $1 "не удалось установить среду выполнения Microsoft Edge WebView2,"
    StrCpy $1 "$1 без которой программа не работает."
  ${EndSelect}
  DetailPrint "Установка ${PRODUCT_NAME} отменена: $1"
  ${If} $Passive = 0
    MessageBox MB_OK|MB_ICONSTOP "Установка ${PRODUCT_NAME} отменена: $1" /SD IDOK
  ${EndIf}
  SetErrorLevel ${WEBVIEW2_RUNTIME_ERROR_LEVEL}
  Abort
FunctionEnd
