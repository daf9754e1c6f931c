; Installer of the Quendle game starter for 64-bit Windows. scripts/package-windows builds it
; with makensis and defines:
;   VERSION    the version, four numbers          PROGRAM     the signed program file
;   PUBLISHER  the publisher's name               DEPLOYMENT  the deployment file to install
;   COPYRIGHT  the copyright text                 ROOTS       the code-signing trust anchors
;   OUTFILE    the installer file to write        SIGN        the command that signs a file ("%1")
Unicode true
Target amd64-unicode
ManifestDPIAware true
; The uninstall entry and the URL scheme live under HKEY_LOCAL_MACHINE.
RequestExecutionLevel admin
SetCompressor /SOLID lzma

!include MUI2.nsh
!include LogicLib.nsh

!define PRODUCT_NAME "Quendle게임 스타터"
!define PROGRAM_NAME "QuendleGameStarter.exe"
!define DEPLOYMENT_NAME "deployment.json"
!define ROOTS_NAME "code-signing-roots.pem"
!define UNINSTALLER_NAME "uninstall.exe"
; The starter repairs this entry's icon, so its name is fixed.
!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\${PRODUCT_NAME}_is1"
!define SCHEME_KEY "Software\Classes\quendlegamestarter"
; The size and last write time of the deployment file as installed: a file that no longer has
; them was changed by the operator, and an upgrade keeps it.
!define STAMP_VALUE "DeploymentFileStamp"

Name "${PRODUCT_NAME}"
OutFile "${OUTFILE}"
; The application-data folder of the user who installs, where the starter expects itself; an
; upgrade goes where the installed one is.
InstallDir "$APPDATA\QuendleGames"
InstallDirRegKey HKLM "${UNINSTALL_KEY}" "InstallLocation"
BrandingText "${PRODUCT_NAME} ${VERSION}"
ShowInstDetails nevershow
ShowUninstDetails nevershow

!finalize '${SIGN} "%1"' = 0
!uninstfinalize '${SIGN} "%1"' = 0

!define MUI_ABORTWARNING
!define MUI_WELCOMEPAGE_TITLE "${PRODUCT_NAME} 설치"
!define MUI_WELCOMEPAGE_TEXT "웹 페이지의 [게임 시작] 버튼으로 Quendle 게임을 설치하고 실행할 수 있도록 ${PRODUCT_NAME}를 설치합니다.$\r$\n$\r$\n계속하려면 [다음]을 누르세요."
!insertmacro MUI_PAGE_WELCOME
!insertmacro MUI_PAGE_INSTFILES
!define MUI_FINISHPAGE_TITLE "${PRODUCT_NAME} 설치 완료"
!define MUI_FINISHPAGE_TEXT "설치를 마쳤습니다. 이제 웹 페이지에서 게임을 시작할 수 있습니다."
!insertmacro MUI_PAGE_FINISH

!define MUI_UNCONFIRMPAGE_TEXT_TOP "${PRODUCT_NAME}와 배포 설정 파일을 이 컴퓨터에서 제거합니다. 설치된 게임은 그대로 남습니다."
!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_INSTFILES

!insertmacro MUI_LANGUAGE "Korean"

VIProductVersion "${VERSION}"
VIFileVersion "${VERSION}"
VIAddVersionKey /LANG=${LANG_KOREAN} "ProductName" "${PRODUCT_NAME}"
VIAddVersionKey /LANG=${LANG_KOREAN} "FileDescription" "${PRODUCT_NAME} 설치"
VIAddVersionKey /LANG=${LANG_KOREAN} "CompanyName" "${PUBLISHER}"
VIAddVersionKey /LANG=${LANG_KOREAN} "LegalCopyright" "${COPYRIGHT}"
VIAddVersionKey /LANG=${LANG_KOREAN} "FileVersion" "${VERSION}"
VIAddVersionKey /LANG=${LANG_KOREAN} "ProductVersion" "${VERSION}"

Function .onInit
    SetShellVarContext current
    SetRegView 64
