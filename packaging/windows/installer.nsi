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
!include FileFunc.nsh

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
; For all users, in a folder only administrators may change: the starter runs elevated and any
; web page can start it, so no unelevated program may put a DLL beside it or change its files.
InstallDir "$PROGRAMFILES64\QuendleGames"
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

; Strips the trailing backslashes of the path in VAR, so that "C:\A\" and "C:\A" compare equal.
!macro StripTrailingBackslashes VAR
    ${Do}
        StrCpy $9 ${VAR} 1 -1
        ${If} $9 != "\"
            ${Break}
        ${EndIf}
        StrCpy ${VAR} ${VAR} -1
    ${Loop}
!macroend

; Functions of the installer ("") and of the uninstaller ("un.").
!macro SharedFunctions UN
; $R0: the install location the uninstall entry records, without trailing backslashes; "" when
; there is no entry. Only administrators can write the entry, so the folder it names is one
; this installer made.
Function ${UN}RegisteredLocation
    ReadRegStr $R0 HKLM "${UNINSTALL_KEY}" "InstallLocation"
    !insertmacro StripTrailingBackslashes $R0
FunctionEnd

; $R1: $INSTDIR without trailing backslashes; $R2: 1 when it is the registered install location
; (letter case aside), else 0.
Function ${UN}IsRegisteredLocation
    Call ${UN}RegisteredLocation
    StrCpy $R1 $INSTDIR
    !insertmacro StripTrailingBackslashes $R1
    StrCpy $R2 0
    ; StrCmp ignores letter case.
    ${If} $R0 != ""
    ${AndIf} $R0 == $R1
        StrCpy $R2 1
    ${EndIf}
FunctionEnd
!macroend
!insertmacro SharedFunctions ""
!insertmacro SharedFunctions "un."

; Removes an install from FOLDER: the program and what it leaves beside itself (the copies of a
; self-update, downloads under their growing names, the loading window it fetches), the files
; the installer put there, the folder when nothing else is left in it, then its registration.
; Nothing else.
!macro RemoveInstall FOLDER
    Delete "${FOLDER}\${PROGRAM_NAME}"
    Delete "${FOLDER}\QuendleGameStarter.e__"
    Delete "${FOLDER}\QuendleGameStarter.ex_"
    Delete "${FOLDER}\QuendleGameStarter.ex_.part"
    Delete "${FOLDER}\ZPLoading.exe"
    Delete "${FOLDER}\ZPLoading.exe.part"
    Delete "${FOLDER}\${DEPLOYMENT_NAME}"
    Delete "${FOLDER}\${ROOTS_NAME}"
    Delete "${FOLDER}\${UNINSTALLER_NAME}"
    RMDir "${FOLDER}"
    !insertmacro RemoveRegistration "${FOLDER}"
!macroend

; Removes the scheme while it still starts the program in FOLDER, and the uninstall entry.
!macro RemoveRegistration FOLDER
    ReadRegStr $0 HKLM "${SCHEME_KEY}\shell\open\command" ""
    ${If} $0 == '"${FOLDER}\${PROGRAM_NAME}" "%1"'
        DeleteRegKey HKLM "${SCHEME_KEY}"
    ${EndIf}
    DeleteRegKey HKLM "${UNINSTALL_KEY}"
!macroend

; $0: 1 when neither the folder $R0 nor any folder above it is a reparse point (a symbolic link
; or junction), else 0.
Function NoLinkOnTheWay
    StrCpy $0 1
    StrCpy $1 $R0
    ${DoUntil} $1 == ""
        System::Call 'kernel32::GetFileAttributesW(w r1) i .r2'
        ; Not INVALID_FILE_ATTRIBUTES, and FILE_ATTRIBUTE_REPARSE_POINT set.
        ${If} $2 <> -1
            IntOp $3 $2 & 0x400
            ${If} $3 <> 0
                StrCpy $0 0
                Return
            ${EndIf}
        ${EndIf}
        ${GetParent} $1 $1
    ${Loop}
FunctionEnd

