; The kit's Windows installer, compiled by makensis (cmake/WindowsInstaller.cmake passes VERSION,
; STAGE, the staged files' folder, FILES, the include file that names them, and OUTFILE).
; A per-machine install: the programs under Program Files, one Start-menu entry for all users, and
; an uninstaller registered under Add or Remove Programs.
Unicode true
SetCompressor /SOLID lzma
RequestExecutionLevel admin

!include "LogicLib.nsh"
!include "${FILES}"

!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\Keelflash"

Name "Keelflash ${VERSION}"
OutFile "${OUTFILE}"
InstallDir "$PROGRAMFILES\Keelflash"
; An earlier install's folder is offered again, so that an update lands where the user put it.
InstallDirRegKey HKLM "${UNINSTALL_KEY}" "InstallLocation"
ShowInstDetails show
ShowUninstDetails show

VIProductVersion "${VERSION}"
VIAddVersionKey "ProductName" "Keelflash"
VIAddVersionKey "ProductVersion" "${VERSION}"
VIAddVersionKey "FileVersion" "${VERSION}"
VIAddVersionKey "FileDescription" "Keelflash ${VERSION} Setup"
VIAddVersionKey "LegalCopyright" "See LICENSE.txt"

Page license
Page directory
Page instfiles
UninstPage uninstConfirm
UninstPage instfiles

LicenseData "${STAGE}/LICENSE.txt"

Function .onInit
    SetShellVarContext all
FunctionEnd

Function un.onInit
    SetShellVarContext all
FunctionEnd

Section "Keelflash"
    ; An earlier version is removed by its own uninstaller first, wherever it was installed, so
    ; that no file it had and this one lacks stays behind. _?= makes that uninstaller run in
    ; place and be waited for; it cannot delete itself then, so that is done here.
    ReadRegStr $0 HKLM "${UNINSTALL_KEY}" "InstallLocation"
    ${If} $0 != ""
    ${AndIf} ${FileExists} "$0\uninstall.exe"
        DetailPrint "Removing the earlier version in $0"
        ExecWait '"$0\uninstall.exe" /S _?=$0'
        Delete "$0\uninstall.exe"
        RMDir "$0"
    ${EndIf}

    SetOutPath "$INSTDIR"
    !insertmacro KEELFLASH_INSTALL_FILES
    WriteUninstaller "$INSTDIR\uninstall.exe"

    ; The window looks for the package in its working folder: the shared Documents folder, which
    ; every user may write to, rather than Program Files, which they may not.
    SetOutPath "$DOCUMENTS"
    CreateShortCut "$SMPROGRAMS\Keelflash.lnk" "$INSTDIR\Keelflash.exe" "" \
        "$INSTDIR\Keelflash.exe" 0 SW_SHOWNORMAL "" "Keelflash ${VERSION}"
    SetOutPath "$INSTDIR"

    WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayName" "Keelflash"
    WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
    WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\Keelflash.exe"
    WriteRegStr HKLM "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
    WriteRegStr HKLM "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\uninstall.exe"'
    WriteRegStr HKLM "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\uninstall.exe" /S'
    WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoModify" 1
    WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoRepair" 1
    WriteRegDWORD HKLM "${UNINSTALL_KEY}" "EstimatedSize" ${SIZE_KB}
SectionEnd

Section "Uninstall"
    ; Only what the installer put there: a user's own files in the folder stay, and so does the
    ; folder then.
    !insertmacro KEELFLASH_UNINSTALL_FILES
    ; This runs in a copy of the uninstaller that uninstall.exe started as it ended; on a busy
    ; machine uninstall.exe may not have closed yet, and cannot be deleted until it has.
    StrCpy $1 0
    retry_uninstaller:
    Delete "$INSTDIR\uninstall.exe"
    ${If} ${FileExists} "$INSTDIR\uninstall.exe"
    ${AndIf} $1 < 100
        IntOp $1 $1 + 1
        Sleep 100
        Goto retry_uninstaller
    ${EndIf}
    RMDir "$INSTDIR"
    Delete "$SMPROGRAMS\Keelflash.lnk"
    DeleteRegKey HKLM "${UNINSTALL_KEY}"
SectionEnd
