# The Windows build's window: our dialog layer over real Win32 dialogs and common controls, the
# windows of ui/win32 over the templates of ui/resources.cpp, and the resources (icon, manifest).
enable_language(RC)

add_library(vantrel_platform_win32 STATIC platform/win32/dialog.cpp)
target_link_libraries(vantrel_platform_win32 PUBLIC vantrel_platform comctl32 comdlg32)

add_library(vantrel_ui STATIC ui/resources.cpp ui/kevrin_flow.cpp ui/win32/kevrin_dlg.cpp ui/win32/command_dlgs.cpp)
target_link_libraries(vantrel_ui PUBLIC vantrel_discovery vantrel_commands vantrel_upload
  vantrel_front_end vantrel_platform_win32)

add_executable(vantrel WIN32 ui/win32/main.cpp ui/win32/vantrel.rc)
set_source_files_properties(ui/win32/vantrel.rc PROPERTIES OBJECT_DEPENDS
  "${PROJECT_SOURCE_DIR}/ui/win32/vantrel.ico;${PROJECT_SOURCE_DIR}/ui/win32/vantrel.manifest")
target_link_libraries(vantrel PRIVATE vantrel_ui)

# The Windows package: an installer (NSIS, with a Start-menu entry for the window, an offer to put
# the programs' folder on the PATH, and an uninstaller) and a zip of the two programs.
install(TARGETS vantrel vantrel-cli RUNTIME DESTINATION bin)
set(CPACK_GENERATOR NSIS ZIP)
set(CPACK_PACKAGE_NAME Vantrel)
set(CPACK_PACKAGE_VENDOR Vantrel)
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
  "Finds, configures and updates the maker's network devices on the local IPv4 networks")
set(CPACK_PACKAGE_FILE_NAME vantrel-${PROJECT_VERSION}-win64)
set(CPACK_PACKAGE_INSTALL_DIRECTORY Vantrel)
set(CPACK_PACKAGE_EXECUTABLES vantrel Vantrel)
set(CPACK_NSIS_DISPLAY_NAME Vantrel)
set(CPACK_NSIS_PACKAGE_NAME Vantrel)
set(CPACK_NSIS_INSTALLED_ICON_NAME bin\\\\vantrel.exe)
set(CPACK_NSIS_MUI_ICON ${PROJECT_SOURCE_DIR}/ui/win32/vantrel.ico)
set(CPACK_NSIS_MUI_UNIICON ${PROJECT_SOURCE_DIR}/ui/win32/vantrel.ico)
set(CPACK_NSIS_MODIFY_PATH ON)
set(CPACK_NSIS_ENABLE_UNINSTALL_BEFORE_INSTALL ON)
# A 64-bit installer for 64-bit programs, into the 64-bit Program Files; it also runs where no
# 32-bit Windows layer is (wine64 alone).
# Vantrel comes with no licence text: the page that would show CPack's placeholder goes.
set(CPACK_NSIS_DEFINES "Target amd64-unicode
!macroundef MUI_PAGE_LICENSE
!macro MUI_PAGE_LICENSE UNUSED_LICENSE_FILE
!macroend")
set(CPACK_NSIS_INSTALL_ROOT "$PROGRAMFILES64")
include(CPack)
