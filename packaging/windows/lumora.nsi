; Lumora for Windows: a per-user install into %LOCALAPPDATA%\Programs\Lumora that needs no
; administrator rights. `make windows-installer` builds it (host/platform/windows/CMakeLists.txt):
;   makensis -INPUTCHARSET UTF8 -DVERSION=1.0.0 -DPROGRAM=<lumora.exe> -DICON=<lumora.ico>
;     -DOUTFILE=<setup.exe> -DMINIMUM_RUNTIME=<version> -DBOOTSTRAPPER_URL=<url>
;     [-DBOOTSTRAPPER_FILE=<bootstrapper to embed>] lumora.nsi
; Silent: /S, /D=<folder> (last, unquoted), /NODESKTOP (no desktop shortcut).
Unicode true
Target amd64-unicode
RequestExecutionLevel user
ManifestDPIAware true
SetCompressor /SOLID lzma

!include MUI2.nsh
!include LogicLib.nsh
!include FileFunc.nsh
!include WordFunc.nsh

!macro Required setting
  !ifndef ${setting}
    !error "define ${setting} (see the head of this script)"
  !endif
!macroend
!insertmacro Required VERSION
!insertmacro Required PROGRAM
!insertmacro Required ICON
!insertmacro Required OUTFILE
!insertmacro Required MINIMUM_RUNTIME
!insertmacro Required BOOTSTRAPPER_URL

!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\Lumora"
; Where the program finds the Evergreen runtime, and the DLL that carries its version.
!define RUNTIME_KEY "Software\Microsoft\EdgeUpdate\ClientState\{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}"
!define RUNTIME_DLL "EBWebView\x64\EmbeddedBrowserWebView.dll"
!define BOOTSTRAPPER "MicrosoftEdgeWebview2Setup.exe"
; The web view's user-data folder: %AppData%\<executable file name>. It holds the sign-in and
; the list of downloads, and survives upgrades.
!define USER_DATA "$APPDATA\lumora.exe"

Name "Lumora"
OutFile "${OUTFILE}"
InstallDir "$LOCALAPPDATA\Programs\Lumora"
InstallDirRegKey HKCU "${UNINSTALL_KEY}" "InstallLocation"
BrandingText "Lumora ${VERSION}"

!define MUI_ICON "${ICON}"
!define MUI_UNICON "${ICON}"
!define MUI_ABORTWARNING
!insertmacro MUI_PAGE_WELCOME
!insertmacro MUI_PAGE_COMPONENTS
!insertmacro MUI_PAGE_DIRECTORY
!insertmacro MUI_PAGE_INSTFILES
!define MUI_FINISHPAGE_RUN "$INSTDIR\lumora.exe"
!insertmacro MUI_PAGE_FINISH
!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_INSTFILES
; The first language is the one a system in any other language gets.
!insertmacro MUI_LANGUAGE "English"
!insertmacro MUI_LANGUAGE "SimpChinese"

VIProductVersion "${VERSION}.0"
VIAddVersionKey /LANG=${LANG_ENGLISH} "ProductName" "Lumora"
VIAddVersionKey /LANG=${LANG_ENGLISH} "CompanyName" "Lumora"
VIAddVersionKey /LANG=${LANG_ENGLISH} "FileDescription" "Lumora Setup"
VIAddVersionKey /LANG=${LANG_ENGLISH} "FileVersion" "${VERSION}"
VIAddVersionKey /LANG=${LANG_ENGLISH} "ProductVersion" "${VERSION}"
VIAddVersionKey /LANG=${LANG_ENGLISH} "LegalCopyright" "Lumora"

LangString DesktopShortcut ${LANG_ENGLISH} "Desktop shortcut"
LangString DesktopShortcut ${LANG_SIMPCHINESE} "桌面快捷方式"
LangString CheckingRuntime ${LANG_ENGLISH} "Checking the WebView2 runtime..."
LangString CheckingRuntime ${LANG_SIMPCHINESE} "正在检查 WebView2 运行时……"
LangString InstallingRuntime ${LANG_ENGLISH} "Installing the WebView2 runtime Lumora needs..."
LangString InstallingRuntime ${LANG_SIMPCHINESE} "正在安装 Lumora 所需的 WebView2 运行时……"
LangString RuntimeDownloadFailed ${LANG_ENGLISH} "The WebView2 runtime installer could not be downloaded from $1 (error $0). Lumora has not been installed. Please check the network connection and run Setup again."
LangString RuntimeDownloadFailed ${LANG_SIMPCHINESE} "无法从 $1 下载 WebView2 运行时安装程序（错误 $0）。Lumora 未安装。请检查网络连接后重新运行安装程序。"
LangString RuntimeInstallFailed ${LANG_ENGLISH} "The WebView2 runtime could not be installed (exit code $0). Lumora has not been installed. Please run Setup again."
LangString RuntimeInstallFailed ${LANG_SIMPCHINESE} "WebView2 运行时安装失败（退出代码 $0）。Lumora 未安装。请重新运行安装程序。"
LangString RemoveUserData ${LANG_ENGLISH} "Also remove your Lumora data (sign-in and the list of downloads)? Papers you saved stay where they are."
LangString RemoveUserData ${LANG_SIMPCHINESE} "是否同时删除 Lumora 的用户数据（登录信息和下载记录）？已保存的试卷文件不会被删除。"