; $0: 1 when the folder $INSTDIR belongs to Administrators, SYSTEM or TrustedInstaller, else 0
; (also when its owner cannot be read).
Function AdministratorsOwnInstallFolder
    StrCpy $0 0
    ; SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION; $1 points into the descriptor $2.
    System::Call 'advapi32::GetNamedSecurityInfoW(w "$INSTDIR", i 1, i 1, *p .r1, p 0, p 0, p 0, *p .r2) i .r3'
    ${If} $3 <> 0
        Return
    ${EndIf}
    System::Call 'advapi32::ConvertSidToStringSidW(p r1, *p .r4) i .r3'
    ${If} $3 <> 0
        System::Call 'kernel32::lstrcpynW(w .r5, p r4, i ${NSIS_MAX_STRLEN})'
        System::Call 'kernel32::LocalFree(p r4)'
        ${If} $5 == "S-1-5-32-544"
        ${OrIf} $5 == "S-1-5-18"
        ${OrIf} $5 == "S-1-5-80-956008885-3418522649-1831038044-1853292631-2271478464"
            StrCpy $0 1
        ${EndIf}
    ${EndIf}
    System::Call 'kernel32::LocalFree(p r2)'
FunctionEnd

Function .onInit
    SetShellVarContext all
    SetRegView 64
    ; Always the one folder: a folder given with /D could sit where users may write.
    StrCpy $INSTDIR "$PROGRAMFILES64\QuendleGames"
    ; A folder that is there already is taken only when it is the install this installer made
    ; (an upgrade, or a repair after a failed update) or administrators own it: anyone else may
    ; have put files in it for the elevated starter to load.
    Call IsRegisteredLocation
    ${If} $R2 == 0
    ${AndIf} ${FileExists} "$INSTDIR\*.*"
        Call AdministratorsOwnInstallFolder
        ${If} $0 == 0
            MessageBox MB_OK|MB_ICONSTOP "$INSTDIR 폴더가 이미 있으나 관리자 소유가 아니므로 설치하지 않습니다. 폴더를 지운 뒤 다시 설치하세요." /SD IDOK
            Abort
        ${EndIf}
    ${EndIf}
FunctionEnd

Function un.onInit
    SetShellVarContext all
    SetRegView 64
    ; Only the registered install is removed: an uninstaller pointed at another folder
    ; (uninstall.exe _?=C:\Other) would delete files there and the real install's entry.
    Call un.IsRegisteredLocation
    ${If} $R2 == 0
        MessageBox MB_OK|MB_ICONSTOP "$INSTDIR 폴더는 설치된 ${PRODUCT_NAME}의 폴더가 아니므로 제거하지 않습니다." /SD IDOK
        Abort
    ${EndIf}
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

; Installs the deployment file unless the operator changed the one this installer put there
; before: only an uninstall entry with a stamp tells that it did. A first install replaces
; whatever lies there.
Function InstallDeploymentFile
    Call DeploymentStamp
    ReadRegStr $5 HKLM "${UNINSTALL_KEY}" "${STAMP_VALUE}"
    ${If} $5 != ""
    ${AndIf} $0 != ""
    ${AndIf} $0 != $5
        DetailPrint "배포 설정 파일은 운영자가 바꾼 것이므로 그대로 둡니다."
        Return
    ${EndIf}
    File "/oname=${DEPLOYMENT_NAME}" "${DEPLOYMENT}"
    Call DeploymentStamp
    WriteRegStr HKLM "${UNINSTALL_KEY}" "${STAMP_VALUE}" $0
FunctionEnd

; An install registered elsewhere (the per-user folder older installers used) goes first, files
; and entry, as its uninstaller would remove it. Its uninstaller itself is not run: any program of
; that user could have replaced it, and this installer runs elevated. Its deployment file goes
; too, for the same reason: changed or not, it cannot be told from one planted there.
Function RemoveInstallElsewhere
    Call IsRegisteredLocation
    ${If} $R0 == ""
    ${OrIf} $R2 == 1
        Return
    ${EndIf}
    DetailPrint "$R0 에 설치된 이전 버전을 제거합니다."
    Call NoLinkOnTheWay
    ${If} $0 == 1
        !insertmacro RemoveInstall $R0
    ${Else}
        ; A link could lead the deletions into another program's folder: the files stay.
        DetailPrint "$R0 는 링크를 거치므로 파일은 그대로 둡니다."
        !insertmacro RemoveRegistration $R0
    ${EndIf}
FunctionEnd

Section
    Call RemoveInstallElsewhere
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
    !insertmacro RemoveInstall $INSTDIR
SectionEnd
