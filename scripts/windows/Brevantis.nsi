; The per-user installer of Brevantis, made by scripts/build-windows:
;   makensis -DVERSION=1.0.8 -DPACKAGE=build/windows/Brevantis -DOUTFILE=... -DICON=... -DPUBLISHER=...
;            [-DSIGN=command]   (signs the uninstaller as it is made; %1 is its file)
; No administrator: everything goes under the user's own profile and HKCU.
; 64-bit like the program (and so it runs where only 64-bit programs do).
Target amd64-unicode
ManifestDPIAware true
SetCompressor /SOLID lzma
RequestExecutionLevel user

!include "MUI2.nsh"
!include "FileFunc.nsh"
!include "LogicLib.nsh"

!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\Brevantis"

Name "Brevantis"
OutFile "${OUTFILE}"
InstallDir "$LOCALAPPDATA\Programs\Brevantis"
BrandingText "Brevantis ${VERSION}"
!ifdef SIGN
  !uninstfinalize '${SIGN} "%1"' = 0
!endif

!define MUI_ICON "${ICON}"
!define MUI_UNICON "${ICON}"
!define MUI_FINISHPAGE_RUN "$INSTDIR\Brevantis.exe"
!insertmacro MUI_PAGE_WELCOME
!insertmacro MUI_PAGE_INSTFILES
!insertmacro MUI_PAGE_FINISH
!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_INSTFILES
!insertmacro MUI_LANGUAGE "Vietnamese"

LangString MUST_CLOSE ${LANG_VIETNAMESE} "Brevantis đang chạy. Hãy đóng Brevantis rồi bấm Thử lại (Retry), hoặc bấm Hủy (Cancel) để dừng."

VIProductVersion "${VERSION}.0"
VIAddVersionKey /LANG=${LANG_VIETNAMESE} "ProductName" "Brevantis"
VIAddVersionKey /LANG=${LANG_VIETNAMESE} "CompanyName" "${PUBLISHER}"
VIAddVersionKey /LANG=${LANG_VIETNAMESE} "FileDescription" "Cài đặt Brevantis"
VIAddVersionKey /LANG=${LANG_VIETNAMESE} "FileVersion" "${VERSION}"
VIAddVersionKey /LANG=${LANG_VIETNAMESE} "ProductVersion" "${VERSION}"
VIAddVersionKey /LANG=${LANG_VIETNAMESE} "LegalCopyright" "${COPYRIGHT}"

; A running Brevantis holds its executable open: its files cannot be replaced
; or removed until it is closed. Silent runs give up at once.
!macro WAIT_UNTIL_CLOSED
  ${Do}
    ${IfNot} ${FileExists} "$INSTDIR\Brevantis.exe"
      ${Break}
    ${EndIf}
    ClearErrors
    FileOpen $0 "$INSTDIR\Brevantis.exe" a
    ${IfNot} ${Errors}
      FileClose $0
      ${Break}
    ${EndIf}
    MessageBox MB_RETRYCANCEL|MB_ICONEXCLAMATION "$(MUST_CLOSE)" /SD IDCANCEL IDRETRY +2
    Abort
  ${Loop}
!macroend

Section "Brevantis"
  !insertmacro WAIT_UNTIL_CLOSED
  SetOutPath "$INSTDIR"
  ; An older version's runtime goes first, so none of its files stays beside
  ; the new ones. The user's data is in %APPDATA%\Brevantis, never here.
  RMDir /r "$INSTDIR\Brevantis_internal"
  File /r "${PACKAGE}/*"
  WriteUninstaller "$INSTDIR\Uninstall.exe"
  CreateShortcut "$SMPROGRAMS\Brevantis.lnk" "$INSTDIR\Brevantis.exe" "" "$INSTDIR\Brevantis.exe" 0

  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayName" "Brevantis"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "Publisher" "${PUBLISHER}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\Brevantis.exe,0"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\Uninstall.exe"'
  WriteRegStr HKCU "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\Uninstall.exe" /S'
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoRepair" 1
  ${GetSize} "$INSTDIR" "/S=0K" $0 $1 $2
  IntFmt $0 "0x%08X" $0
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "EstimatedSize" $0
SectionEnd

Section "Uninstall"
  !insertmacro WAIT_UNTIL_CLOSED
  Delete "$SMPROGRAMS\Brevantis.lnk"
  DeleteRegKey HKCU "${UNINSTALL_KEY}"
  ; Only a folder that holds our program is removed whole; %APPDATA%\Brevantis
  ; (templates, workspace, logs) lies elsewhere and stays.
  ${If} ${FileExists} "$INSTDIR\Brevantis.exe"
    RMDir /r "$INSTDIR"
  ${Else}
    Delete "$INSTDIR\Uninstall.exe"
    RMDir "$INSTDIR"
  ${EndIf}
SectionEnd