FunctionEnd

Function un.onInit
    SetShellVarContext current
    SetRegView 64
FunctionEnd

; $0: the stamp of the deployment file beside the program, "" when there is none.
Function DeploymentStamp
    StrCpy $0 ""
    IfFileExists "$INSTDIR\${DEPLOYMENT_NAME}" 0 done
    GetFileTime "$INSTDIR\${DEPLOYMENT_NAME}" $1 $2
    FileOpen $3 "$INSTDIR\${DEPLOYMENT_NAME}" r
    FileSeek $3 0 END $4
    FileClose $3
    StrCpy $0 "$4:$1:$2"
done:
FunctionEnd

; Installs the deployment file unless the one there is the operator's: changed since it was
; installed, or not installed by this installer at all.
Function InstallDeploymentFile
    Call DeploymentStamp
    ReadRegStr $5 HKLM "${UNINSTALL_KEY}" "${STAMP_VALUE}"
    ${If} $0 != ""
    ${AndIf} $0 != $5
        DetailPrint "배포 설정 파일은 운영자가 바꾼 것이므로 그대로 둡니다."
        Return
    ${EndIf}
    File "/oname=${DEPLOYMENT_NAME}" "${DEPLOYMENT}"
    Call DeploymentStamp
    WriteRegStr HKLM "${UNINSTALL_KEY}" "${STAMP_VALUE}" $0
FunctionEnd

Section
    SetOutPath "$INSTDIR"
    File "/oname=${PROGRAM_NAME}" "${PROGRAM}"
    File "/oname=${ROOTS_NAME}" "${ROOTS}"
    Call InstallDeploymentFile
    WriteUninstaller "$INSTDIR\${UNINSTALLER_NAME}"

    WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayName" "${PRODUCT_NAME}"
    WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\${PROGRAM_NAME}"
    WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
    WriteRegStr HKLM "${UNINSTALL_KEY}" "Publisher" "${PUBLISHER}"
    WriteRegStr HKLM "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\${UNINSTALLER_NAME}"'
    WriteRegStr HKLM "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\${UNINSTALLER_NAME}" /S'
    WriteRegStr HKLM "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
    WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoModify" 1
    WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoRepair" 1

    WriteRegStr HKLM "${SCHEME_KEY}" "" "URL:quendlegamestarter"
    WriteRegStr HKLM "${SCHEME_KEY}" "URL Protocol" ""
    WriteRegStr HKLM "${SCHEME_KEY}\DefaultIcon" "" "$INSTDIR\${PROGRAM_NAME},0"
    WriteRegStr HKLM "${SCHEME_KEY}\shell\open\command" "" '"$INSTDIR\${PROGRAM_NAME}" "%1"'
SectionEnd

Section "Uninstall"
    ; The program, and what it leaves beside itself: the copies of a self-update, downloads
    ; under their growing names, the loading window it fetches.
    Delete "$INSTDIR\${PROGRAM_NAME}"
    Delete "$INSTDIR\QuendleGameStarter.e__"
    Delete "$INSTDIR\QuendleGameStarter.ex_"
    Delete "$INSTDIR\QuendleGameStarter.ex_.part"
    Delete "$INSTDIR\ZPLoading.exe"
    Delete "$INSTDIR\ZPLoading.exe.part"
    Delete "$INSTDIR\${DEPLOYMENT_NAME}"
    Delete "$INSTDIR\${ROOTS_NAME}"
    Delete "$INSTDIR\${UNINSTALLER_NAME}"
    ; Only when nothing else is left in it.
    RMDir "$INSTDIR"

    ; The scheme goes only while it still starts this program.
    ReadRegStr $0 HKLM "${SCHEME_KEY}\shell\open\command" ""
    ${If} $0 == '"$INSTDIR\${PROGRAM_NAME}" "%1"'
        DeleteRegKey HKLM "${SCHEME_KEY}"
    ${EndIf}
    DeleteRegKey HKLM "${UNINSTALL_KEY}"
SectionEnd
