# The Windows build's window: our dialog layer over real Win32 dialogs and common controls, the
# windows of ui/win32 over the templates of ui/resources.cpp, and the resources (icon, manifest).
enable_language(RC)

add_library(vantrel_platform_win32 STATIC platform/win32/dialog.cpp)
target_link_libraries(vantrel_platform_win32 PUBLIC vantrel_platform comctl32 comdlg32)

add_library(vantrel_ui STATIC ui/resources.cpp ui/win32/kevrin_dlg.cpp ui/win32/command_dlgs.cpp)
target_link_libraries(vantrel_ui PUBLIC vantrel_discovery vantrel_commands vantrel_upload
  vantrel_platform_win32)

add_executable(vantrel WIN32 ui/win32/main.cpp ui/win32/vantrel.rc)
target_link_libraries(vantrel PRIVATE vantrel_ui)
