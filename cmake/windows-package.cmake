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
set(CPACK_NSIS_MUI_ICON ${PROJECT_SOURCE_DIR}/platform/win32/vantrel.ico)
set(CPACK_NSIS_MUI_UNIICON ${PROJECT_SOURCE_DIR}/platform/win32/vantrel.ico)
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