; The runtime as the program finds it: the WEBVIEW2_BROWSER_EXECUTABLE_FOLDER override, else
; the EdgeUpdate value EBWebView, per user before machine-wide (the latter in the 32-bit view).
; Its version is the embedded browser DLL's; one without a readable version is too old.
; Sets $R0 to "ok" (recent enough), "old" or "none".
Function FindRuntime
  ReadEnvStr $R1 WEBVIEW2_BROWSER_EXECUTABLE_FOLDER
  ${If} $R1 == ""
    ReadRegStr $R1 HKCU "${RUNTIME_KEY}" "EBWebView"
  ${EndIf}
  ${If} $R1 == ""
    SetRegView 32
    ReadRegStr $R1 HKLM "${RUNTIME_KEY}" "EBWebView"
    SetRegView lastused
  ${EndIf}
  StrCpy $R0 none
  ${If} $R1 != ""
  ${AndIf} ${FileExists} "$R1\${RUNTIME_DLL}"
    StrCpy $R0 old
    ClearErrors
    GetDLLVersion "$R1\${RUNTIME_DLL}" $R2 $R3
    ${IfNot} ${Errors}
      IntOp $R4 $R2 >> 16
      IntOp $R4 $R4 & 0xFFFF
      IntOp $R5 $R2 & 0xFFFF
      IntOp $R6 $R3 >> 16
      IntOp $R6 $R6 & 0xFFFF
      IntOp $R7 $R3 & 0xFFFF
      ; 2: the minimum is newer than what is installed.
      ${VersionCompare} "$R4.$R5.$R6.$R7" "${MINIMUM_RUNTIME}" $R8
      ${If} $R8 != 2
        StrCpy $R0 ok
      ${EndIf}
    ${EndIf}
  ${EndIf}
FunctionEnd

; Installs the runtime when it is missing or too old, with the Evergreen bootstrapper run
; silently. On failure nothing of Lumora has been written yet: Setup says so and ends.
Function InstallRuntime
  DetailPrint "$(CheckingRuntime)"
  Call FindRuntime
  ${If} $R0 == ok
    Return
  ${EndIf}
  DetailPrint "$(InstallingRuntime)"
  InitPluginsDir
  StrCpy $2 "$PLUGINSDIR\${BOOTSTRAPPER}"
!ifdef BOOTSTRAPPER_FILE
  File "/oname=$PLUGINSDIR\${BOOTSTRAPPER}" "${BOOTSTRAPPER_FILE}"
!else
  ; The address is a setting, as in the program: LUMORA_WEBVIEW2_BOOTSTRAPPER_URL or the build's.
  ReadEnvStr $1 LUMORA_WEBVIEW2_BOOTSTRAPPER_URL
  ${If} $1 == ""
    StrCpy $1 "${BOOTSTRAPPER_URL}"
  ${EndIf}
  ; Never a copy from the download cache: always the bootstrapper the address serves now.
  System::Call 'wininet::DeleteUrlCacheEntryW(w r1) i'
  System::Call 'urlmon::URLDownloadToFileW(p 0, w r1, w r2, i 0, p 0) i .r0'
  ${If} $0 != 0
    MessageBox MB_OK|MB_ICONSTOP "$(RuntimeDownloadFailed)" /SD IDOK
    SetErrorLevel 2
    Quit
  ${EndIf}
!endif
  ClearErrors
  ExecWait '"$2" /silent /install' $0
  ${If} ${Errors}
    StrCpy $0 -1
  ${EndIf}
  Delete $2
  ${If} $0 != 0
    MessageBox MB_OK|MB_ICONSTOP "$(RuntimeInstallFailed)" /SD IDOK
    SetErrorLevel 3
    Quit
  ${EndIf}
FunctionEnd

Section "Lumora" SecProgram
  SectionIn RO
  Call InstallRuntime
  ; Over an older version: the program is replaced, the user's data is never touched.
  SetOutPath "$INSTDIR"
  File "/oname=lumora.exe" "${PROGRAM}"
  WriteUninstaller "$INSTDIR\uninstall.exe"
  CreateShortcut "$SMPROGRAMS\Lumora.lnk" "$INSTDIR\lumora.exe" "" "$INSTDIR\lumora.exe" 0 \
    SW_SHOWNORMAL "" "墨川教材助手"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayName" "Lumora"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "Publisher" "Lumora"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\lumora.exe,0"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\uninstall.exe"'
  WriteRegStr HKCU "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\uninstall.exe" /S'
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoRepair" 1
  ${GetSize} "$INSTDIR" "/S=0K" $0 $1 $2
  IntFmt $0 "0x%08X" $0
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "EstimatedSize" $0
SectionEnd

Section "$(DesktopShortcut)" SecDesktop
  CreateShortcut "$DESKTOP\Lumora.lnk" "$INSTDIR\lumora.exe" "" "$INSTDIR\lumora.exe" 0 \
    SW_SHOWNORMAL "" "墨川教材助手"
SectionEnd

Function .onInit
  SetShellVarContext current
  ${GetParameters} $R0
  ClearErrors
  ${GetOptions} $R0 "/NODESKTOP" $R1
  ${IfNot} ${Errors}
    SectionSetFlags ${SecDesktop} 0
  ${EndIf}
FunctionEnd

Function un.onInit
  SetShellVarContext current
FunctionEnd

Section "Uninstall"
  Delete "$INSTDIR\lumora.exe"
  Delete "$INSTDIR\uninstall.exe"
  RMDir "$INSTDIR"
  Delete "$SMPROGRAMS\Lumora.lnk"
  Delete "$DESKTOP\Lumora.lnk"
  DeleteRegKey HKCU "${UNINSTALL_KEY}"
  ; The user's data goes only when they say so; a silent uninstall keeps it.
  MessageBox MB_YESNO|MB_ICONQUESTION|MB_DEFBUTTON2 "$(RemoveUserData)" /SD IDNO IDNO keep
  RMDir /r "${USER_DATA}"
  keep:
SectionEnd
