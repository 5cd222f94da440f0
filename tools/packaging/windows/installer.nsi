; HOJINAVI installer: per user, no administrator rights.
;   makensis -DSTAGE=<folder with the program> -DOUTFILE=<setup.exe> -DFILES=<file list .nsh> installer.nsi
; The program goes to %LOCALAPPDATA%\Programs\HOJINAVI. The shortcuts start it in the user's data
; folder Documents\HOJINAVI (log, cache and __temp are written into the working folder), which the
; uninstaller leaves in place; what the application wrote into the program folder itself goes.
Unicode true
Target amd64-unicode
SetCompressor /SOLID lzma
RequestExecutionLevel user

!define PRODUCT "HOJINAVI"
!ifndef VERSION
  !error "VERSION comes from tools/build_windows.sh (project(VERSION) in CMakeLists.txt)"
!endif
!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\HOJINAVI"

Name "法人情報抽出アプリ HOJINAVI"
OutFile "${OUTFILE}"
InstallDir "$LOCALAPPDATA\Programs\HOJINAVI"
InstallDirRegKey HKCU "${UNINSTALL_KEY}" "InstallLocation"
VIProductVersion "${VERSION}"
VIAddVersionKey /LANG=0 "ProductName" "HOJINAVI"
VIAddVersionKey /LANG=0 "FileVersion" "${VERSION}"
VIAddVersionKey /LANG=0 "ProductVersion" "${VERSION}"
VIAddVersionKey /LANG=0 "FileDescription" "HOJINAVI setup"
VIAddVersionKey /LANG=0 "LegalCopyright" "HOJINAVI"
ShowInstDetails show
ShowUninstDetails show

LoadLanguageFile "${NSISDIR}\Contrib\Language files\Japanese.nlf"

Page directory
Page instfiles
UninstPage uninstConfirm
UninstPage instfiles

Section "HOJINAVI"
  SetShellVarContext current
  SetOutPath "$INSTDIR"
  !include "${FILES}"
  WriteUninstaller "$INSTDIR\uninstall.exe"

  ; The data folder: the working folder of the shortcuts.
  CreateDirectory "$DOCUMENTS\HOJINAVI"
  SetOutPath "$DOCUMENTS\HOJINAVI"
  CreateDirectory "$SMPROGRAMS\HOJINAVI"
  CreateShortcut "$SMPROGRAMS\HOJINAVI\HOJINAVI.lnk" "$INSTDIR\hojinavi.exe" "" "$INSTDIR\images\favicon.ico" 0
  CreateShortcut "$SMPROGRAMS\HOJINAVI\HOJINAVI のアンインストール.lnk" "$INSTDIR\uninstall.exe"
  CreateShortcut "$DESKTOP\HOJINAVI.lnk" "$INSTDIR\hojinavi.exe" "" "$INSTDIR\images\favicon.ico" 0

  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayName" "法人情報抽出アプリ HOJINAVI"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "Publisher" "HOJINAVI"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\images\favicon.ico"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\uninstall.exe"'
  WriteRegStr HKCU "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\uninstall.exe" /S'
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoRepair" 1
SectionEnd

Section "Uninstall"
  SetShellVarContext current
  Delete "$DESKTOP\HOJINAVI.lnk"
  Delete "$SMPROGRAMS\HOJINAVI\HOJINAVI.lnk"
  Delete "$SMPROGRAMS\HOJINAVI\HOJINAVI のアンインストール.lnk"
  RMDir "$SMPROGRAMS\HOJINAVI"
  ; Only the files this installer put there; the data folder stays.
  !include "${UNFILES}"
  ; What the application writes into its working folder, when it was started in the program
  ; folder: its log (with the rotated ones), its scratch folder, the day's cache files (with a
  ; cache write's leftover temporary) and the folder's lock file. Anything else stays, and with
  ; it the program folder.
  Delete "$INSTDIR\logs\HOJINAVI.log"
  Delete "$INSTDIR\logs\HOJINAVI.log.*"
  RMDir "$INSTDIR\logs"
  RMDir /r "$INSTDIR\__temp"
  Delete "$INSTDIR\by_business_item.parquet"
  Delete "$INSTDIR\by_patent_info.parquet"
  Delete "$INSTDIR\by_business_item.parquet.saving-*.tmp"
  Delete "$INSTDIR\by_patent_info.parquet.saving-*.tmp"
  Delete "$INSTDIR\HOJINAVI.lock"
  Delete "$INSTDIR\uninstall.exe"
  RMDir "$INSTDIR"
  DeleteRegKey HKCU "${UNINSTALL_KEY}"
SectionEnd
